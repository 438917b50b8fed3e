#include "en4/app.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "en4/batch.h"
#include "convert/convert.h"
#include "convert/docling_view.h"
#include "convert/field_values.h"
#include "identify/identify.h"
#include "identify/judged.h"
#include "identify/sha256.h"
#include "en4/locate.h"
#include "en4/mcp.h"
#include "en4/office_plugin.h"
#include "en4/serve_plugin.h"
#include "hostcore/memory_file.h"
#include "enable4/hostservices/host_control.h"

#ifndef EN4_VERSION
#define EN4_VERSION "0"
#endif

namespace en4 {

using namespace convert;
using namespace identify;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnreadable = 3;
constexpr int kExitNotThisFormat = 4;
constexpr int kExitDamaged = 5;  // --strict: the document converted is damaged

// The module seeks (to the font table and back), which a pipe cannot do:
// standard input is read whole into memory first. The cap keeps a stream
// that never ends, or a disk image piped in by mistake, from taking the
// machine's memory; a document of the DOS era is a few hundred KiB.
constexpr std::size_t kStdinCapMiB = 256;
constexpr std::size_t kStdinCap = kStdinCapMiB << 20;
// How standard input is named as a FILE (info's file, identify's path), as
// "-" is the name of standard input to cat or sha256sum.
const char kStdinFile[] = "-";
// The title of a document read from standard input when --title names
// none: "-" would be the page's title otherwise, which reads as a blank.
const char kStdinTitle[] = "stdin";

const char kUsage[] =
    "Usage: en4 MODE [OPTIONS] FILE...\n"
    "Reads Enable Word Processor 4.x documents through the enable4 module.\n"
    "\n"
    "Modes:\n"
    "  en4 trace FILE [TRACE OPTIONS]   every output call of the module, one line each\n"
    "  en4 text [FILE]                  plain UTF-8 text (the bundled letter when no FILE\n"
    "                                   and standard input is a terminal)\n"
    "  en4 layout [FILE]                the text laid out as the page showed it\n"
    "                                   (also: en4 text --layout)\n"
    "  en4 html [--lang TAG] [--title TEXT] FILE\n"
    "                                   a standalone HTML5 page\n"
    "  en4 info [--json] FILE...        what the module reports about each file\n"
    "  en4 identify [--json] FILE|DIR...\n"
    "                                   what each file is (every file under a DIR, walked\n"
    "                                   as -o walks it): document, damaged, implausible,\n"
    "                                   not-this-format or unreadable, with the findings\n"
    "  en4 md FILE                      GitHub-flavoured Markdown\n"
    "  en4 json FILE                    one JSON document of the paragraphs and their format\n"
    "  en4 docling FILE                 a DoclingDocument (docling-core's JSON): paragraphs,\n"
    "                                   headings and where each is in the text\n"
    "  en4 chunks [--max-chars N] [--overlap N] FILE\n"
    "                                   JSON Lines of chunks of whole paragraphs, cut at\n"
    "                                   headings, each with its text and source ranges\n"
    "  en4 odt FILE > OUT.odt           an OpenDocument text package (never to a terminal)\n"
    "  en4 fodt FILE                    flat OpenDocument XML, one file an office suite opens\n"
    "  en4 raw FILE                     librevenge's raw listing of the document's calls\n"
    "  en4 serve [OPTIONS]              a conversion service speaking Tika server's calls\n"
    "                                   (en4 serve --help)\n"
    "  en4 mcp [OPTIONS]                a Model Context Protocol server on standard input\n"
    "                                   and output (en4 mcp --help)\n"
    "  en4 MODE -o OUTDIR [-j N] [--report FILE] [--premis FILE] FILE|DIR...\n"
    "                                   convert every document under the paths into OUTDIR\n"
    "                                   (MODE: text, layout, html, md, json, docling, odt\n"
    "                                   or fodt)\n"
    "\n"
    "FILE - is standard input, and so is no FILE when standard input is not a\n"
    "terminal (not with -o; at most 256 MiB, read whole before the document).\n"
    "\n"
    "Options:\n"
    "  -e, --encoding NAME   DOS code page of the documents, any that iconv knows\n"
    "                        (every mode but trace and info; default CP437)\n"
    "  -o, --output DIR      write one file per document into DIR (text, layout, html, md,\n"
    "                        json, docling, odt, fodt)\n"
    "  -j, --jobs N          worker threads with -o (default: one per CPU, at most 16)\n"
    "      --layout          text: indents, word wrap, tab stops and alignment\n"
    "                        in character cells (the layout mode)\n"
    "      --lang TAG        html: the page's language (default en)\n"
    "      --title TEXT      html, json, docling, odt, fodt, raw: the document's title\n"
    "                        (default: the FILE's name, \"stdin\" for standard input)\n"
    "      --no-headings     no headings (md '#', html h1-h6, json \"heading\", odt text:h)\n"
    "                        and no JSON source and text ranges: the views as before them\n"
    "      --max-chars N     chunks: the most code points of a chunk (default 2000)\n"
    "      --overlap N       chunks: paragraphs a chunk repeats of the one before (default 0)\n"
    "      --max-output SIZE\n"
    "                        the most one document's conversion writes (default 1G);\n"
    "                        past it the document fails (exit 1), with -o leaving no file\n"
    "      --max-memory SIZE\n"
    "                        the most a view holds in memory for one document: the office\n"
    "                        modes' styles (default 128M);\n"
    "                        SIZE: bytes, or a number with K, M or G; 0 is no bound\n"
    "      --json            info as JSON; identify as JSON Lines\n"
    "      --strict          a damaged document (cut, bytes after its end, a font table\n"
    "                        larger than its record) makes the exit status 5\n"
    "      --any             convert a file whose header passes but whose records are\n"
    "                        no document's (implausible), as the module reads it\n"
    "      --report FILE     with -o: one JSON line per source (size, SHA-256, verdict,\n"
    "                        findings, output and its SHA-256, status)\n"
    "      --premis FILE     with -o: the same run as a PREMIS 3 XML document\n"
    "      --module PATH     load the module from PATH\n"
    "  -h, --help            show this help\n"
    "  -V, --version         show the version of en4 and of the module\n"
    "\n"
    "Trace options:\n"
    "      --stop-at-breaks  answer 1 at every paragraph break and read again\n"
    "      --resume          as --stop-at-breaks, reopening in a fresh record each time\n"
    "      --buffer-kb N     answer N for the input buffer option (112)\n"
    "      --no-option       let the option service fail\n"
    "      --short-reads N   let the file object place at most N bytes per read\n"
    "      --no-64           let the file object refuse the 64-bit operations\n"
    "\n"
    "Exit status: 0 done, 1 failure of the module or of the output, 2 usage error,\n"
    "3 a file (or standard input) could not be read or is over the cap,\n"
    "4 not an Enable Word Processor 4.x document (or implausible: the header passes,\n"
    "but the records are no document's), 5 with --strict: a document was damaged.\n"
    "identify: 0 every file a document or damaged, 4 any not one, 3 any unreadable.\n";

enum Opt {
    kOptEncoding = 'e',
    kOptOutput = 'o',
    kOptJobs = 'j',
    kOptHelp = 'h',
    kOptVersion = 'V',
    kOptJson = 1000,
    kOptModule,
    kOptStopAtBreaks,
    kOptResume,
    kOptBufferKb,
    kOptNoOption,
    kOptShortReads,
    kOptNo64,
    kOptLayout,
    kOptLang,
    kOptStrict,
    kOptAny,
    kOptReport,
    kOptPremis,
    kOptMaxOutput,
    kOptMaxMemory,
    kOptTitle,
    kOptNoHeadings,
    kOptMaxChars,
    kOptOverlap,
};

const option kLongOptions[] = {
    {"encoding", required_argument, nullptr, kOptEncoding},
    {"output", required_argument, nullptr, kOptOutput},
    {"jobs", required_argument, nullptr, kOptJobs},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"json", no_argument, nullptr, kOptJson},
    {"module", required_argument, nullptr, kOptModule},
    {"stop-at-breaks", no_argument, nullptr, kOptStopAtBreaks},
    {"resume", no_argument, nullptr, kOptResume},
    {"buffer-kb", required_argument, nullptr, kOptBufferKb},
    {"no-option", no_argument, nullptr, kOptNoOption},
    {"short-reads", required_argument, nullptr, kOptShortReads},
    {"no-64", no_argument, nullptr, kOptNo64},
    {"layout", no_argument, nullptr, kOptLayout},
    {"lang", required_argument, nullptr, kOptLang},
    {"strict", no_argument, nullptr, kOptStrict},
    {"any", no_argument, nullptr, kOptAny},
    {"report", required_argument, nullptr, kOptReport},
    {"premis", required_argument, nullptr, kOptPremis},
    {"max-output", required_argument, nullptr, kOptMaxOutput},
    {"max-memory", required_argument, nullptr, kOptMaxMemory},
    {"title", required_argument, nullptr, kOptTitle},
    {"no-headings", no_argument, nullptr, kOptNoHeadings},
    {"max-chars", required_argument, nullptr, kOptMaxChars},
    {"overlap", required_argument, nullptr, kOptOverlap},
    {nullptr, 0, nullptr, 0},
};

