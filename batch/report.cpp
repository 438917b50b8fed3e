/*
 * Writes the record of a batch run as JSON lines, as a PREMIS document, or as both, each into a
 * temporary file that Close renames into place. Open creates the files and builds the texts that
 * every record repeats; Add then takes one job's outcome from whichever thread ran it and writes
 * the records in job order, holding back those that come early. WaitForRoom keeps jobs from
 * running too far ahead of the oldest record still due, and Stop ends that waiting. PREMIS objects
 * go straight to their file while events gather in a spool, which Close copies in behind the last
 * object. The mutex guards the order, the held records and the writing itself; a failed write is
 * only noted in a flag and told by Close.
 */
#include "batch/report.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "convert/escape.h"
#include "convert/views.h"
#include "convert/xml_text.h"

#ifndef EN4_VERSION
// This has to be a string literal, because it is pasted into neighbouring literals below
// (kAgentId, the JSON record, the agent's version).
#define EN4_VERSION "0"
#endif
#ifndef EN4_SOURCE_DATE
#define EN4_SOURCE_DATE ""
#endif

namespace batch {

using namespace convert;
using namespace identify;

namespace fs = std::filesystem;

namespace {

// The PREMIS names of the format and of en4 as the agent of every event.
constexpr const char kFormatName[] = "application/x-enable-wp4";
constexpr const char kFormatLongName[] = "Enable Word Processor 4.x";
constexpr const char kAgentId[] = "en4-" EN4_VERSION;

// Text as XML character data: escaped, and cleaned of every byte that is not
// well-formed UTF-8 and every character XML forbids (a file name may hold
// any).
std::string Xml(std::string_view text) {
    std::string out;
    AppendXml(out, text, false);
    return out;
}

std::string Null() { return "null"; }

// The media type of an output, by the extension its mode gives it.
std::string MediaType(const std::string& output) {
    // Only the last extension counts, and case matters: "a.b.odt" gives ".odt", while "A.TXT"
    // falls through to the general binary type.
    const std::string ext = fs::path(output).extension().string();
    if (ext == ".txt") return "text/plain";
    if (ext == ".html") return "text/html";
    if (ext == ".md") return "text/markdown";
    if (ext == ".json") return "application/json";
    if (ext == ".odt") return "application/vnd.oasis.opendocument.text";
    if (ext == ".fodt") return "application/vnd.oasis.opendocument.text-flat-xml";
    return "application/octet-stream";
}

// Now in UTC, or SOURCE_DATE_EPOCH when it is set, as xs:dateTime.
std::string Timestamp() {
    std::time_t t = std::time(nullptr);
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        // The whole value must be a number of zero or more: "1700000000" gives
        // 2023-11-14T22:13:20Z, while "12x", "-5" or an empty value leaves the clock's time in
        // place.
        const long long v = std::strtoll(epoch, &end, 10);
        if (end != epoch && *end == '\0' && v >= 0) t = static_cast<std::time_t>(v);
    }
    std::tm tm{};
    // The reentrant form is needed because Add calls this before it takes the lock, so several
    // threads may be here at once.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

const char* StatusName(State s) {
    switch (s) {
    case State::kConverted: return "converted";
    case State::kSkipped: return "skipped";
    case State::kFailed: return "failed";
    // A job still pending when its record is written was never run, for instance after a stop, and
    // counts as failed, as it does in the summary.
    case State::kPending: return "failed";
    }
    return "failed";
}

// Appends one identifier block. The element name is put into the tags as it stands ("object" gives
// objectIdentifier), so it must be a plain XML name; type and value are escaped here, and callers
// pass them raw.
void Identifier(std::string& out, const char* element, const std::string& type, const std::string& value) {
    out += std::string("    <premis:") + element + "Identifier><premis:" + element + "IdentifierType>" + Xml(type) +
           "</premis:" + element + "IdentifierType><premis:" + element + "IdentifierValue>" + Xml(value) +
           "</premis:" + element + "IdentifierValue></premis:" + element + "Identifier>\n";
}

// Standard Base64 with padding and no line breaks. Three bytes become four digits; a rest of one
// or two bytes is filled with zero bits and padded with "=".
std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(v >> shift) & 63];
    }
    // One or two bytes are left. The single byte FF makes v = FF0000 and gives "/w=="; the two
    // bytes 61 FF make v = 61FF00 and give "Yf8=".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0u);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += two ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Whether text gives back the name's bytes wherever it is written: every
