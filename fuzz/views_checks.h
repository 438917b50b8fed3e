// What the consumers of the views rely on, checked on each output of the
// views target: UTF-8, the HTML page's elements, Markdown that stays text,
// the JSON document's shape, well-formed XML (expat, namespaces on), the
// ODF package (libzip), and the bound on what a conversion may produce and
// hold. Each check aborts with a message naming what failed: a finding.
#pragma once

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"

// The sanitizers' allocator interface, weak: without a sanitizer runtime
// (the replay build) the heap is not watched.
extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                                    void (*free_hook)(const volatile void*));
__attribute__((weak)) std::size_t __sanitizer_get_allocated_size(const volatile void* p);
__attribute__((weak)) int __sanitizer_get_ownership(const volatile void* p);
}

namespace fuzz {

// ---------------------------------------------------------------------------
// The bound on a conversion, in one place. Until conversions carry a work
// budget of their own, a fixed multiple of the document's size: a space run
// gives 255 spaces from 2 bytes and a tab run 255 tabs from 3, and every
// view writes a few bytes to some hundred for each (an HTML tab is a laid-out
// span, an ODF space or tab an element), so no conversion may give more than
// kOutputPerInputByte bytes for each byte of the document, and hold more than
// kHeapPerInputByte bytes of heap at its peak (the office views hold the
// whole document as librevenge's calls until it ends). The fixed parts are
// the page's head, the package's members and the libraries' own tables.
// When the budget exists, CheckWithinBound asks it instead.
constexpr std::uint64_t kOutputPerInputByte = 8192;
constexpr std::uint64_t kOutputFixed = 1u << 20;
constexpr std::uint64_t kHeapPerInputByte = 64u << 10;
constexpr std::uint64_t kHeapFixed = 64u << 20;

inline void CheckWithinBound(std::size_t input, std::size_t output, std::size_t heap, const char* mode) {
    const std::uint64_t n = input;
    if (output > kOutputPerInputByte * n + kOutputFixed || heap > kHeapPerInputByte * n + kHeapFixed) {
        std::fprintf(stderr, "%s: %zu bytes of document gave %zu bytes of output and held %zu bytes of heap\n", mode,
                     input, output, heap);
        FUZZ_CHECK(false);
    }
}

// The heap held while a HeapWatch lives, at its peak, above what was held
// when it was made (0 without a sanitizer runtime). One at a time.
class HeapWatch {
public:
    HeapWatch() {
        Install();
        base_ = live_.load(std::memory_order_relaxed);
        peak_.store(base_, std::memory_order_relaxed);
    }
    std::size_t Peak() const {
        const std::int64_t peak = peak_.load(std::memory_order_relaxed);
        return peak > base_ ? static_cast<std::size_t>(peak - base_) : 0;
    }

private:
    static void Install() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                      __sanitizer_get_allocated_size != nullptr &&
                                      __sanitizer_get_ownership != nullptr &&
                                      __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
        (void)installed;
    }
    static void OnMalloc(const volatile void*, std::size_t size) {
        const std::int64_t live = live_.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
                                  static_cast<std::int64_t>(size);
        std::int64_t peak = peak_.load(std::memory_order_relaxed);
        while (live > peak && !peak_.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
        }
    }
    // Called before the block is freed, while its size is still known.
    static void OnFree(const volatile void* p) {
        if (p == nullptr || !__sanitizer_get_ownership(p)) return;
        live_.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
    }

    static inline std::atomic<std::int64_t> live_{0};
    static inline std::atomic<std::int64_t> peak_{0};
    std::int64_t base_ = 0;
};

// ---------------------------------------------------------------------------
// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past
// U+10FFFF.

inline std::size_t Utf8Length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) n = 3, lo = 0xA0;
    else if (c == 0xED) n = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) n = 3;
    else if (c == 0xF0) n = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) n = 4, hi = 0x8F;
    else return 0;
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

inline void CheckUtf8(std::string_view s, const char* what) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8Length(s, i);
        if (n == 0) {
            std::fprintf(stderr, "%s: not UTF-8 at byte %zu (0x%02X)\n", what, i, static_cast<unsigned char>(s[i]));
            FUZZ_CHECK(false);
        }
        i += n;
    }
}

