#include "hostcore/trace_writer.h"

#include <charconv>

namespace hostcore {

void TraceWriter::Line(const char* name, std::initializer_list<std::int64_t> values) {
    // One line is at most a name and four numbers of 11 characters.
    char buf[128];
    char* p = buf;
    for (const char* n = name; *n != '\0'; ++n) *p++ = *n;
    for (std::int64_t v : values) {
        *p++ = ' ';
        p = std::to_chars(p, buf + sizeof buf, v).ptr;
    }
    *p++ = '\n';
    text_.append(buf, static_cast<std::size_t>(p - buf));
    if (drain_ && text_.size() >= kDrainAt) Flush();
}

void TraceWriter::Flush() {
    if (drain_ && !text_.empty()) {
        drain_(text_);
        text_.clear();
    }
}

void TraceWriter::CharOut(std::int32_t ch) { Line("SOCharOut", {ch}); }
void TraceWriter::SpecialOut(std::int32_t code) { Line("SOSpecialOut", {code}); }
void TraceWriter::FontSizeOut(std::int32_t size) { Line("SOFontSizeOut", {size}); }
void TraceWriter::FontNumberOut(std::int32_t number) { Line("SOFontNumberOut", {number}); }

void TraceWriter::TabStopOut(const SOTabStop& stop) {
    Line("SOTabStopOut", {static_cast<std::int32_t>(stop.type), static_cast<std::int32_t>(stop.alignChar),
                          static_cast<std::int32_t>(stop.reserved), static_cast<std::int32_t>(stop.position)});
}

void TraceWriter::BreakOut(std::int32_t kind, std::int32_t arg) { Line("SOBreakOut", {kind, arg}); }
void TraceWriter::SectionOut(std::int32_t a, std::int32_t b, std::int32_t c) { Line("SOSectionOut", {a, b, c}); }

void TraceWriter::SpacingOut(std::int32_t mode, std::int32_t spacing, std::int32_t a, std::int32_t b) {
    Line("SOSpacingOut", {mode, spacing, a, b});
}

void TraceWriter::PropOut(std::int32_t selector, std::int32_t v1, std::int32_t v2, std::int32_t v3) {
    Line("SOPropOut", {selector, v1, v2, v3});
}

void TraceWriter::EntryResult(const char* name, std::uint32_t result) {
    text_ += "> ";
    text_ += name;
    text_ += ' ';
    text_ += std::to_string(result);
    text_ += '\n';
    // A result ends a step of the host: what came before it is complete.
    Flush();
}

}  // namespace hostcore