struct Args {
    const ModeInfo* mode = &kTextMode;
    std::string modeName;
    std::string encoding = "CP437";
    bool encodingGiven = false;
    std::string outDir;
    int jobs = 0;
    bool json = false;
    std::string module;
    bool stopAtBreaks = false;
    bool resume = false;
    std::optional<std::uint32_t> bufferKb;
    bool noOption = false;
    std::uint32_t shortReads = 0;
    bool no64 = false;
    bool layout = false;
    std::optional<std::string> lang;
    std::optional<std::string> title;
    bool noHeadings = false;
    std::optional<unsigned long> maxChars;
    std::optional<unsigned long> overlap;
    bool identify = false;  // the identify command (parsed as info is)
    bool strict = false;
    bool any = false;
    std::string report;
    std::string premis;
    Budget budget;
    bool budgetGiven = false;
    std::vector<std::string> files;
};

int Usage(const std::string& message) {
    // The message may hold what was typed: shown escaped, as file names are.
    // The reason and where the help is, as coreutils' programs answer a
    // usage error: the whole help would push the reason off the screen.
    std::fprintf(stderr, "en4: %s\nTry 'en4 --help' for more information.\n", ShowName(message).c_str());
    return kExitUsage;
}

bool ParseNumber(const char* text, unsigned long lo, unsigned long hi, unsigned long& out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

int OutputFailed(int error) {
    std::fprintf(stderr, "en4: standard output: %s\n", std::strerror(error));
    return kExitFailure;
}

int OutputFailed() { return OutputFailed(errno); }

// What --help and --version print must arrive: a full or closed standard
// output is a failure.
int Finish(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return OutputFailed();
    return status;
}

int Help() {
    std::fputs(kUsage, stdout);
    return Finish(kExitOk);
}

int Version(const Args& args) {
    std::printf("en4 %s\n", EN4_VERSION);
    const std::string path = args.module.empty() ? FindModule() : args.module;
    hostcore::LoadedModule module;
    if (path.empty()) {
        std::printf("module: not found\n");
        return Finish(kExitOk);
    }
    if (!module.Load(path)) {
        // A module named with --module that cannot be loaded is an error;
        // without one, the version of en4 alone is an answer.
        if (!args.module.empty()) {
            const int status = Finish(kExitFailure);
            std::fprintf(stderr, "en4: cannot load the module: %s\n", ShowName(module.error()).c_str());
            return status;
        }
        std::printf("module: not found\n");
        return Finish(kExitOk);
    }
    char date[16] = {};
    char time[16] = {};
    std::uint16_t id = 0;
    module.entries().getInfo(date, VW_INFO_BUILD_DATE);
    module.entries().getInfo(time, VW_INFO_BUILD_TIME);
    id = static_cast<std::uint16_t>(hostcore::FilterIdentity(module.entries()));
    date[sizeof date - 1] = time[sizeof time - 1] = '\0';
    std::printf("module: %s (filter identity %u, built %s %s)\n", ShowName(path).c_str(), id, ShowName(date).c_str(),
                ShowName(time).c_str());
    return Finish(kExitOk);
}

// The modes whose output carries the document's title (an HTML page's
// title, the JSON's, the ODF's dc:title).
const char kTitleModes[] = "html, json, docling, odt, fodt, raw";

bool WritesTitle(const std::string& mode) {
    for (const char* m : {"html", "json", "docling", "odt", "fodt", "raw"}) {
        if (mode == m) return true;
    }
    return false;
}

// Parses everything after the mode. A result >= 0 is an exit status to end
// with at once.
int ParseOptions(int argc, char** argv, Args& args) {
    opterr = 0;
    optind = 1;
    const char* shortOptions = ":e:o:j:hV";
    bool version = false;
    for (;;) {
        const int c = getopt_long(argc, argv, shortOptions, kLongOptions, nullptr);
        if (c == -1) break;
        unsigned long n = 0;
        switch (c) {
        case kOptHelp: return Help();
        case kOptVersion: version = true; break;
        case kOptEncoding:
            // An empty name would be iconv's locale charset, not a DOS code page.
            if (*optarg == '\0') return Usage("-e needs the name of a code page");
            args.encoding = optarg;
            args.encodingGiven = true;
            break;
        case kOptOutput:
            if (*optarg == '\0') return Usage("-o needs the name of a folder");
            args.outDir = optarg;
            break;
        case kOptJobs:
            if (!ParseNumber(optarg, 1, 256, n)) return Usage("-j needs a number of threads from 1 to 256");
            args.jobs = static_cast<int>(n);
            break;
        case kOptJson: args.json = true; break;
        case kOptModule: args.module = optarg; break;
        case kOptStopAtBreaks: args.stopAtBreaks = true; break;
        case kOptResume: args.resume = true; break;
        case kOptBufferKb:
            if (!ParseNumber(optarg, 0, 1u << 20, n)) return Usage("--buffer-kb needs a number from 0 to 1048576");
            args.bufferKb = static_cast<std::uint32_t>(n);
            break;
        case kOptNoOption: args.noOption = true; break;
        case kOptShortReads:
            if (!ParseNumber(optarg, 1, 1u << 30, n)) return Usage("--short-reads needs a number from 1 to 1073741824");
            args.shortReads = static_cast<std::uint32_t>(n);
            break;
        case kOptNo64: args.no64 = true; break;
        case kOptLayout: args.layout = true; break;
        case kOptStrict: args.strict = true; break;
        case kOptAny: args.any = true; break;
        case kOptReport:
            if (*optarg == '\0') return Usage("--report needs the name of a file");
            args.report = optarg;
            break;
        case kOptPremis:
            if (*optarg == '\0') return Usage("--premis needs the name of a file");
            args.premis = optarg;
            break;
        case kOptLang:
            if (!ValidLanguageTag(optarg)) {
                return Usage(std::string("--lang needs a language tag (letters, digits and hyphens, as en-GB): ") +
                             optarg);
            }
            args.lang = optarg;
            break;
        case kOptTitle: args.title = optarg; break;
        case kOptNoHeadings: args.noHeadings = true; break;
        case kOptMaxChars:
            if (!ParseNumber(optarg, 1, 1u << 20, n)) return Usage("--max-chars needs a number from 1 to 1048576");
            args.maxChars = n;
            break;
        case kOptOverlap:
            if (!ParseNumber(optarg, 0, 1u << 20, n)) return Usage("--overlap needs a number from 0 to 1048576");
            args.overlap = n;
            break;
        case kOptMaxOutput:
        case kOptMaxMemory: {
            std::uint64_t bytes = 0;
            const bool output = c == kOptMaxOutput;
            if (!ParseBudgetSize(optarg, bytes)) {
                return Usage(std::string(output ? "--max-output" : "--max-memory") +
                             " needs a size: bytes, or a number with K, M or G (0: no bound), not " + optarg);
            }
            (output ? args.budget.maxOutput : args.budget.maxHeld) = bytes;
            args.budgetGiven = true;
            break;
        }
        case ':': return Usage(std::string("option ") + argv[optind - 1] + " needs an argument");
        default: {
            const std::string bad = optopt > 0 && optopt < 128 ? std::string("-") + static_cast<char>(optopt)
                                                               : std::string(argv[optind - 1]);
            return Usage("unknown option " + bad);
        }
        }
    }
    if (version) return Version(args);
    if (args.layout && args.mode != &kTextMode && args.mode != &kLayoutMode) {
        return Usage("--layout is for the text mode only");
    }
    if (args.lang && args.mode != &kHtmlMode) return Usage("--lang is for the html mode only");
    if (args.title && !WritesTitle(args.modeName)) {
        return Usage(std::string("--title is for the modes that write a title: ") + kTitleModes);
    }
    if (args.layout) args.mode = &kLayoutMode;
    for (int i = optind; i < argc; ++i) args.files.emplace_back(argv[i]);

    const bool trace = args.mode->kind == ModeKind::kTrace;
    const bool converts = args.mode->WritesFiles();
    const bool decodes = args.mode->kind == ModeKind::kView;
    if (!trace && (args.stopAtBreaks || args.resume || args.bufferKb || args.noOption || args.shortReads || args.no64)) {
        return Usage("the trace options are for the trace mode only");
    }
    if (args.bufferKb && args.noOption) return Usage("--buffer-kb and --no-option exclude each other");
    if (!decodes && args.encodingGiven) return Usage("-e is for the modes that convert documents");
    if (args.mode->kind == ModeKind::kInfo && args.budgetGiven) {
        return Usage("--max-output and --max-memory are for the modes that convert documents");
    }
    if (!converts && (!args.outDir.empty() || args.jobs != 0)) {
        return Usage("-o and -j are for the modes that convert documents into files");
    }
    if (args.json && args.mode->kind != ModeKind::kInfo) return Usage("--json is for identify and the info mode only");
    if ((args.maxChars || args.overlap) && args.mode != &kChunksMode) {
        return Usage("--max-chars and --overlap are for the chunks mode only");
    }
    if (args.noHeadings && !decodes) return Usage("--no-headings is for the modes that convert documents");
    if ((args.strict || args.any) && !decodes) return Usage("--strict and --any are for the modes that convert documents");
    if ((!args.report.empty() || !args.premis.empty()) && args.outDir.empty()) {
        return Usage("--report and --premis need -o OUTDIR");
    }
    if (args.jobs != 0 && args.outDir.empty()) return Usage("-j needs -o OUTDIR");
    // Each file of a batch is titled by its own name.
    if (args.title && !args.outDir.empty()) return Usage("--title names one document; with -o each takes its file's name");
    const auto stdinNamed = std::count(args.files.begin(), args.files.end(), kStdinFile);
    // A batch writes one output per input name, and standard input has
    // none; a file called "-" is still ./- there.
    if (!args.outDir.empty() && stdinNamed != 0) {
        return Usage("-o converts files and folders, not standard input (-); name a file called - as ./-");
    }
    if (stdinNamed > 1) return Usage("standard input (-) can be read only once");
    // No FILE: what is piped or redirected in is the document. At a
    // terminal nobody is typing one, so the text modes show the bundled
    // letter there and the others ask for a FILE.
    if (args.outDir.empty() && args.files.empty() && isatty(STDIN_FILENO) == 0) args.files.emplace_back(kStdinFile);
    if (!args.outDir.empty()) {
        if (args.files.empty()) return Usage("-o needs at least one FILE or DIR");
    } else if (args.mode->kind == ModeKind::kInfo) {
        if (args.files.empty()) return Usage(args.modeName + " needs at least one FILE");
    } else if (args.mode == &kTextMode || args.mode == &kLayoutMode) {
        if (args.files.size() > 1) return Usage("more than one FILE needs -o OUTDIR");
    } else if (args.files.size() != 1) {
        return Usage(args.modeName + " needs exactly one FILE" + (trace || !converts ? "" : " (more need -o OUTDIR)"));
    }
    // A package is binary: written to a terminal it would only garble it.
    if (args.mode->binary && args.outDir.empty() && isatty(STDOUT_FILENO) != 0) {
        return Usage("will not write " + args.modeName + " to a terminal; redirect standard output or use -o OUTDIR");
    }
    return -1;
}

// How a FILE is named in messages.
std::string Shown(const std::string& file) { return file == kStdinFile ? "standard input" : ShowName(file); }

// All of standard input, or false with a reason fit for "en4: standard
// input: reason" when it cannot be read or holds more than the cap.
bool ReadStandardInput(std::vector<std::uint8_t>& bytes, std::string& reason) {
    const auto tooLarge = [&reason] {
        reason = "more than " + std::to_string(kStdinCapMiB) +
                 " MiB, the most en4 reads from standard input; give the file's name instead";
        return false;
    };
    // A redirected file says how much is coming: refused before it is read
    // when over the cap, else one allocation, not a doubling vector's copies.
    struct stat st {};
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && st.st_size > at) {
        if (static_cast<std::uintmax_t>(st.st_size - at) > kStdinCap) return tooLarge();
        bytes.reserve(static_cast<std::size_t>(st.st_size - at));
    }
    std::vector<std::uint8_t> chunk(1u << 16);
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        if (bytes.size() + static_cast<std::size_t>(n) > kStdinCap) return tooLarge();
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
}

