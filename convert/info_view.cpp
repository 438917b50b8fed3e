#include <cstdio>

#include "convert/views.h"

namespace en4 {

namespace {

void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    const std::size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    }
    const auto c1 = static_cast<unsigned char>(text[i + 1]);
    // Overlong forms, surrogates and code points past U+10FFFF.
    if (len == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return 0;
    if (len == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))) return 0;
    return len;
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = Utf8SequenceAt(text, i);
        if (len == 0) {
            AppendUtf8(out, 0xFFFD);
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string ShowName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    auto octal = [&out](unsigned char c) {
        const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                               static_cast<char>('0' + (c & 7))};
        out.append(digits, sizeof digits);
    };
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const char* letter = nullptr;
        switch (c) {
        case '\\': letter = "\\\\"; break;
        case '\a': letter = "\\a"; break;
        case '\b': letter = "\\b"; break;
        case '\t': letter = "\\t"; break;
        case '\n': letter = "\\n"; break;
        case '\v': letter = "\\v"; break;
        case '\f': letter = "\\f"; break;
        case '\r': letter = "\\r"; break;
        default: break;
        }
        if (letter != nullptr) {
            out += letter;
            ++i;
            continue;
        }
        const std::size_t len = Utf8SequenceAt(name, i);
        // C0 controls, DEL, the C1 controls (U+0080 to U+009F, which a
        // terminal may take as the start of a sequence) and bytes that are
        // not UTF-8 are shown as their octal value.
        const bool control = c < 0x20 || c == 0x7F || (len == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0);
        if (len == 0 || control) {
            for (std::size_t k = 0; k < (len == 0 ? 1 : len); ++k) octal(static_cast<unsigned char>(name[i + k]));
            i += len == 0 ? 1 : len;
        } else {
            out.append(name.substr(i, len));
            i += len;
        }
    }
    return out;
}

void QuoteJson(Output& out, std::string_view text) {
    out.Put('"');
    std::size_t plain = 0;  // start of the bytes not yet written
    auto replace = [&](std::size_t i, std::size_t n, std::string_view with) {
        out.Write(text.data() + plain, i - plain);
        out.Write(with);
        plain = i + n;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            replace(i, 1, c == '"' ? "\\\"" : "\\\\");
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            replace(i, 1, buf);
            ++i;
        } else if (c < 0x80) {
            ++i;
        } else if (const std::size_t len = Utf8SequenceAt(text, i); len != 0) {
            i += len;
        } else {
            // A byte that is not UTF-8 (a file name in another encoding)
            // becomes U+FFFD, so the output stays valid JSON.
            replace(i, 1, "\xEF\xBF\xBD");
            ++i;
        }
    }
    out.Write(text.data() + plain, text.size() - plain);
    out.Put('"');
}

std::string QuoteJson(std::string_view text) {
    std::string s;
    {
        Output out(s);
        QuoteJson(out, text);
        out.Flush();
    }
    return s;
}

void WriteInfoText(Output& o, const InfoRecord& r) {
    std::string out = ShowName(r.file) + ":\n";
    if (!r.error.empty()) {
        out += "  error: " + r.error + "\n";
    } else if (!r.document) {
        out += "  document: no (not an Enable Word Processor 4.x document)\n";
    } else {
        out += "  document: yes\n";
        out += "  format: " + r.start.formatName + "\n";
        out += "  file type: " + std::to_string(r.start.fileType) + "\n";
        out += "  filter identity: " + std::to_string(r.filterId) + "\n";
        out += "  text start: " + std::to_string(r.start.textStart) + "\n";
        out += "  fonts: " + std::to_string(r.start.fonts.size()) + "\n";
        for (const FontInfo& f : r.start.fonts) {
            out += "    " + std::to_string(f.index) + ": number " + std::to_string(f.number) + ", size " +
                   std::to_string(f.size) + "\n";
        }
        out += "  paragraphs: " + std::to_string(r.counts.paragraphs) + "\n";
        out += "  characters: " + std::to_string(r.counts.characters) + "\n";
        out += "  tabs: " + std::to_string(r.counts.tabs) + "\n";
        out += "  fields: " + std::to_string(r.counts.fields) + "\n";
    }
    o.Write(out);
}

void BeginInfoJson(Output& o) { o.Put('['); }

void WriteInfoJson(Output& o, const InfoRecord& r, bool firstRecord) {
    std::string out = firstRecord ? "\n" : ",\n";
    out += "  {\"file\": " + QuoteJson(r.file);
    if (!r.error.empty()) {
        out += ", \"error\": " + QuoteJson(r.error) + "}";
        o.Write(out);
        return;
    }
    out += std::string(", \"document\": ") + (r.document ? "true" : "false");
    if (r.document) {
        out += ", \"format\": " + QuoteJson(r.start.formatName);
        out += ", \"fileType\": " + std::to_string(r.start.fileType);
        out += ", \"filterIdentity\": " + std::to_string(r.filterId);
        out += ", \"textStart\": " + std::to_string(r.start.textStart);
        out += ", \"fonts\": [";
        for (std::size_t k = 0; k < r.start.fonts.size(); ++k) {
            const FontInfo& f = r.start.fonts[k];
            if (k != 0) out += ", ";
            out += "{\"index\": " + std::to_string(f.index) + ", \"number\": " + std::to_string(f.number) +
                   ", \"size\": " + std::to_string(f.size) + "}";
        }
        out += "]";
        out += ", \"paragraphs\": " + std::to_string(r.counts.paragraphs);
        out += ", \"characters\": " + std::to_string(r.counts.characters);
        out += ", \"tabs\": " + std::to_string(r.counts.tabs);
        out += ", \"fields\": " + std::to_string(r.counts.fields);
    }
    out += "}";
    o.Write(out);
}

void EndInfoJson(Output& o, bool anyRecord) { o.Write(anyRecord ? "\n]\n" : "]\n"); }

}  // namespace en4
