// en4 mcp as a client meets it, one session per test from a file on
// standard input: the answers to each request, the notifications and
// responses left unanswered, the tool errors, the bytes of base64 and the
// folders a path may lead into. The MCP SDK's own client drives it in the
// Python tests; this one runs under the sanitizers too.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "en4/roots.h"
#include "stdin_support.h"
#include "support.h"

namespace en4test {
namespace {

using nlohmann::json;

// Encodes with the standard alphabet and padding. For "A" (0x41) the loop emits 0x41 >> 2 = 16,
// 'Q', and keeps 2 bits; the tail emits (0x41 << 4) & 63 = 16, 'Q' again, and the padding makes it
// "QQ==".
std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const unsigned char c : bytes) {
        // Old bits are never cleared: they shift off the top of the unsigned value, and the mask
        // with 63 hides the rest. At most 12 bits are pending here, 4 left over and 8 new.
        acc = (acc << 8) | c;
        for (bits += 8; bits >= 6; bits -= 6) out.push_back(kAlphabet[(acc >> (bits - 6)) & 63]);
    }
    // Two or four bits remain when the input length is not a multiple of three; they are moved up
    // to fill the high end of a last character.
    if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
    while (out.size() % 4 != 0) out.push_back('=');
    return out;
}

class En4Mcp : public testing::Test {
protected:
    // The answers to the lines, run with the given options after "mcp".
    std::vector<json> Session(const std::vector<std::string>& lines, std::vector<std::string> options = {},
                              const std::string& last = "\n") {
        // Session runs the whole exchange in one go: the requests are written to a file, the
        // program reads it as standard input until it ends, and the output is split into answers
        // afterwards.
        std::string input;
        // Only the final line ends with the caller's choice, so an empty one leaves the input
        // without a closing newline.
        for (std::size_t i = 0; i < lines.size(); ++i) input += lines[i] + (i + 1 < lines.size() ? "\n" : last);
        WriteFile(dir / "session", input);
        // The subcommand has to come before its options.
        options.insert(options.begin(), "mcp");
        RunOptions here = StdinFile(dir / "session");
        // Tests can then name files in the temporary folder by relative path.
        here.cwd = dir.path();
        const Ran ran = En4(options, here);
        EXPECT_EQ(ran.status, 0) << ran.err;
        std::vector<json> answers;
        std::size_t at = 0;
        // Each complete line must be one JSON document. The parse throws on anything else, which
        // fails the test, so stray text on standard output does not go unnoticed.
        for (std::size_t nl; (nl = ran.out.find('\n', at)) != std::string::npos; at = nl + 1) {
            answers.push_back(json::parse(ran.out.substr(at, nl - at)));
        }
        // After the loop, at is just past the last newline; any bytes beyond it belong to an
        // unfinished line.
        EXPECT_EQ(at, ran.out.size()) << "an answer without its newline";
        return answers;
    }

    static std::string Call(int id, const std::string& tool, const json& args) {
        // Without an indent, dump writes a single line and escapes newlines inside strings, which
        // keeps one request per line as Session needs.
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", args}}}}
            .dump();
    }

    // A new fixture is made for each test, so files from one session are not seen by another.
    TempDir dir;
};