// One FILE judged and converted. A file on disk is read on demand; standard
// input is read whole first, and judged and converted from memory through a
// file object that behaves as the disk one does (the trace options
// included).
JudgedConversion ConvertInput(const Context& ctx, const std::string& file, const std::string& title, const ModeInfo& mode,
                              Output& out, const JudgeOptions& options = {}) {
    if (file != kStdinFile && &mode == &kChunksMode) {
        // Each chunk's id names the file by its digest, made on a thread of
        // its own while the file is judged and read.
        Context chunked = ctx;
        chunked.chunks.pendingSha = std::async(std::launch::async, [file] {
                                        std::string why;
                                        std::string digest = identify::Sha256OfFile(AT_FDCWD, file.c_str(), why);
                                        return std::make_pair(std::move(digest), std::move(why));
                                    }).share();
        return ConvertJudgedFile(chunked, file, title, mode, out, options);
    }
    if (file != kStdinFile) return ConvertJudgedFile(ctx, file, title, mode, out, options);
    std::vector<std::uint8_t> bytes;
    JudgedConversion j;
    if (!ReadStandardInput(bytes, j.result.reason)) {
        j.result.outcome = Outcome::kUnreadable;
        return j;
    }
    hostcore::MemoryFileOptions memoryOptions;
    memoryOptions.maxPerRead = ctx.file.maxPerRead;
    memoryOptions.allows64 = ctx.file.allows64;
    if (&mode == &kChunksMode) {
        // Each chunk's id names the document by its digest.
        Context chunked = ctx;
        if (!Sha256Ready(j.result.reason)) {
            j.result.outcome = Outcome::kHostError;
            return j;
        }
        identify::Sha256 sha;
        sha.Update(bytes.data(), bytes.size());
        chunked.chunks.documentSha = sha.HexDigest();
        hostcore::MemoryFile memory(std::move(bytes), memoryOptions);
        return ConvertJudged(chunked, memory.file(), title, mode, out, options);
    }
    hostcore::MemoryFile memory(std::move(bytes), memoryOptions);
    return ConvertJudged(ctx, memory.file(), title, mode, out, options);
}

