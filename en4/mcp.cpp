/*
 * Serves JSON-RPC messages, one a line, from standard input to standard output until the input
 * ends. RunMcp reads the options, loads the module and builds the context, mode table and roots
 * that the Server refers to, then cuts the input into lines and passes each to Server::Handle.
 * Handle checks the envelope and dispatches; CallTool picks a tool, which opens its source through
 * ReadSource and, to convert, goes through Run. A tool's own failure is a ToolError and becomes a
 * normal result marked isError, while protocol failures become JSON-RPC errors. Requests run one
 * at a time, and diagnostics go to standard error because standard output carries the messages.
 */
#include "en4/mcp.h"

#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/convert.h"
#include "convert/docling_view.h"
#include "convert/field_values.h"
#include "convert/names.h"
#include "en4/locate.h"
#include "en4/office_plugin.h"
#include "en4/roots.h"
#include "enable4/hostservices/host_control.h"
#include "hostcore/fd_file.h"
#include "hostcore/memory_file.h"
#include "identify/identify.h"
#include "identify/judged.h"
#include "identify/sha256.h"

namespace en4 {

namespace {

using nlohmann::json;
using namespace convert;
using namespace identify;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The handshake revisions this server answers in; a client that offers
// another is answered in the newest, and decides itself whether to go on.
const char* const kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// One message is one line. A document travels in it as base64 (4 bytes for
// 3), so the cap takes a document of 48 MiB, a hundred times the largest of
// the format's era, and keeps a client that never sends a newline from
// taking the machine's memory.
constexpr std::size_t kMessageCapMiB = 64;
// 64 << 20 is 67108864 bytes, held against the line without its newline. A line of just that
// length still passes.
constexpr std::size_t kMessageCap = kMessageCapMiB << 20;

// JSON-RPC 2.0 error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
// Handle gives this code for params that are no object and for a std::invalid_argument thrown
// below it. An argument a tool refuses is a ToolError instead and never gets this code.
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

const char kUsage[] =
    "Usage: en4 mcp [--root DIR]... [--module PATH] [--max-output SIZE] [--max-memory SIZE]\n"
    "A Model Context Protocol server on standard input and output: JSON-RPC 2.0,\n"
    "one message a line, as an assistant's client starts a local server.\n"
    "Tools: identify, convert (a mode), chunks, each on a file's path or its bytes in\n"
    "base64.\n"
    "\n"
    "Options:\n"
    "      --root DIR        a folder whose files the tools may read (repeatable;\n"
    "                        default: the current folder); a relative path is taken\n"
    "                        from the first, and no path leads out of them, links\n"
    "                        included\n"
    "      --max-output SIZE the most one conversion writes (default 1G)\n"
    "      --max-memory SIZE the most one conversion holds (default 128M); an answer\n"
    "                        is held to half of it\n"
    "      --module PATH     load the module from PATH\n"
    "  -h, --help            show this help\n"
    "  -V, --version         show the version\n"
    "\n"
    "Exit status: 0 standard input ended, 1 the module cannot be loaded or standard\n"
    "output cannot be written, 2 usage error.\n";

// Returns the exit status so that a caller can print and leave in one statement.
int Usage(const std::string& message) {
    std::fprintf(stderr, "en4 mcp: %s\nTry 'en4 mcp --help' for more information.\n", ShowName(message).c_str());
    return kExitUsage;
}

// Strict base64 (RFC 4648's alphabet, padding optional): false for any
// other character, so that a truncated or mistyped argument is told, never
// converted as other bytes.
bool DecodeBase64(const std::string& text, std::vector<std::uint8_t>& out) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == '=') --n;
    // At most two padding characters are taken. A remainder of one character carries only 6 bits,
    // less than a byte, so a text such as "QUJDR" is refused as cut short.
    if (text.size() - n > 2 || n % 4 == 1) return false;
    out.clear();
    out.reserve(n / 4 * 3 + 2);
    // acc takes 6 bits a character and bits counts those not yet written out. "TWE=" has the
    // values 19, 22 and 4: after two, acc is 1238 with 12 bits, and 1238 >> 4 gives 77 ('M');
    // after the third, 10 bits are waiting and the low byte of 79236 >> 2 is 97 ('a'). Older bits
    // stay above the byte, where the cast drops them, and later run off the top of the unsigned
    // value.
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else return false;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return true;
}