// byte part of well-formed UTF-8 (no overlong form, no surrogate, nothing
// past U+10FFFF), no control character (C0, DEL, C1), and neither U+FFFE
// nor U+FFFF, which XML cannot hold either.
bool CleanText(std::string_view s) {
    // The bytes are read as unsigned, since a plain char may be negative from 0x80 up and the
    // range tests below would then miss it.
    const auto* u = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned b = u[i];
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F) return false;
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned cp = 0;
        // The lead byte gives the length and the first bits of the code point. C0 and C1 could
        // only begin overlong forms, and F5 and up only values past U+10FFFF, so they are refused
        // with the stray continuation bytes.
        if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07;
        else return false;
        // A sequence cut off by the end of the name is refused here, before the loop below would
        // read past it.
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((u[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 =
            // 0xE9.
            cp = cp << 6 | (u[i + k] & 0x3F);
        }
        // The lead byte alone does not rule out every overlong form or too large value: E0 80 80
        // decodes to 0, below the 0x800 that three bytes must reach, and F4 90 80 80 to 0x110000.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        // The C1 controls take two bytes, so the test for single bytes above does not see them: C2
        // 85 decodes to 0x85 and is refused here.
        if ((cp >= 0x80 && cp <= 0x9F) || cp == 0xFFFE || cp == 0xFFFF) return false;
        i += len;
    }
    return true;
}

constexpr const char kPathType[] = "local";
constexpr const char kRawPathType[] = "local path (base64)";

// The identifier that names a file in the links between objects and
// events: its path, or, for a path the text would not give back, its bytes.
struct Key {
    // Points to one of the two constants above, so a key may be copied freely, and the type needs
    // no escaping where it is written.
    const char* type;
    std::string value;
    // True when value holds the Base64 form, so that Identifiers knows to add the readable path as
    // a second identifier.
    bool raw;
};

// Objects, links and relationships all take their key from here. The same path must give the same
// type and value each time, or an event would point at an object the document does not have.
Key KeyOf(const std::string& path) {
    std::string raw = RawName(path);
    if (raw.empty()) return {kPathType, path, false};
    return {kRawPathType, std::move(raw), true};
}

// A file's identifiers: the key first; the readable path after the bytes.
void Identifiers(std::string& out, const std::string& path) {
    const Key key = KeyOf(path);
    Identifier(out, "object", key.type, key.value);
    if (key.raw) Identifier(out, "object", kPathType, path);
}

std::string LinkingObject(const std::string& path, const char* role) {
    const Key key = KeyOf(path);
    return std::string("    <premis:linkingObjectIdentifier><premis:linkingObjectIdentifierType>") + key.type +
           "</premis:linkingObjectIdentifierType><premis:linkingObjectIdentifierValue>" + Xml(key.value) +
           "</premis:linkingObjectIdentifierValue><premis:linkingObjectRole>" + role +
           "</premis:linkingObjectRole></premis:linkingObjectIdentifier>\n";
}

// A name in a JSON record: "key": text, and "keyBase64" beside it when the
// text does not give back the bytes.
std::string JsonName(const char* key, const std::string& name) {
    std::string out = std::string("\"") + key + "\": " + QuoteJson(name);
    const std::string raw = RawName(name);
    if (!raw.empty()) out += std::string(", \"") + key + "Base64\": \"" + raw + "\"";
    return out;
}

}  // namespace

// An empty result means that the text itself is enough. It cannot be mistaken for an encoded name,
// since a name that fails CleanText has at least one byte and so a Base64 form that is not empty.
std::string RawName(const std::string& name) { return CleanText(name) ? std::string() : Base64(name); }

std::string ModuleVersion(const Context& ctx) { return "filter identity " + std::to_string(ctx.filterId); }

std::string BuildVersion() {
    const std::string date = EN4_SOURCE_DATE;
    return date.empty() ? std::string(EN4_VERSION) : std::string(EN4_VERSION) + " of " + date;
}

