/*
 * Writes body XML as the text-interface calls arrive and keeps aside the pieces that must precede
 * it. Body calls go through Markup, which first settles what earlier calls left pending (a start
 * tag without its '>' and a count of spaces), and then append to buffer_, which Drain empties at
 * about kChunk bytes. Definitions go to meta_, pageLayout_, styles_ and fonts_ instead, so they
 * can come between body calls without disturbing them. After endDocument, the head and part
 * methods join those strings with fixed XML.
 */
#include "office/odf_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "convert/xml_text.h"

namespace office {

using convert::AppendXml;
using librevenge::RVNGProperty;
using librevenge::RVNGPropertyList;
using librevenge::RVNGPropertyListVector;

namespace {

// The body goes to the spool in pieces of this size.
constexpr std::size_t kChunk = 256 * 1024;

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// The leading space lets this follow an element name directly. Property keys are written out as
// they come, so a prefix the sink starts to use must be declared here, or the XML is no longer
// well formed.
constexpr std::string_view kNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " office:version=\"1.2\"";

// The common styles: the paragraph defaults (default tab stops every half
// inch, as the format's own ruler has them; the monospaced face at 12
// points, for what no span holds: a tab, an empty line, which a DOCX export
// would otherwise give a proportional default font) and the Standard
// paragraph style that each automatic paragraph style derives from.
constexpr std::string_view kCommonStyles =
    "<office:styles>"
    "<style:default-style style:family=\"paragraph\"><style:paragraph-properties style:line-break=\"strict\" "
    "style:punctuation-wrap=\"hanging\" style:tab-stop-distance=\"0.5in\" style:text-autospace=\"ideograph-alpha\" "
    "style:use-window-font-color=\"true\" style:writing-mode=\"page\"/>"
    "<style:text-properties style:font-name=\"Courier New\" fo:font-size=\"12pt\" style:font-name-asian=\"Courier "
    "New\" style:font-size-asian=\"12pt\" style:font-name-complex=\"Courier New\" style:font-size-complex=\"12pt\"/>"
    "</style:default-style>"
    "<style:style style:name=\"Standard\" style:family=\"paragraph\" style:class=\"text\"/>"
    "</office:styles>";

// kCommonStyles spells the face out inside a literal, while fonts_ declares it from
// kMonospacedFont. If the two differed, the defaults would name a face with no declaration.
static_assert(std::string_view(kMonospacedFont) == "Courier New", "the defaults name the monospaced face");

// Each attribute brings its own leading space, so a string of them can stand right after an
// element name or another attribute. The value is escaped, the key is not.
void AppendAttribute(std::string& out, std::string_view key, const RVNGProperty& value) {
    out.push_back(' ');
    out.append(key);
    out.append("=\"");
    AppendXml(out, value.getStr().cstr(), true);
    out.push_back('"');
}

// A property list as attributes: the librevenge: keys are the calls' own
// (style numbers) and a child list is an element of its own.
void AppendAttributes(std::string& out, const RVNGPropertyList& props) {
    RVNGPropertyList::Iter i(props);
    // rewind places the iterator before the first entry, and next steps onto it, so the loop also
    // copes with an empty list.
    for (i.rewind(); i.next();) {
        if (i.child() != nullptr || std::strncmp(i.key(), "librevenge:", 11) == 0) continue;
        AppendAttribute(out, i.key(), *i());
    }
}

// The style a call names by number, as the name its definition gave it:
// P3 for paragraph style 3, T1 for span style 1.
void AppendStyleName(std::string& out, char family, const RVNGProperty& id) {
    out.push_back(family);
    out.append(id.getStr().cstr());
}

// A span's face, size, weight and slant hold for every script: a character
// LibreOffice counts as Asian or complex text stays in the run's face.
constexpr const char* kEveryScript[][3] = {
    {"style:font-name", "style:font-name-asian", "style:font-name-complex"},
    {"fo:font-size", "style:font-size-asian", "style:font-size-complex"},
    {"fo:font-weight", "style:font-weight-asian", "style:font-weight-complex"},
    {"fo:font-style", "style:font-style-asian", "style:font-style-complex"},
};

}  // namespace

OdfWriter::OdfWriter(BodyOut& body, std::uint64_t maxBody, CallBudget* held)
    : body_(body), maxBody_(maxBody), held_(held) {
    // The drain checks run after an append, so the buffer passes kChunk before it is emptied. The
    // extra 64 KB takes that overshoot without a reallocation; a longer piece just makes the
    // string grow.
    buffer_.reserve(kChunk + 64 * 1024);
}

void OdfWriter::Held(std::size_t bytes) {
    if (held_ != nullptr) held_->Count(bytes);
}

// Every call that adds content inside a paragraph starts here, since the order matters: the '>'
// must come before the spaces, and the spaces before the new content. Three insertSpace calls and
// then the text "a" give <text:s text:c="3"/>a.
void OdfWriter::Markup() {
    if (paragraphTagOpen_) {
        buffer_.push_back('>');
        paragraphTagOpen_ = false;
    }
    if (spaces_ == 0) return;
    // ODF's space element takes a count: a run is one element.
    if (spaces_ == 1) {
        Put("<text:s/>");
    } else {
        Put("<text:s text:c=\"");
        Put(std::to_string(spaces_));
        Put("\"/>");
    }
    spaces_ = 0;
}

// The name built here must match the one AppendStyleName wrote in the definition: family 'P' and
// number 3 give P3 in both. Without an id the element carries no style name.
void OdfWriter::OpenElement(const char* name, char family, const RVNGProperty* id) {
    buffer_.push_back('<');
    Put(name);
    if (id == nullptr) return;
    Put(" text:style-name=\"");
    // The sink numbers its styles: the number as digits here, without the
    // string getStr would make for each element.
    buffer_.push_back(family);
    // Sixteen characters hold any 32-bit int with its sign (eleven at most), so to_chars cannot
    // run out of room and its error code is not looked at.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, id->getInt()).ptr;
    buffer_.append(digits, end);
    buffer_.push_back('"');
}

void OdfWriter::Drain() {
    spooled_ += buffer_.size();
    if (!over()) body_.Append(buffer_);
    buffer_.clear();
}

void OdfWriter::setDocumentMetaData(const RVNGPropertyList& propList) {
    // A later call replaces the metadata of an earlier one. Each key serves as the element's name,
    // so it has to be a valid prefixed XML name.
    meta_.clear();
    RVNGPropertyList::Iter i(propList);
    for (i.rewind(); i.next();) {
        if (i.child() != nullptr || std::strncmp(i.key(), "librevenge:", 11) == 0) continue;
        meta_ += '<';
        meta_ += i.key();
        meta_ += '>';
        AppendXml(meta_, i()->getStr().cstr(), false);
        meta_ += "</";
        meta_ += i.key();
        meta_ += '>';
    }
}

void OdfWriter::openPageSpan(const RVNGPropertyList& propList) {
    // One page style for the whole document: the first span's.
    if (!pageLayout_.empty()) return;
    // The fixed attributes added below make pageLayout_ non-empty even for an empty list, so the
    // test above still recognises a second span.
    AppendAttributes(pageLayout_, propList);
    pageLayout_ += " style:print-orientation=\"portrait\" style:writing-mode=\"lr-tb\"";
}

void OdfWriter::defineParagraphStyle(const RVNGPropertyList& propList) {
    const RVNGProperty* id = propList["librevenge:paragraph-id"];
    if (id == nullptr) return;
    // The length before and after gives the bytes this one style adds, which is what counts
    // against the held budget.
    const std::size_t before = styles_.size();
    styles_ += "<style:style style:name=\"";
    AppendStyleName(styles_, 'P', *id);
    styles_ += "\" style:family=\"paragraph\" style:parent-style-name=\"Standard\"><style:paragraph-properties";
    AppendAttributes(styles_, propList);
    // AppendAttributes skipped the tab stops because they are a child list; they become elements
    // here. The start tag is still open at this point: it gets its '>' if there are stops, and
    // closes itself if there are none or the list is empty.
    const RVNGPropertyListVector* stops = propList.child("style:tab-stops");
    if (stops != nullptr && stops->count() != 0) {
        styles_ += "><style:tab-stops>";
        for (unsigned long i = 0; i < stops->count(); ++i) {
            styles_ += "<style:tab-stop";
            AppendAttributes(styles_, (*stops)[i]);
            styles_ += "/>";
        }
        styles_ += "</style:tab-stops></style:paragraph-properties>";
    } else {
        styles_ += "/>";
    }
    styles_ += "</style:style>";
    Held(styles_.size() - before);
}

void OdfWriter::defineCharacterStyle(const RVNGPropertyList& propList) {
    const RVNGProperty* id = propList["librevenge:span-id"];
    if (id == nullptr) return;
    const std::size_t before = styles_.size();
    styles_ += "<style:style style:name=\"";
    AppendStyleName(styles_, 'T', *id);
    styles_ += "\" style:family=\"text\"><style:text-properties";
    AppendAttributes(styles_, propList);
    // AppendAttributes has already written the first name of each row, so only the Asian and
    // complex twins are added. The incoming list must not hold those twins itself, as an attribute
    // given twice makes the XML malformed.
    for (const auto& names : kEveryScript) {
        const RVNGProperty* value = propList[names[0]];
        if (value == nullptr) continue;
        AppendAttribute(styles_, names[1], *value);
        AppendAttribute(styles_, names[2], *value);
    }
    styles_ += "/></style:style>";
    // A style refers to its face by name, and FontFaces must declare that name. Each face is kept
    // once, however many styles use it.
    if (const RVNGProperty* font = propList["style:font-name"]) {
        const std::string name = font->getStr().cstr();
        if (std::find(fonts_.begin(), fonts_.end(), name) == fonts_.end()) fonts_.push_back(name);
    }
    Held(styles_.size() - before);
}

void OdfWriter::openParagraph(const RVNGPropertyList& propList) {
    Markup();
    // A heading is a text:h at its outline level, which LibreOffice's
    // navigator lists.
    const RVNGProperty* level = propList["text:outline-level"];
    // The level comes with the open call, not with the style. heading_ remembers it so that
    // closeParagraph writes the matching end tag.
    heading_ = level != nullptr;
    OpenElement(heading_ ? "text:h" : "text:p", 'P', propList["librevenge:paragraph-id"]);
    if (heading_) {
        Put(" text:outline-level=\"");
        Put(std::to_string(level->getInt()));
        Put("\"");
    }
    // The '>' is held back because the paragraph may turn out empty, in which case closeParagraph
    // ends it as a single tag.
    paragraphTagOpen_ = true;
}

void OdfWriter::closeParagraph() {
    // An open tag with no spaces waiting means nothing was put in the paragraph, so it becomes
    // <text:p .../>. A paragraph of two spaces takes the other branch and gives <text:p
    // ...><text:s text:c="2"/></text:p>.
    if (paragraphTagOpen_ && spaces_ == 0) {
        Put("/>");
        paragraphTagOpen_ = false;
    } else {
        Markup();
        Put(heading_ ? "</text:h>" : "</text:p>");
    }
    heading_ = false;
    if (buffer_.size() >= kChunk) Drain();
}

void OdfWriter::openSpan(const RVNGPropertyList& propList) {
    Markup();
    OpenElement("text:span", 'T', propList["librevenge:span-id"]);
    Put(">");
}

void OdfWriter::closeSpan() {
    Markup();
    Put("</text:span>");
}

void OdfWriter::insertTab() {
    Markup();
    Put("<text:tab/>");
    // A paragraph of nothing but tabs would otherwise fill the buffer until its end.
    if (buffer_.size() >= kChunk) Drain();
}

void OdfWriter::insertLineBreak() {
    Markup();
    Put("<text:line-break/>");
}

void OdfWriter::insertText(const librevenge::RVNGString& text) { TakeText(text.cstr()); }

// Text is escaped straight into the buffer, without a string in between. Even an empty piece runs
// Markup, so the paragraph then ends with a separate end tag.
void OdfWriter::TakeText(std::string_view text) {
    Markup();
    AppendXml(buffer_, text, false);
    if (buffer_.size() >= kChunk) Drain();
}

// Sends out the last part of the body, whatever its size. The body is incomplete until this has
// run.
void OdfWriter::endDocument() {
    Markup();
    Drain();
}

std::string OdfWriter::FontFaces() const {
    std::string out = "<office:font-face-decls>";
    for (const std::string& name : fonts_) {
        out += "<style:font-face style:name=\"";
        AppendXml(out, name, true);
        out += "\" svg:font-family=\"";
        // The monospaced branch closes the family's quote itself and leaves the value of
        // font-pitch open, so that the shared ending below closes whichever attribute came last.
        if (name == kMonospacedFont) {
            AppendXml(out, kMonospacedFamily, true);
            out += "\" style:font-family-generic=\"modern\" style:font-pitch=\"fixed";
        } else {
            AppendXml(out, name, true);
        }
        out += "\"/>";
    }
    out += "</office:font-face-decls>";
    return out;
}

namespace {

// layout starts with a space, as AppendAttribute writes it, so it joins onto the element name. The
// name pm1 is what kMasterStyles refers to; change both together.
std::string PageStyles(const std::string& layout) {
    return "<style:page-layout style:name=\"pm1\"><style:page-layout-properties" + layout + "/></style:page-layout>";
}

constexpr std::string_view kMasterStyles =
    "<office:master-styles><style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"/>"
    "</office:master-styles>";

// A part's start, up to its root element's '>': every part declares the
// same namespaces and version.
std::string Root(std::string_view element, std::string_view attributes = {}) {
    std::string out(kXmlDeclaration);
    out += "<office:";
    out += element;
    out += kNamespaces;
    out += attributes;
    out += '>';
    return out;
}

}  // namespace

// A flat file has a single automatic-styles element, so the page layout and the body's styles
// share it. In a package they are split between StylesXml and ContentHead.
std::string OdfWriter::FlatHead() const {
    std::string out = Root("document", std::string(" office:mimetype=\"") + kOdfTextMimeType + "\"");
    out += "<office:meta>" + meta_ + "</office:meta>";
    out += FontFaces();
    out += kCommonStyles;
    out += "<office:automatic-styles>" + PageStyles(pageLayout_) + styles_ + "</office:automatic-styles>";
    out += kMasterStyles;
    out += "<office:body><office:text>";
    return out;
}

std::string_view OdfWriter::FlatTail() { return "</office:text></office:body></office:document>\n"; }

// The font faces are declared here and again in styles.xml, since each part of a package has to
// resolve its own font names.
std::string OdfWriter::ContentHead() const {
    std::string out = Root("document-content");
    out += FontFaces();
    out += "<office:automatic-styles>" + styles_ + "</office:automatic-styles>";
    out += "<office:body><office:text>";
    return out;
}

std::string_view OdfWriter::ContentTail() { return "</office:text></office:body></office:document-content>\n"; }

std::string OdfWriter::StylesXml() const {
    std::string out = Root("document-styles");
    out += FontFaces();
    out += kCommonStyles;
    out += "<office:automatic-styles>" + PageStyles(pageLayout_) + "</office:automatic-styles>";
    out += kMasterStyles;
    out += "</office:document-styles>\n";
    return out;
}

std::string OdfWriter::MetaXml() const {
    return Root("document-meta") + "<office:meta>" + meta_ + "</office:meta></office:document-meta>\n";
}

// The manifest lists neither mimetype nor itself, as ODF packaging has it. The entry for "/" gives
// the type of the whole package and must agree with the mimetype member; both use
// kOdfTextMimeType.
std::string OdfWriter::ManifestXml() {
    std::string out(kXmlDeclaration);
    out +=
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
        "manifest:version=\"1.2\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" manifest:media-type=\"";
    out += kOdfTextMimeType;
    out +=
        "\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
        "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>"
        "</manifest:manifest>\n";
    return out;
}

}  // namespace office
