// The views of a document, each a ParagraphSink writing to an Output as the
// paragraphs come: plain text, a standalone HTML page, and the summary that
// info prints.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/output.h"
#include "convert/sink.h"

namespace en4 {

// One line per paragraph; tabs as tabs, page breaks as form feeds.
std::unique_ptr<ParagraphSink> MakeTextView(Output& out);

// A standalone HTML5 page. Every character of the document, and the title,
// is escaped: no text of a file can become markup. The head goes out when
// the document opens, the tail when it is over.
// lang is the page's language, a tag as ValidLanguageTag takes it ("en"
// when it is not).
std::unique_ptr<ParagraphSink> MakeHtmlView(Output& out, const std::string& title, const std::string& lang = "en");
bool ValidLanguageTag(std::string_view tag);

// The page as the word processor showed it, in character cells: indents,
// word wrap at the right indent, tabs expanded to their stops, centred,
// right-aligned and justified lines, page breaks as form feeds.
std::unique_ptr<ParagraphSink> MakeLayoutView(Output& out);

// GitHub-flavoured Markdown: paragraphs, emphasis, tabbed tables as pipe
// tables and page breaks as thematic breaks; every other character of the
// document is escaped so that it stays text. Holds one paragraph at most (a
// row that may begin a table).
std::unique_ptr<ParagraphSink> MakeMarkdownView(Output& out);

// One JSON document (schema/document.schema.json): the file, the format,
// the font table, then each paragraph as it ends.
std::unique_ptr<ParagraphSink> MakeJsonView(Output& out, const std::string& title);

// Takes the paragraphs and writes nothing: for views made of the counts.
std::unique_ptr<ParagraphSink> MakeNullView();

struct InfoRecord {
    std::string file;
    std::string error;  // set when the file could not be read
    bool document = false;
    DocumentStart start;
    std::uint32_t filterId = 0;
    Counts counts;
};

// info's records, written one at a time as each file is done. The JSON form
// is one array: Begin, the records, End.
void WriteInfoText(Output& out, const InfoRecord& record);
void BeginInfoJson(Output& out);
void WriteInfoJson(Output& out, const InfoRecord& record, bool firstRecord);
void EndInfoJson(Output& out, bool anyRecord);

// Escaping, shared by the views and the tests.
void EscapeHtml(Output& out, std::string_view text);
std::string EscapeHtml(std::string_view text);
// A JSON string: quotes, backslashes and control characters escaped, bytes
// that are not well-formed UTF-8 as U+FFFD. The one JSON string writer of
// every JSON view.
void QuoteJson(Output& out, std::string_view text);
std::string QuoteJson(std::string_view text);

// The length of the well-formed UTF-8 sequence at text[i], 0 if the byte
// there starts none.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i);
// text with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD: file names come in any encoding, a page declares UTF-8.
std::string ValidUtf8(std::string_view text);
// A file name as a terminal may show it, for messages and text output: as
// `ls -b` does, control bytes and bytes that are not UTF-8 become escapes
// (\n, \t and the other C letters, else three octal digits: \033), and a
// backslash is doubled, so a name can neither forge a line nor send a
// terminal sequence.
std::string ShowName(std::string_view name);

}  // namespace en4