// Makes a random UUID of version 4 in lower case, 36 characters with its dashes.
std::string NewUuid() {
    unsigned char b[16] = {};
    std::size_t got = 0;
    while (got < sizeof b) {
        // The call may give fewer bytes than asked for or be interrupted by a signal, so the loop
        // goes on from got until all 16 are there.
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No kernel source (before Linux 3.17): the device.
            const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                while (got < sizeof b) {
                    const ssize_t r = read(fd, b + got, sizeof b - got);
                    if (r <= 0 && errno != EINTR) break;
                    if (r > 0) got += static_cast<std::size_t>(r);
                }
                close(fd);
            }
            break;
        }
    }
    // Only the top bits are replaced, the rest stay random: 0xAB in byte 6 becomes 0x4B, and 0xFF
    // in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 15];
    }
    return out;
}

// Removes the temporaries of a run that ended without Close. After a successful Close both are
// already finished and Discard finds nothing to do.
Report::~Report() {
    Discard(jsonFile_);
    Discard(premisFile_);
}

// Opens the folder of path and makes the temporary file there; the final name is not touched until
// Finish. On failure the folder's descriptor may stay open in p, for Discard to close. The watch
// must be set in p before the call.
bool Report::Create(Pending& p, const std::string& path, LeftoverSweep* sweep, std::string& reason) {
    const fs::path final(path);
    // A bare name such as "report.json" has no parent path, so the current folder stands in for
    // it.
    const fs::path dir = final.has_parent_path() ? final.parent_path() : fs::path(".");
    p.path = path;
    p.name = final.filename().string();
    // The descriptor is kept until Finish or Discard: the temporary is made, renamed and removed
    // relative to it, so all of this happens in one folder even if its path comes to mean another
    // in the meantime.
    p.dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A path ending in a slash has an empty last part, and "." and ".." name folders: none can be
    // a file to rename onto, so they are refused as a folder would be.
    if (p.dirFd < 0 || p.name.empty() || p.name == "." || p.name == "..") {
        reason = p.dirFd < 0 ? std::strerror(errno) : std::strerror(EISDIR);
        return false;
    }
    // The folder may hold the temporaries of a run killed outright: they go
    // as an output folder's do.
    if (sweep != nullptr) sweep->Sweep(p.dirFd);
    // Named as the batch's own temporaries are, so that a walk never takes
    // one for input and the sweep of a later run removes a killed run's.
    int fd = -1;
    // Another try is made only when the name is taken; any other error ends the loop at once,
    // since a new name would not help.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        p.temp = NewTempName(p.name);
        if (p.watch != nullptr) p.watch->Hold(p.dirFd, p.temp);
        // O_EXCL makes the open fail on a name that exists, a link included, so nothing already
        // there is written into.
        fd = openat(p.dirFd, p.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) break;
        // Release and the clearing of the name may change errno, which both the test below and the
        // message after the loop depend on.
        const int err = errno;
        if (p.watch != nullptr) p.watch->Release();
        p.temp.clear();
        errno = err;
        if (err != EEXIST) break;
    }
    if (fd < 0 || (p.file = fdopen(fd, "w")) == nullptr) {
        // The reason is taken before the clean-up, whose own calls may set errno. If only fdopen
        // failed, no stream owns the descriptor yet, so it is closed here by hand.
        reason = std::strerror(errno);
        if (fd >= 0) {
            close(fd);
            unlinkat(p.dirFd, p.temp.c_str(), 0);
            if (p.watch != nullptr) p.watch->Release();
        }
        p.temp.clear();
        return false;
    }
    return true;
}
// Puts one file in place: flush, close, rename. A file that was never asked for has no stream and
// counts as done, so Close may call this for both. On failure the temporary has already been
// discarded when it returns.
bool Report::Finish(Pending& p, std::string& reason) {
    if (p.file == nullptr) return true;
    // The error flag also covers earlier writes whose results nobody looked at, such as the XML
    // header and the events copied in by Close.
    const bool written = std::fflush(p.file) == 0 && std::ferror(p.file) == 0;
    const int err = errno;
    const bool closed = std::fclose(p.file) == 0;
    // Cleared whether or not the close succeeded, as the stream is gone either way and Discard
    // must not close it again.
    p.file = nullptr;
    if (!written || !closed) {
        reason = std::strerror(written ? errno : err);
        Discard(p);
        return false;
    }
    // The rename stays within one folder, so the final name shows either what was there before or
    // the whole new file, never a part of it.
    if (renameat(p.dirFd, p.temp.c_str(), p.dirFd, p.name.c_str()) != 0) {
        reason = std::strerror(errno);
        Discard(p);
        return false;
    }
    // The watch lets go only after the rename; until then an interrupted host still has a
    // temporary to remove. Clearing the name then keeps Discard from unlinking anything.
    if (p.watch != nullptr) p.watch->Release();
    p.temp.clear();
    close(p.dirFd);
    p.dirFd = -1;
    return true;
}

