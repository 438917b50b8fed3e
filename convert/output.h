// Where a view writes: a file descriptor, through a fixed buffer, or a
// string (tests, the Python package). Writes after a failure are dropped and
// the first failure is kept, so a view writes without checking each call and
// the caller asks once at the end.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace convert {

class Output {
public:
    // Writes to fd (not closed here).
    explicit Output(int fd);
    // Appends to text.
    explicit Output(std::string& text);
    // Writes to the descriptor that open gives (or -1 with errno set) when
    // the first byte is to go out, or at Flush: a file that would stay
    // empty because the conversion failed first is never made.
    explicit Output(std::function<int()> open);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Contract of the hot path: any n; the bytes are copied before the call
    // returns. A write that fits in the buffer is a copy and nothing more.
    void Write(const char* data, std::size_t n) {
        if (n <= kBufferSize - used_) {
            std::memcpy(buffer_ + used_, data, n);
            used_ += n;
            return;
        }
        WriteSlow(data, n);
    }
    void Write(std::string_view s) { Write(s.data(), s.size()); }
    void Put(char c) {
        if (used_ == kBufferSize) Drain();
        buffer_[used_++] = c;
    }

    // Hands the buffer on; false once any write has failed.
    bool Flush();
    // The errno of the first write that failed, 0 if none did.
    int error() const { return error_; }
    // Bytes handed on or buffered so far.
    std::size_t written() const { return total_ + used_; }

    // The most bytes this output takes (0: no bound, as made). A write that
    // would pass it is dropped and fails the output (EFBIG), and over()
    // tells why: at most the buffer's 64 KiB beyond the bound is ever held
    // in memory, and nothing beyond it reaches the file or the string.
    void SetLimit(std::size_t limit) { limit_ = limit; }
    std::size_t limit() const { return limit_; }
    bool over() const { return over_ || (limit_ != 0 && written() > limit_); }
    // Its bytes are kept in memory (a string), not handed on.
    bool holds() const { return text_ != nullptr; }

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;
    void WriteSlow(const char* data, std::size_t n);
    void Drain();
    void Send(const char* data, std::size_t n);

    int fd_ = -1;
    std::function<int()> open_;
    std::string* text_ = nullptr;
    int error_ = 0;
    bool over_ = false;
    std::size_t limit_ = 0;
    std::size_t used_ = 0;
    std::size_t total_ = 0;
    char* buffer_;
};

}  // namespace convert
