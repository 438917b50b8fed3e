/*
 * Turns one InfoRecord at a time into an indented text listing or an element of a JSON array. Both
 * forms test the error first, then the document flag, and read the start and counts only for a
 * document. Nothing is remembered between calls, so the JSON caller must say which record is first
 * and, at the end, whether there was one.
 */
#include "convert/info_view.h"

#include "convert/escape.h"
#include "convert/names.h"
#include "hostcore/driver.h"

namespace convert {

void WriteInfoText(Output& o, const InfoRecord& r) {
    std::string out = ShowName(r.file) + ":\n";
    if (!r.error.empty()) {
        out += "  error: " + r.error + "\n";
    } else if (!r.document) {
        out += std::string("  document: no (") + hostcore::DescribeStatus(hostcore::DriveStatus::kNotThisFormat) + ")\n";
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
    // The separator goes before the record, because whether another follows is not known here: a
    // second record starts with the comma that ends the first one's line.
    std::string out = firstRecord ? "\n" : ",\n";
    out += "  {\"file\": " + QuoteJson(r.file);
    if (!r.error.empty()) {
        // A failed record closes here without a "document" key, so a reader has to look for
        // "error" before relying on that key.
        out += ", \"error\": " + QuoteJson(r.error) + "}";
        o.Write(out);
        return;
    }
    out += std::string(", \"document\": ") + (r.document ? "true" : "false");
    // For a file that is no document, the object holds just "file" and "document": false.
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

// With no record the bracket directly follows the opening one, giving "[]"; otherwise the newline
// ends the last record's line, which was left open.
void EndInfoJson(Output& o, bool anyRecord) { o.Write(anyRecord ? "\n]\n" : "]\n"); }

}  // namespace convert