// Drops whatever Pending still holds and resets it, so calling it again does nothing. The unlink
// must come before the folder's descriptor is closed, because the temporary's name is relative to
// it.
void Report::Discard(Pending& p) {
    if (p.file != nullptr) std::fclose(p.file);
    p.file = nullptr;
    if (!p.temp.empty()) {
        unlinkat(p.dirFd, p.temp.c_str(), 0);
        if (p.watch != nullptr) p.watch->Release();
    }
    p.temp.clear();
    if (p.dirFd >= 0) close(p.dirFd);
    p.dirFd = -1;
}

// Called before any Add. An empty path leaves that format out. On failure failedPath names the
// file concerned, and a temporary already made stays until the destructor removes it.
bool Report::Open(const std::string& jsonPath, const std::string& premisPath, const std::string& moduleVersion,
                  const RunSettings& settings, std::string& failedPath, std::string& reason, TempWatch* jsonWatch,
                  TempWatch* premisWatch, LeftoverSweep* sweep) {
    moduleVersion_ = moduleVersion;
    settings_ = settings;
    // A run's own name: the records of one run apart from another's in one
    // repository, and the event identifiers unique across runs.
    runId_ = "urn:uuid:" + NewUuid();
    // The run's settings are the same in each record, so their text is built once here and
    // appended as it is.
    runJson_ = "{\"id\": \"" + runId_ + "\", \"mode\": " + QuoteJson(settings.mode) +
               ", \"codePage\": " + QuoteJson(settings.codePage) +
               ", \"maxOutput\": " + std::to_string(settings.maxOutput) +
               ", \"maxMemory\": " + std::to_string(settings.maxMemory) +
               ", \"strict\": " + (settings.strict ? "true" : "false") + ", \"any\": " + (settings.any ? "true" : "false") +
               "}";
    // As en4's own options would ask for the same run (0: no bound).
    runDetail_ = "run " + runId_ + ": en4 " + settings.mode + " -e " + settings.codePage + " --max-output " +
                 std::to_string(settings.maxOutput) + " --max-memory " + std::to_string(settings.maxMemory) +
                 (settings.strict ? " --strict" : "") + (settings.any ? " --any" : "");
    // Each file has a watch of its own: both temporaries stay held for the whole run, and one
    // watch may not be told of a second before it has released the first.
    jsonFile_.watch = jsonWatch;
    premisFile_.watch = premisWatch;
    if (!jsonPath.empty()) {
        if (!Create(jsonFile_, jsonPath, sweep, reason)) {
            failedPath = jsonPath;
            return false;
        }
        // json_ and premis_ only borrow the streams that the Pending structs own. Being null is
        // also how Write knows that a format was not asked for.
        json_ = jsonFile_.file;
    }
    if (!premisPath.empty()) {
        if (!Create(premisFile_, premisPath, sweep, reason)) {
            failedPath = premisPath;
            return false;
        }
        premis_ = premisFile_.file;
        // The events follow every object in a PREMIS document: they wait in
        // a file of their own, never in memory.
        events_ = std::make_unique<convert::Spool>();
        if (!events_->ok()) {
            reason = events_->error();
            failedPath = premisPath;
            return false;
        }
        std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<premis:premis xmlns:premis=\"http://www.loc.gov/premis/v3\" "
                   "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                   "xsi:schemaLocation=\"http://www.loc.gov/premis/v3 "
                   "https://www.loc.gov/standards/premis/premis.xsd\" version=\"3.0\">\n",
                   premis_);
    }
    return true;
}

// Takes the record of the job at index, from any thread. outcome may be null for a job that was
// never run; its record then says nothing of size, digest or verdict.
void Report::Add(std::size_t index, const Job& job, const Outcome* outcome, const std::string& outDir) {
    if (!active()) return;
    // Job and outcome are copied, since the record may be written long after the caller has moved
    // on. The time is taken now too, so a record held back still tells when its job ended. All
    // this is done before the lock to keep it short.
    Held held;
    held.job = job;
    if (outcome != nullptr) held.outcome = std::make_unique<Outcome>(*outcome);
    held.outDir = outDir;
    held.when = Timestamp();
    std::lock_guard<std::mutex> lock(mutex_);
    // A record ahead of its turn is put by. next_ does not move, so no waiting thread gains room
    // and none is woken.
    if (index != next_) {
        held_.emplace(index, std::move(held));
        return;
    }
    Write(held);
    ++next_;
    // Writes the run of records that this one was holding up. With next_ at 3 and 4, 5 and 7 held,
    // adding 3 writes 3, 4 and 5 and leaves next_ at 6; 7 goes on waiting.
    for (auto it = held_.begin(); it != held_.end() && it->first == next_; it = held_.erase(it)) {
        Write(it->second);
        ++next_;
    }
    room_.notify_all();
}

