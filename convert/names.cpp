#include "convert/names.h"

#include "convert/utf8.h"

namespace convert {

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

}  // namespace convert
