/*
 * Formats each output call as one text line in block_ and moves full blocks on, to the drain or
 * into text_. Lines() flushes once used_ reaches kDrainAt, so between calls used_ stays below it
 * and a line of up to kLongestLine bytes fits without a check. Entry results go through Append
 * instead, which checks the room itself, and then flush.
 */
#include "hostcore/trace_writer.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace hostcore {

void TraceWriter::Append(const char* data, std::size_t n) {
    // The room left: with used_ at 65000 it is 65664 - 65000 = 664 bytes, so a longer piece first
    // empties the block.
    if (n > kDrainAt + kLongestLine - used_) {
        Spill();
        Flush();
        if (n > kDrainAt) {
            text_.append(data, n);
            Flush();
            return;
        }
    }
    std::memcpy(block_.get() + used_, data, n);
    used_ += n;
    Lines();
}

void TraceWriter::Spill() const {
    text_.append(block_.get(), used_);
    used_ = 0;
}

// Line("SOBreakOut", {1, 0}) writes "SOBreakOut 1 0" and a newline, 15 bytes.
void TraceWriter::Line(const char* name, std::initializer_list<std::int64_t> values) {
    char* const start = block_.get() + used_;
    char* p = start;
    for (const char* n = name; *n != '\0'; ++n) *p++ = *n;
    for (std::int64_t v : values) {
        *p++ = ' ';
        p = std::to_chars(p, start + kLongestLine, v).ptr;
    }
    *p++ = '\n';
    used_ += static_cast<std::size_t>(p - start);
    Lines();
}

void TraceWriter::Flush() {
    // With a drain, text_ holds something only after a Spill; those bytes are older than the
    // block's, so the path below joins both in order.
    if (drain_ && text_.empty()) {
        // The block goes to the drain as it is, without a copy.
        if (used_ != 0) drain_(std::string_view(block_.get(), used_));
        used_ = 0;
        return;
    }
    Spill();
    if (drain_ && !text_.empty()) {
        drain_(text_);
        text_.clear();
    }
}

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
    std::string line = "> ";
    line += name;
    line += ' ';
    line += std::to_string(result);
    line += '\n';
    Append(line.data(), line.size());
    // A result ends a step of the host: what came before it is complete.
    Flush();
}

}  // namespace hostcore