std::size_t Report::next() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_;
}

// Blocks until the job at index may start, which bounds how many records can pile up behind a slow
// one. With next_ at 10 and a window of 4, job 13 may start and job 14 waits. False means the run
// was stopped and the job should not start.
bool Report::WaitForRoom(std::size_t index) {
    if (!active()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    // The job at next_ itself passes at once given a window of at least 1, so the one that all
    // others wait for is not held up here.
    room_.wait(lock, [&] { return stopped_ || index < next_ + window_; });
    return !stopped_;
}

void Report::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so that a thread between its test and its sleep in WaitForRoom cannot
    // miss the wake-up.
    stopped_ = true;
    room_.notify_all();
}

// Works only between Open and Close, while the folders' descriptors are open; afterwards there is
// nothing left to sweep.
void Report::SweepFolders(LeftoverSweep& sweep) {
    for (const Pending* p : {&jsonFile_, &premisFile_}) {
        if (p->dirFd >= 0) sweep.Sweep(p->dirFd);
    }
}

// Called with the mutex held, by Add and Close. The writers rely on that for the streams, the
// event counter and the failure flag.
void Report::Write(const Held& held) {
    if (json_ != nullptr) WriteJson(held);
    if (premis_ != nullptr) WritePremis(held);
}

// Writes one object on one line. Each key is there for every job, with null, or an empty list for
// the findings, where nothing is known, so a reader need not test for missing keys.
void Report::WriteJson(const Held& held) {
    const Job& job = held.job;
    const Outcome* outcome = held.outcome.get();
    const bool converted = job.state == State::kConverted;
    const std::string output = converted ? (fs::path(held.outDir) / job.output).string() : std::string();
    std::string line = "{" + JsonName("source", job.input);
    const bool known = outcome != nullptr && outcome->identified;
    if (known) {
        const Identification& id = outcome->identity;
        line += ", \"size\": " + std::to_string(id.size);
        line += ", \"sha256\": " + (id.sha256.empty() ? Null() : "\"" + id.sha256 + "\"");
        line += std::string(", \"verdict\": \"") + VerdictName(id.verdict) + "\"";
        line += ", \"findings\": " + FindingsJson(id.findings);
    } else {
        line += ", \"size\": null, \"sha256\": null, \"verdict\": null, \"findings\": []";
    }
    line += ", " + (converted ? JsonName("output", output) : std::string("\"output\": null"));
    line += ", \"outputSha256\": " +
            (converted && outcome != nullptr && !outcome->outputSha256.empty() ? "\"" + outcome->outputSha256 + "\""
                                                                               : Null());
    line += std::string(", \"status\": \"") + StatusName(job.state) + "\"";
    line += ", \"reason\": " + (job.reason.empty() ? Null() : QuoteJson(job.reason));
    line += ", \"run\": " + runJson_;
    line += ", \"en4Version\": \"" EN4_VERSION "\", \"moduleVersion\": " + QuoteJson(moduleVersion_) + "}\n";
    // Flushing after each record lets a full disk show up at that record and leaves whole lines in
    // the file while the run goes on. The failure is only noted, as Add has no way to return it.
    if (std::fputs(line.c_str(), json_) < 0 || std::fflush(json_) != 0) writeFailed_ = true;
}

