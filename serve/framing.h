// The framing of a request, judged strictly before httplib sees a byte of
// it: where its head ends and how its body is delimited. httplib's own
// parser is lenient (a name with a space before its colon, a folded line, a
// second Content-Length, chunk data with anything after it are all taken),
// and a lenient reading lets a body pass for the next request on the same
// connection. Here every head and every chunked body is read as HTTP/1.1's
// message syntax has it, and anything that could be read two ways is refused;
// so is a head without the Host that HTTP/1.1 makes part of every request,
// with two of them, or with one that is no host and port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace serve {

// The size limits of a head.
inline constexpr std::size_t kMaxRequestLine = 8 * 1024;  // longer: 414
inline constexpr std::size_t kMaxFieldLine = 8 * 1024;    // a longer header line: 400
inline constexpr std::size_t kMaxHead = 32 * 1024;        // a longer head: 431

enum class Framing {
    kNone,     // no body
    kLength,   // Content-Length bytes
    kChunked,  // Transfer-Encoding: chunked
};

struct Head {
    std::size_t size = 0;  // the head's bytes, its blank line and any empty lines before it included
    std::string method;
    std::string target;
    Framing framing = Framing::kNone;
    std::uint64_t length = 0;  // for kLength
    bool expectContinue = false;
    int status = 0;            // a refusal: 400, 405 (a method httplib does not read), 414 or 431
    std::string reason;        // why
};

enum class HeadState { kIncomplete, kComplete, kRefused };

// Judges the bytes that have come of a request so far: kIncomplete while its
// head has not ended (and is within the limits), kComplete with head set,
// kRefused with head.status and head.reason. Refusals of sizes come as soon
// as the bytes show them, before the head ends.
HeadState JudgeHead(std::string_view bytes, Head& head);

// A chunked body decoded as it comes: the sizes, the data, the CRLF after
// each chunk's data, and the trailer fields after the last chunk (read and
// dropped). A chunk whose size would take the body past the limit is
// refused when its size line ends, before its data comes.
class ChunkDecoder {
public:
    enum class State { kMore, kDone, kBad, kTooLarge };

    explicit ChunkDecoder(std::uint64_t maxBody) : maxBody_(maxBody) {}

    // Reads from in until the body ends or a fault shows; the data goes to
    // out (dropped when out is null). Returns the bytes of in consumed:
    // after kDone, what follows the body is not consumed.
    std::size_t Feed(std::string_view in, std::string* out);

    State state() const { return state_; }
    std::uint64_t decoded() const { return decoded_; }
    const char* fault() const { return fault_; }

private:
    enum class Phase { kSizeLine, kData, kDataCR, kDataLF, kTrailerLine };
    bool Line(char c);  // adds a byte to the line; false on a fault
    void SizeLine();
    void TrailerLine();
    void Fail(State s, const char* why) {
        state_ = s;
        fault_ = why;
    }

    std::uint64_t maxBody_;
    State state_ = State::kMore;
    Phase phase_ = Phase::kSizeLine;
    std::string line_;
    bool lineEnded_ = false;
    std::uint64_t left_ = 0;       // of the current chunk's data
    std::uint64_t decoded_ = 0;
    std::size_t trailerBytes_ = 0;
    const char* fault_ = "";
};

}  // namespace serve
