// The call trace: one line per output call and per document entry-point
// result, in the fixed grammar that hosts and builds are compared by.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hostcore/listener.h"

namespace hostcore {

// Without a drain the whole trace is kept in text(); with one, the lines go
// to it in blocks of about 64 KiB and at each entry-point result, so a trace
// of any length takes fixed memory.
//
// The lines are made in a fixed block and moved on from there: a character
// line, the bulk of every trace, is one copy of a line made up front for
// each byte value.
class TraceWriter : public Listener {
public:
    using Drain = std::function<void(const std::string& lines)>;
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

    void CharOut(std::int32_t ch) override;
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
