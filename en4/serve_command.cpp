/*
 * Runs the serve subcommand: reads the options, gathers what the server needs and hands control to
 * serve::Run. Small parsers check the range of each number and write the result into
 * serve::Options; a refused option ends the command with status 2 before anything is loaded. After
 * that the order is module, office modes, API description, buffer size and last the server.
 * Without the module the command ends with status 1, while the plugin and the description may be
 * missing.
 */
#include "en4/serve_command.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "convert/convert.h"
#include "convert/names.h"
#include "en4/locate.h"
#include "en4/office_plugin.h"
#include "hostcore/entries.h"
#include "enable4/hostservices/host_control.h"
#include "serve/serve.h"

#ifndef EN4_VERSION
#define EN4_VERSION "0"
#endif

namespace en4 {

namespace {

// The defaults named here are plain text, not derived from serve::Options, so a changed default
// has to be changed in both places.
const char kServeUsage[] =
    "Usage: en4 serve [OPTIONS]\n"
    "Answers Apache Tika server's core calls over HTTP with the conversions of en4,\n"
    "in memory: PUT /tika, /rmeta, /meta, /detect/stream, /unpack, /convert/MODE,\n"
    "GET /version, /openapi.yaml, POST /tika/form and /rmeta/form; GET /metrics,\n"
    "its counters for Prometheus. Stops on SIGTERM, SIGINT or SIGHUP, after\n"
    "answering the requests in flight.\n"
    "\n"
    "Options:\n"
    "      --listen HOST:PORT   the address to listen on (default 127.0.0.1:9998; port 0:\n"
    "                           any free port, logged at the start)\n"
    "      --workers N          conversions at once (default: one per core)\n"
    "      --queue N            requests waiting for a worker before 503 (default 4 per worker)\n"
    "      --connections N      connections held at once before 503 (default 1024)\n"
    "      --per-address N      connections held at once from one client address\n"
    "                           (default an eighth of --connections, at least 16)\n"
    "      --max-body MIB       the largest body taken, in MiB (default 64; larger is 413)\n"
    "      --timeout SECONDS    a request's time from its first byte to its answer (default 60)\n"
    "      --read-timeout SECONDS\n"
    "                           the longest a client may stay silent while it sends (default 5)\n"
    "      --grace SECONDS      how long a stop waits for the requests in flight (default 10)\n"
    "      --module PATH        load the module from PATH\n"
    "  -h, --help               show this help\n"
    "  -V, --version            show the version\n"
    "\n"
    "The access log (method, path, status, bytes, milliseconds) goes to standard error.\n"
    "Exit status: 0 stopped with every request answered, 1 failure, 2 usage error.\n";

// The long-only options count up from 1000, above any character code, so they cannot collide with
// h, V, or the ':' and '?' that getopt_long returns for errors.
enum Opt {
    kOptHelp = 'h',
    kOptVersion = 'V',
    kOptListen = 1000,
    kOptWorkers,
    kOptQueue,
    kOptConnections,
    kOptPerAddress,
    kOptMaxBody,
    kOptTimeout,
    kOptReadTimeout,
    kOptGrace,
    kOptModule,
};

// With a null flag pointer getopt_long returns the last member of the entry, which the switch in
// ServeMain tests. The all-zero entry ends the table.
const option kOptions[] = {
    {"listen", required_argument, nullptr, kOptListen},
    {"workers", required_argument, nullptr, kOptWorkers},
    {"queue", required_argument, nullptr, kOptQueue},
    {"connections", required_argument, nullptr, kOptConnections},
    {"per-address", required_argument, nullptr, kOptPerAddress},
    {"max-body", required_argument, nullptr, kOptMaxBody},
    {"timeout", required_argument, nullptr, kOptTimeout},
    {"read-timeout", required_argument, nullptr, kOptReadTimeout},
    {"grace", required_argument, nullptr, kOptGrace},
    {"module", required_argument, nullptr, kOptModule},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

// Gives back the status as well as printing, so a caller can refuse and leave in one return
// statement. The message may quote words from the command line, hence ShowName.
int Usage(const std::string& message) {
    // The reason and where the help is, as coreutils' programs answer a
    // usage error: the whole help would push the reason off the screen.
    std::fprintf(stderr, "en4: %s\nTry 'en4 serve --help' for more information.\n",
                 convert::ShowName(message).c_str());
    return 2;
}

// The first character must be a digit because strtoul would skip blanks and take a sign, turning
// -1 into a huge number. Text left over, as in 12x, is refused, and out keeps its value on
// failure.
bool Count(const char* text, unsigned long lo, unsigned long hi, unsigned& out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    // strtoul reports overflow only through errno and never clears it, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = static_cast<unsigned>(v);
    return true;
}

// Fractions such as .5 are taken. The test of the first character keeps out signs, blanks, inf and
// nan; 1e999 passes it but overflows to infinity, which isfinite refuses. A lone point converts
// nothing, so end still points at it and the text is refused.
bool Duration(const char* text, double lo, double hi, double& out) {
    if (text == nullptr || ((*text < '0' || *text > '9') && *text != '.')) return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

// HOST:PORT, [V6]:PORT or :PORT (loopback then).
bool Address(const std::string& text, std::string& host, int& port) {
    // The last colon divides host from port, since an IPv6 address has colons of its own:
    // [::1]:8080 gives [::1] and 8080, and the host then loses its brackets.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "127.0.0.1";
    unsigned p = 0;
    // Nothing after the colon reaches Count as an empty string and is refused. Port 0 is in range.
    // The host is already written by now, so after false it may have changed.
    if (!Count(text.c_str() + colon + 1, 0, 65535, p)) return false;
    port = static_cast<int>(p);
    return true;
}

}  // namespace

int ServeMain(int argc, char** argv) {
    serve::Options options;
    std::string module;
    // getopt's own messages are silenced because Usage words them. Scanning starts at argv[1],
    // after the command's name.
    opterr = 0;
    optind = 1;
    for (;;) {
        // The leading colon in the short options makes a missing argument come back as ':' instead
        // of '?', so the two errors get different messages.
        const int c = getopt_long(argc, argv, ":hV", kOptions, nullptr);
        if (c == -1) break;
        unsigned n = 0;
        switch (c) {
        case kOptHelp:
            std::fputs(kServeUsage, stdout);
            // Output is buffered, so a failed write, as on a full disk, may show only at the
            // flush; it becomes status 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        case kOptVersion:
            std::printf("en4 serve %s (cpp-httplib)\n", EN4_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case kOptListen:
            if (!Address(optarg, options.host, options.port)) return Usage("--listen needs HOST:PORT, as 127.0.0.1:9998");
            break;
        case kOptWorkers:
            if (!Count(optarg, 1, 1024, options.workers)) return Usage("--workers needs a number from 1 to 1024");
            break;
        case kOptQueue:
            if (!Count(optarg, 1, 100000, options.queue)) return Usage("--queue needs a number from 1 to 100000");
            break;
        case kOptConnections:
            if (!Count(optarg, 1, 10000, options.connections)) return Usage("--connections needs a number from 1 to 10000");
            break;
        case kOptPerAddress:
            if (!Count(optarg, 1, 10000, options.perAddress)) return Usage("--per-address needs a number from 1 to 10000");
            break;
        case kOptMaxBody:
            if (!Count(optarg, 1, 2047, n)) return Usage("--max-body needs a number of MiB from 1 to 2047");
            // MiB to bytes: 64 becomes 67108864, and the upper limit 2047 becomes 2146435072, just
            // below 2^31.
            options.maxBodyBytes = static_cast<std::uint64_t>(n) << 20;
            break;
        case kOptTimeout:
            if (!Duration(optarg, 0.001, 86400, options.timeLimitSeconds)) {
                return Usage("--timeout needs a number of seconds, more than 0 and at most 86400");
            }
            break;
        case kOptReadTimeout:
            if (!Duration(optarg, 0.001, 3600, options.readTimeoutSeconds)) {
                return Usage("--read-timeout needs a number of seconds, more than 0 and at most 3600");
            }
            break;
        case kOptGrace:
            // Zero is allowed here, unlike for the two timeouts, whose lower bound is 0.001.
            if (!Duration(optarg, 0, 3600, options.graceSeconds)) {
                return Usage("--grace needs a number of seconds from 0 to 3600");
            }
            break;
        case kOptModule: module = optarg; break;
        // getopt_long has already stepped past the option, so argv[optind - 1] is the option as it
        // was typed.
        case ':': return Usage(std::string("option ") + argv[optind - 1] + " needs an argument");
        default: {
            // optopt holds the character of an unknown short option but is 0 for an unknown long
            // one, which is then quoted whole from argv.
            const std::string bad = optopt > 0 && optopt < 128 ? std::string("-") + static_cast<char>(optopt)
                                                               : std::string(argv[optind - 1]);
            return Usage("unknown option " + bad);
        }
        }
    }
    if (optind < argc) return Usage(std::string("en4 serve takes no FILE: documents come as request bodies (") +
                                    argv[optind] + ")");

    // An empty --module argument counts as none and starts the search. A given path is not checked
    // here; a bad one fails in Load.
    const std::string path = module.empty() ? FindModule() : module;
    if (path.empty()) {
        std::fprintf(stderr, "en4: cannot find the module %s; give its path with --module PATH\n",
                     hostcore::kModuleFileName);
        return 1;
    }
    hostcore::LoadedModule loaded;
    if (!loaded.Load(path)) {
        std::fprintf(stderr, "en4: cannot load the module: %s\n", convert::ShowName(loaded.error()).c_str());
        return 1;
    }
    // The office modes are loaded at the start, once: a service without
    // them still answers every other call.
    convert::ModeTable modes;
    // Has to outlive serve::Run: its destructor unloads the library that holds the office mode
    // table.
    OfficePlugin office;
    serve::Setup setup;
    std::string why;
    if (!office.AddModes(modes, why)) {
        setup.officeMissing = convert::ShowName(why);
        std::fprintf(stderr, "en4 serve: the office modes odt and fodt are not offered: %s\n",
                     setup.officeMissing.c_str());
    }
    // Setup borrows pointers to locals of this function, which stay valid because the server runs
    // within the same scope.
    setup.entries = &loaded.entries();
    setup.filterId = hostcore::FilterIdentity(loaded.entries());
    setup.modes = &modes;
    setup.version = EN4_VERSION;
    // The description is read once, here: no request opens a file. A
    // service without it answers every other call.
    if (const std::string yaml = FindShared("openapi.yaml"); !yaml.empty()) {
        std::ifstream in(yaml, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        setup.openApi = text.str();
    }
    // The option service is process-wide: the views read whole documents
    // with a 64 KiB buffer, as en4's views do.
    hostopt_set_buffer_kb(convert::kViewBufferKb);
    // Comes last, so that the buffer size is set before any request is served. Its result is the
    // command's exit status.
    return serve::Run(setup, options);
}

}  // namespace en4
