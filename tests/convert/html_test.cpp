// The HTML page: no text of a document can become markup, and the page
// lays out tab stops, indents, alignment and font sizes.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "docbuilder/document_builder.h"
#include "support.h"

namespace en4test {
namespace {

using docbuilder::Document;
using docbuilder::Repeat;

std::string Html(const TempDir& dir, const std::string& name, const Document& d) {
    WriteFile(dir / name, d.bytes());
    const Ran r = En4({"html", dir / name});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Every text between each occurrence of before and the next quote.
std::vector<std::string> After(const std::string& text, const std::string& before) {
    std::vector<std::string> out;
    for (std::size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
        const std::size_t from = at + before.size();
        out.push_back(text.substr(from, text.find('"', from) - from));
    }
    return out;
}

// The name of every tag, opening or closing.
std::vector<std::string> Tags(const std::string& html) {
    std::vector<std::string> out;
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        std::size_t i = at + 1;
        if (i < html.size() && html[i] == '/') ++i;
        std::size_t end = i;
        while (end < html.size() && (std::isalpha(static_cast<unsigned char>(html[end])) || html[end] == '!')) ++end;
        out.push_back(html.substr(i, end - i));
    }
    return out;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(En4Html, HostileTextStaysText) {
    TempDir dir;
    Document d;
    d.Text("<script>alert('x')</script> & \"q\" </p></div><img src=x onerror=alert(1)>")
        .Text(docbuilder::Attr(docbuilder::kBold) + "<!-- -->" + docbuilder::Attr(docbuilder::kPlain) + "ok")
        .End();
    const std::string name = "<i>name&.ewp";
    const std::string html = Html(dir, name, d);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<!--"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot; &lt;/p&gt;&lt;/div&gt;"),
              std::string::npos);
    EXPECT_NE(html.find("<title>&lt;i&gt;name&amp;.ewp</title>"), std::string::npos);
    // Every tag on the page is one the program writes.
    const std::set<std::string> allowed = {"!DOCTYPE", "html", "head", "meta", "title", "style", "body", "div",
                                           "p",        "span", "br",   "b",    "i",     "u",     "s",    "sub",
                                           "sup"};
    for (const std::string& tag : Tags(html)) EXPECT_TRUE(allowed.count(tag)) << tag;
    EXPECT_EQ(Count(html, "<p>") + Count(html, "<p "), Count(html, "</p>"));
}

TEST(En4Html, TabStopsAreLaidOutByTheirType) {
    TempDir dir;
    Document d;
    // Columns: a left stop at 10, a centred one at 30, a decimal one at 50,
    // right margin 70; then a ruler with a right stop (type 2) at 20.
    d.Ruler("L" + Repeat(9, '-') + "T" + Repeat(19, '-') + "^" + Repeat(19, '-') + "N" + Repeat(19, '-') + "R")
        .Text("ab\tleft\tmid\t12.5 end")
        .Ruler("L" + std::string("\xF4\x13X\x01", 4) + Repeat(40, '-') + "R")
        .Text("a\tright")
        .Text("past\tthe\tlast\tstop")
        .End();
    const std::string html = Html(dir, "tabs.ewp", d);
    // ab | left to col 10 | "mid" centred on 30 | "12.5" on its point at 50.
    // a | "right" ending at 20 | past the last stop: every half inch.
    EXPECT_EQ(After(html, "class=\"tab\" style=\"width:"),
              (std::vector<std::string>{"4.8rem", "8.7rem", "9.9rem", "8.4rem", "7.8rem", "3rem", "0.6rem"}));
    EXPECT_NE(html.find("<p style=\"margin-right:3rem\">ab<span"), std::string::npos) << html;
    // Each tab holds a tab character, for a reader without the style.
    EXPECT_EQ(Count(html, "\">&#9;</span>"), 7);
}

TEST(En4Html, IndentsAlignmentSpacingAndFontSizes) {
    TempDir dir;
    Document d;
    d.Fonts({{1, 120}, {2, 180}, {3, -125}})
        .Ruler(Repeat(10, '-') + "L" + Repeat(54, '-') + "J")  // left 10, right 65, justified
        .Text("justified")
        .Text(docbuilder::AlignChange(0) + "right")
        .Text(docbuilder::AlignChange(1) + "centred")
        .LineSpacing("1.5")
        .Text(docbuilder::FontChange(1) + "big" + docbuilder::FontChange(2) + "odd")
        .Empty()
        .End();
    const std::string html = Html(dir, "layout.ewp", d);
    const std::string box = "margin-left:6rem;margin-right:6rem";
    EXPECT_NE(html.find("<p style=\"" + box + ";text-align:justify\">justified</p>"), std::string::npos) << html;
    EXPECT_NE(html.find("<p style=\"" + box + ";text-align:right\">right</p>"), std::string::npos);
    EXPECT_NE(html.find("<p style=\"" + box + ";text-align:center\">centred</p>"), std::string::npos);
    // A size stored negative is no size a page can show.
    EXPECT_NE(html.find("line-height:1.8\"><span class=\"f2\" style=\"font-size:1.5rem\">big</span>"
                        "<span class=\"f3\">odd</span></p>"),
              std::string::npos);
    EXPECT_NE(html.find("<p style=\"" + box + ";text-align:justify;line-height:1.8\"><br></p>"), std::string::npos);
}

TEST(En4Html, StopsArePlacedByPositionWhateverTheFontSize) {
    // A cell is 0.6 of its font size: after "ab" in 24 points (2 × 0.6 rem
    // each) a left stop at column 10 (6 rem) is 3.6 rem on; in 12 points,
    // 4.8 rem. A subscript is set at three quarters of its size.
    TempDir dir;
    Document d;
    d.Fonts({{1, 120}, {2, 240}})
        .Ruler("L" + Repeat(9, '-') + "T" + Repeat(40, '-') + "R")
        .Text(docbuilder::FontChange(1) + "ab\tbig")
        .Text(docbuilder::FontChange(0) + "ab\tsmall")
        .Text("a" + docbuilder::Attr(0xD0) + "2" + docbuilder::Attr(docbuilder::kPlain) + "\tsub")
        .End();
    EXPECT_EQ(After(Html(dir, "sizes.ewp", d), "class=\"tab\" style=\"width:"),
              (std::vector<std::string>{"3.6rem", "4.8rem", "4.95rem"}));
}

TEST(En4Html, TheLanguageIsTheOneGivenOrEnglish) {
    TempDir dir;
    Document d;
    d.Text("hello").End();
    WriteFile(dir / "lang.ewp", d.bytes());
    EXPECT_NE(En4({"html", dir / "lang.ewp"}).out.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(En4({"html", "--lang", "de-CH-1996", dir / "lang.ewp"}).out.find("<html lang=\"de-CH-1996\">"),
              std::string::npos);
    for (const char* bad : {"", "en GB", "en\"><script>", "-en", "en-", "en--GB", "1en", "abcdefghi", "en_GB"}) {
        SCOPED_TRACE(bad);
        const Ran r = En4({"html", "--lang", bad, dir / "lang.ewp"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("en4: --lang needs a language tag"), std::string::npos) << r.err;
    }
    EXPECT_EQ(En4({"text", "--lang", "en", dir / "lang.ewp"}).status, 2);
}

TEST(En4Html, ADocumentWithoutARulerKeepsItsWholeLine) {
    // The starting format puts the right margin at column 0; a page shows
    // that as no right indent rather than a line with no room.
    TempDir dir;
    Document d;
    d.Text("no ruler").End();
    EXPECT_NE(Html(dir, "plain.ewp", d).find("<p>no ruler</p>"), std::string::npos);
}

}  // namespace
}  // namespace en4test
