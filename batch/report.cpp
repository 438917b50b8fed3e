/*
 * Records what happened to each job of a batch run as a JSON report with one object per line, a
 * PREMIS XML document, or both. Open creates a temporary file for each report asked for, Add
 * describes one finished job in them under a mutex, and Close completes the XML and renames the
 * files to their final names. Until that rename, whatever stood under a report's name stays
 * untouched. A failed write in Add is only remembered in a shared flag, and Close then discards
 * both reports. The PREMIS objects go straight to their file while the events wait in a spool,
 * which Close copies in behind the last object.
 */
#include "batch/report.h"

#include <fcntl.h>
#include <limits.h>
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
// Has to be a quoted string literal: it is pasted between neighbouring literals below, and into
// the JSON line without escaping.
#define EN4_VERSION "0"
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
    // Only the last extension counts and the match is case-sensitive: "a.b.txt" is text/plain,
    // "a.TXT" falls through to application/octet-stream.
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
        const long long v = std::strtoll(epoch, &end, 10);
        // The variable counts only when all of it is a number of zero or more: "0" gives
        // 1970-01-01T00:00:00Z, while "", "12x" and "-5" leave the current time in place.
        if (end != epoch && *end == '\0' && v >= 0) t = static_cast<std::time_t>(v);
    }
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The word both reports use for a job's state, in the JSON status and in the outcome of a PREMIS
// event.
const char* StatusName(State s) {
    switch (s) {
    case State::kConverted: return "converted";
    case State::kSkipped: return "skipped";
    case State::kFailed: return "failed";
    // A job still pending was never started because the run stopped; Summarize counts it as
    // failed, and the reports agree with it.
    case State::kPending: return "failed";
    }
    return "failed";
}

// Appends one PREMIS identifier block, whose tag names are built from element: "event" gives
// eventIdentifier, eventIdentifierType and eventIdentifierValue. The value is escaped here, so
// callers pass it raw; element goes in as it is and has to be a plain tag name.
void Identifier(std::string& out, const char* element, const std::string& value) {
    out += std::string("    <premis:") + element + "Identifier><premis:" + element +
           "IdentifierType>local</premis:" + element + "IdentifierType><premis:" + element + "IdentifierValue>" +
           Xml(value) + "</premis:" + element + "IdentifierValue></premis:" + element + "Identifier>\n";
}

}  // namespace

// Describes the conversion module by its filter identity and by the build date and time it
// reports. Without module entries both buffers stay empty, and the text ends after "built" with
// blanks only.
std::string ModuleVersion(const Context& ctx) {
    char date[16] = {};
    char time[16] = {};
    if (ctx.entries != nullptr) {
        ctx.entries->getInfo(date, VW_INFO_BUILD_DATE);
        ctx.entries->getInfo(time, VW_INFO_BUILD_TIME);
    }
    // Ends both texts even if the module filled all 16 bytes, so that appending them below cannot
    // read past the buffers.
    date[sizeof date - 1] = time[sizeof time - 1] = '\0';
    return "filter identity " + std::to_string(ctx.filterId) + ", built " + date + " " + time;
}

// Cleans up after a run that never reached Close, or an Open that failed halfway. After a
// successful Close, Finish has left nothing for Discard to do.
Report::~Report() {
    Discard(jsonFile_);
    Discard(premisFile_);
}

