// The call trace: one line per output call and per document entry-point
// result, in the fixed grammar that hosts and builds are compared by.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hostcore/listener.h"

namespace hostcore {

namespace trace_lines {

// "SOCharOut N\n" for every byte value, in cells of 16 bytes: the line and
// its length in the last byte.
using CharLines = std::array<std::array<char, 16>, 256>;

constexpr CharLines MakeCharLines() {
    CharLines lines{};
    for (int b = 0; b < 256; ++b) {
        std::array<char, 16>& line = lines[static_cast<std::size_t>(b)];
        std::size_t n = 0;
        for (const char c : std::string_view("SOCharOut ")) line[n++] = c;
        if (b >= 100) line[n++] = static_cast<char>('0' + b / 100);
        if (b >= 10) line[n++] = static_cast<char>('0' + b / 10 % 10);
        line[n++] = static_cast<char>('0' + b % 10);
        line[n++] = '\n';
        line[15] = static_cast<char>(n);
    }
    return lines;
}

inline constexpr CharLines kCharLines = MakeCharLines();

}  // namespace trace_lines

// Without a drain the whole trace is kept in text(); with one, the lines go
// to it in blocks of about 64 KiB and at each entry-point result, so a trace
// of any length takes fixed memory.
//
// The lines are made in a fixed block and moved on from there: a character
// line, the bulk of every trace, is one copy of a line made up front for
// each byte value.
class TraceWriter : public Listener {
public:
    using Drain = std::function<void(std::string_view lines)>;
    TraceWriter() = default;
    explicit TraceWriter(Drain drain) : drain_(std::move(drain)) {}

    const std::string& text() const {
        Spill();
        return text_;
    }
    void Clear() {
        used_ = 0;
        text_.clear();
    }
    // Hands what is kept to the drain, if there is one.
    void Flush();

    // Here, so that routes made for a final listener derived from this one
    // take a character line without a call.
    void CharOut(std::int32_t ch) override {
        if (ch >= 0 && ch < 256) [[likely]] {
            const auto& line = trace_lines::kCharLines[static_cast<std::size_t>(ch)];
            // The whole cell is copied and its length counted after: the
            // block keeps room for a longest line past kDrainAt.
            std::memcpy(block_.get() + used_, line.data(), 16);
            used_ += static_cast<unsigned char>(line[15]);
            Lines();
            return;
        }
        Line("SOCharOut", {ch});
    }
    void SpecialOut(std::int32_t code) override;
    void FontSizeOut(std::int32_t size) override;
    void FontNumberOut(std::int32_t number) override;
    void TabStopOut(const SOTabStop& stop) override;
    void BreakOut(std::int32_t kind, std::int32_t arg) override;
    void SectionOut(std::int32_t a, std::int32_t b, std::int32_t c) override;
    void SpacingOut(std::int32_t mode, std::int32_t spacing, std::int32_t a, std::int32_t b) override;
    void PropOut(std::int32_t selector, std::int32_t v1, std::int32_t v2, std::int32_t v3) override;
    void EntryResult(const char* name, std::uint32_t result) override;

private:
    static constexpr std::size_t kDrainAt = 64 * 1024;
    static constexpr std::size_t kLongestLine = 128;  // a name and four numbers of 11 characters

    void Line(const char* name, std::initializer_list<std::int64_t> values);
    void Append(const char* data, std::size_t n);
    // The lines of the block go to text_ (they are kept there, or handed to
    // the drain from it).
    void Spill() const;
    void Lines() {
        if (used_ >= kDrainAt) Flush();
    }

    Drain drain_;
    mutable std::string text_;
    mutable std::size_t used_ = 0;
    std::unique_ptr<char[]> block_{new char[kDrainAt + kLongestLine]};
};

}  // namespace hostcore