// Each file's record is written as soon as the file is done.
int RunInfo(const Context& ctx, const Args& args) {
    Output out(STDOUT_FILENO);
    int status = kExitOk;
    if (args.json) BeginInfoJson(out);
    bool first = true;
    for (const std::string& file : args.files) {
        std::string unused;  // info's view writes nothing
        Output none(unused);
        Result r = ConvertInput(ctx, file, file, kInfoMode, none).result;
        InfoRecord& rec = r.info;
        rec.file = file;
        switch (r.outcome) {
        case Outcome::kConverted: break;
        case Outcome::kNotThisFormat:
            rec.document = false;
            if (status == kExitOk) status = kExitNotThisFormat;
            break;
        case Outcome::kUnreadable:
        case Outcome::kHostError:
            std::fprintf(stderr, "en4: %s: %s\n", Shown(file).c_str(), r.reason.c_str());
            rec.error = r.reason;
            if (status != kExitFailure) status = r.outcome == Outcome::kUnreadable ? kExitUnreadable : kExitFailure;
            break;
        }
        if (args.json) {
            WriteInfoJson(out, rec, first);
        } else {
            WriteInfoText(out, rec);
        }
        first = false;
    }
    if (args.json) EndInfoJson(out, !args.files.empty());
    if (!out.Flush()) return OutputFailed(out.error());
    return status;
}

