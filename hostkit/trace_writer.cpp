/*
 * Keeps one growing string in which each output call adds a line of the routine's name and its
 * arguments in decimal, split by single spaces. Entry-point results go into the same string behind
 * a "> " mark, so the text shows both kinds of call in the order they came.
 */
#include "hostkit/trace_writer.h"

namespace hostkit {

// Values arrive widened to 64 bits, so signed 32-bit arguments keep their sign: BreakOut(1, -1)
// adds "SOBreakOut 1 -1".
void TraceWriter::Line(const char* name, std::initializer_list<std::int64_t> values) {
    text_ += name;
    for (std::int64_t v : values) {
        text_ += ' ';
        text_ += std::to_string(v);
    }
    text_ += '\n';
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

// The result stays unsigned, so 0xFFFFFFFF prints as 4294967295, not -1.
void TraceWriter::EntryResult(const char* name, std::uint32_t result) {
    text_ += "> ";
    text_ += name;
    text_ += ' ';
    text_ += std::to_string(result);
    text_ += '\n';
}

}  // namespace hostkit
