// The ODF text of the calls the revenge sink makes, written as they come.
//
// The body (the paragraphs, spans, tabs and space runs) goes out as each
// call arrives, through a fixed buffer to a BodyOut (a spool, or the
// package's deflater); what must stand before
// it in the file is kept apart, and small: the metadata, the page and the
// automatic styles the document defined, one for each distinct paragraph
// format and span style. When the document ends the view writes the parts
// in their order (flat XML, or the package's members) with the spooled
// body in its place. Nothing grows in memory with the length of the text.
//
// It takes the calls of that sink and no others: a call of the text
// interface the sink never makes (lists, tables, frames, fields, ...)
// writes nothing.
#pragma once

#include <librevenge/librevenge.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "office/body_out.h"
#include "office/revenge_sink.h"

namespace office {

inline constexpr const char* kOdfTextMimeType = "application/vnd.oasis.opendocument.text";

class OdfWriter final : public librevenge::RVNGTextInterface, public TextTaker {
public:
    // body: where the body goes. maxBody: the most bytes of it (0: no
    // bound); past it the rest is dropped and over() is true. held (may be
    // null): the budget that the kept styles count into.
    OdfWriter(BodyOut& body, std::uint64_t maxBody, CallBudget* held);

    // Bytes of body written so far, the buffer's included; once past the
    // bound the body is dropped, and the view fails.
    std::uint64_t bodyBytes() const { return spooled_ + buffer_.size(); }
    bool over() const { return maxBody_ != 0 && bodyBytes() > maxBody_; }

    // The parts, once endDocument has been called. Each is XML text ready
    // to stand where its name says.
    std::string FlatHead() const;         // from the XML declaration to <office:text>
    std::string ContentHead() const;      // content.xml up to <office:text>
    static std::string_view FlatTail();   // from </office:text> to the end
    static std::string_view ContentTail();
    std::string StylesXml() const;        // styles.xml
    std::string MetaXml() const;          // meta.xml
    static std::string ManifestXml();     // META-INF/manifest.xml

    // The calls the revenge sink makes.
    void setDocumentMetaData(const librevenge::RVNGPropertyList& propList) override;
    void startDocument(const librevenge::RVNGPropertyList&) override {}
    void endDocument() override;
    void openPageSpan(const librevenge::RVNGPropertyList& propList) override;
    void closePageSpan() override {}
    void defineParagraphStyle(const librevenge::RVNGPropertyList& propList) override;
    void openParagraph(const librevenge::RVNGPropertyList& propList) override;
    void closeParagraph() override;
    void defineCharacterStyle(const librevenge::RVNGPropertyList& propList) override;
    void openSpan(const librevenge::RVNGPropertyList& propList) override;
    void closeSpan() override;
    void insertTab() override;
    void insertSpace() override { ++spaces_; }
    void insertText(const librevenge::RVNGString& text) override;
    void TakeText(std::string_view text) override;
    void insertLineBreak() override;

    // The rest of the text interface: not part of what the sink says.
    void definePageStyle(const librevenge::RVNGPropertyList&) override {}
    void defineEmbeddedFont(const librevenge::RVNGPropertyList&) override {}
    void openHeader(const librevenge::RVNGPropertyList&) override {}
    void closeHeader() override {}
    void openFooter(const librevenge::RVNGPropertyList&) override {}
    void closeFooter() override {}
    void openLink(const librevenge::RVNGPropertyList&) override {}
    void closeLink() override {}
    void defineSectionStyle(const librevenge::RVNGPropertyList&) override {}
    void openSection(const librevenge::RVNGPropertyList&) override {}
    void closeSection() override {}
    void insertField(const librevenge::RVNGPropertyList&) override {}
    void openOrderedListLevel(const librevenge::RVNGPropertyList&) override {}
    void openUnorderedListLevel(const librevenge::RVNGPropertyList&) override {}
    void closeOrderedListLevel() override {}
    void closeUnorderedListLevel() override {}
    void openListElement(const librevenge::RVNGPropertyList&) override {}
    void closeListElement() override {}
    void openFootnote(const librevenge::RVNGPropertyList&) override {}
    void closeFootnote() override {}
    void openEndnote(const librevenge::RVNGPropertyList&) override {}
    void closeEndnote() override {}
    void openComment(const librevenge::RVNGPropertyList&) override {}
    void closeComment() override {}
    void openTextBox(const librevenge::RVNGPropertyList&) override {}
    void closeTextBox() override {}
    void openTable(const librevenge::RVNGPropertyList&) override {}
    void openTableRow(const librevenge::RVNGPropertyList&) override {}
    void closeTableRow() override {}
    void openTableCell(const librevenge::RVNGPropertyList&) override {}
    void closeTableCell() override {}
    void insertCoveredTableCell(const librevenge::RVNGPropertyList&) override {}
    void closeTable() override {}
    void openFrame(const librevenge::RVNGPropertyList&) override {}
    void closeFrame() override {}
    void insertBinaryObject(const librevenge::RVNGPropertyList&) override {}
    void insertEquation(const librevenge::RVNGPropertyList&) override {}
    void openGroup(const librevenge::RVNGPropertyList&) override {}
    void closeGroup() override {}
    void defineGraphicStyle(const librevenge::RVNGPropertyList&) override {}
    void drawRectangle(const librevenge::RVNGPropertyList&) override {}
    void drawEllipse(const librevenge::RVNGPropertyList&) override {}
    void drawPolygon(const librevenge::RVNGPropertyList&) override {}
    void drawPolyline(const librevenge::RVNGPropertyList&) override {}
    void drawPath(const librevenge::RVNGPropertyList&) override {}
    void drawConnector(const librevenge::RVNGPropertyList&) override {}

private:
    // Starts a piece of markup: the pending space run and an open start tag
    // go out first.
    void Markup();
    void Put(std::string_view s) { buffer_.append(s); }
    // "<name", and the style id names when there is one; the tag is left
    // open.
    void OpenElement(const char* name, char family, const librevenge::RVNGProperty* id);
    void Drain();
    void Held(std::size_t bytes);
    std::string FontFaces() const;

    BodyOut& body_;
    std::uint64_t maxBody_;
    CallBudget* held_;
    std::string buffer_;             // body not yet in the spool
    std::uint64_t spooled_ = 0;      // body handed to the spool (or dropped past the bound)
    std::size_t spaces_ = 0;         // space elements not written yet
    bool heading_ = false;           // the paragraph open is a text:h
    bool paragraphTagOpen_ = false;  // <text:p ...> written without its '>'
    std::string meta_;               // office:meta's children
    std::string pageLayout_;         // style:page-layout-properties' attributes
    std::string styles_;             // the automatic styles of the body
    std::vector<std::string> fonts_{kMonospacedFont};  // the font faces the styles name, the defaults' first
};

}  // namespace office