// The identification of one FILE (standard input read whole first).
Identification IdentifyInput(const Context& ctx, const std::string& file, const IdentifyOptions& how) {
    if (file != kStdinFile) return IdentifyFile(ctx, file, how);
    Identification id;
    std::vector<std::uint8_t> bytes;
    if (!ReadStandardInput(bytes, id.reason)) return id;
    hostcore::MemoryFile memory(std::move(bytes));
    id = IdentifyStream(ctx, memory.file(), how);
    return id;
}

// The identification of a job of the walk: a file found is judged; what
// the walk met and would not open (a FIFO, a socket, a device) and a folder
// it could not read are unreadable with the walk's own reason, unopened.
// A job the batch would fail for its output name alone (two inputs of one
// name) is still a file to judge: identify writes no output.
Identification IdentifyJob(const Context& ctx, const batch::Job& job) {
    struct stat st {};
    const bool unreadFolder = job.state == batch::State::kFailed && stat(job.input.c_str(), &st) == 0 &&
                              S_ISDIR(st.st_mode);
    if (job.state == batch::State::kSkipped || unreadFolder) {
        Identification id;
        id.filterId = ctx.filterId;
        id.reason = job.reason;
        return id;
    }
    return IdentifyInput(ctx, job.input, IdentifyOptions{});
}