// Builds the objects of one job (the source, and the output if there is one) and its events. The
// two go to different places, because a PREMIS document wants all objects before the first event.
void Report::WritePremis(const Held& held) {
    const Job& job = held.job;
    const Outcome* outcome = held.outcome.get();
    const std::string output =
        job.state == State::kConverted ? (fs::path(held.outDir) / job.output).string() : std::string();
    const bool known = outcome != nullptr && outcome->identified;
    const Identification* id = known ? &outcome->identity : nullptr;
    std::string objects;
    objects += "  <premis:object xsi:type=\"premis:file\">\n";
    Identifiers(objects, job.input);
    objects += "    <premis:objectCharacteristics>\n      <premis:compositionLevel>0</premis:compositionLevel>\n";
    if (id != nullptr && !id->sha256.empty()) {
        objects += "      <premis:fixity><premis:messageDigestAlgorithm>SHA-256</premis:messageDigestAlgorithm>"
                   "<premis:messageDigest>" + id->sha256 +
                   "</premis:messageDigest><premis:messageDigestOriginator>en4</premis:messageDigestOriginator>"
                   "</premis:fixity>\n";
    }
    if (id != nullptr) objects += "      <premis:size>" + std::to_string(id->size) + "</premis:size>\n";
    // A damaged document is still one of this format; an implausible file is not counted so, and
    // its object's format reads "unknown".
    const bool ours = id != nullptr && (id->verdict == Verdict::kDocument || id->verdict == Verdict::kDamaged);
    objects += std::string("      <premis:format><premis:formatDesignation><premis:formatName>") +
               (ours ? kFormatName : "unknown") + "</premis:formatName></premis:formatDesignation></premis:format>\n";
    objects += "    </premis:objectCharacteristics>\n";
    objects += "    <premis:originalName>" + Xml(job.input) + "</premis:originalName>\n";
    objects += "  </premis:object>\n";
    if (!output.empty()) {
        objects += "  <premis:object xsi:type=\"premis:file\">\n";
        Identifiers(objects, output);
        objects += "    <premis:objectCharacteristics>\n      <premis:compositionLevel>0</premis:compositionLevel>\n";
        if (outcome != nullptr && !outcome->outputSha256.empty()) {
            objects += "      <premis:fixity><premis:messageDigestAlgorithm>SHA-256</premis:messageDigestAlgorithm>"
                       "<premis:messageDigest>" + outcome->outputSha256 +
                       "</premis:messageDigest><premis:messageDigestOriginator>en4</premis:messageDigestOriginator>"
                       "</premis:fixity>\n";
        }
        objects += "      <premis:format><premis:formatDesignation><premis:formatName>" + MediaType(output) +
                   "</premis:formatName></premis:formatDesignation></premis:format>\n";
        objects += "    </premis:objectCharacteristics>\n";
        // The output points back to its source by the same key as the source's own object carries,
        // Base64 form included.
        const Key source = KeyOf(job.input);
        objects += std::string("    <premis:relationship><premis:relationshipType>derivation</premis:relationshipType>"
                               "<premis:relationshipSubType>is derived from</premis:relationshipSubType>"
                               "<premis:relatedObjectIdentifier><premis:relatedObjectIdentifierType>") +
                   source.type + "</premis:relatedObjectIdentifierType><premis:relatedObjectIdentifierValue>" +
                   Xml(source.value) +
                   "</premis:relatedObjectIdentifierValue></premis:relatedObjectIdentifier></premis:relationship>\n";
        objects += "  </premis:object>\n";
    }

    std::string events;
    // Appends one event. The job, its time and its output come from the enclosing call, while the
    // counter runs on across the whole run, so no two events share a number.
    auto event = [&](const char* type, const std::string& detail, const std::string& result,
                     const std::vector<Finding>& notes, bool withOutput, bool withRun) {
        events += "  <premis:event>\n";
        // Unique across runs: the run's UUID, and the event's number in it.
        Identifier(events, "event", "URI", runId_ + "#event-" + std::to_string(++eventCount_));
        events += std::string("    <premis:eventType>") + type + "</premis:eventType>\n";
        events += "    <premis:eventDateTime>" + held.when + "</premis:eventDateTime>\n";
        events += "    <premis:eventDetailInformation><premis:eventDetail>" + Xml(detail) +
                  "</premis:eventDetail></premis:eventDetailInformation>\n";
        if (withRun) {
            events += "    <premis:eventDetailInformation><premis:eventDetail>" + Xml(runDetail_) +
                      "</premis:eventDetail></premis:eventDetailInformation>\n";
        }
        events += "    <premis:eventOutcomeInformation><premis:eventOutcome>" + Xml(result) + "</premis:eventOutcome>";
        for (const Finding& f : notes) {
            events += "<premis:eventOutcomeDetail><premis:eventOutcomeDetailNote>byte " + std::to_string(f.offset) +
                      ": " + Xml(f.text) + "</premis:eventOutcomeDetailNote></premis:eventOutcomeDetail>";
        }
        events += "</premis:eventOutcomeInformation>\n";
        events += std::string("    <premis:linkingAgentIdentifier><premis:linkingAgentIdentifierType>local"
                              "</premis:linkingAgentIdentifierType><premis:linkingAgentIdentifierValue>") +
                  kAgentId +
                  "</premis:linkingAgentIdentifierValue><premis:linkingAgentRole>executing program"
                  "</premis:linkingAgentRole></premis:linkingAgentIdentifier>\n";
        events += LinkingObject(job.input, "source");
        if (withOutput) events += LinkingObject(output, "outcome");
        events += "  </premis:event>\n";
    };
    // A job the plan had already settled, or whose input could not be opened, has no verdict: it
    // gets no identification event, only the "not converted" one further down.
    if (id != nullptr) {
        const std::string format = ours || id->verdict == Verdict::kImplausible
                                       ? std::string(ours ? kFormatName : "implausible")
                                       : std::string(VerdictName(id->verdict));
        event("format identification",
              std::string("the module's header check and the walk over the records of ") + kFormatLongName +
                  " documents",
              format, {}, false, false);
        // Validation is recorded only for a file the identification accepted, and the findings are
        // attached to this event as notes, each with its byte offset.
        if (id->accepted) {
            event("validation", "the records from the text start to the end-of-text record",
                  VerdictName(id->verdict), id->findings, false, false);
        }
    }
    if (!output.empty()) {
        // Only the migration events carry the run's settings, and only this one links an output.
        event("migration", "converted by en4 to " + MediaType(output), "converted", {}, true, true);
    } else if (job.state != State::kConverted) {
        event("migration", "not converted", std::string(StatusName(job.state)) + ": " + job.reason, {}, false, true);
    }
    events_->Append(events);
    if (std::fputs(objects.c_str(), premis_) < 0 || !events_->ok()) writeFailed_ = true;
}