TEST_F(En4Mcp, ASessionIsAnsweredRequestByRequest) {
    const std::string report = ReadFile(Example("report.ewp"));
    WriteFile(dir / "report.ewp", report);
    const std::string sample = Base64(report);
    // Ten lines go in and seven answers come out: the notification, the response with id 99 and
    // the empty line get none. Answers are matched by position, in the order sent, so the ping
    // with id 5 is answers[6].
    const std::vector<json> answers = Session({
        R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})",
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
        Call(3, "convert", {{"path", "report.ewp"}, {"mode", "text"}}),
        R"({"jsonrpc":"2.0","id":99,"result":{}})",  // a response: no answer
        R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
        "",
        Call(6, "convert", {{"path", "report.ewp"}, {"mode", "docling"}}),
        Call(7, "chunks", {{"data", sample}, {"max_chars", 300}, {"overlap", 1}}),
        R"({"jsonrpc":"2.0","id":5,"method":"ping"})",
    }, {}, "");  // the last without its newline is still read
    // Fatal, because the fixed indices below would mean nothing with another count.
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(answers[0]["id"], "a");
    EXPECT_EQ(answers[0]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(answers[0]["result"]["serverInfo"]["name"], "en4");
    std::vector<std::string> tools;
    for (const json& t : answers[1]["result"]["tools"]) tools.push_back(t["name"]);
    // Comparing the whole vector also fixes the order in which the tools are listed.
    EXPECT_EQ(tools, (std::vector<std::string>{"identify", "convert", "chunks"}));
    EXPECT_EQ(answers[2]["result"]["content"][0]["text"], En4({"text", Example("report.ewp")}).out);
    EXPECT_EQ(answers[3]["result"]["protocolVersion"], "2025-11-25");  // the newest for one it does not know
    const std::string docling = answers[4]["result"]["content"][0]["text"];
    EXPECT_EQ(docling, En4({"docling", Example("report.ewp")}).out);
    // Taken as a copy, not a reference: the parsed document is a temporary that is gone after this
    // statement.
    const json heading = json::parse(docling)["texts"][3];
    EXPECT_EQ(heading["text"], "Introduction");
    EXPECT_EQ(heading["label"], "section_header");
    EXPECT_EQ(heading["level"], 1);
    // The chunks of the bytes are en4's of the file, line by line, in the
    // text and as structured content.
    const std::string lines = En4({"chunks", "--max-chars", "300", "--overlap", "1", Example("report.ewp")}).out;
    const json& chunks = answers[5]["result"];
    EXPECT_EQ(chunks["content"][0]["text"], lines);
    ASSERT_TRUE(chunks["structuredContent"]["chunks"].is_array());
    // More than two chunks show that the limit of 300 really split the text.
    EXPECT_GT(chunks["structuredContent"]["chunks"].size(), 2u);
    EXPECT_EQ(chunks["structuredContent"]["chunks"][0], json::parse(lines.substr(0, lines.find('\n'))));
    // The whole answer is compared, so an additional member would fail here too.
    EXPECT_EQ(answers[6], json::parse(R"({"jsonrpc":"2.0","id":5,"result":{}})"));
}

TEST_F(En4Mcp, BytesComeInStrictBase64) {
    struct Case {
        const char* data;
        int size;  // -1: refused
    };
    // "QUJD", "QUI=" and "QQ==" hold three, two and one bytes, and "QUI" shows that missing
    // padding is accepted. A lone "Q" carries 6 bits, less than a byte. The others have padding in
    // the middle, a newline, a character outside the alphabet, and one '=' too many.
    const Case cases[] = {{"", 0}, {"QUJD", 3}, {"QUI=", 2}, {"QUI", 2}, {"QQ==", 1}, {"Q", -1}, {"QU=I", -1},
                          {"QUJD\n", -1}, {"QUJ*", -1}, {"QQ===", -1}};
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        lines.push_back(Call(static_cast<int>(i), "identify", {{"data", cases[i].data}}));
    }
    const std::vector<json> answers = Session(lines);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].data);
        const json& r = answers[i]["result"];
        // Refused data is a tool error inside the result, not a JSON-RPC error, so the session
        // still answers the next cases.
        if (cases[i].size < 0) {
            EXPECT_EQ(r["isError"], true);
            EXPECT_EQ(r["content"][0]["text"], "data is not base64");
        } else {
            EXPECT_EQ(r["structuredContent"]["size"], cases[i].size);
            // Bytes that decode but are no document, even zero of them, are a normal verdict and
            // not an error.
            EXPECT_EQ(r["structuredContent"]["verdict"], "not-this-format");
        }
    }
}

TEST_F(En4Mcp, PathsLeadOnlyIntoTheRoots) {
    ASSERT_EQ(mkdir((dir / "root").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "root/sub").c_str(), 0755), 0);
    WriteFile(dir / "root/sub/report.ewp", ReadFile(Example("report.ewp")));
    // This is the same document as the one inside, so its refusal must come from where it lies and
    // not from its content.
    WriteFile(dir / "secret.ewp", ReadFile(Example("report.ewp")));
    // A relative link target is resolved from the folder that holds the link: this one leads from
    // root to the secret file beside it, the next one stays below root.
    ASSERT_EQ(symlink("../secret.ewp", (dir / "root/link.ewp").c_str()), 0);
    ASSERT_EQ(symlink("sub/report.ewp", (dir / "root/inner.ewp").c_str()), 0);
    // With this link "up/secret.ewp" leaves the root without any ".." in the request, so checking
    // the text of the path alone would miss it.
    ASSERT_EQ(symlink("..", (dir / "root/up").c_str()), 0);
    const std::string outside = "outside the folders this server reads";
    // The second value is text the error must contain, and an empty one means the conversion
    // succeeds. The missing file gets the system's message instead, because its path does lie
    // inside the root.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sub/report.ewp", ""},
        {"inner.ewp", ""},  // a link that stays inside
        {dir / "root/sub/report.ewp", ""},
        {"../secret.ewp", outside},
        {"sub/../../secret.ewp", outside},
        {dir / "secret.ewp", outside},
        {"link.ewp", outside},
        {"up/secret.ewp", outside},
        {"/etc/passwd", outside},
        {"missing.ewp", "missing.ewp: No such file or directory"},
        {"sub", "sub: "},  // a folder is refused by the conversion
    };
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < cases.size(); ++i) lines.push_back(Call(static_cast<int>(i), "convert", {{"path", cases[i].first}}));
    // The program runs in the parent of root, where no "sub" exists, so the first case passes only
    // if relative paths are taken from the root and not from the working folder.
    const std::vector<json> answers = Session(lines, {"--root", dir / "root"});
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        const json& r = answers[i]["result"];
        if (cases[i].second.empty()) {
            // Success is told by the absence of isError, not by a false value.
            EXPECT_FALSE(r.contains("isError"));
            // The calls give no mode, so this also holds convert to Markdown as its default.
            EXPECT_EQ(r["content"][0]["text"], En4({"md", Example("report.ewp")}).out);
        } else {
            EXPECT_EQ(r["isError"], true);
            EXPECT_NE(r["content"][0]["text"].get<std::string>().find(cases[i].second), std::string::npos)
                << r["content"][0]["text"];
        }
    }
}