// Opens the folder of path and a temporary file in it, and leaves both in p for Finish or Discard.
// The folder is kept as a descriptor, so the later rename or removal acts in this same folder even
// if its path changes meanwhile.
bool Report::Create(Pending& p, const std::string& path, std::string& reason) {
    const fs::path final(path);
    const fs::path dir = final.has_parent_path() ? final.parent_path() : fs::path(".");
    p.path = path;
    p.name = final.filename().string();
    p.dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A path such as "reports/" has no file name and is reported as a directory. The folder's
    // descriptor may be open by then; it stays in p until Discard closes it.
    if (p.dirFd < 0 || p.name.empty() || p.name == "." || p.name == "..") {
        reason = p.dirFd < 0 ? std::strerror(errno) : std::strerror(EISDIR);
        return false;
    }
    // Named as the batch's own temporaries are, so that a walk never takes
    // one for input and the sweep of a later run removes a killed run's.
    const std::string suffix = ".en4-" + std::to_string(getpid()) + "-0";
    // The name is cut so that the whole fits NAME_MAX. With a limit of 255 and process 1234 the
    // suffix ".en4-1234-0" takes 11 bytes and the dot one, which leaves 243 for the name.
    p.temp = "." + p.name.substr(0, NAME_MAX - 1 - suffix.size()) + suffix;
    // Told before the file exists, so an interrupt between the two calls still finds the name to
    // remove.
    if (p.watch != nullptr) p.watch->Hold(p.dirFd, p.temp);
    // There is no O_EXCL: a file left by a killed run that had the same process number is emptied
    // and used again. O_NOFOLLOW refuses a link standing at that name.
    const int fd = openat(p.dirFd, p.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 || (p.file = fdopen(fd, "w")) == nullptr) {
        reason = std::strerror(errno);
        if (fd >= 0) close(fd);
        unlinkat(p.dirFd, p.temp.c_str(), 0);
        if (p.watch != nullptr) p.watch->Release();
        // An empty temp tells Discard that there is no file to unlink and no Hold to release.
        p.temp.clear();
        return false;
    }
    return true;
}

// Closes a finished report and moves it to its final name; on failure the temporary is removed and
// nothing new appears there. A report that was not asked for has no file and counts as a success.
bool Report::Finish(Pending& p, std::string& reason) {
    if (p.file == nullptr) return true;
    // ferror also catches earlier writes whose results were not looked at, such as the XML header,
    // the copied events and the closing agent.
    const bool written = std::fflush(p.file) == 0 && std::ferror(p.file) == 0;
    // Saved because fclose may change errno; the reason comes from the flush if that failed,
    // otherwise from the close.
    const int err = errno;
    const bool closed = std::fclose(p.file) == 0;
    p.file = nullptr;
    if (!written || !closed) {
        reason = std::strerror(written ? errno : err);
        Discard(p);
        return false;
    }
    // Both names lie in one folder, so the rename replaces an older report in a single step and a
    // reader sees either the old one or the whole new one.
    if (renameat(p.dirFd, p.temp.c_str(), p.dirFd, p.name.c_str()) != 0) {
        reason = std::strerror(errno);
        Discard(p);
        return false;
    }
    // The temporary name is gone once the rename succeeds. Releasing it and clearing temp keeps
    // the watch and Discard from removing a file by that name later.
    if (p.watch != nullptr) p.watch->Release();
    p.temp.clear();
    close(p.dirFd);
    p.dirFd = -1;
    return true;
}

// Drops a report in whatever state it is. Each part is reset once dealt with, so a second call
// does nothing. The folder is closed last because unlinkat needs its descriptor.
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

// On failure failedPath names the report concerned, and anything already created stays in its
// Pending for the destructor to remove.
bool Report::Open(const std::string& jsonPath, const std::string& premisPath, const std::string& moduleVersion,
                  std::string& failedPath, std::string& reason, TempWatch* jsonWatch, TempWatch* premisWatch) {
    moduleVersion_ = moduleVersion;
    // Each report has its own watch because both temporaries exist at once and a watch holds one
    // name at a time. They are set before Create, which calls Hold.
    jsonFile_.watch = jsonWatch;
    premisFile_.watch = premisWatch;
    if (!jsonPath.empty()) {
        if (!Create(jsonFile_, jsonPath, reason)) {
            failedPath = jsonPath;
            return false;
        }
        // Borrowed from jsonFile_, which closes it; json_ being null means that no JSON report is
        // written.
        json_ = jsonFile_.file;
    }
    if (!premisPath.empty()) {
        if (!Create(premisFile_, premisPath, reason)) {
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
        // Opens the root element, which stays open while objects are added; Close writes its end
        // tag after the agent.
        std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<premis:premis xmlns:premis=\"http://www.loc.gov/premis/v3\" "
                   "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                   "xsi:schemaLocation=\"http://www.loc.gov/premis/v3 "
                   "https://www.loc.gov/standards/premis/premis.xsd\" version=\"3.0\">\n",
                   premis_);
    }
    return true;
}

