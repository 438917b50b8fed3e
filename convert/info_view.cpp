#include <cstdio>

#include "convert/views.h"

namespace en4 {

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
        } else {
            // Keep well-formed UTF-8; a byte that is not (a file name in
            // another encoding) becomes U+FFFD, so the output stays valid JSON.
            int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            bool ok = len > 0 && i + static_cast<std::size_t>(len) <= text.size();
            for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (ok && len == 3) {
                const auto c1 = static_cast<unsigned char>(text[i + 1]);
                ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
            }
            if (ok && len == 4) {
                const auto c1 = static_cast<unsigned char>(text[i + 1]);
                ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
            }
            if (ok) {
                i += static_cast<std::size_t>(len);
            } else {
                replace(i, 1, "\xEF\xBF\xBD");  // U+FFFD
                ++i;
            }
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
    std::string out = r.file + ":\n";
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