// Each tool on a path reads the file it was given as en4 reads it; a FIFO
// and a device under a folder are told as no regular file at once, never
// opened (a FIFO would wait for a writer, /dev/zero never end).
TEST_F(En4Mcp, EachToolReadsARegularFileAndRefusesAFifoOrADevice) {
    ASSERT_EQ(mkdir((dir / "root").c_str(), 0755), 0);
    WriteFile(dir / "root/report.ewp", ReadFile(Example("report.ewp")));
    ASSERT_EQ(mkfifo((dir / "root/fifo").c_str(), 0644), 0);
    // The expected outputs are made from inside the root, so that both sides are given the same
    // path, "report.ewp".
    RunOptions inRoot;
    inRoot.cwd = dir / "root";
    const std::vector<std::string> tools = {"identify", "convert", "chunks"};
    const std::vector<std::string> refused = {"fifo", "/dev/null", "/dev/zero"};
    std::vector<std::string> lines;
    for (const std::string& path : std::vector<std::string>{"report.ewp", "fifo", "/dev/null", "/dev/zero"}) {
        // The id is the line's own index, since size() is read before the push. Lines are grouped
        // by path and then by tool, three to a path.
        for (const std::string& tool : tools) lines.push_back(Call(static_cast<int>(lines.size()), tool, {{"path", path}}));
    }
    // With /dev as a second root the devices lie inside the allowed folders, so only their file
    // type can be the reason for refusing them.
    const std::vector<json> answers = Session(lines, {"--root", dir / "root", "--root", "/dev"});
    ASSERT_EQ(answers.size(), lines.size());
    const json identified = json::parse(En4({"identify", "--json", "report.ewp"}, inRoot).out);
    EXPECT_EQ(answers[0]["result"]["structuredContent"], identified);
    EXPECT_EQ(answers[1]["result"]["content"][0]["text"], En4({"md", "report.ewp"}, inRoot).out);
    EXPECT_EQ(answers[2]["result"]["content"][0]["text"], En4({"chunks", "report.ewp"}, inRoot).out);
    for (std::size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(refused[i]);
        // Skips the three answers for report.ewp: the FIFO's are 3 to 5, those of /dev/null 6 to 8
        // and those of /dev/zero 9 to 11.
        const json& id = answers[3 * (i + 1)]["result"];
        // For identify an unreadable file is a result with its own verdict, while the other two
        // tools report an error.
        EXPECT_FALSE(id.contains("isError"));
        EXPECT_EQ(id["structuredContent"]["verdict"], "unreadable");
        EXPECT_EQ(id["structuredContent"]["error"], "not a regular file");
        for (std::size_t t = 1; t < tools.size(); ++t) {
            const json& r = answers[3 * (i + 1) + t]["result"];
            EXPECT_EQ(r["isError"], true) << tools[t];
            EXPECT_EQ(r["content"][0]["text"], refused[i] + ": not a regular file") << tools[t];
        }
    }
}

