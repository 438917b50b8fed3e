#include "serve/framing.h"

#include <algorithm>
#include <iterator>
#include <cctype>

namespace serve {

namespace {

bool IsTokenChar(unsigned char c) {
    if (std::isalnum(c)) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool IsToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return IsTokenChar(c); });
}

// A field's value: visible characters, spaces and tabs, and bytes past
// ASCII; no control characters (a CR or LF alone among them).
bool IsFieldValue(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == '\t' || c >= 0x20 ? c != 0x7f : false; });
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// One header line (without its CRLF): its name and value; false when it is
// not "name: value" with a token for a name right before the colon.
bool SplitField(std::string_view line, std::string_view& name, std::string_view& value) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    name = line.substr(0, colon);
    value = Trim(line.substr(colon + 1));
    return IsToken(name) && IsFieldValue(line.substr(colon + 1));
}

HeadState Refuse(Head& head, int status, std::string reason) {
    head.status = status;
    head.reason = std::move(reason);
    return HeadState::kRefused;
}

bool IsHexDigit(unsigned char c) { return std::isxdigit(c) != 0; }

bool IsDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsUnreservedOrSubDelim(unsigned char c) {
    if (std::isalnum(c)) return true;
    switch (c) {
    case '-': case '.': case '_': case '~':                                   // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
    case ',': case ';': case '=':                                             // sub-delims
        return true;
    default:
        return false;
    }
}

// A host name (a reg-name: letters, digits, "-._~", the sub-delimiters and
// %XX escapes), of which a dotted IPv4 address is one form. It may be empty.
bool IsRegName(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) return false;
            i += 2;
        } else if (!IsUnreservedOrSubDelim(c)) {
            return false;
        }
    }
    return true;
}

// A decimal octet of an IPv4 address inside an IPv6 one: 0 to 255, no
// leading zero.
bool IsDecOctet(std::string_view s) {
    if (s.empty() || s.size() > 3 || !IsDigits(s) || (s.size() > 1 && s[0] == '0')) return false;
    return std::stoi(std::string(s)) <= 255;
}

bool IsIPv4(std::string_view s) {
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = i < 3 ? s.find('.') : s.size();
        if (dot == std::string_view::npos || !IsDecOctet(s.substr(0, dot))) return false;
        s.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return true;
}

// Groups of one to four hex digits separated by colons, the last of them
// possibly an IPv4 address (two groups' worth); counts the groups. An
// empty side of a "::" has none.
bool IPv6Groups(std::string_view s, bool mayEndInIPv4, int& groups) {
    groups = 0;
    if (s.empty()) return true;
    while (true) {
        const std::size_t colon = s.find(':');
        const std::string_view group = s.substr(0, colon);
        if (colon == std::string_view::npos && mayEndInIPv4 && group.find('.') != std::string_view::npos) {
            if (!IsIPv4(group)) return false;
            groups += 2;
            return true;
        }
        if (group.empty() || group.size() > 4 ||
            !std::all_of(group.begin(), group.end(), [](unsigned char c) { return IsHexDigit(c); })) {
            return false;
        }
        ++groups;
        if (colon == std::string_view::npos) return true;
        s.remove_prefix(colon + 1);
    }
}

// An IPv6 address: eight groups, or fewer around one "::".
bool IsIPv6(std::string_view s) {
    const std::size_t gap = s.find("::");
    int before = 0, after = 0;
    if (gap == std::string_view::npos) return IPv6Groups(s, true, before) && before == 8;
    const std::string_view tail = s.substr(gap + 2);
    if (tail.find("::") != std::string_view::npos) return false;
    return IPv6Groups(s.substr(0, gap), false, before) && IPv6Groups(tail, true, after) && before + after <= 7;
}

// "v", a version in hex, ".", and the address: the bracketed form kept for
// kinds of address not defined yet.
bool IsIPvFuture(std::string_view s) {
    if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) return false;
    const std::size_t dot = s.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == s.size()) return false;
    const std::string_view version = s.substr(1, dot - 1), rest = s.substr(dot + 1);
    return std::all_of(version.begin(), version.end(), [](unsigned char c) { return IsHexDigit(c); }) &&
           std::all_of(rest.begin(), rest.end(), [](unsigned char c) { return c == ':' || IsUnreservedOrSubDelim(c); });
}

// Host's value: a host (a name, a dotted address or a bracketed IPv6 or
// future address) and, after a colon, a port of digits (possibly none).
bool IsHostValue(std::string_view v) {
    std::string_view port;
    bool hasPort = false;
    if (!v.empty() && v[0] == '[') {
        const std::size_t close = v.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view literal = v.substr(1, close - 1);
        if (!IsIPv6(literal) && !IsIPvFuture(literal)) return false;
        const std::string_view after = v.substr(close + 1);
        if (!after.empty() && after[0] != ':') return false;
        hasPort = !after.empty();
        port = hasPort ? after.substr(1) : after;
    } else {
        const std::size_t colon = v.find(':');
        hasPort = colon != std::string_view::npos;
        if (!IsRegName(v.substr(0, colon))) return false;
        if (hasPort) port = v.substr(colon + 1);
    }
    return IsDigits(port);
}