// Every file gets its verdict, one line (--json) or a few each, as it is
// done; the exit status is the worst (3 before 4). A DIR is walked by the
// batch engine's plan, so that identify takes the files a batch of the same
// sources would convert, in the order it takes them. Standard input is no
// path to walk: the sources before and after it are planned apart.
int RunIdentify(const Context& ctx, const Args& args) {
    Output out(STDOUT_FILENO);
    int status = kExitOk;
    const auto tell = [&](const Identification& id, const std::string& shown) {
        out.Write(args.json ? IdentifyJson(id, shown) + "\n" : IdentifyText(id, shown));
        const int exit = VerdictExit(id.verdict);
        if (exit == kExitUnreadable || (exit == kExitNotThisFormat && status == kExitOk)) status = exit;
    };
    const batch::OutputFolder noOutput;  // nothing is written: no folder is kept out of the walk
    std::vector<std::string> sources;
    const auto identifyPlanned = [&] {
        for (const batch::Job& job : batch::Plan(sources, noOutput, "")) tell(IdentifyJob(ctx, job), job.input);
        sources.clear();
    };
    for (const std::string& file : args.files) {
        if (file != kStdinFile) {
            sources.push_back(file);
            continue;
        }
        identifyPlanned();
        tell(IdentifyInput(ctx, file, IdentifyOptions{}), "-");
    }
    identifyPlanned();
    if (!out.Flush()) return OutputFailed(out.error());
    return status;
}