inline void Fail(const char* what, std::string_view s, std::size_t at, const char* why) {
    const std::size_t from = at > 40 ? at - 40 : 0;
    const std::string around(s.substr(from, 80));
    std::fprintf(stderr, "%s: %s at byte %zu: ...%s...\n", what, why, at, around.c_str());
    FUZZ_CHECK(false);
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ---------------------------------------------------------------------------
// HTML: the head is the same for every document of one title; the body
// holds only the elements convert/html_view.cpp writes, with its own
// attributes and values made of numbers, well nested; every character of
// the text is escaped.

// A paragraph's element: p, or h1-h6 for a heading.
inline bool IsBlockTag(std::string_view tag) {
    return tag == "p" || (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6');
}

// Attribute values the view makes: class names of its own, and styles of
// CSS properties and numbers. No character a text could carry past them.
inline bool ClassValue(std::string_view tag, std::string_view v) {
    const auto numbered = [&](char prefix) {
        return v.size() >= 2 && v[0] == prefix && std::all_of(v.begin() + 1, v.end(), IsDigit);
    };
    if (IsBlockTag(tag)) return numbered('w');
    return v == "tab" || v == "page-break" || numbered('f');
}
inline bool StyleValue(std::string_view v) {
    return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == ':' || c == ';' || c == '.';
    });
}

struct HtmlHeads {
    std::string of[2];  // the head of each title's pages, as first seen
};
inline HtmlHeads& Heads() {
    static HtmlHeads heads;
    return heads;
}

