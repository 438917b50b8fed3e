// Documents that exercise many rules at once, for the properties that must
// hold over any document (buffer sizes, short reads, stops, truncation).
#pragma once

#include <string>
#include <vector>

#include "docbuilder/document_builder.h"

namespace dectest {

struct NamedDocument {
    std::string name;
    docbuilder::Bytes bytes;
    // Text after which a host that stops at every break hears one paragraph
    // break more than a straight reading ("" = none): a read that begins
    // after an empty record's break has no outline mark, so a short line
    // there ends its paragraph.
    std::string breakAfterWhenStopping = "";
};

// Text lines of every kind with escapes, dot commands, rulers and commands.
docbuilder::Bytes MixedDocument();
// Only text records, escapes other than dot commands, empty records and
// commands: cutting it anywhere gives a prefix of its trace.
docbuilder::Bytes TextOnlyDocument();
// Over 64 KB of lines, so that every buffer size refills many times.
docbuilder::Bytes LongDocument();
// Passed-over records, records of 0x8000 bytes and more, an escape whose
// operands run past its record, a code count past the ruler body.
docbuilder::Bytes OddRecordsDocument();
// The multi-page document whose whole trace is checked by hand.
docbuilder::Bytes MultiPageDocument();

std::vector<NamedDocument> VariedDocuments();

}  // namespace dectest
