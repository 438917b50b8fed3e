/*
 * Runs a test document through the linked decoder and builds, piece by piece, the trace text it is
 * expected to give. Trace hands Drive a TraceWriter as listener and returns what it collected; the
 * expected side is composed from small builders whose text ends in a newline, so the pieces join
 * with a plain +. The buffer size is set outside the run's own arguments, so Drive settles it
 * before each run and clears it afterwards.
 */
#include "trace_support.h"

#include <sstream>

#include "enable4/filter/en4_filter.h"
#include "hostcore/entries.h"
#include "hostcore/trace_writer.h"
#include "enable4/hostservices/host_control.h"

namespace dectest {

namespace {

std::string Line(const char* name, std::initializer_list<long long> values) {
    std::string out = name;
    for (long long v : values) out += ' ' + std::to_string(v);
    return out + '\n';
}

// The entry table is converted once, on the first call, and later runs share that object.
const hostcore::Entries& LinkedEntries() {
    static const hostcore::Entries entries = hostcore::EntriesFromTable(&VwGetRtns);
    return entries;
}

}  // namespace

hostcore::DriveResult Drive(const Bytes& document, hostcore::Listener& listener, const RunOptions& options) {
    // Zero clears the option instead of setting it to 0, so the run cannot inherit a size set
    // earlier.
    if (options.bufferKb != 0)
        hostopt_set_buffer_kb(options.bufferKb);
    else
        hostopt_clear_buffer_kb();
    hostcore::MemoryFile file(std::vector<std::uint8_t>(document.begin(), document.end()), options.file);
    hostcore::DriveResult result = hostcore::DriveDocument(LinkedEntries(), file.file(), listener, options.drive);
    hostopt_clear_buffer_kb();
    return result;
}

std::string Trace(const Bytes& document, const RunOptions& options) {
    hostcore::TraceWriter writer;
    Drive(document, writer, options);
    return writer.text();
}

// A "> " line follows the output of the call it names, so the first read's output comes straight
// after this text.
std::string Opened() { return "> VwStreamOpen 0\nSOSectionOut 0 0 0\n> VwStreamSection 0\n"; }

std::string Char(int c) { return Line("SOCharOut", {c}); }
std::string Chars(std::string_view text) {
    std::string out;
    // Without the cast, byte 0xE9 would print as -23 where char is signed.
    for (char c : text) out += Char(static_cast<unsigned char>(c));
    return out;
}
std::string Special(int code) { return Line("SOSpecialOut", {code}); }
std::string Tab() { return Special(SO_SPECIAL_TAB); }
std::string Prop(int selector, int v1, int v2, int v3) { return Line("SOPropOut", {selector, v1, v2, v3}); }
std::string Attribute(int code, int on) { return Prop(SO_PROP_ATTRIBUTE, code, on, 0); }
std::string Align(int code) { return Prop(SO_PROP_ALIGNMENT, code, 0, 0); }
std::string Indents(int left, int right, int third) { return Prop(SO_PROP_INDENTS, left, right, third); }
std::string Spacing(int twips) { return Line("SOSpacingOut", {SO_SPACING_TWIPS, twips, 0, 0}); }
std::string FontNumber(int n) { return Line("SOFontNumberOut", {n}); }
std::string FontSize(int s) { return Line("SOFontSizeOut", {s}); }
std::string Break() { return "SOBreakOut 1 0\n"; }
std::string EndOfText() { return "SOBreakOut 2 0\n> VwStreamRead 65535\n"; }
std::string Stopped() { return "> VwStreamRead 0\n"; }

// Naming the vector type selects the overload below; passing tabs on directly would recurse
// forever.
std::string TabStops(std::initializer_list<TabLine> tabs) { return TabStops(std::vector<TabLine>(tabs)); }
std::string TabStops(const std::vector<TabLine>& tabs) {
    std::string out;
    for (const TabLine& t : tabs) out += Line("SOTabStopOut", {t.type, t.alignChar, 0, t.position});
    return out;
}

// Columns are 144 twips wide and the right indent is measured back from column 75: Format(5, 10,
// ...) gives indents 720, 9360, 720, and a right column of 80 gives -720.
std::string Format(int leftCol, int rightCol, int align, const std::vector<TabLine>& tabs) {
    return Indents(leftCol * 144, (75 - rightCol) * 144, leftCol * 144) + Align(align) +
           Prop(SO_PROP_TABS_BEGIN, 0, 0, 0) + TabStops(tabs) + Prop(SO_PROP_TABS_END, 0, 0, 0);
}

std::string FreshRead() { return Format(0, 0, SO_ALIGN_LEFT) + Spacing(240); }

// The length counts the body without the four header bytes. Keep bodies below 0xFFFF bytes, the
// value EndRecord uses as its length.
Bytes TextRecord(std::uint8_t flags, std::uint8_t kind, const Bytes& body) {
    Bytes out;
    docbuilder::PutU16(out, static_cast<std::uint16_t>(body.size()));
    out += static_cast<char>(flags);
    out += static_cast<char>(kind);
    return out + body;
}

Bytes CommandRecord(const Bytes& body) { return TextRecord(0xC0, 0x48, body); }
Bytes EndRecord() { return Raw({0xFF, 0xFF, 0x00, 0x00}); }

// Only valid for a document begun with Document(0); another header size would shift the cut.
Bytes RecordsOf(const Document& document) {
    constexpr std::size_t kHeaderSize = 11;  // what Document(0) writes before its records
    return document.bytes().substr(kHeaderSize);
}

std::vector<std::string> ContentLines(const std::string& trace) {
    std::vector<std::string> out;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        // The trailing space makes the whole call name match. Returned lines lack the newline that
        // the builders add.
        if (line.starts_with("SOCharOut ") || line.starts_with("SOSpecialOut ") || line.starts_with("SOBreakOut ") ||
            line.starts_with("SOFontNumberOut ") || line.starts_with("SOFontSizeOut "))
            out.push_back(line);
    }
    return out;
}

}  // namespace dectest