// Writes standard padded base64: "Ma" becomes "TWE=" and "M" becomes "TQ==". Empty input gives an
// empty string.
std::string EncodeBase64(const std::string& in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts to unsigned char matter where char is signed: a byte of 0x80 or more would
        // otherwise be extended with ones and overwrite its neighbours' bits.
        const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(in[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(in[i + 1])} << 8) |
                                static_cast<unsigned char>(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
    }
    // One or two bytes are left over. They are placed as in a full group with zeros for what is
    // missing, and '=' stands for each character that would hold no input bits.
    if (i < in.size()) {
        std::uint32_t v = std::uint32_t{static_cast<unsigned char>(in[i])} << 16;
        if (i + 1 < in.size()) v |= std::uint32_t{static_cast<unsigned char>(in[i + 1])} << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// A tool's failure, told to the model as the tool's answer (isError), as
// the protocol has a tool tell what went wrong with its input.
struct ToolError {
    // Not derived from std::exception, so the handlers in Handle do not catch it. It has to be
    // thrown beneath CallTool's try block.
    std::string message;
};

json TextContent(const std::string& text) { return json{{"type", "text"}, {"text", text}}; }

// isError is written only when true; a successful result leaves the key out.
json ToolResult(json content, bool isError = false) {
    json r{{"content", std::move(content)}};
    if (isError) r["isError"] = true;
    return r;
}

// Holds references to the context, modes and roots, so these must outlive it; RunMcp keeps them on
// its stack for the whole session. No state is kept between requests: ConvertTool and ChunksTool
// change settings on a copy of the context, and tools are answered whether or not initialize came
// first.
class Server {
public:
    Server(Context& ctx, const ModeTable& modes, const Roots& roots, const char* version)
        : ctx_(ctx), modes_(modes), roots_(roots), version_(version) {}

    // The answer to one line, or null for a notification or a response.
    std::optional<json> Handle(const std::string& line);

private:
    json Initialize(const json& params) const;
    json ToolsList() const;
    json CallTool(const json& params);
    json Identify(const json& args);
    json ConvertTool(const json& args);
    json ChunksTool(const json& args);

    // The document an argument names: a file under a root, opened once for
    // all that the tool reads of it, or bytes.
    struct Source {
        // isPath with a null file means the path was allowed but could not be opened, and
        // unreadable says why. Without isPath the document is in bytes, and file stays null too,
        // so isPath has to be asked before a null file is read as a failure.
        bool isPath = false;
        std::string given;  // the path as given, or the name of the bytes
        std::unique_ptr<hostcore::FdFile> file;
        std::string unreadable;  // why the file could not be opened, or ""
        std::vector<std::uint8_t> bytes;
    };
    // Throws ToolError for a bad argument or a path outside the roots, but returns normally for a
    // file that merely cannot be opened.
    Source ReadSource(const json& args) const;
    // The conversion of a source into a mode, and its answer unless refused.
    JudgedConversion Run(const Context& ctx, Source& s, const std::string& title, const ModeInfo& mode,
                         std::string& text, const JudgeOptions& options);

    Context& ctx_;
    const ModeTable& modes_;
    const Roots& roots_;
    const char* version_;
};

// An explicit null counts as absent, so a client that sends null for an optional argument gets its
// default. The pointer leads into the object and is good only while that object lives unchanged.
const json* Member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string StringArg(const json& args, const char* key, const std::string& fallback) {
    const json* v = Member(args, key);
    if (v == nullptr) return fallback;
    if (!v->is_string()) throw ToolError{std::string(key) + " must be a string"};
    return v->get<std::string>();
}

std::int64_t IntArg(const json& args, const char* key, std::int64_t fallback, std::int64_t lo, std::int64_t hi) {
    const json* v = Member(args, key);
    if (v == nullptr) return fallback;
    // Both bounds are allowed values. A number written 5.0 is a float to the library and is
    // refused. A whole number above INT64_MAX is held unsigned and turns negative in get, so it
    // falls below the lower bounds of 0 and 1 used here.
    if (!v->is_number_integer() || v->get<std::int64_t>() < lo || v->get<std::int64_t>() > hi) {
        throw ToolError{std::string(key) + " must be a whole number from " + std::to_string(lo) + " to " +
                        std::to_string(hi)};
    }
    return v->get<std::int64_t>();
}

bool BoolArg(const json& args, const char* key, bool fallback = false) {
    const json* v = Member(args, key);
    if (v == nullptr) return fallback;
    if (!v->is_boolean()) throw ToolError{std::string(key) + " must be true or false"};
    return v->get<bool>();
}

Server::Source Server::ReadSource(const json& args) const {
    Source s;
    const json* path = Member(args, "path");
    const json* data = Member(args, "data");
    // The two tests are equal both when neither argument is there and when both are, so this one
    // comparison demands exactly one of them.
    if ((path == nullptr) == (data == nullptr)) throw ToolError{"give either path (a file) or data (its bytes in base64)"};
    if (path != nullptr) {
        if (!path->is_string()) throw ToolError{"path must be a string"};
        s.isPath = true;
        s.given = path->get<std::string>();
        Roots::Resolved resolved;
        std::string message;
        // The path is judged against the roots before anything is opened; a refusal ends the call
        // with the resolver's own message.
        if (!roots_.Resolve(s.given, resolved, message)) throw ToolError{message};
        s.file = std::make_unique<hostcore::FdFile>(ctx_.file);
        bool outside = false;
        if (!roots_.Open(resolved, *s.file, s.unreadable, outside)) {
            // Two failures are kept apart. A file found to lie outside the roots is an error for
            // every tool, while one that cannot be opened is left to the caller: Identify makes it
            // a verdict, Run and ChunksTool throw it.
            if (outside) throw ToolError{s.given + ": " + s.unreadable};
            // Told as each tool tells a file it cannot read.
            s.file.reset();
        }
        return s;
    }
    if (!data->is_string()) throw ToolError{"data must be a string of base64"};
    s.given = StringArg(args, "name", "data");
    // get_ref reads the string in place; get would copy an argument that may be tens of megabytes
    // long.
    if (!DecodeBase64(data->get_ref<const std::string&>(), s.bytes)) throw ToolError{"data is not base64"};
    return s;
}

json Server::Initialize(const json& params) const {
    // Starts from the newest revision and changes only on an exact match with a listed one. A
    // client asking for "2024-11-05" gets that back; one asking for an unlisted revision, or
    // sending no string, gets "2025-11-25".
    std::string version = kProtocolVersions[0];
    if (const json* asked = Member(params, "protocolVersion"); asked != nullptr && asked->is_string()) {
        for (const char* v : kProtocolVersions) {
            if (*asked == v) version = v;
        }
    }
    return json{{"protocolVersion", version},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", {{"name", "en4"}, {"version", version_}}},
                {"instructions",
                 "Reads Enable Word Processor 4.x documents (DOS word processor files, often .ewp or .wpf). "
                 "identify tells whether a file is one (document, damaged, implausible, not-this-format, "
                 "unreadable); convert gives its text, Markdown, HTML, JSON or an OpenDocument file; "
                 "chunks gives it in chunks under its headings, each citing the bytes it comes from."}};
}

json Server::ToolsList() const {
    json modes = json::array();
    for (const ModeInfo* m : modes_.all()) {
        // The same test as in ConvertTool, so a mode offered here is accepted there; the two must
        // change together. Modes the office plugin adds are listed only when RunMcp could load it.
        if (m->kind == ModeKind::kView && !m->toProcessStdout) modes.push_back(m->name);
    }
    const json source = {
        {"path", {{"type", "string"}, {"description", "the file, under the folders the server reads"}}},
        {"data", {{"type", "string"}, {"description", "the file's bytes in base64, in place of path"}}},
        {"name", {{"type", "string"}, {"description", "what to call the bytes of data in answers"}}},
    };
    // Copies the shared path, data and name properties, so the keys added next belong to convert
    // alone. The defaults told in these schemas are only descriptions: the values applied are the
    // fallbacks in ConvertTool and ChunksTool and have to agree with them.
    json convertProps = source;
    convertProps["mode"] = {{"type", "string"}, {"enum", modes}, {"default", "md"},
                            {"description", "the view: md (Markdown), text, layout (the page in character "
                                            "cells), html, json, docling (a DoclingDocument), or an "
                                            "OpenDocument package (odt, in base64)"}};
    convertProps["encoding"] = {{"type", "string"}, {"default", "CP437"},
                                {"description", "the documents' DOS code page, any iconv knows"}};
    convertProps["title"] = {{"type", "string"}, {"description", "the document's title (html, json, odt, fodt)"}};
    convertProps["any"] = {{"type", "boolean"}, {"default", false},
                           {"description", "convert a file whose header passes but whose records are no "
                                           "document's (implausible)"}};
    convertProps["headings"] = {{"type", "boolean"}, {"default", true},
                                {"description", "headings (Markdown #, HTML h1-h6, json's heading key); false "
                                                "gives the views without them"}};
    json chunkProps = source;
    chunkProps["max_chars"] = {{"type", "integer"}, {"minimum", 1}, {"default", ChunkSettings::kDefaultMaxChars},
                               {"description", "the most code points of a chunk"}};
    chunkProps["overlap"] = {{"type", "integer"}, {"minimum", 0}, {"default", 0},
                             {"description", "paragraphs a chunk repeats of the one before"}};
    // Takes the schema built for convert, so it must come after that entry is filled in.
    chunkProps["encoding"] = convertProps["encoding"];
    chunkProps["headings"] = {{"type", "boolean"}, {"default", true},
                              {"description", "cut at headings and name them; false: paragraphs alone"}};
    json tools = json::array();
    tools.push_back({{"name", "identify"},
                     {"description", "Whether a file is an Enable Word Processor 4.x document: its verdict, the "
                                     "findings with their byte offsets, its size and SHA-256, as en4 identify "
                                     "--json gives them."},
                     {"inputSchema", {{"type", "object"}, {"properties", source}}}});
    tools.push_back({{"name", "convert"},
                     {"description", "An Enable Word Processor 4.x document converted, as en4 MODE FILE gives "
                                     "it. A damaged document is converted, and a second text tells the finding."},
                     {"inputSchema", {{"type", "object"}, {"properties", convertProps}}}});
    tools.push_back({{"name", "chunks"},
                     {"description", "An Enable Word Processor 4.x document in chunks of whole paragraphs cut at "
                                     "headings, as en4 chunks gives them: each with its id (the file's SHA-256 and "
                                     "its index), text, headings, paragraphs, text_span and source_bytes (the "
                                     "bytes of the file it comes from)."},
                     {"inputSchema", {{"type", "object"}, {"properties", chunkProps}}}});
    return json{{"tools", tools}};
}

json Server::Identify(const json& args) {
    Source s = ReadSource(args);
    Identification id;
    // Three cases: an opened file is identified from its descriptor, a path that could not be
    // opened yields a record with just the reason and filter identity, and data is identified from
    // memory. The middle case is an ordinary answer, not a tool error.
    if (s.file != nullptr) {
        id = IdentifyFile(ctx_, *s.file);
    } else if (s.isPath) {
        id.filterId = ctx_.filterId;
        id.reason = s.unreadable;  // unreadable
    } else {
        hostcore::MemoryFile memory(std::move(s.bytes));
        id = IdentifyStream(ctx_, memory.file());
    }
    // One JSON line serves twice, as the text content and, parsed again, as structuredContent, so
    // the two forms cannot differ.
    const std::string line = IdentifyJson(id, s.given);
    json r = ToolResult(json::array({TextContent(line)}));
    r["structuredContent"] = json::parse(line);
    return r;
}

json Server::ConvertTool(const json& args) {
    const std::string modeName = StringArg(args, "mode", "md");
    const ModeInfo* mode = modes_.Find(modeName);
    // A mode the table knows is still refused unless it is a view that can be written to a string,
    // and the message is the same as for an unknown name.
    if (mode == nullptr || mode->kind != ModeKind::kView || mode->toProcessStdout) {
        throw ToolError{"unknown mode '" + modeName + "'; tools/list names the modes"};
    }
    const std::string encoding = StringArg(args, "encoding", "CP437");
    if (encoding.empty()) throw ToolError{"encoding needs the name of a code page"};
    // A copy for this call: a code page or headings setting asked for here must not carry over to
    // the next request.
    Context ctx = ctx_;
    // RunMcp has already loaded CP437 into the shared context, so the default needs no loading.
    // The comparison is exact, and any other spelling goes through Load.
    if (encoding != "CP437") {
        std::string error;
        if (!ctx.codePage.Load(encoding, error)) throw ToolError{error};
    }
    JudgeOptions options;
    options.any = BoolArg(args, "any");
    Source s = ReadSource(args);
    // With no title given, a path such as letters/a.ewp is titled a.ewp, and bytes take the name
    // argument, or "data" without one.
    const std::string title =
        StringArg(args, "title", s.isPath ? std::filesystem::path(s.given).filename().string() : s.given);
    ctx.headings = BoolArg(args, "headings", true);
    std::string text;
    const JudgedConversion j = Run(ctx, s, title, *mode, text, options);
    json content = json::array();
    // A binary package cannot travel as a text item: Send replaces bytes that are not UTF-8, which
    // would corrupt it. It goes as a resource with a base64 blob instead.
    if (mode->binary) {
        content.push_back({{"type", "resource"},
                           {"resource",
                            {{"uri", std::string("en4:output.") + mode->extension},
                             {"mimeType", mode->ContentType()},
                             {"blob", EncodeBase64(text)}}}});
    } else {
        content.push_back(TextContent(text));
    }
    // Damage does not stop the conversion, so the finding goes in a second item and the first
    // holds nothing but the document.
    if (j.damaged()) content.push_back(TextContent("damaged: " + j.id.cause));
    return ToolResult(std::move(content));
}

// Fills text through an Output and either returns a judged conversion or throws ToolError. Both
// callers build their answers only after it returns, so output written before a failure is never
// sent.
JudgedConversion Server::Run(const Context& ctx, Source& s, const std::string& title, const ModeInfo& mode,
                             std::string& text, const JudgeOptions& options) {
    Output out(text);
    JudgedConversion j;
    if (s.isPath) {
        if (s.file == nullptr) throw ToolError{s.given + ": " + s.unreadable};
        j = ConvertJudgedFile(ctx, *s.file, title, mode, out, options);
    } else {
        // Takes the bytes out of the source: after Run, s.bytes no longer holds the document, and
        // whatever needs it must come before.
        hostcore::MemoryFile memory(std::move(s.bytes));
        j = ConvertJudged(ctx, memory.file(), title, mode, out, options);
    }
    out.Flush();
    // A refusal is looked at first because it has its own text; the conversion's outcome and
    // reason count only when the document was not refused.
    if (j.refused) throw ToolError{s.given + ": " + j.refusal};
    if (j.result.outcome != Outcome::kConverted) throw ToolError{s.given + ": " + j.result.reason};
    return j;
}

json Server::ChunksTool(const json& args) {
    Context ctx = ctx_;
    // Both limits go into the copied context, not the shared one. max_chars starts at 1 and
    // overlap at 0; INT32_MAX is the upper bound of both.
    ctx.chunks.maxChars = IntArg(args, "max_chars", ChunkSettings::kDefaultMaxChars, 1, INT32_MAX);
    ctx.chunks.overlap = IntArg(args, "overlap", 0, 0, INT32_MAX);
    ctx.headings = BoolArg(args, "headings", true);
    const std::string encoding = StringArg(args, "encoding", "CP437");
    if (encoding.empty()) throw ToolError{"encoding needs the name of a code page"};
    if (encoding != "CP437") {
        std::string error;
        if (!ctx.codePage.Load(encoding, error)) throw ToolError{error};
    }
    Source s = ReadSource(args);
    // Each chunk's id names the document by its digest.
    std::string reason;
    if (s.isPath) {
        if (s.file == nullptr) throw ToolError{s.given + ": " + s.unreadable};
        // The digest is taken from the descriptor already open, the same one Run converts from, so
        // a path that is replaced in between cannot pair one file's digest with another's chunks.
        ctx.chunks.documentSha = Sha256OfDescriptor(s.file->fd(), reason);
        if (ctx.chunks.documentSha.empty()) throw ToolError{s.given + ": " + reason};
    } else {
        if (!Sha256Ready(reason)) throw ToolError{reason};
        Sha256 sha;
        // Hashed before Run is called, because Run moves the bytes away; afterwards there would be
        // no document left to digest.
        sha.Update(s.bytes.data(), s.bytes.size());
        ctx.chunks.documentSha = sha.HexDigest();
    }
    std::string lines;
    const JudgedConversion j = Run(ctx, s, s.given, kChunksMode, lines, JudgeOptions{});
    json chunks = json::array();
    // Each line ending in a newline is one chunk's JSON. For "{}\n{}\n" the ends are found at 2
    // and 5, at moves to 3 and then 6, and the next search finds nothing. An empty output gives an
    // empty array.
    for (std::size_t at = 0, nl; (nl = lines.find('\n', at)) != std::string::npos; at = nl + 1) {
        chunks.push_back(json::parse(lines.substr(at, nl - at)));
    }
    json content = json::array({TextContent(lines)});
    if (j.damaged()) content.push_back(TextContent("damaged: " + j.id.cause));
    json r = ToolResult(std::move(content));
    r["structuredContent"] = {{"chunks", std::move(chunks)}};
    return r;
}

// Sorts failures into two kinds. A missing name, arguments that are no object or an unknown tool
// throw std::invalid_argument, which Handle answers as a JSON-RPC error. A ToolError from a tool
// is caught here and returned as a result, where the model can read it and try again.
json Server::CallTool(const json& params) {
    const json* name = Member(params, "name");
    if (name == nullptr || !name->is_string()) throw std::invalid_argument("tools/call needs the name of a tool");
    // Static so that args can be a reference in either case; the given arguments, which may hold a
    // whole document, are not copied.
    static const json kNoArguments = json::object();
    const json* given = Member(params, "arguments");
    if (given != nullptr && !given->is_object()) throw std::invalid_argument("arguments must be an object");
    const json& args = given != nullptr ? *given : kNoArguments;
    try {
        if (*name == "identify") return Identify(args);
        if (*name == "convert") return ConvertTool(args);
        if (*name == "chunks") return ChunksTool(args);
    } catch (const ToolError& e) {
        return ToolResult(json::array({TextContent(e.message)}), true);
    }
    // Reached only when no name above matched, since each tool returns or throws.
    throw std::invalid_argument("unknown tool '" + name->get<std::string>() + "'");
}

json ErrorAnswer(const json& id, int code, const std::string& message) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

std::optional<json> Server::Handle(const std::string& line) {
    json message;
    try {
        message = json::parse(line);
    } catch (const json::parse_error&) {
        return ErrorAnswer(nullptr, kParseError, "not JSON");
    }
    if (!message.is_object()) return ErrorAnswer(nullptr, kInvalidRequest, "a message is one JSON-RPC object");
    const json* id = Member(message, "id");
    // Strings and integers are echoed back unchanged. An id of another type, such as 1.5 or true,
    // cannot be, so errors answer it with null.
    const bool validId = id != nullptr && (id->is_string() || id->is_number_integer());
    const json answerId = validId ? *id : json(nullptr);
    const json* method = Member(message, "method");
    if (method == nullptr) {
        // A response to a request of ours (we make none), or no message at all.
        if (message.contains("result") || message.contains("error")) return std::nullopt;
        return ErrorAnswer(answerId, kInvalidRequest, "no method");
    }
    // A missing jsonrpc member falls back to a null value, which differs from "2.0" and is refused
    // like a wrong version.
    if (!method->is_string() || message.value("jsonrpc", json()) != "2.0") {
        return ErrorAnswer(answerId, kInvalidRequest, "not a JSON-RPC 2.0 request");
    }
    // A notification (initialized, cancelled, ...) is never answered.
    if (id == nullptr) return std::nullopt;
    // Comes after the check for notifications: here an id is present but has a type that is not
    // accepted.
    if (!validId) return ErrorAnswer(nullptr, kInvalidRequest, "the id must be a string or an integer");
    static const json kNoParams = json::object();
    const json* given = Member(message, "params");
    if (given != nullptr && !given->is_object()) return ErrorAnswer(answerId, kInvalidParams, "params must be an object");
    const json& params = given != nullptr ? *given : kNoParams;
    json result;
    try {
        if (*method == "initialize") {
            result = Initialize(params);
        } else if (*method == "ping") {
            result = json::object();
        } else if (*method == "tools/list") {
            result = ToolsList();
        } else if (*method == "tools/call") {
            result = CallTool(params);
        } else {
            return ErrorAnswer(answerId, kMethodNotFound, "no method " + method->get<std::string>());
        }
    } catch (const std::invalid_argument& e) {
        // The order of the handlers matters: std::invalid_argument and std::bad_alloc both derive
        // from std::exception and would be taken by the last handler if it came first. The JSON
        // library's own exceptions end up there, as internal errors.
        return ErrorAnswer(answerId, kInvalidParams, e.what());
    } catch (const std::bad_alloc&) {
        return ErrorAnswer(answerId, kInternalError, "out of memory");
    } catch (const std::exception& e) {
        return ErrorAnswer(answerId, kInternalError, e.what());
    }
    return json{{"jsonrpc", "2.0"}, {"id", answerId}, {"result", std::move(result)}};
}

// dump with -1 writes no line breaks and escapes those inside strings, so the one newline added
// here ends the message. The flush is needed for each answer: the client waits for it, and a
// buffered reply would leave both sides waiting.
bool Send(const json& answer) {
    // Conversions hold UTF-8; a byte that is not is replaced, never fatal.
    const std::string text = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

// Options with only a long form start at 1000, above any character value, so they cannot be
// confused with 'h', 'V', ':' or '?'.
enum Opt { kOptHelp = 'h', kOptVersion = 'V', kOptRoot = 1000, kOptModule, kOptMaxOutput, kOptMaxMemory };

const option kLongOptions[] = {
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"root", required_argument, nullptr, kOptRoot},
    {"module", required_argument, nullptr, kOptModule},
    {"max-output", required_argument, nullptr, kOptMaxOutput},
    {"max-memory", required_argument, nullptr, kOptMaxMemory},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int RunMcp(int argc, char** argv, const char* version) {
    // getopt's own messages are turned off because Usage writes them, and optind is set so that
    // the scan starts at the first argument whatever was parsed earlier in the process.
    opterr = 0;
    optind = 1;
    Roots roots;
    std::string modulePath;
    Budget budget;
    for (;;) {
        // The leading ':' makes getopt_long return ':' for a missing argument and '?' for an
        // unknown option, so the two get different messages below.
        const int c = getopt_long(argc, argv, ":hV", kLongOptions, nullptr);
        if (c == -1) break;
        switch (c) {
        case kOptHelp:
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitFailure;
        case kOptVersion:
            std::printf("en4 mcp %s\n", version);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitFailure;
        case kOptRoot: {
            // realpath resolves links and gives an absolute path, which later changes of the
            // current folder cannot affect. It allocates the result with malloc, hence the copy
            // and free. An empty argument is refused without asking.
            char* real = *optarg != '\0' ? realpath(optarg, nullptr) : nullptr;
            if (real == nullptr) return Usage(std::string("--root needs a folder that exists: ") + optarg);
            const std::string folder = real;
            std::free(real);
            if (!std::filesystem::is_directory(folder)) return Usage(std::string("--root is no folder: ") + optarg);
            // Kept open: every file is opened beneath it.
            if (std::string why; !roots.Add(folder, why)) return Usage(std::string("--root ") + optarg + ": " + why);
            break;
        }
        case kOptModule: modulePath = optarg; break;
        case kOptMaxOutput:
        case kOptMaxMemory: {
            std::uint64_t bytes = 0;
            const bool output = c == kOptMaxOutput;
            if (!ParseBudgetSize(optarg, bytes)) {
                return Usage(std::string(output ? "--max-output" : "--max-memory") +
                             " needs a size: bytes, or a number with K, M or G (0: no bound), not " + optarg);
            }
            (output ? budget.maxOutput : budget.maxHeld) = bytes;
            break;
        }
        case ':': return Usage(std::string("option ") + argv[optind - 1] + " needs an argument");
        default: return Usage(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind < argc) return Usage(std::string("no operand is taken: ") + argv[optind]);
    // The current folder is a root only when no --root was given; it is never added to those that
    // were.
    if (roots.empty()) {
        char* real = realpath(".", nullptr);
        if (real == nullptr) return Usage(std::string("the current folder cannot be resolved: ") + std::strerror(errno));
        const std::string folder = real;
        std::free(real);
        if (std::string why; !roots.Add(folder, why)) return Usage("the current folder cannot be opened: " + why);
    }

    Context ctx;
    std::string error;
    if (!ctx.codePage.Load("CP437", error) || !MakeFieldValues(ctx.fields, ctx.moment, error)) return Usage(error);
    // ctx.entries points into this object, so it must stay alive as long as the server does; as a
    // local of RunMcp it lasts until the session ends.
    hostcore::LoadedModule module;
    if (!LoadModule("en4 mcp", modulePath, module)) return kExitFailure;
    ctx.entries = &module.entries();
    ctx.filterId = hostcore::FilterIdentity(module.entries());
    ctx.budget = budget;
    hostopt_set_buffer_kb(kViewBufferKb);

    ModeTable modes;
    modes.Add(std::span<const ModeInfo>(&kDoclingMode, 1));
    OfficePlugin office;
    // Without the plugin the core's views are still offered.
    if (!office.AddModes(modes, error)) {
        // Standard error, because a stray line on standard output would be read by the client as a
        // message.
        std::fprintf(stderr, "en4 mcp: the office modes are not at hand: %s\n", ShowName(error).c_str());
    }

    // The client that goes away is the end of the session, told by a write
    // that fails, not a signal.
    signal(SIGPIPE, SIG_IGN);
    // An allocation that fails is one request's failure from here.
    std::set_new_handler(nullptr);
    Server server(ctx, modes, roots, version);
    std::string line;
    // Set once the current line has passed the cap; the rest of that line is then read and dropped
    // up to its newline, where the flag is cleared and normal reading resumes.
    bool overCap = false;
    std::vector<char> chunk(1u << 16);
    // True also when there is nothing to send, as for a notification; false means only that the
    // answer could not be written.
    const auto answer = [&](const std::string& text) {
        const std::optional<json> reply = server.Handle(text);
        return !reply || Send(*reply);
    };
    for (;;) {
        // read returns as soon as some input is there. A call that waited for the whole 64 KiB
        // would hang on a client that sends one short request and waits for its reply.
        const ssize_t n = read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "en4 mcp: standard input: %s\n", std::strerror(errno));
            return kExitFailure;
        }
        if (n == 0) break;
        const char* p = chunk.data();
        const char* end = p + n;
        // A read can hold several messages or a part of one. For "A\nB\nC" the loop answers A and
        // B and leaves C in line, where the next read continues it.
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* stop = nl != nullptr ? nl : end;
            if (!overCap) {
                // Checked before appending, so line never grows past the cap. The swap gives its
                // memory back at once, where clear would keep the capacity.
                if (line.size() + static_cast<std::size_t>(stop - p) > kMessageCap) {
                    overCap = true;
                    std::string().swap(line);
                } else {
                    line.append(p, stop);
                }
            }
            if (nl == nullptr) break;
            p = nl + 1;
            bool sent = true;
            if (overCap) {
                // Answered once, when the newline arrives. The message was never parsed, so its id
                // is unknown and null is sent.
                sent = Send(ErrorAnswer(nullptr, kInvalidRequest,
                                        "a message of more than " + std::to_string(kMessageCapMiB) + " MiB"));
            } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
                sent = answer(line);
            }
            overCap = false;
            line.clear();
            // A large message's buffer is not kept for the small ones after it.
            if (line.capacity() > (std::size_t{1} << 20)) std::string().swap(line);
            if (!sent) {
                std::fprintf(stderr, "en4 mcp: standard output: %s\n", std::strerror(errno));
                return kExitFailure;
            }
        }
    }
    // A last message without its newline is still a message.
    if (!overCap && line.find_first_not_of(" \t\r") != std::string::npos && !answer(line)) return kExitFailure;
    return kExitOk;
}

}  // namespace en4