// Whether the request's target names a host itself: the absolute form
// ("http://host/path", which a client sends to a proxy) and CONNECT's
// "host:port". For the origin form ("/path") and "*" Host alone names it.
bool TargetNamesHost(std::string_view method, std::string_view target) {
    if (method == "CONNECT") return !target.empty();
    if (target.empty() || !std::isalpha(static_cast<unsigned char>(target[0]))) return false;
    std::size_t i = 1;
    while (i < target.size() && (std::isalnum(static_cast<unsigned char>(target[i])) || target[i] == '+' ||
                                 target[i] == '-' || target[i] == '.')) {
        ++i;
    }
    if (target.substr(i, 3) != "://") return false;
    // The authority runs to the path, the query or the fragment; a user's
    // name and password before an "@" are no part of the host.
    std::string_view authority = target.substr(i + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    return !authority.empty();
}

HeadState JudgeRequestLine(std::string_view line, Head& head, bool& http11) {
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        return Refuse(head, 400, "the request line is not METHOD TARGET HTTP/1.x");
    }
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!IsToken(method) || target.empty() ||
        !std::all_of(target.begin(), target.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; }) ||
        (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        return Refuse(head, 400, "the request line is not METHOD TARGET HTTP/1.x");
    }
    head.method = method;
    head.target = target;
    http11 = version == "HTTP/1.1";
    // httplib reads only its own list of methods, and answers any other
    // as a malformed request; a method is no fault of the framing: 405,
    // as for a method a call does not take.
    constexpr std::string_view kKnown[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT",
                                           "OPTIONS", "TRACE", "PATCH", "PRI"};
    if (std::find(std::begin(kKnown), std::end(kKnown), method) == std::end(kKnown)) {
        return Refuse(head, 405, "this method is not a method of this service");
    }
    return HeadState::kComplete;
}

}  // namespace

HeadState JudgeHead(std::string_view bytes, Head& head) {
    head = Head{};
    // Empty lines before a request line are passed over, as HTTP/1.1 lets
    // a server do (a client may send one after a body).
    std::size_t begin = 0;
    while (bytes.size() - begin >= 2 && bytes[begin] == '\r' && bytes[begin + 1] == '\n') begin += 2;
    const std::string_view rest = bytes.substr(begin);
    const std::size_t lineEnd = rest.find("\r\n");
    if ((lineEnd == std::string_view::npos ? rest.size() : lineEnd) > kMaxRequestLine) {
        return Refuse(head, 414, "the request line is longer than " + std::to_string(kMaxRequestLine) + " bytes");
    }
    const std::size_t end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        // Empty lines count too: a client must not grow a head without end.
        if (bytes.size() > kMaxHead) {
            return Refuse(head, 431, "the request's head is longer than " + std::to_string(kMaxHead) + " bytes");
        }
        return HeadState::kIncomplete;
    }
    if (begin + end + 4 > kMaxHead) {
        return Refuse(head, 431, "the request's head is longer than " + std::to_string(kMaxHead) + " bytes");
    }
    head.size = begin + end + 4;
    bool http11 = false;
    if (JudgeRequestLine(rest.substr(0, lineEnd), head, http11) == HeadState::kRefused) return HeadState::kRefused;

    bool haveLength = false, chunked = false;
    std::size_t codings = 0, hosts = 0;
    std::string_view fields = rest.substr(lineEnd + 2, end + 2 - (lineEnd + 2));
    while (!fields.empty()) {
        const std::size_t eol = fields.find("\r\n");
        const std::string_view line = fields.substr(0, eol);
        fields.remove_prefix(eol + 2);
        if (line.size() > kMaxFieldLine) {
            return Refuse(head, 400, "a header line is longer than " + std::to_string(kMaxFieldLine) + " bytes");
        }
        // A line that begins with a space or a tab continues the one
        // before (an obsolete folding): what a reader makes of it differs.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            return Refuse(head, 400, "a header line is folded onto the next");
        }
        std::string_view name, value;
        if (!SplitField(line, name, value)) {
            return Refuse(head, 400, "a header line is not NAME: VALUE (no space before the colon)");
        }
        if (EqualsNoCase(name, "Content-Length")) {
            if (value.empty() || value.size() > 19 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return Refuse(head, 400, "Content-Length is not a number");
            }
            const std::uint64_t n = std::stoull(std::string(value));
            if (haveLength && n != head.length) return Refuse(head, 400, "two different Content-Lengths");
            haveLength = true;
            head.length = n;
        } else if (EqualsNoCase(name, "Transfer-Encoding")) {
            ++codings;
            chunked = EqualsNoCase(value, "chunked");
        } else if (EqualsNoCase(name, "Expect")) {
            head.expectContinue = EqualsNoCase(value, "100-continue");
        } else if (EqualsNoCase(name, "Host")) {
            // Two Hosts name two hosts, and which one a reader takes differs.
            if (++hosts > 1) return Refuse(head, 400, "more than one Host header");
            if (!IsHostValue(value)) return Refuse(head, 400, "Host is not a host name or address with an optional port");
            // An empty Host says the target names no host; one that does
            // must be named in Host as well.
            if (value.empty() && TargetNamesHost(head.method, head.target)) {
                return Refuse(head, 400, "Host is empty while the request's target names a host");
            }
        }
    }
    // HTTP/1.1 makes Host part of every request; HTTP/1.0 came before it.
    if (http11 && hosts == 0) return Refuse(head, 400, "an HTTP/1.1 request without a Host header");
    if (codings > 1 || (codings == 1 && !chunked)) {
        return Refuse(head, 400, "a body is sent with Content-Length or chunked, nothing else");
    }
    if (chunked && haveLength) return Refuse(head, 400, "Content-Length and chunked exclude each other");
    head.framing = chunked ? Framing::kChunked : haveLength ? Framing::kLength : Framing::kNone;
    return HeadState::kComplete;
}