inline void CheckHtml(std::string_view html, std::size_t titleIndex) {
    constexpr std::string_view kBodyStart = "<div class=\"page\">\n";
    constexpr std::string_view kTail = "</div>\n</body>\n</html>\n";
    const std::size_t start = html.find(kBodyStart);
    if (start == std::string_view::npos) Fail("html", html, 0, "no page");
    const std::string_view head = html.substr(0, start + kBodyStart.size());
    std::string& known = Heads().of[titleIndex];
    if (known.empty()) known = head;
    if (head != known) Fail("html", html, 0, "a head that differs from another document's");
    if (!html.ends_with(kTail)) Fail("html", html, html.size(), "no end of page");
    const std::size_t end = html.size() - kTail.size();

    std::vector<std::string_view> open;
    std::size_t i = head.size();
    while (i < end) {
        const char c = html[i];
        if (c == '>') Fail("html", html, i, "a '>' outside a tag");
        if (c == '&') {
            static constexpr std::string_view kRefs[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;", "&#9;"};
            const auto ref = std::find_if(std::begin(kRefs), std::end(kRefs),
                                          [&](std::string_view r) { return html.substr(i).starts_with(r); });
            if (ref == std::end(kRefs)) Fail("html", html, i, "a reference the view does not write");
            i += ref->size();
            continue;
        }
        if (c != '<') {
            ++i;
            continue;
        }
        const std::size_t tagAt = i++;
        const bool closing = i < end && html[i] == '/';
        if (closing) ++i;
        const std::size_t nameAt = i;
        while (i < end && html[i] >= 'a' && html[i] <= 'z') ++i;
        if (i > nameAt && i < end && html[i] >= '1' && html[i] <= '6') ++i;  // h1-h6
        const std::string_view name = html.substr(nameAt, i - nameAt);
        static constexpr std::string_view kContainers[] = {"p", "span", "b", "i", "u", "s", "sub", "sup"};
        const bool container = IsBlockTag(name) ||
                               std::find(std::begin(kContainers), std::end(kContainers), name) != std::end(kContainers);
        if (!container && name != "br") Fail("html", html, tagAt, "an element the view does not write");
        bool sawClass = false, sawStyle = false;
        while (!closing && i < end && html[i] == ' ') {
            const std::size_t attrAt = ++i;
            while (i < end && html[i] >= 'a' && html[i] <= 'z') ++i;
            const std::string_view attr = html.substr(attrAt, i - attrAt);
            if (!html.substr(i).starts_with("=\"")) Fail("html", html, attrAt, "an attribute without a quoted value");
            i += 2;
            const std::size_t valueEnd = html.find('"', i);
            if (valueEnd == std::string_view::npos || valueEnd >= end) Fail("html", html, i, "an unended value");
            const std::string_view value = html.substr(i, valueEnd - i);
            i = valueEnd + 1;
            const bool styled = IsBlockTag(name) || name == "span";
            if (styled && attr == "class" && !sawClass && !sawStyle && ClassValue(name, value)) {
                sawClass = true;
            } else if (styled && attr == "style" && !sawStyle && StyleValue(value)) {
                sawStyle = true;
            } else {
                Fail("html", html, attrAt, "an attribute the view does not write");
            }
        }
        if (i >= end || html[i] != '>') Fail("html", html, tagAt, "an unended tag");
        ++i;
        if (name == "br") {
            if (closing) Fail("html", html, tagAt, "a closed br");
            continue;
        }
        if (closing) {
            if (open.empty() || open.back() != name) Fail("html", html, tagAt, "a tag closed out of order");
            open.pop_back();
        } else {
            if (IsBlockTag(name) != open.empty()) Fail("html", html, tagAt, "an element outside a paragraph");
            open.push_back(name);
        }
    }
    if (!open.empty()) Fail("html", html, end, "an element left open");
}

// ---------------------------------------------------------------------------
// Markdown: every character of the document stays text under GitHub's
// flavour with every extension on. Raw HTML only as the view's own style
// tags; no bracket (links, images, references), no entity, no hard break
// from a backslash, no URL, www. or e-mail autolink, and no line that opens
// a block the view does not write (quote, heading, list, indented code).

inline bool IsAsciiPunct(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

inline void CheckMarkdownLineStart(std::string_view md, std::size_t at) {
    const std::size_t eol = std::min(md.find('\n', at), md.size());
    const std::string_view line = md.substr(at, eol - at);
    if (line.empty() || line == "---") return;
    // The view's own heading: one to six '#' and a space, then a line's
    // text as any other.
    std::size_t marks = 0;
    while (marks < line.size() && marks < 7 && line[marks] == '#') ++marks;
    if (marks >= 1 && marks <= 6 && marks + 1 < line.size() && line[marks] == ' ') {
        return CheckMarkdownLineStart(md, at + marks + 1);
    }
    const char c = line[0];
    if (c == ' ' || c == '\t') Fail("md", md, at, "a line that starts with a blank");
    if (c == '>' || c == '#' || c == '+' || c == '-' || c == '=')
        Fail("md", md, at, "a line that opens a block the view does not write");
    std::size_t k = 0;
    while (k < line.size() && IsDigit(line[k])) ++k;
    if (k > 0 && k < line.size() && (line[k] == '.' || line[k] == ')')) Fail("md", md, at, "a line that opens a list");
}

// Whether the character at i may start a host name: a letter or digit, or
// a character beyond ASCII that is neither a Unicode space nor punctuation
// (those the code pages' characters hold: Latin-1's and the general
// punctuation block).
inline bool HostCharacter(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return IsAlnum(static_cast<char>(c));
    const std::size_t n = Utf8Length(s, i);
    if (n == 0) return true;
    char32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    const bool space = cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
                       cp == 0x205F || cp == 0x3000;
    const bool punct = cp == 0xA1 || cp == 0xA7 || cp == 0xAB || cp == 0xB6 || cp == 0xB7 || cp == 0xBB ||
                       cp == 0xBF || (cp >= 0x2010 && cp <= 0x2027) || (cp >= 0x2030 && cp <= 0x205E) ||
                       (cp >= 0x3001 && cp <= 0x3003);
    return !space && !punct;
}

// The extended autolinks as cmark-gfm (0.29) finds them: a scheme of
// letters (http, https, ftp, in any case) before an unescaped "://" and a
// host character after it, in the source; "www." in the source after a
// blank, one of * _ ~ ( (escaped or not), a cell's '|' or the start of a
// line, with a character after it on its line; and in the text, once the
// escapes are taken, an e-mail address (a local part, '@', a domain with a
// dot that ends in a letter).
inline void CheckMarkdownAutolinks(std::string_view md, const std::vector<bool>& escaped, std::string_view text) {
    const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    const auto letter = [&](char ch) { return lower(ch) >= 'a' && lower(ch) <= 'z'; };
    for (std::size_t at = md.find("://"); at != std::string_view::npos; at = md.find("://", at + 1)) {
        if (escaped[at]) continue;
        std::size_t from = at;
        while (from > 0 && letter(md[from - 1])) --from;
        std::string scheme(md.substr(from, at - from));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), lower);
        const bool host = at + 3 < md.size() && HostCharacter(md, at + 3);
        if (host && (scheme == "http" || scheme == "https" || scheme == "ftp"))
            Fail("md", md, from, "a URL autolink the document did not ask for");
    }
    for (std::size_t at = md.find("www."); at != std::string_view::npos; at = md.find("www.", at + 1)) {
        const char before = at == 0 ? '\n' : md[at - 1];
        if (at + 4 == md.size() || md[at + 4] == '\n') continue;  // a domain needs a character after the dot
        const bool cell = before == '|' && !escaped[at - 1];
        if (cell || before == ' ' || before == '\t' || before == '\n' || std::string_view("*_~(").find(before) != std::string_view::npos)
            Fail("md", md, at, "a www autolink the document did not ask for");
    }
    const auto local = [](char ch) { return IsAlnum(ch) || ch == '.' || ch == '+' || ch == '-' || ch == '_'; };
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        std::size_t from = at;
        while (from > 0 && local(text[from - 1])) --from;
        if (from == at) continue;
        std::size_t end = at + 1;
        bool dotted = false;
        while (end < text.size()) {
            const char ch = text[end];
            if (ch == '.' && end + 1 < text.size() && IsAlnum(text[end + 1])) dotted = true;
            else if (!IsAlnum(ch) && ch != '.' && ch != '-' && ch != '_') break;
            ++end;
        }
        if (dotted && (letter(text[end - 1]) || text[end - 1] == '.')) {
            const std::string around(text.substr(from, end - from));
            std::fprintf(stderr, "md: an e-mail autolink the document did not ask for: %s\n", around.c_str());
            FUZZ_CHECK(false);
        }
    }
}

