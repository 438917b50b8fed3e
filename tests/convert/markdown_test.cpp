// The Markdown view read back by a real GFM parser (cmark-gfm with every
// extension GitHub runs: tables, strike-through, autolinks and the tag
// filter; raw HTML let through, as GitHub shows u, sub and sup, and for the
// hostile lines in safe mode too): every sample and every hostile line
// renders to its own words and to no element the document did not ask for,
// no link and no raw HTML of its text; styles land on exactly their text;
// tabbed rows become tables only by the table rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <set>

#include "docbuilder/document_builder.h"
#include "support.h"

namespace en4test {
namespace {

using docbuilder::Attr;
using docbuilder::Document;

constexpr const char* kCmark = "/usr/bin/cmark-gfm";

class En4Markdown : public testing::Test {
protected:
    void SetUp() override {
        // Installed by scripts/setup.sh: without it the view is not tested at all.
        ASSERT_EQ(access(kCmark, X_OK), 0) << kCmark << " is missing: run scripts/setup.sh";
    }

    // The Markdown of a document, rendered to HTML; safe: raw HTML left
    // out, as a renderer of untrusted text does.
    std::string Render(const std::string& markdown, bool safe = false) {
        const std::string md = dir / "in.md";
        WriteFile(md, markdown);
        RunOptions o;
        o.program = kCmark;
        std::vector<std::string> args = {"-e", "table", "-e", "strikethrough", "-e", "autolink", "-e", "tagfilter",
                                          "-t", "html", md};
        if (!safe) args.insert(args.begin(), "--unsafe");
        const Ran r = En4(args, o);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    std::string Markdown(const std::string& file) {
        const Ran r = En4({"md", file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    std::string Put(const Document& d) {
        const std::string path = dir / ("doc" + std::to_string(++count) + ".ewp");
        WriteFile(path, d.bytes());
        return path;
    }

    TempDir dir;
    int count = 0;
};

// Every element name in rendered HTML.
std::set<std::string> Elements(const std::string& html) {
    std::set<std::string> out;
    static const std::regex tag("<([a-zA-Z][a-zA-Z0-9]*)");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
        out.insert((*it)[1].str());
    }
    return out;
}

// The text a reader sees: tags gone (blocks and cells part words), the
// entities cmark-gfm writes decoded.
std::string Visible(const std::string& html) {
    static const std::regex block("</?(p|h[1-6]|hr|table|thead|tbody|tr|th|td)[^>]*>");
    static const std::regex inlineTag("</?[a-z]+>");
    std::string s = std::regex_replace(std::regex_replace(html, block, " "), inlineTag, "");
    for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
        for (std::size_t at = s.find(entity); at != std::string::npos; at = s.find(entity, at + c.size())) {
            s.replace(at, entity.size(), c);
        }
    }
    return s;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text + " ") {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

std::string EscapeLikeCmark(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The HTML with the empty comments that part an e-mail address from the
// text before it (and a safe renderer's stand-in for them) taken out: they
// show nothing.
std::string Uncommented(std::string html) {
    for (const std::string comment : {"<!-- -->", "<!-- raw HTML omitted -->"}) {
        for (std::size_t at = html.find(comment); at != std::string::npos; at = html.find(comment, at)) {
            html.erase(at, comment.size());
        }
    }
    return html;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(En4Markdown, SamplesRenderToTheirWordsAndTheirOwnElements) {
    const std::set<std::string> table = {"table", "thead", "tbody", "tr", "th", "td"};
    auto with = [](std::set<std::string> a, const std::set<std::string>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    const std::vector<std::pair<std::string, std::set<std::string>>> samples = {
        {"letter", with({"p", "strong", "u"}, table)},
        {"report", with({"h1", "h2", "p", "hr", "strong"}, table)},
        {"fonts", {"h1", "h2", "p", "em", "strong", "del", "sub", "sup"}},
        {"fields", {"p"}},
    };
    for (const auto& [name, elements] : samples) {
        SCOPED_TRACE(name);
        const std::string file = Example(name + ".ewp");
        const std::string html = Render(Markdown(file));
        EXPECT_EQ(Elements(html), elements) << html;
        EXPECT_EQ(Words(Visible(html)), Words(En4({"text", file}).out)) << html;
    }
}

TEST_F(En4Markdown, HostileLinesStayTheirOwnText) {
    // Each line is a paragraph that must render as exactly its text.
    const std::vector<std::string> lines = {
        "# not a heading", "###### nor this", "#hashtag", "- not a list", "+ nor this", "* nor this",
        "1. not ordered", "1) nor this", "123456789. nor this", "> not a quote", ">> nor this", "=====", "-----",
        "***", "___", "- - -", "    four spaces are not code", "\t\tnor are two tabs", "```", "``` fence",
        "~~~ fence", "`code` ``code``", "<div>html block</div>", "<script>alert(1)</script>",
        "<!-- comment -->", "<?php echo 1; ?>", "<![CDATA[x]]>", "<http://example.com>", "<a@b.c>",
        "[link](http://example.com)", "![image](x.png)", "[ref]: /url", "[^1] footnote", "- [ ] task",
        "*em* _em_ **strong** __strong__ ***both***", "~~strike~~ ~single~", "a | b | c", "|---|---|",
        "&amp; &#35; &#x41; &copy; AT&T &", "a backslash \\ and at the end \\", "\\*already escaped\\*",
        "trailing spaces  ", "foo*bar*baz snake_case_name 2*3*4", "<u>u</u> <sub>s</sub> <b>b</b>",
        "1\\. 2. 3)", "= ", "- ", "+ ", "+1", "-1 degree", "10) ten", "< ", "> ", "] ", "[ ", "line with a\ttab",
        // What GFM's autolink extension would take for links: web
        // addresses, www. names, e-mail addresses, at a line's start and
        // end, after the characters it starts after, and raw HTML right
        // after them (a backslash taken into a link would let it through).
        "http://x<img src=x onerror=alert(1)> www.a.com<script>alert(2)</script> foo@bar.example",
        "https://example.com/path?q=1&r=2#top", "ftp://files.example.org/pub", "HTTPS://EXAMPLE.COM", "see http://a.b.",
        "http://", "http:/one slash", "a://b", "www.example.com", "WWW.EXAMPLE.COM and Www.x.org", "(www.a.com)",
        "*www.a.com* _www.b.com_ ~www.c.com~", "wwww.a.com www.", "visit www.a.com/path?x=<b>y</b>",
        "foo@bar.example", "mailto:foo@bar.example", "xmpp:foo@bar.example/home", "a.b-c_d+e@sub.example.org",
        "x@y.z, me@host.", "@handle and me @ home and a@@b.c", "<foo@bar.example>", "foo\\@bar.example &#64;x.com",
        "http://a.com\\<script>alert(3)</script> www.b.com&lt;i&gt;", "ends with www.a.com",
    };
    Document d;
    for (const std::string& line : lines) d.Text(line);
    d.End();
    const std::string file = Put(d);
    const std::string markdown = Markdown(file);
    // The lines as the text view gives them (the module has its own rules
    // for a record's last byte), less the blanks a paragraph drops.
    const std::string text = En4({"text", file}).out;
    std::string expected;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end + 1;
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t") + 1);
        if (!line.empty()) expected += "<p>" + EscapeLikeCmark(line) + "</p>\n";
    }
    EXPECT_EQ(Count(expected, "<p>"), static_cast<int>(lines.size()));
    for (const bool safe : {false, true}) {
        SCOPED_TRACE(safe ? "safe" : "unsafe");
        EXPECT_EQ(Uncommented(Render(markdown, safe)), expected) << markdown;
    }
}

TEST_F(En4Markdown, AddressesStayTextInCellsAndBesideStyles) {
    const std::string bold = Attr(docbuilder::kBold);
    const std::string italic = Attr(docbuilder::kItalic);
    const std::string under = Attr(docbuilder::kUnderline);
    const std::string plain = Attr(docbuilder::kPlain);
    const std::string strike = docbuilder::ToggleStrike();
    struct Case {
        std::vector<std::string> lines;
        std::set<std::string> elements;  // what the document asks for
    };
    const std::set<std::string> table = {"table", "thead", "tbody", "tr", "th", "td"};
    const std::vector<Case> cases = {
        // Addresses in cells, first, last and alone.
        {{"www.a.com\tfoo@bar.example\thttp://x<img src=x>", "ftp://b.org/x\tme@x.org\t(www.c.com)"}, table},
        {{"a\twww.a.com", "b\tx@y.com"}, table},
        // Beside and inside styled runs.
        {{bold + "www.a.com" + plain + " and " + italic + "foo@bar.example" + plain + " end"}, {"p", "strong", "em"}},
        {{"http:" + bold + "//a.com" + plain + " www" + bold + ".b.com" + plain + " foo" + bold + "@c.com" + plain +
          " end"},
         {"p", "strong"}},
        {{bold + "http://a.com" + plain + "www.b.com " + strike + "me@c.org" + strike + " end"}, {"p", "strong", "del"}},
        {{under + "x@y.org" + plain + "@z.org " + bold + "http:" + plain + "//a.com end"}, {"p", "u", "strong"}},
        {{"in" + bold + "side" + plain + "www.a.com and foo_" + bold + "bar" + plain + "@x.org end"}, {"p", "strong"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front());
        Document d;
        for (const std::string& line : c.lines) d.Text(line);
        d.End();
        const std::string file = Put(d);
        const std::string markdown = Markdown(file);
        const std::string text = En4({"text", file}).out;
        for (const bool safe : {false, true}) {
            SCOPED_TRACE(safe ? "safe" : "unsafe");
            const std::string html = Uncommented(Render(markdown, safe));
            std::set<std::string> elements = c.elements;
            // A safe renderer leaves out the raw HTML of u, sub and sup.
            if (safe) elements.erase("u");
            EXPECT_EQ(Elements(html), elements) << markdown << html;
            EXPECT_EQ(Words(Visible(html)), Words(text)) << markdown << html;
        }
    }
}

TEST_F(En4Markdown, StylesLandOnTheirTextWhateverStandsAroundThem) {
    const std::string bold = Attr(docbuilder::kBold);
    const std::string italic = Attr(docbuilder::kItalic);
    const std::string under = Attr(docbuilder::kUnderline);
    const std::string plain = Attr(docbuilder::kPlain);
    const std::string strike = docbuilder::ToggleStrike();
    struct Case {
        std::string body;
        std::string html;  // the paragraph cmark-gfm renders
    };
    const std::vector<Case> cases = {
        {"a " + bold + "b" + plain + " c", "a <strong>b</strong> c"},
        {"a" + bold + " b " + plain + "c", "a <strong>b</strong> c"},  // blanks go outside the delimiters
        {"in" + bold + "side" + plain + "word", "in<strong>side</strong>word"},
        {"a" + bold + "(b)" + plain + "c", "a<strong>(b)</strong>c"},
        {bold + "x" + italic + "y" + plain, "<strong>x</strong><em>y</em>"},
        {bold + "*" + plain + "*", "<strong>*</strong>*"},
        {bold + "# x" + plain, "<strong># x</strong>"},
        {"1" + bold + ". x" + plain, "1<strong>. x</strong>"},
        {bold + "**" + plain + "__" + italic + "__" + plain, "<strong>**</strong>__<em>__</em>"},
        {Attr(0x54) + "both" + plain + " words", "<em><strong>both</strong></em> words"},
        {"x" + strike + "gone" + strike + "y", "x<del>gone</del>y"},
        {strike + bold + "(all)" + plain + strike, "<del><strong>(all)</strong></del>"},
        {under + "(u)" + bold + "x" + plain, "<u>(u)</u><strong>x</strong>"},
        {Attr(0x1C) + "[both]" + plain + "z", "<u><strong>[both]</strong></u>z"},
        {"H" + Attr(0xD0) + "2" + plain + "O, E = mc" + Attr(0x90) + "2" + plain, "H<sub>2</sub>O, E = mc<sup>2</sup>"},
        {bold + "   " + plain + "blank bold", "blank bold"},
        {italic + "x" + bold + "y" + plain + "(z)", "<em>x</em><strong>y</strong>(z)"},
        {bold + "x." + plain + "y \\" + bold + "z" + plain, "<strong>x.</strong>y \\<strong>z</strong>"},
        {"caf" + bold + "\x82" + plain + "s", "caf<strong>\u00E9</strong>s"},
        {"a" + bold + "\xFF" + "b" + plain + "c", "a<strong>\u00A0b</strong>c"},  // 0xFF: a no-break space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Document d;
        d.Text(c.body + " end").End();  // a record's last byte after an escape is not text
        const std::string markdown = Markdown(Put(d));
        EXPECT_EQ(Render(markdown), "<p>" + c.html + " end</p>\n") << markdown;
    }
}

TEST_F(En4Markdown, TabbedRowsBecomeTablesByTheTableRule) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int tables;
        int rows;
    };
    const std::vector<Case> cases = {
        {"two rows", {"aa\tbb", "cc\tdd"}, 1, 2},
        {"an indent is not a cell", {"\taa", "\tbb"}, 0, 0},
        {"indented rows", {"\taa\tbb", "\t\tcc\tdd"}, 1, 2},
        {"cell counts differ", {"aa\tbb", "cc\tdd\tee"}, 0, 0},
        {"an empty cell", {"aa\t\tbb", "cc\t\tdd"}, 0, 0},
        {"blank cells", {"aa\t \tbb", "cc\t \tdd"}, 0, 0},
        {"one row alone", {"aa\tbb", "words", "cc\tdd"}, 0, 0},
        {"two tables", {"aa\tbb", "cc\tdd", "ee\tff\tgg", "hh\tii\tjj", "kk\tll\tmm"}, 2, 5},
        {"a page break ends the run", {"aa\tbb", "\f", "cc\tdd"}, 0, 0},
        {"trailing tabs", {"aa\tbb\t", "cc\tdd\t\t"}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document d;
        for (const std::string& line : c.lines) {
            if (line == "\f") {
                d.PageBreak();
            } else {
                d.Text(line);
            }
        }
        d.End();
        const std::string file = Put(d);
        const std::string html = Render(Markdown(file));
        EXPECT_EQ(Count(html, "<table>"), c.tables) << html;
        EXPECT_EQ(Count(html, "<tr>"), c.rows) << html;
        EXPECT_EQ(Words(Visible(html)), Words(En4({"text", file}).out)) << html;
    }
}

TEST_F(En4Markdown, CellsEscapeTheirPipesAndLongTablesStream) {
    Document d;
    d.Text("a|b\t<i>x</i>").Text("`c`\t*d* ");
    const int rows = 3000;  // more than any table a view would hold
    for (int i = 0; i < rows; ++i) d.Text("r" + std::to_string(i) + "\tvalue");
    d.End();
    const std::string html = Render(Markdown(Put(d)));
    EXPECT_NE(html.find("<th>a|b</th>\n<th>&lt;i&gt;x&lt;/i&gt;</th>"), std::string::npos) << html.substr(0, 400);
    EXPECT_NE(html.find("<td>`c`</td>\n<td>*d*</td>"), std::string::npos) << html.substr(0, 400);
    // Every row has two cells: one table, written as its rows come.
    EXPECT_EQ(Count(html, "<table>"), 1);
    EXPECT_EQ(Count(html, "<tr>"), rows + 2);
    EXPECT_EQ(Elements(html), (std::set<std::string>{"table", "thead", "tbody", "tr", "th", "td"}));
}

}  // namespace
}  // namespace en4test
