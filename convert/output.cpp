/*
 * Collects bytes in a buffer and sends them to a string or a descriptor. WriteSlow and Flush both
 * empty the buffer through Send, which keeps the bytes in order. Once error_ is set, Send only
 * adds to total_, and Flush returns false.
 */
#include "convert/output.h"

#include <cerrno>
#include <new>
#include <unistd.h>

namespace convert {

Output::Output(int fd) : fd_(fd), buffer_(new char[kBufferSize]) {}
Output::Output(std::string& text) : text_(&text), buffer_(new char[kBufferSize]) {}
Output::Output(std::function<int()> open) : open_(std::move(open)), buffer_(new char[kBufferSize]) {}
Output::~Output() { delete[] buffer_; }

void Output::Send(const char* data, std::size_t n) {
    const std::size_t before = total_;
    total_ += n;
    if (error_ != 0) return;
    // Subtracting keeps the test from wrapping: with limit_ 10 and before 8, an n of 3 exceeds the
    // 2 left, and none of it is sent.
    if (limit_ != 0 && (before > limit_ || n > limit_ - before)) {
        over_ = true;
        error_ = EFBIG;
        return;
    }
    if (text_ != nullptr) {
        // A string that cannot grow is an output that cannot be written,
        // not the end of the process.
        try {
            text_->append(data, n);
        } catch (const std::bad_alloc&) {
            error_ = ENOMEM;
        }
        return;
    }
    // An empty Drain gets here too, so flushing without data still opens the output.
    if (fd_ < 0 && open_) {
        fd_ = open_();
        open_ = nullptr;
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
    }
    while (n > 0) {
        const ssize_t w = write(fd_, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

void Output::Drain() {
    Send(buffer_, used_);
    used_ = 0;
}

void Output::WriteSlow(const char* data, std::size_t n) {
    Drain();
    // Data this large skips the buffer, which Drain has just emptied.
    if (n >= kBufferSize) {
        Send(data, n);
    } else {
        std::memcpy(buffer_, data, n);
        used_ = n;
    }
}

bool Output::Flush() {
    Drain();
    return error_ == 0;
}

}  // namespace convert