// The open after the check: a path resolved and found inside, then changed
// on its way before it is opened, is refused and nothing outside is read.
TEST(En4McpRoots, WhatChangesBetweenTheCheckAndTheOpenIsNotRead) {
    TempDir dir;
    // The path "sub/a.txt" still names a file afterwards, but through a link to the folder
    // outside, which holds an a.txt of its own.
    const auto swapFolder = [&] {
        return rename((dir / "root/sub").c_str(), (dir / "root/old").c_str()) == 0 &&
               symlink("../out", (dir / "root/sub").c_str()) == 0;
    };
    const auto swapFile = [&] {
        return unlink((dir / "root/sub/a.txt").c_str()) == 0 &&
               symlink("../../out/a.txt", (dir / "root/sub/a.txt").c_str()) == 0;
    };
    // The name and the folder stay the same and no link is involved; only the file behind the name
    // is a different one. Hence the refusal is expected with outside false.
    const auto replaceFile = [&] {
        WriteFile(dir / "root/sub/b.txt", "another inside");
        return rename((dir / "root/sub/b.txt").c_str(), (dir / "root/sub/a.txt").c_str()) == 0;
    };
    struct Case {
        const char* what;
        std::function<bool()> change;
        const char* why;  // "" opened
        bool outside;
    };
    const Case cases[] = {
        {"unchanged", [] { return true; }, "", false},
        {"a folder on the way swapped for a link out", swapFolder, en4::kOutsideRoots, true},
        {"the file swapped for a link out", swapFile, en4::kOutsideRoots, true},
        {"the file replaced by another", replaceFile, "the file changed while it was opened", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each change leaves the tree altered, so it is rebuilt for every case. Removing a folder
        // that does not exist yet is no error, which lets the first round pass.
        for (const char* d : {"root", "out"}) std::filesystem::remove_all(dir / d);
        for (const char* d : {"root", "root/sub", "out"}) ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
        WriteFile(dir / "root/sub/a.txt", "inside");
        WriteFile(dir / "out/a.txt", "outside");
        // The temporary folder may itself be reached through a link, so the root is added by its
        // resolved path. The returned string comes from malloc and is released with free.
        char* real = realpath((dir / "root").c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        en4::Roots roots;
        std::string why;
        ASSERT_TRUE(roots.Add(real, why)) << why;
        std::free(real);
        en4::Roots::Resolved resolved;
        ASSERT_TRUE(roots.Resolve("sub/a.txt", resolved, why)) << why;
        EXPECT_EQ(resolved.relative, "sub/a.txt");
        // The change has to come after Resolve accepted the path and before Open uses it; anywhere
        // else the case would test something different.
        ASSERT_TRUE(c.change());
        hostcore::FdFile file;
        // Starts as true so that the cases expecting false pass only when Open sets it.
        bool outside = true;
        const bool opened = roots.Open(resolved, file, why, outside);
        EXPECT_EQ(outside, c.outside);
        if (*c.why != '\0') {
            EXPECT_FALSE(opened);
            EXPECT_EQ(why, c.why);
            continue;
        }
        ASSERT_TRUE(opened) << why;
        std::string bytes(16, '\0');
        // A failed read gives -1, which max turns into an empty string instead of a huge size. The
        // buffer of 16 is longer than any content written here, so a wrong file would show in
        // full.
        bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(0, pread(file.fd(), bytes.data(), bytes.size(), 0))));
        EXPECT_EQ(bytes, "inside");
    }
}

TEST_F(En4Mcp, ProtocolErrorsAreAnsweredAndTheSessionGoesOn) {
    // The codes are those of JSON-RPC: -32700 for text that does not parse, -32600 for an invalid
    // request, such as a fractional id, -32601 for an unknown method and -32602 for bad
    // parameters.
    const std::vector<std::pair<std::string, int>> cases = {
        {"{not json", -32700},
        {"[1, 2]", -32600},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", -32600},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", -32600},
        {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", -32601},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope"}})", -32602},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"convert","arguments":[]}})", -32602},
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":[]})", -32602},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases) lines.push_back(c.first);
    // A valid request comes last, and its answer shows that none of the errors ended the session.
    lines.push_back(R"({"jsonrpc":"2.0","id":"end","method":"ping"})");
    const std::vector<json> answers = Session(lines);
    ASSERT_EQ(answers.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(answers[i]["error"]["code"], cases[i].second);
    }
    EXPECT_EQ(answers.back()["id"], "end");
}

TEST_F(En4Mcp, UsageErrorsExit2) {
    // In turn: a root that does not exist, a root that is a file, a stray argument, a limit that
    // is no number and an unknown option.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"mcp", "--root", dir / "missing"}, {"mcp", "--root", Example("report.ewp")}, {"mcp", "extra"},
             {"mcp", "--max-output", "lots"}, {"mcp", "--bogus"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Ran ran = En4(args);
        EXPECT_EQ(ran.status, 2);
        EXPECT_NE(ran.err.find("Try 'en4 mcp --help'"), std::string::npos) << ran.err;
    }
}

}  // namespace
}  // namespace en4test