int RunOne(const Context& ctx, const Args& args, const std::string& file) {
    const std::string title = args.title               ? *args.title
                              : file == kStdinFile ? kStdinTitle
                                                   : std::filesystem::path(file).filename().string();
    // A view is made only of what the identification lets through: the
    // records are walked first, then the document is converted. The view
    // goes to standard output as the document is decoded; what was written
    // before a failure stays written, as with any streaming filter.
    Output out(STDOUT_FILENO);
    JudgeOptions options;
    options.any = args.any;
    const JudgedConversion j = ConvertInput(ctx, file, title, *args.mode, out, options);
    if (j.refused) {
        std::fprintf(stderr, "en4: %s: %s\n", Shown(file).c_str(), j.refusal.c_str());
        return j.result.outcome == Outcome::kUnreadable ? kExitUnreadable : kExitNotThisFormat;
    }
    const Result& r = j.result;
    if (r.overBudget) {
        // What went out before the bound stays out, as with a failed write.
        out.Flush();
        std::fflush(stdout);
        std::fprintf(stderr, "en4: %s: %s\n", Shown(file).c_str(), r.reason.c_str());
        return kExitFailure;
    }
    if (!out.Flush()) return OutputFailed(out.error());
    // The raw listing is written through the C library's standard output.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return OutputFailed();
    switch (r.outcome) {
    case Outcome::kConverted:
        if (j.damaged()) {
            std::fprintf(stderr, "en4: %s: %s\n", Shown(file).c_str(), j.id.cause.c_str());
            if (args.strict) return kExitDamaged;
        }
        return kExitOk;
    case Outcome::kNotThisFormat:
        std::fprintf(stderr, "en4: %s: %s\n", Shown(file).c_str(), r.reason.c_str());
        return kExitNotThisFormat;
    case Outcome::kUnreadable:
        std::fprintf(stderr, "en4: %s: %s\n", Shown(file).c_str(), r.reason.c_str());
        return kExitUnreadable;
    case Outcome::kHostError:
        std::fprintf(stderr, "en4: %s: %s\n", Shown(file).c_str(), r.reason.c_str());
        return r.status == hostcore::DriveStatus::kUserMismatch ? kExitUnreadable : kExitFailure;
    }
    return kExitFailure;
}

// An allocation that fails outside a conversion ends the program with a
// message, never an abort. Inside one it fails that document alone (the
// conversion core catches it), so that a batch goes on with the next.
[[noreturn]] void OutOfMemory() {
    static const char kMessage[] = "en4: out of memory\n";
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    _exit(kExitFailure);
}

// The conversions of a run, once the context is made.
int Run(const Context& ctx, const Args& args) {
    if (!args.outDir.empty()) {
        int jobs = args.jobs;
        if (jobs == 0) jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
        BatchOptions options;
        options.job.any = args.any;
        options.strict = args.strict;
        options.report = args.report;
        options.premis = args.premis;
        const BatchSummary s = RunBatch(ctx, *args.mode, args.files, args.outDir,
                                        args.mode->extension, jobs, options);
        if (!s.usageError.empty()) return Usage(s.usageError);
        if (!s.ran) return kExitFailure;
        std::printf("%s\n", batch::SummaryLine(s.summary).c_str());
        if (std::fflush(stdout) != 0) return OutputFailed();
        return s.summary.exitStatus;
    }
    if (args.identify) return RunIdentify(ctx, args);
    if (args.mode->kind == ModeKind::kInfo) return RunInfo(ctx, args);
    return RunOne(ctx, args, args.files.front());
}

