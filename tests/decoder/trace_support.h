// Running test documents through the module and writing the traces they are
// expected to give, line by line in the host program's trace grammar.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "docbuilder/document_builder.h"
#include "hostcore/driver.h"
#include "hostcore/memory_file.h"

namespace dectest {

using docbuilder::Bytes;
using docbuilder::Document;
using docbuilder::LineEnd;
using docbuilder::Raw;

struct RunOptions {
    hostcore::DriveOptions drive{};
    hostcore::MemoryFileOptions file{};
    std::uint32_t bufferKb = 0;  // 0: option 112 not answered (default buffer)
};

// The whole trace of a document, driven through the entry points linked
// into the test.
std::string Trace(const Bytes& document, const RunOptions& options = {});
inline std::string Trace(const Document& document, const RunOptions& options = {}) {
    return Trace(document.bytes(), options);
}

// Driving with a listener of the caller's choosing.
hostcore::DriveResult Drive(const Bytes& document, hostcore::Listener& listener, const RunOptions& options = {});

// The trace of a document that gets as far as its first read: the open,
// the section, then what the reads give.
std::string Opened();

// Output lines.
std::string Char(int c);
std::string Chars(std::string_view text);  // one SOCharOut per byte, unsigned
std::string Special(int code);
std::string Tab();                         // SOSpecialOut SO_SPECIAL_TAB
std::string Prop(int selector, int v1, int v2, int v3);
std::string Attribute(int code, int on);   // SOPropOut SO_PROP_ATTRIBUTE code on 0
std::string Align(int code);               // SOPropOut SO_PROP_ALIGNMENT code 0 0
std::string Indents(int left, int right, int third);
std::string Spacing(int twips);
std::string FontNumber(int n);
std::string FontSize(int s);
std::string Break();                       // SOBreakOut 1 0
std::string EndOfText();                   // SOBreakOut 2 0 and the read's 65535
std::string Stopped();                     // > VwStreamRead 0

struct TabLine {
    int type;  // SO_TAB_*
    int alignChar;
    int position;  // twips
};
std::string TabStops(std::initializer_list<TabLine> tabs);
std::string TabStops(const std::vector<TabLine>& tabs);

// The paragraph format as every read and every ruler states it: indents
// from the margin columns, the alignment and the tab list.
std::string Format(int leftCol, int rightCol, int align, const std::vector<TabLine>& tabs = {});
// The start of a read in a freshly opened document: the format, no
// attributes, one-line spacing.
std::string FreshRead();

// A text record with the flags and kind bytes given; body includes the
// opening sub-code.
Bytes TextRecord(std::uint8_t flags, std::uint8_t kind, const Bytes& body);
// A command record whose body is given whole.
Bytes CommandRecord(const Bytes& body);
Bytes EndRecord();
// The records of a document begun with Document(0), without its header, to
// splice builder-made records into hand-made sequences.
Bytes RecordsOf(const Document& document);

// Only the calls that carry the document's content: characters, special
// characters, breaks and font changes.
std::vector<std::string> ContentLines(const std::string& trace);

}  // namespace dectest