inline void CheckMarkdown(std::string_view md) {
    // The view's tags, and the empty comment it writes before an '@' that
    // would join an e-mail address: inert, and a break for the parser.
    static constexpr std::string_view kTags[] = {"<strong>", "</strong>", "<em>",  "</em>",  "<del>", "</del>", "<u>",
                                                 "</u>",     "<sub>",     "</sub>", "<sup>", "</sup>", "<!-- -->"};
    // The text as the parser sees it once the backslash escapes are taken:
    // what an autolink is looked for in.
    std::string text;
    std::vector<bool> escaped(md.size());  // the character a backslash before it escapes
    for (std::size_t i = 0; i < md.size();) {
        if (i == 0 || md[i - 1] == '\n') CheckMarkdownLineStart(md, i);
        const char c = md[i];
        if (c == '\\' && i + 1 < md.size() && IsAsciiPunct(md[i + 1])) {
            text += md[i + 1];
            escaped[i + 1] = true;
            i += 2;
            continue;
        }
        if (c == '\\' && i + 1 < md.size() && md[i + 1] == '\n') Fail("md", md, i, "a hard line break");
        if (c == '<') {
            const auto tag = std::find_if(std::begin(kTags), std::end(kTags),
                                          [&](std::string_view t) { return md.substr(i).starts_with(t); });
            if (tag == std::end(kTags)) Fail("md", md, i, "raw HTML");
            text += ' ';
            i += tag->size();
            continue;
        }
        if (c == '[' || c == ']') Fail("md", md, i, "an unescaped bracket");
        if (c == '&' && i + 1 < md.size() && (IsAlnum(md[i + 1]) || md[i + 1] == '#'))
            Fail("md", md, i, "an entity");
        text += c;
        ++i;
    }

    CheckMarkdownAutolinks(md, escaped, text);
}

// ---------------------------------------------------------------------------
// JSON: the document in the shape of schema/document.schema.json (keys,
// types, enumerations and ranges; not a full validator).

using Json = nlohmann::json;

inline Json ParseJson(std::string_view text, const char* what) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        std::fprintf(stderr, "%s: %s\n", what, e.what());
        std::abort();
    }
}

inline void Shape(bool ok, const Json& j, const char* why) {
    if (ok) return;
    const std::string dump = j.dump().substr(0, 200);
    std::fprintf(stderr, "json: %s: %s\n", why, dump.c_str());
    std::abort();
}