// Adds one job to each open report. outcome may be null for a job that was never run, such as a
// FIFO skipped in planning; what identification would have told is then given as null or left out.
void Report::Add(const Job& job, const Outcome* outcome, const std::string& outDir) {
    if (!active()) return;
    const bool converted = job.state == State::kConverted;
    // Empty unless the job was converted; AddPremis relies on this to decide whether there is an
    // output to describe.
    const std::string output = converted ? (fs::path(outDir) / job.output).string() : std::string();
    const std::string when = Timestamp();
    // Keeps entries of jobs ending at the same moment from mixing, and guards the event counter
    // and the spool too. Entries stand in the order in which calls get the lock, which need not be
    // the order of the jobs.
    std::lock_guard<std::mutex> lock(mutex_);
    if (json_ != nullptr) {
        std::string line = "{\"source\": " + QuoteJson(job.input);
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
        line += ", \"output\": " + (converted ? QuoteJson(output) : Null());
        line += ", \"outputSha256\": " +
                (converted && outcome != nullptr && !outcome->outputSha256.empty() ? "\"" + outcome->outputSha256 + "\""
                                                                                   : Null());
        line += std::string(", \"status\": \"") + StatusName(job.state) + "\"";
        line += ", \"reason\": " + (job.reason.empty() ? Null() : QuoteJson(job.reason));
        line += ", \"en4Version\": \"" EN4_VERSION "\", \"moduleVersion\": " + QuoteJson(moduleVersion_) + "}\n";
        // Flushed line by line, so a full disk shows at the job that met it. The failure is only
        // noted and the batch goes on; Close reports it.
        if (std::fputs(line.c_str(), json_) < 0 || std::fflush(json_) != 0) writeFailed_ = true;
    }
    if (premis_ != nullptr) AddPremis(job, outcome, output, when);
}