// The serve command, from its plugin in en4's plugin folder.
int RunServe(int argc, char** argv) {
    const std::string path = FindPlugin(kServePluginFileName);
    void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto entry =
        handle != nullptr ? reinterpret_cast<En4ServeMainFn>(dlsym(handle, EN4_SERVE_PLUGIN_ENTRY)) : nullptr;
    const int status = entry != nullptr ? entry(EN4_VERSION, argc, argv) : -1;
    if (status < 0) {
        const char* why = handle == nullptr && !path.empty() ? dlerror() : nullptr;
        std::fprintf(stderr, "en4: serve is not at hand: %s\n",
                     path.empty() ? (std::string(kServePluginFileName) + " is not installed in en4's plugin folder").c_str()
                     : why != nullptr ? ShowName(why).c_str()
                                      : (ShowName(path) + " is not the serve plugin of en4 " EN4_VERSION).c_str());
        return kExitFailure;
    }
    // The plugin stays loaded: its threads are gone, but its static objects
    // are destroyed at exit.
    return status;
}

}  // namespace

int Main(int argc, char** argv) {
    std::set_new_handler(OutOfMemory);
    if (argc < 2) return Usage("no MODE given");
    const std::string modeName = argv[1];
    Args args;
    args.modeName = modeName;
    if (modeName == "-h" || modeName == "--help") return Help();
    if (modeName == "serve") return RunServe(argc - 1, argv + 1);
    if (modeName == "mcp") return RunMcp(argc - 1, argv + 1, EN4_VERSION);
    if (modeName == "-V" || modeName == "--version") {
        // A --module given after it still counts.
        args.mode = &kInfoMode;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) args.module = argv[i + 1];
            if (std::strncmp(argv[i], "--module=", 9) == 0) args.module = argv[i] + 9;
        }
        return Version(args);
    }
    // Every name of the mode table is a mode, the names the Python package
    // takes too; "layout" is also "text --layout". The office modes come
    // from their plugin, loaded only when the name is none of the core's.
    ModeTable modes;
    modes.Add(std::span<const ModeInfo>(&kDoclingMode, 1));
    OfficePlugin office;
    // identify is a command of en4's, not a view: it reads as info does
    // (--json, any number of files) and converts nothing.
    const bool identify = modeName == "identify";
    const ModeInfo* mode = identify ? &kInfoMode : modeName == kChunksMode.name ? &kChunksMode : modes.Find(modeName);
    if (mode == nullptr) {
        std::string why;
        if (!office.AddModes(modes, why)) {
            return Usage("unknown mode '" + modeName + "' (the office modes odt, fodt and raw are not at hand: " +
                         ShowName(why) + ")");
        }
        mode = modes.Find(modeName);
    }
    if (mode == nullptr) return Usage("unknown mode '" + modeName + "'");
    args.mode = mode;
    args.identify = identify;
    if (int status = ParseOptions(argc - 1, argv + 1, args); status >= 0) return status;

    if ((args.mode == &kTextMode || args.mode == &kLayoutMode) && args.files.empty()) {
        const std::string letter = FindBundledLetter();
        if (letter.empty()) return Usage("no FILE given, and the bundled letter (letter.ewp) is not installed");
        args.files.push_back(letter);
    }

    Context ctx;
    std::string error;
    if (args.mode->kind == ModeKind::kView) {
        if (!ctx.codePage.Load(args.encoding, error)) return Usage(error);
    }
    if (!MakeFieldValues(ctx.fields, ctx.moment, error)) return Usage(error);
    if (args.lang) ctx.lang = *args.lang;
    ctx.headings = !args.noHeadings;
    if (args.maxChars) ctx.chunks.maxChars = static_cast<std::int64_t>(*args.maxChars);
    if (args.overlap) ctx.chunks.overlap = static_cast<std::int64_t>(*args.overlap);

    hostcore::LoadedModule module;
    if (!LoadModule("en4", args.module, module)) return kExitFailure;
    ctx.entries = &module.entries();
    ctx.filterId = hostcore::FilterIdentity(module.entries());

    // The option service is process-wide: set before any document is read.
    if (args.noOption) hostopt_fail(1);
    if (args.bufferKb) hostopt_set_buffer_kb(*args.bufferKb);
    // The views read whole documents: a 64 KiB buffer reads them in a few
    // large reads where the module's default of 2 KiB would make thousands.
    // The trace keeps the module's own default unless told, since showing
    // the module as a host meets it is what the trace is for.
    if (args.mode->kind != ModeKind::kTrace) hostopt_set_buffer_kb(kViewBufferKb);
    ctx.file.maxPerRead = args.shortReads;
    ctx.file.allows64 = !args.no64;
    ctx.drive.stopAtBreaks = args.stopAtBreaks || args.resume;
    ctx.drive.resume = args.resume;
    ctx.budget = args.budget;

    // From here an allocation that fails is the document's failure: the
    // conversion core turns it into one, named with its file.
    std::set_new_handler(nullptr);
    try {
        return Run(ctx, args);
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    }
}

}  // namespace en4