inline void Keys(const Json& j, std::initializer_list<const char*> required, std::initializer_list<const char*> optional) {
    Shape(j.is_object(), j, "not an object");
    for (const char* k : required) Shape(j.contains(k), j, k);
    for (const auto& entry : j.items()) {
        const std::string& key = entry.key();
        const auto named = [&key](const char* k) { return key == k; };
        Shape(std::any_of(required.begin(), required.end(), named) ||
                  std::any_of(optional.begin(), optional.end(), named),
              j, "a key the schema does not name");
    }
}

inline bool Integer(const Json& j, std::int64_t lo, std::int64_t hi) {
    if (!j.is_number_integer()) return false;
    const std::int64_t v = j.get<std::int64_t>();
    return v >= lo && v <= hi;
}
inline bool Twips(const Json& j) { return Integer(j, INT32_MIN, INT32_MAX); }
inline bool OneOf(const Json& j, std::initializer_list<const char*> names) {
    return j.is_string() && std::any_of(names.begin(), names.end(), [&](const char* n) { return j == n; });
}

inline void CheckItem(const Json& item) {
    static const std::initializer_list<const char*> kStyle = {"bold",     "italic",      "underline", "strike",
                                                              "subscript", "superscript", "size",      "font"};
    Shape(item.is_object(), item, "an item that is not an object");
    if (item.contains("tab")) {
        Keys(item, {"tab"}, {"count"});
        Shape(item["tab"] == true, item, "tab");
        // Consecutive tabs are one item with their count.
        if (item.contains("count")) Shape(Integer(item["count"], 2, INT64_MAX), item, "count");
        return;
    }
    if (item.contains("pageBreak")) {
        Keys(item, {"pageBreak"}, {});
        Shape(item["pageBreak"] == true, item, "pageBreak");
        return;
    }
    if (item.contains("field")) {
        Keys(item, {"field", "text"}, kStyle);
        Shape(OneOf(item["field"], {"date", "time"}), item, "field");
        Shape(item["text"].is_string(), item, "field text");
    } else {
        Keys(item, {"text"}, kStyle);
        Shape(item["text"].is_string() && !item["text"].get<std::string>().empty(), item, "empty text");
    }
    for (const char* k : {"bold", "italic", "underline", "strike", "subscript", "superscript"})
        if (item.contains(k)) Shape(item[k] == true, item, k);
    if (item.contains("size")) Shape(Integer(item["size"], 1, 999), item, "size");
    if (item.contains("font")) Shape(Integer(item["font"], 0, INT64_MAX), item, "font");
}

// en4 chunks: one JSON object a line, in the shape of
// schema/chunks.schema.json, whose text_span cuts exactly its text out of
// the text view and whose source_bytes lie in the file, their starts in order.
inline void CheckChunks(const std::string& lines, const std::string& plain, std::size_t fileSize) {
    // The byte offset of each code point of the text view, and its end.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if ((static_cast<unsigned char>(plain[i]) & 0xC0) != 0x80) at.push_back(i);
    }
    at.push_back(plain.size());
    std::int64_t index = 0;
    std::int64_t lastStart = 0;
    std::size_t from = 0;
    while (from < lines.size()) {
        const std::size_t eol = lines.find('\n', from);
        Shape(eol != std::string::npos, Json(), "a chunk line without its end");
        const Json c = ParseJson(std::string_view(lines).substr(from, eol - from), "chunks");
        from = eol + 1;
        Keys(c, {"id", "index", "text", "headings", "paragraphs", "text_span", "source_bytes", "code_page"}, {});
        Shape(c["index"] == index, c, "index");
        Shape(c["id"] == std::string(64, '0') + ":" + std::to_string(index), c, "id");
        ++index;
        Shape(c["text"].is_string() && !c["text"].get<std::string>().empty(), c, "text");
        for (const char* k : {"paragraphs", "text_span", "source_bytes"}) {
            const Json& r = c[k];
            Shape(r.is_array() && r.size() == 2 && Integer(r[0], 0, INT64_MAX) && Integer(r[1], 0, INT64_MAX) &&
                      r[0].get<std::int64_t>() <= r[1].get<std::int64_t>(),
                  c, k);
        }
        const auto a = c["text_span"][0].get<std::int64_t>();
        const auto b = c["text_span"][1].get<std::int64_t>();
        Shape(b < static_cast<std::int64_t>(at.size()), c, "text_span past the text view");
        const std::string cut = plain.substr(at[static_cast<std::size_t>(a)], at[static_cast<std::size_t>(b)] - at[static_cast<std::size_t>(a)]);
        Shape(cut == c["text"].get<std::string>(), c, "text_span does not cut the chunk's text");
        const auto s = c["source_bytes"][0].get<std::int64_t>();
        Shape(s >= lastStart && c["source_bytes"][1].get<std::int64_t>() <= static_cast<std::int64_t>(fileSize), c,
              "source_bytes out of order or past the file");
        lastStart = s;
    }
}

