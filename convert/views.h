// The views of a document, each a ParagraphSink writing to an Output as the
// paragraphs come: plain text, the laid-out page in character cells, a
// standalone HTML page, GitHub-flavoured Markdown, one JSON document, and
// the null view whose counts info reports. info's own records are in
// convert/info_view.h; the escaping the views share in convert/escape.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "convert/output.h"
#include "convert/sink.h"
// The views need neither: convert/convert.h's Result holds an InfoRecord,
// and en4 and the Python package take info's records and ShowName from here.
#include "convert/info_view.h"
#include "convert/names.h"

namespace convert {

// One line per paragraph; tabs as tabs, page breaks as form feeds.
std::unique_ptr<ParagraphSink> MakeTextView(Output& out);

// A standalone HTML5 page. Every character of the document, and the title,
// is escaped: no text of a file can become markup. The head goes out when
// the document opens, the tail when it is over.
// lang is the page's language, a tag as ValidLanguageTag takes it ("en"
// when it is not).
// headings: a heading paragraph is an h1-h6 styled as the p it was.
std::unique_ptr<ParagraphSink> MakeHtmlView(Output& out, const std::string& title, const std::string& lang = "en",
                                            bool headings = true);
bool ValidLanguageTag(std::string_view tag);
// The same page as XHTML, for a reader that parses XML (Tika's clients ask
// for it as text/xml): an XML declaration, the XHTML namespace and empty
// elements closed, and nothing else changed.
std::unique_ptr<ParagraphSink> MakeXhtmlView(Output& out, const std::string& title, const std::string& lang = "en",
                                             bool headings = true);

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
// ranges: each paragraph's "heading", "source" and "text" keys.
std::unique_ptr<ParagraphSink> MakeJsonView(Output& out, const std::string& title, bool ranges = true);

// Takes the paragraphs and writes nothing: for views made of the counts.
std::unique_ptr<ParagraphSink> MakeNullView();

}  // namespace convert