// Ends the report: writes what is held, completes the PREMIS document and puts the files in place.
// It belongs after the last Add. On failure failedPath and reason tell what went wrong.
bool Report::Close(std::string& failedPath, std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    // What still waits (a host that gave no record for some job) goes out
    // in order all the same: nothing given is lost.
    for (const auto& [index, held] : held_) Write(held);
    held_.clear();
    // After a failed write neither file may appear under its final name, as a report with gaps
    // would look complete, so both temporaries are dropped.
    if (writeFailed_) {
        reason = "a write failed";
        failedPath = json_ != nullptr ? jsonFile_.path : premisFile_.path;
        Discard(jsonFile_);
        Discard(premisFile_);
        return false;
    }
    if (premis_ != nullptr) {
        // The events are copied piece by piece, so their number does not show in memory. A failed
        // fwrite is not tested here; it sets the stream's error flag, which Finish looks at.
        const bool read = events_->ReadAll([this](std::string_view piece) {
            std::fwrite(piece.data(), 1, piece.size(), premis_);
        });
        if (!read) {
            reason = events_->error();
            failedPath = premisFile_.path;
            Discard(jsonFile_);
            Discard(premisFile_);
            return false;
        }
        events_.reset();
        std::string agent = "  <premis:agent>\n";
        Identifier(agent, "agent", "local", kAgentId);
        agent += "    <premis:agentName>en4</premis:agentName>\n"
                 "    <premis:agentType>software</premis:agentType>\n"
                 "    <premis:agentVersion>" EN4_VERSION "</premis:agentVersion>\n"
                 "    <premis:agentNote>en4 " + Xml(BuildVersion()) + "; module: " + Xml(moduleVersion_) +
                 "</premis:agentNote>\n"
                 "  </premis:agent>\n</premis:premis>\n";
        // The agent comes last, as its text also closes the root element; nothing may be written
        // to the document after it.
        std::fputs(agent.c_str(), premis_);
    }
    // Finish closes the streams, so the borrowed pointers are cleared first and a later Write
    // would do nothing.
    json_ = premis_ = nullptr;
    // The JSON report is finished first. If that fails, the PREMIS temporary is dropped as well
    // and neither file appears.
    if (!Finish(jsonFile_, reason)) {
        failedPath = jsonFile_.path;
        Discard(premisFile_);
        return false;
    }
    if (!Finish(premisFile_, reason)) {
        failedPath = premisFile_.path;
        return false;
    }
    return true;
}

}  // namespace batch