inline void CheckDocumentJson(std::string_view text) {
    const Json doc = ParseJson(text, "json");
    Keys(doc, {"file", "format", "fonts", "paragraphs"}, {});
    Shape(doc["file"].is_string() && doc["format"].is_string(), doc, "file and format");
    Shape(doc["fonts"].is_array(), doc, "fonts");
    for (const Json& f : doc["fonts"]) {
        Keys(f, {"index", "number", "size"}, {});
        Shape(Integer(f["index"], 0, INT64_MAX) && Integer(f["number"], 0, INT64_MAX) &&
                  Integer(f["size"], -32768, 32767),
              f, "font");
    }
    Shape(doc["paragraphs"].is_array(), doc, "paragraphs");
    for (const Json& p : doc["paragraphs"]) {
        Keys(p, {"left", "right", "first", "align", "spacing", "tabs", "content"}, {"heading", "source", "text"});
        if (p.contains("heading")) Shape(Integer(p["heading"], 1, 6), p, "heading");
        for (const char* k : {"source", "text"}) {
            if (!p.contains(k)) continue;
            const Json& r = p[k];
            Shape(r.is_array() && r.size() == 2 && Integer(r[0], 0, INT64_MAX) && Integer(r[1], 0, INT64_MAX) &&
                      r[0].get<std::int64_t>() <= r[1].get<std::int64_t>(),
                  p, k);
        }
        Shape(Twips(p["left"]) && Twips(p["right"]) && Twips(p["first"]) && Twips(p["spacing"]), p, "twips");
        Shape(OneOf(p["align"], {"left", "center", "right", "justify"}), p, "align");
        Shape(p["tabs"].is_array() && p["content"].is_array(), p, "tabs and content");
        for (const Json& t : p["tabs"]) {
            Keys(t, {"type", "position"}, {"char"});
            Shape(OneOf(t["type"], {"left", "right", "center", "char"}) && Twips(t["position"]), t, "tab stop");
            if (t.contains("char"))
                Shape(t["type"] == "char" && t["char"].is_string() && !t["char"].get<std::string>().empty(), t,
                      "a tab stop's char");
        }
        for (const Json& item : p["content"]) CheckItem(item);
    }
}

// en4 docling's DoclingDocument: parses, its items the body's children in
// order, each a text or a heading of level 1 to 6 with no empty text and one
// provenance on page 1 whose charspans follow one another.
inline void CheckDoclingJson(std::string_view text) {
    const Json doc = ParseJson(text, "docling");
    Keys(doc, {"schema_name", "version", "name", "texts", "body", "furniture", "groups", "pictures", "tables",
               "key_value_items", "pages"},
         {});
    Shape(doc["schema_name"] == "DoclingDocument" && doc["name"].is_string(), doc, "schema and name");
    Shape(doc["texts"].is_array() && doc["body"]["children"].is_array() &&
              doc["body"]["children"].size() == doc["texts"].size(),
          doc, "texts and the body's children");
    std::int64_t after = 0;
    for (std::size_t i = 0; i < doc["texts"].size(); ++i) {
        const Json& t = doc["texts"][i];
        const std::string ref = "#/texts/" + std::to_string(i);
        Shape(t["self_ref"] == ref && doc["body"]["children"][i]["$ref"] == ref, t, "self_ref");
        Shape(OneOf(t["label"], {"text", "section_header"}), t, "label");
        if (t["label"] == "section_header") Shape(Integer(t["level"], 1, 6), t, "level");
        Shape(t["text"].is_string() && !t["text"].get<std::string>().empty() && t["orig"] == t["text"], t, "text");
        Shape(t["prov"].is_array() && t["prov"].size() == 1 && t["prov"][0]["page_no"] == 1, t, "prov");
        const Json& span = t["prov"][0]["charspan"];
        Shape(span.is_array() && span.size() == 2 && Integer(span[0], after, INT64_MAX) &&
                  Integer(span[1], span[0].is_number_integer() ? span[0].get<std::int64_t>() : 0, INT64_MAX),
              t, "charspan");
        after = span[1].get<std::int64_t>();
    }
}