bool ChunkDecoder::Line(char c) {
    if (lineEnded_) {
        if (c != '\n') {
            Fail(State::kBad, "a CR without its LF in the chunks");
            return false;
        }
        return true;
    }
    if (c == '\r') {
        lineEnded_ = true;
    } else if (c == '\n') {
        Fail(State::kBad, "an LF without its CR in the chunks");
        return false;
    } else if (line_.size() >= kMaxFieldLine) {
        Fail(State::kBad, "a chunk's size line or a trailer is too long");
        return false;
    } else {
        line_ += c;
    }
    return true;
}

void ChunkDecoder::SizeLine() {
    std::string_view line = line_;
    std::size_t digits = 0;
    while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    // An extension (";name=value") may follow the size; nothing else may.
    const std::string_view after = Trim(line.substr(digits));
    if (digits == 0 || (!after.empty() && (after[0] != ';' || !IsFieldValue(after)))) {
        Fail(State::kBad, "a chunk's size is not a hexadecimal number");
        return;
    }
    std::size_t first = 0;
    while (first + 1 < digits && line[first] == '0') ++first;
    if (digits - first > 15) {
        Fail(State::kTooLarge, "a chunk is larger than the body's limit");
        return;
    }
    const std::uint64_t size = std::stoull(std::string(line.substr(first, digits - first)), nullptr, 16);
    if (size > maxBody_ - decoded_) {
        Fail(State::kTooLarge, "a chunk is larger than the body's limit");
        return;
    }
    left_ = size;
    phase_ = size == 0 ? Phase::kTrailerLine : Phase::kData;
}

void ChunkDecoder::TrailerLine() {
    if (line_.empty()) {
        state_ = State::kDone;
        return;
    }
    std::string_view name, value;
    if (line_[0] == ' ' || line_[0] == '\t' || !SplitField(line_, name, value)) {
        Fail(State::kBad, "a trailer field is not NAME: VALUE");
    }
}

std::size_t ChunkDecoder::Feed(std::string_view in, std::string* out) {
    std::size_t i = 0;
    while (i < in.size() && state_ == State::kMore) {
        switch (phase_) {
        case Phase::kData: {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in.size() - i));
            if (out != nullptr) out->append(in.data() + i, n);
            i += n;
            left_ -= n;
            decoded_ += n;
            if (left_ == 0) phase_ = Phase::kDataCR;
            break;
        }
        case Phase::kDataCR:
        case Phase::kDataLF: {
            // Exactly CRLF after a chunk's data: anything else means its size
            // was not its length.
            const char want = phase_ == Phase::kDataCR ? '\r' : '\n';
            if (in[i++] != want) {
                Fail(State::kBad, "a chunk's data is not followed by CRLF");
                break;
            }
            phase_ = phase_ == Phase::kDataCR ? Phase::kDataLF : Phase::kSizeLine;
            break;
        }
        case Phase::kSizeLine:
        case Phase::kTrailerLine: {
            const char c = in[i++];
            const bool ends = lineEnded_ && c == '\n';
            if (!Line(c) || !ends) break;
            trailerBytes_ += phase_ == Phase::kTrailerLine ? line_.size() + 2 : 0;
            if (trailerBytes_ > kMaxHead) {
                Fail(State::kBad, "the trailer fields are too long");
                break;
            }
            if (phase_ == Phase::kSizeLine) {
                SizeLine();
            } else {
                TrailerLine();
            }
            line_.clear();
            lineEnded_ = false;
            break;
        }
        }
    }
    return i;
}

}  // namespace serve
