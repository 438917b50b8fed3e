// The call trace: one line per output call and per document entry-point
// result, in the fixed grammar that hosts and builds are compared by.
#pragma once

#include <functional>
#include <string>

#include "hostcore/listener.h"

namespace hostcore {

// Without a drain the whole trace is kept in text(); with one, the lines go
// to it in blocks of about 64 KiB and at each entry-point result, so a trace
// of any length takes fixed memory.
class TraceWriter : public Listener {
public:
    using Drain = std::function<void(const std::string& lines)>;
    TraceWriter() = default;
    explicit TraceWriter(Drain drain) : drain_(std::move(drain)) {}

    const std::string& text() const { return text_; }
    void Clear() { text_.clear(); }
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
    void Line(const char* name, std::initializer_list<std::int64_t> values);
    static constexpr std::size_t kDrainAt = 64 * 1024;
    Drain drain_;
    std::string text_;
};

}  // namespace hostcore
