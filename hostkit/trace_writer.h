// The call trace: one line per output call and per document entry-point
// result, in the fixed grammar that hosts and builds are compared by.
#pragma once

#include <string>

#include "hostkit/listener.h"

namespace hostkit {

class TraceWriter : public Listener {
public:
    const std::string& text() const { return text_; }
    void Clear() { text_.clear(); }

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
    std::string text_;
};

}  // namespace hostkit
