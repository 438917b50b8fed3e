// The strict reading of a request's framing: heads and chunked bodies as
// they arrive, a byte at a time or all at once, come to the same verdict.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "serve/framing.h"

namespace {

using serve::ChunkDecoder;
using serve::Framing;
using serve::Head;
using serve::HeadState;
using State = ChunkDecoder::State;

struct Decoded {
    State state;
    std::string data;
    std::size_t consumed;
};

// Feeds the input in pieces of at most step bytes. Feed tells how many bytes it took and adds the
// decoded ones to data; whatever it left is offered again in the next piece. The loop ends with
// the input or once the state is no longer kMore, so it relies on Feed taking at least one byte
// while it wants more.
Decoded Decode(std::string_view in, std::size_t step, std::uint64_t limit) {
    ChunkDecoder d(limit);
    Decoded r{State::kMore, {}, 0};
    while (r.consumed < in.size() && d.state() == State::kMore) {
        r.consumed += d.Feed(in.substr(r.consumed, step), &r.data);
    }
    r.state = d.state();
    return r;
}

TEST(ServeChunks, WholeAndByteByByteAgree) {
    struct Case {
        std::string in;
        State state;
        std::string data;
        std::size_t leftover;  // bytes after the body, not consumed
    };
    // Sizes are hexadecimal: A announces ten bytes, and 60 announces 96. After those 96 a chunk of
    // 5 would make 101, past the limit of 100, so its size line alone is refused while the 96
    // bytes stay delivered. Twenty f digits are more than 64 bits hold and must come out as too
    // large, not wrap round to a small size. Extensions and trailers are read but never appear in
    // data.
    const Case cases[] = {
        {"3\r\nabc\r\n0\r\n\r\n", State::kDone, "abc", 0},
        {"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\nGET /", State::kDone, "abcde", 5},
        {"A;name=\"v\"\r\n0123456789\r\n0\r\n\r\n", State::kDone, "0123456789", 0},
        {"0003 ; x\r\nabc\r\n0\r\nX-Sum: 1\r\nX-B:\r\n\r\nrest", State::kDone, "abc", 4},
        {"3\r\nabc\r\n", State::kMore, "abc", 0},
        {"3\r\nabcX\r\n0\r\n\r\n", State::kBad, "abc", 0},        // data not followed by CRLF
        {"3\r\nabcdef\r\n0\r\n\r\n", State::kBad, "abc", 0},      // a size shorter than its data
        {"3\r\nabc\r0\r\n\r\n", State::kBad, "abc", 0},
        {"3\nabc\r\n0\r\n\r\n", State::kBad, "", 0},             // LF without CR
        {"x\r\n", State::kBad, "", 0},
        {"3 4\r\nabc\r\n", State::kBad, "", 0},
        {"-3\r\nabc\r\n", State::kBad, "", 0},
        {"3\r\nabc\r\n0\r\n bad\r\n\r\n", State::kBad, "abc", 0},  // a folded trailer
        {"3\r\nabc\r\n0\r\nX-A : 1\r\n\r\n", State::kBad, "abc", 0},
        {"65\r\n", State::kTooLarge, "", 0},                      // 101 bytes past a limit of 100: by the size
        {"60\r\n" + std::string(96, 'a') + "\r\n5\r\n", State::kTooLarge, std::string(96, 'a'), 0},
        {"ffffffffffffffffffff\r\n", State::kTooLarge, "", 0},
    };
    for (const Case& c : cases) {
        // No input is empty, so the step is never 0, with which the loop in Decode would not
        // advance.
        for (std::size_t step : {c.in.size(), std::size_t{1}}) {
            const Decoded r = Decode(c.in, step, 100);
            SCOPED_TRACE(std::string(c.in) + " step " + std::to_string(step));
            EXPECT_EQ(r.state, c.state);
            EXPECT_EQ(r.data, c.data);
            // Only a finished body has a defined end. In the second case 5 bytes, "GET /", must
            // remain for the next request, whichever step was used.
            if (c.state == State::kDone) {
                EXPECT_EQ(c.in.size() - r.consumed, c.leftover);
            }
        }
    }
}

TEST(ServeHead, EveryPrefixIsIncompleteAndTheWholeIsJudgedOnce) {
    // Collects what is tolerated: a blank line before the request line, names in any case, a
    // repeated Content-Length of equal value, an empty value, and a tab and bytes above 0x7F
    // within a value.
    const std::string head =
        "\r\nPUT /tika?x=1 HTTP/1.1\r\nHost: x\r\ncontent-length: 12\r\nCONTENT-LENGTH: 12\r\n"
        "Expect: 100-Continue\r\nX-Empty:\r\nX-Text: caf\xc3\xa9\t tab\r\n\r\n";
    Head h;
    // From the empty input up to the head that lacks only its last LF.
    for (std::size_t n = 0; n < head.size(); ++n) {
        ASSERT_EQ(serve::JudgeHead(std::string_view(head).substr(0, n), h), HeadState::kIncomplete) << n;
    }
    // The size counts the leading blank line but not "body", so it is the offset at which the body
    // starts.
    ASSERT_EQ(serve::JudgeHead(head + "body", h), HeadState::kComplete) << h.reason;
    EXPECT_EQ(h.size, head.size());
    EXPECT_EQ(h.method, "PUT");
    EXPECT_EQ(h.target, "/tika?x=1");
    EXPECT_EQ(h.framing, Framing::kLength);
    EXPECT_EQ(h.length, 12u);
    EXPECT_TRUE(h.expectContinue);

    // The same Head is used again, so the length framing of the previous request must be replaced.
    // HTTP/1.0 needs no Host.
    ASSERT_EQ(serve::JudgeHead("GET / HTTP/1.0\r\nTransfer-Encoding: Chunked\r\n\r\n", h), HeadState::kComplete);
    EXPECT_EQ(h.framing, Framing::kChunked);
}

TEST(ServeHead, Refusals) {
    struct Case {
        std::string in;
        int status;
    };
    // Most entries carry a valid Host, so that its absence is not what refuses them. The
    // Content-Length of twenty digits would still fit in 64 unsigned bits and is refused all the
    // same. "1, 1" is refused as a list, though two equal fields are taken above. A Content-Length
    // beside chunked is refused because the two could disagree on where the body ends.
    const Case cases[] = {
        {"PUT /tika\r\n\r\n", 400},
        {"PUT  /tika HTTP/1.1\r\n\r\n", 400},
        {"PUT /tika HTTP/2.0\r\n\r\n", 400},
        {"PUT /t\x01ka HTTP/1.1\r\n\r\n", 400},
        {"PUT /tika HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n", 400},
        {"PUT /tika HTTP/1.1\r\nHost: x\r\n: empty name\r\n\r\n", 400},
        {"PUT /tika HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n", 400},
        {"PUT /tika HTTP/1.1\r\nHost: x\r\nX-A: a\x7f\r\n\r\n", 400},
        {"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: 1, 1\r\n\r\n", 400},
        {"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: 12345678901234567890\r\n\r\n", 400},
        {"PUT /tika HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 400},
        {"PUT /tika HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
        {"PUT /tika HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(serve::kMaxFieldLine, 'a') + "\r\n\r\n", 400},
        // Sizes are refused before the head ends.
        {"PUT /" + std::string(serve::kMaxRequestLine, 'a'), 414},
        {"PUT / HTTP/1.1\r\n" + std::string(serve::kMaxHead, 'a'), 431},
        {[] {
             std::string lines;
             // Blank lines before the request line count towards the limit too. The loop runs
             // kMaxHead / 2 + 1 times at two bytes each, which is one or two bytes more than
             // kMaxHead.
             for (std::size_t i = 0; i <= serve::kMaxHead / 2; ++i) lines += "\r\n";
             return lines;
         }(),
         431},
    };
    for (const Case& c : cases) {
        // A new Head for each case, so no status or reason is left over from the one before.
        Head h;
        EXPECT_EQ(serve::JudgeHead(c.in, h), HeadState::kRefused) << c.in.substr(0, 60);
        EXPECT_EQ(h.status, c.status) << c.in.substr(0, 60);
        EXPECT_FALSE(h.reason.empty());
    }
}

// Host: required in HTTP/1.1, once at most in any version, and a host with
// an optional port; empty only where the target names no host itself.
TEST(ServeHead, Host) {
    struct Case {
        std::string line;    // the request line
        std::string fields;  // the header lines, each with its CRLF
        int status;          // 0: taken
        std::string_view why = "Host";  // in the reason of a refusal
    };
    const std::string put = "PUT /tika HTTP/1.1";
    // An IPv6 address has eight groups, a dotted IPv4 tail standing for the last two. "::" may
    // appear once and must replace something: [1:2:3:4::5:6:7:8] already has all eight, and
    // [1:2:3:4:5:6:7] has seven and no "::". A percent sign needs two hexadecimal digits after it.
    // An absolute target names a host even with user information and no path, so an empty Host is
    // refused beside it.
    const Case cases[] = {
        {put, "Host: x\r\n", 0},
        {put, "host:  127.0.0.1:9998 \t\r\n", 0},
        {put, "HOST: Example.ORG:\r\n", 0},  // a port may be empty
        {put, "Host: ex%41mple-1_a~b.!$&'()*+,;=\r\n", 0},
        {put, "Host: x,y\r\n", 0},  // a comma is a sub-delimiter, part of a name
        {put, "Host: [::1]:9998\r\n", 0},
        {put, "Host: [2001:db8::7]\r\n", 0},
        {put, "Host: [1:2:3:4:5:6:7:8]\r\n", 0},
        {put, "Host: [::ffff:192.0.2.1]\r\n", 0},
        {put, "Host: [v7.a:b]\r\n", 0},
        {put, "Host:\r\n", 0},  // the origin form names no host: an empty Host is right
        {"OPTIONS * HTTP/1.1", "Host:\r\n", 0},
        {"GET http://x/version HTTP/1.1", "Host: x\r\n", 0},
        {"PUT /tika HTTP/1.0", "", 0},
        {"PUT /tika HTTP/1.0", "Host: x\r\n", 0},

        {put, "", 400},
        {put, "X-Host: x\r\n", 400},
        {put, "Host: x\r\nHost: x\r\n", 400},
        {put, "Host: x\r\nContent-Length: 3\r\nhost: y\r\n", 400},
        {"PUT /tika HTTP/1.0", "Host: x\r\nHost: x\r\n", 400},
        {"GET http://x/version HTTP/1.1", "Host:\r\n", 400},
        {"GET http://u:p@x:80?q HTTP/1.1", "Host: \r\n", 400},
        {put, "Host: a b\r\n", 400},
        {put, "Host: a\tb\r\n", 400},
        {put, "Host: x\x01\r\n", 400, "NAME: VALUE"},  // as in any field
        {put, "Host: caf\xc3\xa9\r\n", 400},
        {put, "Host: x:8o\r\n", 400},
        {put, "Host: x:80:80\r\n", 400},
        {put, "Host: x:-1\r\n", 400},
        {put, "Host: user@x\r\n", 400},
        {put, "Host: x/tika\r\n", 400},
        {put, "Host: %4\r\n", 400},
        {put, "Host: %zz\r\n", 400},
        {put, "Host: ::1\r\n", 400},
        {put, "Host: [::1\r\n", 400},
        {put, "Host: [::1]x\r\n", 400},
        {put, "Host: [::1]:a\r\n", 400},
        {put, "Host: [x]\r\n", 400},
        {put, "Host: []\r\n", 400},
        {put, "Host: [1:2:3:4:5:6:7:8:9]\r\n", 400},
        {put, "Host: [1:2:3:4:5:6:7]\r\n", 400},
        {put, "Host: [1:2:3:4::5:6:7:8]\r\n", 400},
        {put, "Host: [1::2::3]\r\n", 400},
        {put, "Host: [12345::]\r\n", 400},
        {put, "Host: [::256.0.0.1]\r\n", 400},
        {put, "Host: [::01.2.3.4]\r\n", 400},
        {put, "Host: [v7.]\r\n", 400},
    };
    for (const Case& c : cases) {
        // The last CRLF is the blank line that ends the head; without it every case would be
        // incomplete.
        const std::string in = c.line + "\r\n" + c.fields + "\r\n";
        SCOPED_TRACE(in);
        Head h;
        const HeadState s = serve::JudgeHead(in, h);
        if (c.status == 0) {
            EXPECT_EQ(s, HeadState::kComplete) << h.reason;
        } else {
            EXPECT_EQ(s, HeadState::kRefused);
            EXPECT_EQ(h.status, c.status);
            // Status 400 has many causes, so the reason must also show that the intended rule
            // refused the request.
            EXPECT_NE(h.reason.find(c.why), std::string::npos) << h.reason;
        }
    }
}

}  // namespace