// info's JSON: an array of one record.
inline void CheckInfoJson(std::string_view text) {
    const Json info = ParseJson(text, "info");
    Shape(info.is_array() && info.size() == 1 && info[0].is_object(), info, "info");
}

// ---------------------------------------------------------------------------
// XML: well-formed, namespaces declared, UTF-8 (expat checks all three).

inline void CheckXml(std::string_view xml, const char* what) {
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\n');
    FUZZ_CHECK(parser != nullptr);
    bool ok = true;
    // XML_Parse takes an int length: feed large documents in pieces.
    constexpr std::size_t kPiece = 1 << 24;
    for (std::size_t at = 0; ok && at <= xml.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, xml.size() - at);
        const bool last = at + n == xml.size();
        ok = XML_Parse(parser, xml.data() + at, static_cast<int>(n), last) == XML_STATUS_OK;
        if (last) break;
    }
    if (!ok) {
        std::fprintf(stderr, "%s: not well-formed XML: %s at line %lu, column %lu\n", what,
                     XML_ErrorString(XML_GetErrorCode(parser)), XML_GetCurrentLineNumber(parser),
                     XML_GetCurrentColumnNumber(parser));
        XML_ParserFree(parser);
        std::abort();
    }
    XML_ParserFree(parser);
}

// ---------------------------------------------------------------------------
// The ODF package: a ZIP archive libzip opens with its consistency checks,
// whose first member is "mimetype", stored, naming an ODF text document,
// with a content.xml and a manifest; every .xml member is well-formed.

inline std::string ZipMember(zip_t* archive, zip_uint64_t index, std::uint64_t size) {
    zip_file_t* f = zip_fopen_index(archive, index, 0);
    FUZZ_CHECK(f != nullptr);
    std::string bytes(size, '\0');
    const zip_int64_t got = size == 0 ? 0 : zip_fread(f, bytes.data(), size);
    FUZZ_CHECK(got >= 0 && static_cast<std::uint64_t>(got) == size);
    FUZZ_CHECK(zip_fclose(f) == 0);
    return bytes;
}

inline void CheckOdtPackage(const std::string& package) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    FUZZ_CHECK(source != nullptr);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        std::fprintf(stderr, "odt: not a ZIP archive: %s\n", zip_error_strerror(&error));
        zip_source_free(source);
        std::abort();
    }
    const zip_int64_t members = zip_get_num_entries(archive, 0);
    FUZZ_CHECK(members > 0);
    bool content = false, manifest = false;
    for (zip_int64_t k = 0; k < members; ++k) {
        zip_stat_t st;
        zip_stat_init(&st);
        FUZZ_CHECK(zip_stat_index(archive, static_cast<zip_uint64_t>(k), 0, &st) == 0);
        FUZZ_CHECK((st.valid & ZIP_STAT_NAME) && (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_METHOD));
        const std::string_view name = st.name;
        const std::string bytes = ZipMember(archive, static_cast<zip_uint64_t>(k), st.size);
        if (k == 0) {
            FUZZ_CHECK(name == "mimetype" && st.comp_method == ZIP_CM_STORE);
            FUZZ_CHECK(bytes == "application/vnd.oasis.opendocument.text");
        }
        content |= name == "content.xml";
        manifest |= name == "META-INF/manifest.xml";
        if (name.ends_with(".xml")) CheckXml(bytes, st.name);
    }
    FUZZ_CHECK(content && manifest);
    zip_discard(archive);
}

}  // namespace fuzz