// Builds a job's objects and events as text, then sends objects to the report and events to the
// spool. Runs with the mutex held by Add.
void Report::AddPremis(const Job& job, const Outcome* outcome, const std::string& output, const std::string& when) {
    const bool known = outcome != nullptr && outcome->identified;
    const Identification* id = known ? &outcome->identity : nullptr;
    std::string objects;
    objects += "  <premis:object xsi:type=\"premis:file\">\n";
    Identifier(objects, "object", job.input);
    objects += "    <premis:objectCharacteristics>\n      <premis:compositionLevel>0</premis:compositionLevel>\n";
    if (id != nullptr && !id->sha256.empty()) {
        objects += "      <premis:fixity><premis:messageDigestAlgorithm>SHA-256</premis:messageDigestAlgorithm>"
                   "<premis:messageDigest>" + id->sha256 +
                   "</premis:messageDigest><premis:messageDigestOriginator>en4</premis:messageDigestOriginator>"
                   "</premis:fixity>\n";
    }
    if (id != nullptr) objects += "      <premis:size>" + std::to_string(id->size) + "</premis:size>\n";
    // Only a sound or damaged document gets the format's name. An implausible file is "unknown" in
    // its object, even when it was converted, and "implausible" in its identification event.
    const bool ours = id != nullptr && (id->verdict == Verdict::kDocument || id->verdict == Verdict::kDamaged);
    objects += std::string("      <premis:format><premis:formatDesignation><premis:formatName>") +
               (ours ? kFormatName : "unknown") + "</premis:formatName></premis:formatDesignation></premis:format>\n";
    objects += "    </premis:objectCharacteristics>\n";
    objects += "    <premis:originalName>" + Xml(job.input) + "</premis:originalName>\n";
    objects += "  </premis:object>\n";
    if (!output.empty()) {
        objects += "  <premis:object xsi:type=\"premis:file\">\n";
        Identifier(objects, "object", output);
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
        // Ties the output to its source by value: the text here has to equal the source object's
        // identifier above, so both are made from job.input.
        objects += "    <premis:relationship><premis:relationshipType>derivation</premis:relationshipType>"
                   "<premis:relationshipSubType>is derived from</premis:relationshipSubType>"
                   "<premis:relatedObjectIdentifier><premis:relatedObjectIdentifierType>local"
                   "</premis:relatedObjectIdentifierType><premis:relatedObjectIdentifierValue>" +
                   Xml(job.input) +
                   "</premis:relatedObjectIdentifierValue></premis:relatedObjectIdentifier></premis:relationship>\n";
        objects += "  </premis:object>\n";
    }

    std::string events;
    // Appends one event, linked to en4 as the agent, to the source and, with withOutput, to the
    // output. Findings in notes become one detail note each, headed by their byte offset.
    auto event = [&](const char* type, const std::string& detail, const std::string& result,
                     const std::vector<Finding>& notes, bool withOutput) {
        events += "  <premis:event>\n";
        // The counter runs across all jobs, so identifiers stay unique in the document. If the
        // first job is identified, accepted and converted it takes event-1 to event-3, and a FIFO
        // after it takes event-4 alone.
        Identifier(events, "event", "event-" + std::to_string(++eventCount_));
        events += std::string("    <premis:eventType>") + type + "</premis:eventType>\n";
        events += "    <premis:eventDateTime>" + when + "</premis:eventDateTime>\n";
        events += "    <premis:eventDetailInformation><premis:eventDetail>" + Xml(detail) +
                  "</premis:eventDetail></premis:eventDetailInformation>\n";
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
        events += "    <premis:linkingObjectIdentifier><premis:linkingObjectIdentifierType>local"
                  "</premis:linkingObjectIdentifierType><premis:linkingObjectIdentifierValue>" +
                  Xml(job.input) +
                  "</premis:linkingObjectIdentifierValue><premis:linkingObjectRole>source"
                  "</premis:linkingObjectRole></premis:linkingObjectIdentifier>\n";
        if (withOutput) {
            events += "    <premis:linkingObjectIdentifier><premis:linkingObjectIdentifierType>local"
                      "</premis:linkingObjectIdentifierType><premis:linkingObjectIdentifierValue>" +
                      Xml(output) +
                      "</premis:linkingObjectIdentifierValue><premis:linkingObjectRole>outcome"
                      "</premis:linkingObjectRole></premis:linkingObjectIdentifier>\n";
        }
        events += "  </premis:event>\n";
    };
    if (id != nullptr) {
        const std::string format = ours || id->verdict == Verdict::kImplausible
                                       ? std::string(ours ? kFormatName : "implausible")
                                       : std::string(VerdictName(id->verdict));
        event("format identification",
              std::string("the module's header check and the walk over the records of ") + kFormatLongName +
                  " documents",
              format, {}, false);
        if (id->accepted) {
            event("validation", "the records from the text start to the end-of-text record",
                  VerdictName(id->verdict), id->findings, false);
        }
    }
    if (!output.empty()) {
        event("migration", "converted by en4 to " + MediaType(output), "converted", {}, true);
    } else if (job.state != State::kConverted) {
        // The outcome joins state and reason, as in "skipped: a FIFO".
        event("migration", "not converted", std::string(StatusName(job.state)) + ": " + job.reason, {}, false);
    }
    events_->Append(events);
    if (std::fputs(objects.c_str(), premis_) < 0 || !events_->ok()) writeFailed_ = true;
}

// Finishes the reports once the last job has been added. Any failure before the first rename
// discards both.
bool Report::Close(std::string& failedPath, std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writeFailed_) {
        reason = "a write failed";
        failedPath = json_ != nullptr ? jsonFile_.path : premisFile_.path;
        Discard(jsonFile_);
        Discard(premisFile_);
        return false;
    }
    if (premis_ != nullptr) {
        const bool read = events_->ReadAll([this](std::string_view piece) {
            // The result is not checked here: a short write sets the stream's error flag, which
            // Finish tests before renaming.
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
        Identifier(agent, "agent", kAgentId);
        agent += "    <premis:agentName>en4</premis:agentName>\n"
                 "    <premis:agentType>software</premis:agentType>\n"
                 "    <premis:agentVersion>" EN4_VERSION "</premis:agentVersion>\n"
                 "    <premis:agentNote>module: " + Xml(moduleVersion_) + "</premis:agentNote>\n"
                 "  </premis:agent>\n</premis:premis>\n";
        std::fputs(agent.c_str(), premis_);
    }
    // Cleared before Finish closes the streams they point to.
    json_ = premis_ = nullptr;
    // The JSON report is renamed first. If it fails, the PREMIS one is dropped as well; if only
    // the PREMIS one fails, the JSON report is already in place and stays.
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
