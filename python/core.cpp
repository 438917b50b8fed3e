// enable4._core: the conversion core for Python. The module is linked
// directly and reached only through the entry-point table VwGetRtns fills;
// each call converts one document with its own state record, with the GIL
// released, so any number of Python threads convert at once.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/report.h"
#include "identify/identify.h"
#include "identify/judged.h"
#include "identify/sha256.h"
#include "convert/convert.h"
#include "convert/field_values.h"
#include "convert/views.h"
#include "enable4/filter/en4_filter.h"
#include "hostcore/entries.h"
#include "hostcore/memory_file.h"
#include "enable4/hostservices/host_control.h"
#include "office/office_modes.h"

namespace py = pybind11;

namespace {

// Positions in the format are signed 32-bit: bytes that long are refused as
// en4 refuses such a file.
constexpr std::size_t kLargestDocument = 0x7fffffff;

// Code pages kept by name at most: past this, the next name starts the
// store afresh. A caller that spells its code page a thousand ways (iconv
// takes "CP437//" followed by anything) costs a load each, not a table each.
constexpr std::size_t kMaxCodePages = 64;

// Python's own refusal of a NUL byte where the C side reads a C string.
void RefuseNul(const std::string& s, const char* message) {
    if (s.find('\0') != std::string::npos) throw py::value_error(message);
}

// What every conversion of this process shares, read-only once made: the
// entry points, the filter identity and the modes (the office ones among
// them). Code pages are built on first use and kept by their name with
// ASCII letters folded, as iconv reads it, behind a lock.
struct Core {
    hostcore::Entries entries;
    std::uint32_t filterId = 0;
    convert::ModeTable modes;
    std::mutex codePagesLock;
    std::map<std::string, convert::CodePage> codePages;

    Core() {
        entries = hostcore::EntriesFromTable(&VwGetRtns);
        filterId = hostcore::FilterIdentity(entries);
        modes.Add(office::OfficeModes());
        // The trace does not depend on the buffer size, so the views' setting
        // serves every mode.
        hostopt_set_buffer_kb(convert::kViewBufferKb);
    }

    // A copy: the store may start afresh once the lock is let go.
    convert::CodePage CodePageOf(const std::string& name) {
        std::string key = name;
        for (char& c : key) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        std::lock_guard<std::mutex> lock(codePagesLock);
        auto it = codePages.find(key);
        if (it != codePages.end()) return it->second;
        convert::CodePage page;
        std::string error;
        if (!page.Load(name, error)) throw py::value_error(error);
        if (codePages.size() >= kMaxCodePages) codePages.clear();
        codePages.emplace(std::move(key), page);
        return page;
    }

    std::size_t CodePagesKept() {
        std::lock_guard<std::mutex> lock(codePagesLock);
        return codePages.size();
    }
};

Core& TheCore() {
    static Core* core = new Core();  // lives as long as the process: threads may still convert at exit
    return *core;
}

// The mode names are en4's, from the one table. librevenge's raw listing
// is not among them here: its generator prints to the process's standard
// output as the calls come, which a call from Python cannot capture (and
// threads converting at once would interleave).
constexpr const char kNoRaw[] =
    "'raw' is en4's alone: librevenge prints its listing straight to the process's standard output, "
    "which a library call cannot capture; run `en4 raw FILE`";

const convert::ModeInfo& ModeOf(const std::string& name) {
    if (name == convert::kChunksMode.name) return convert::kChunksMode;  // enable4.chunks
    const convert::ModeInfo* mode = TheCore().modes.Find(name);
    if (mode == nullptr) throw py::value_error("unknown format '" + name + "'");
    if (mode->toProcessStdout) throw py::value_error(kNoRaw);
    return *mode;
}

// The context of one call, made while the GIL is held: the environment
// (SOURCE_DATE_EPOCH) is read here, where no Python thread changes it.
convert::Context MakeContext(const std::string& encoding, const std::optional<std::string>& date,
                         const std::optional<std::string>& time);

// A call's work budget: the defaults, or the sizes given (0: no bound). The
// result is held in memory, so the held bound caps the output too.
// Headings on or off, and the chunks' settings.
struct ViewOptions {
    bool headings = true;
    std::int64_t maxChars = convert::ChunkSettings::kDefaultMaxChars;
    std::int64_t overlap = 0;
};

void SetView(convert::Context& ctx, const ViewOptions& v) {
    ctx.headings = v.headings;
    ctx.chunks.maxChars = v.maxChars;
    ctx.chunks.overlap = v.overlap;
}

// The digest that names each chunk, of the bytes the conversion reads.
std::string DigestOf(const std::uint8_t* data, std::size_t size) {
    std::string why;
    if (!identify::Sha256Ready(why)) throw std::runtime_error(why);
    identify::Sha256 sha;
    sha.Update(data, size);
    return sha.HexDigest();
}

void SetBudget(convert::Context& ctx, std::optional<std::uint64_t> maxOutput, std::optional<std::uint64_t> maxHeld) {
    if (maxOutput) ctx.budget.maxOutput = *maxOutput;
    if (maxHeld) ctx.budget.maxHeld = *maxHeld;
}

convert::Context MakeContext(const std::string& encoding, const std::optional<std::string>& date,
                         const std::optional<std::string>& time) {
    Core& core = TheCore();
    convert::Context ctx;
    ctx.entries = &core.entries;
    ctx.filterId = core.filterId;
    ctx.codePage = core.CodePageOf(encoding);
    // The moment dates an ODF document; the fields may be given by a batch
    // that fixed them once for all its workers.
    std::string error;
    if (!convert::MakeFieldValues(ctx.fields, ctx.moment, error)) throw py::value_error(error);
    if (date) ctx.fields.date = *date;
    if (time) ctx.fields.time = *time;
    return ctx;
}

// Ctrl-C during a conversion, which runs with the GIL released: at a
// paragraph break now and then (every 64th, once 20 ms have gone by since
// the last look) the GIL is taken and Python's signal handlers run. When
// one raises (KeyboardInterrupt), the read stops at that break and the
// exception is raised once the call has the GIL back. Only on the main
// thread, the one Python runs its handlers on: elsewhere nothing is asked.
class SignalCheck final : public hostcore::Interrupt {
public:
    static constexpr auto kEvery = std::chrono::milliseconds(20);

    // Made with the GIL held.
    SignalCheck() : last_(std::chrono::steady_clock::now()) {
        const py::object threading = py::module_::import("threading");
        main_ = threading.attr("current_thread")().is(threading.attr("main_thread")());
    }

    // Where the conversion's driver asks.
    hostcore::Interrupt* interrupt() { return main_ ? this : nullptr; }

    bool Requested() override {
        if ((++breaks_ & 63) != 0) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < kEvery) return false;
        last_ = now;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0) return false;
        error_.emplace();  // takes the exception the handler raised
        return true;
    }

    // Raises what a handler raised, if one did; with the GIL held.
    void Raise() {
        if (error_) throw *error_;
    }

private:
    bool main_ = false;
    std::uint32_t breaks_ = 0;
    std::chrono::steady_clock::time_point last_;
    std::optional<py::error_already_set> error_;
};

// What the identification found of a file a view is made of: a damaged
// document is converted and told, as en4 tells it on standard error.
// A conversion refused for strict: its document is damaged. Apart from the
// conversion core's outcomes, since nothing was converted.
constexpr int kDamagedRefused = 100;

// (outcome, output or info JSON, reason, damage): the Python side raises or
// warns. damage: None, or (cause, [(offset, finding)...]) of a damaged
// document.
py::tuple Finish(const identify::JudgedConversion& j, const convert::ModeInfo& mode, std::string& text) {
    const convert::Result& r = j.result;
    if (mode.kind == convert::ModeKind::kInfo && r.outcome == convert::Outcome::kConverted) {
        convert::Output out(text);
        convert::WriteInfoJson(out, r.info, true);
        out.Flush();
    } else if (mode.kind == convert::ModeKind::kInfo && r.outcome == convert::Outcome::kNotThisFormat) {
        convert::InfoRecord rec = r.info;
        rec.document = false;
        convert::Output out(text);
        convert::WriteInfoJson(out, rec, true);
        out.Flush();
    }
    py::object damage = py::none();
    const bool damaged = j.judged && j.id.verdict == identify::Verdict::kDamaged;
    if (damaged) {
        py::list findings;
        for (const identify::Finding& f : j.id.findings) findings.append(py::make_tuple(f.offset, f.text));
        damage = py::make_tuple(j.id.cause, findings);
    }
    const int outcome = damaged && j.refused ? kDamagedRefused : static_cast<int>(r.outcome);
    return py::make_tuple(outcome, py::bytes(text), r.reason, damage);
}

// Paths and titles come as bytes: a file name need not be UTF-8.
// A view is made only of what the identification lets through, in the one
// judged conversion of every front end: an implausible file is refused as
// another format is, with the reason, unless any; a damaged one is
// converted, or with strict refused before it is. The trace and info are
// the module's raw view and are not judged, as in en4.
identify::JudgeOptions JudgeOf(bool any, bool strict) {
    identify::JudgeOptions o;
    o.any = any;
    o.refuseDamaged = strict;
    return o;
}

py::tuple ConvertFile(const py::bytes& path, const std::string& to, const std::string& encoding,
                      const py::bytes& titleBytes, std::optional<std::string> date, std::optional<std::string> time,
                      bool any, std::optional<std::uint64_t> maxOutput, std::optional<std::uint64_t> maxHeld,
                      bool strict, bool headings, std::int64_t maxChars, std::int64_t overlap) {
    const convert::ModeInfo& mode = ModeOf(to);
    convert::Context ctx = MakeContext(encoding, date, time);
    SetBudget(ctx, maxOutput, maxHeld);
    SetView(ctx, ViewOptions{headings, maxChars, overlap});
    const std::string file = path;
    RefuseNul(file, "embedded null byte");
    if (&mode == &convert::kChunksMode) {
        std::string reason;
        {
            py::gil_scoped_release release;
            ctx.chunks.documentSha = identify::Sha256OfFile(AT_FDCWD, file.c_str(), reason);
        }
        if (ctx.chunks.documentSha.empty()) {
            return py::make_tuple(static_cast<int>(convert::Outcome::kUnreadable), py::bytes(), reason, py::none());
        }
    }
    const std::string title = titleBytes;
    SignalCheck signals;
    ctx.drive.interrupt = signals.interrupt();
    std::string text;
    identify::JudgedConversion j;
    {
        py::gil_scoped_release release;
        convert::Output out(text);
        j = identify::ConvertJudgedFile(ctx, file, title, mode, out, JudgeOf(any, strict));
        out.Flush();
        if (mode.kind == convert::ModeKind::kInfo) j.result.info.file = title;
    }
    signals.Raise();
    return Finish(j, mode, text);
}

py::tuple ConvertBytes(const py::buffer& data, const std::string& to, const std::string& encoding,
                       const py::bytes& titleBytes, std::optional<std::string> date, std::optional<std::string> time,
                       bool any, std::optional<std::uint64_t> maxOutput, std::optional<std::uint64_t> maxHeld,
                       bool strict, bool headings, std::int64_t maxChars, std::int64_t overlap) {
    const convert::ModeInfo& mode = ModeOf(to);
    convert::Context ctx = MakeContext(encoding, date, time);
    SetBudget(ctx, maxOutput, maxHeld);
    SetView(ctx, ViewOptions{headings, maxChars, overlap});
    const std::string title = titleBytes;
    SignalCheck signals;
    ctx.drive.interrupt = signals.interrupt();
    const py::buffer_info view = data.request();
    if (view.ndim > 1 || (view.ndim == 1 && view.strides[0] != view.itemsize)) {
        throw py::type_error("the document must be contiguous bytes");
    }
    const std::size_t size = static_cast<std::size_t>(view.size * view.itemsize);
    if (size > kLargestDocument) {
        return py::make_tuple(static_cast<int>(convert::Outcome::kUnreadable), py::bytes(), "too large (2 GiB or more)",
                              py::none());
    }
    // A copy made while the GIL is held: the object may change or go once
    // the GIL is released.
    const auto* first = static_cast<const std::uint8_t*>(view.ptr);
    if (&mode == &convert::kChunksMode) ctx.chunks.documentSha = DigestOf(first, size);
    hostcore::MemoryFile file(std::vector<std::uint8_t>(first, first + size));
    std::string text;
    identify::JudgedConversion j;
    {
        py::gil_scoped_release release;
        convert::Output out(text);
        j = identify::ConvertJudged(ctx, file.file(), title, mode, out, JudgeOf(any, strict));
        out.Flush();
        if (mode.kind == convert::ModeKind::kInfo) j.result.info.file = title;
    }
    signals.Raise();
    return Finish(j, mode, text);
}

// The record of en4 identify --json, as JSON text: the Python side makes
// the dict. path: the name the record carries.
std::string IdentifyFile(const py::bytes& pathBytes) {
    const std::string path = pathBytes;
    const convert::Context ctx = MakeContext("CP437", std::nullopt, std::nullopt);
    py::gil_scoped_release release;
    return identify::IdentifyJson(identify::IdentifyFile(ctx, path), path);
}

std::string IdentifyBytes(const py::buffer& data) {
    const py::buffer_info view = data.request();
    if (view.ndim > 1 || (view.ndim == 1 && view.strides[0] != view.itemsize)) {
        throw py::type_error("the document must be contiguous bytes");
    }
    const std::size_t size = static_cast<std::size_t>(view.size * view.itemsize);
    identify::Identification id;
    if (size > kLargestDocument) {
        id.reason = "too large (2 GiB or more)";
        return identify::IdentifyJson(id, "");
    }
    const auto* first = static_cast<const std::uint8_t*>(view.ptr);
    hostcore::MemoryFile file(std::vector<std::uint8_t>(first, first + size));
    const convert::Context ctx = MakeContext("CP437", std::nullopt, std::nullopt);
    py::gil_scoped_release release;
    return identify::IdentifyJson(identify::IdentifyStream(ctx, file.file()), "");
}

py::list Modes() {
    py::list modes;
    for (const convert::ModeInfo* m : TheCore().modes.all()) modes.append(py::make_tuple(m->name, m->extension, m->binary));
    return modes;
}

py::tuple FieldValues() {
    convert::FieldValues fields;
    std::int64_t moment = 0;
    std::string error;
    if (!convert::MakeFieldValues(fields, moment, error)) throw py::value_error(error);
    return py::make_tuple(fields.date, fields.time);
}

// ---------------------------------------------------------------------------
// Batch: the engine of en4 -o (batch/batch.h) for enable4.batch. The client
// makes the plan once (the walk, the checks, the output names, the claims)
// and keeps the jobs here; the workers run chunks of jobs and send back
// small outcomes; the summary and the exit status are the engine's. Paths
// are bytes: a file name need not be UTF-8.

// Messages hold names shown escaped, but a reason may carry any bytes: bytes
// to Python, which decodes them as it decodes file names.
py::bytes Bytes(const std::string& s) { return py::bytes(s); }

class BatchPlan {
public:
    std::vector<batch::Job> jobs;
    batch::OutputFolder folder;
    std::string outDir;
    std::string cwd;  // what relative inputs are relative to, for workers elsewhere
    std::string date, time;
    std::int64_t moment = 0;
    std::unique_ptr<batch::Report> report = std::make_unique<batch::Report>();
    std::vector<char> reported;  // whose record is out, or held for its turn
    std::vector<char> decided;   // the plan decided it: no worker runs it

    // (index, input as a worker opens it, input as found, output name) of
    // every job still to run.
    py::list Items() const {
        py::list items;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const batch::Job& job = jobs[i];
            if (job.state != batch::State::kPending) continue;
            // Not normalised: "a/../b" must mean what it means to the
            // kernel when a is a link.
            // Without a current folder (it was removed), a worker of this
            // machine is given the path as it is: it fails as it would here.
            const bool relative = !job.input.starts_with('/') && !cwd.empty();
            const std::string path = relative ? cwd + "/" + job.input : job.input;
            items.append(py::make_tuple(i, Bytes(path), Bytes(job.input), Bytes(job.output)));
        }
        return items;
    }

    // (jobs, converted, skipped, failed) so far.
    py::tuple Counts() const {
        int n[4] = {};
        for (const batch::Job& job : jobs) ++n[static_cast<int>(job.state)];
        auto of = [&](batch::State state) { return n[static_cast<int>(state)]; };
        return py::make_tuple(jobs.size(), of(batch::State::kConverted), of(batch::State::kSkipped),
                              of(batch::State::kFailed));
    }

    batch::Job& At(std::size_t index) {
        if (index >= jobs.size()) throw py::index_error("no such job");
        return jobs[index];
    }

    // Puts the outcomes of a chunk into their jobs; the errno that stops
    // the run, or 0.
    int RecordAll(const py::list& results) {
        int stop = 0;
        for (const py::handle& h : results) {
            const auto t = h.cast<py::tuple>();
            batch::Outcome o;
            o.state = static_cast<batch::State>(t[1].cast<int>());
            if (o.state == batch::State::kPending) continue;  // after a stop in its chunk
            o.reason = t[2].cast<std::string>();
            o.outputErrno = t[3].cast<int>();
            o.outputFailed = o.outputErrno >= 0;
            if (o.outputErrno < 0) o.outputErrno = 0;
            o.reached = t[4].cast<bool>();
            if (t.size() > 5 && !t[5].is_none()) {
                const auto id = t[5].cast<py::tuple>();
                o.identified = true;
                o.identity.verdict = static_cast<identify::Verdict>(id[0].cast<int>());
                o.identity.size = id[1].cast<std::int64_t>();
                o.identity.sha256 = id[2].cast<std::string>();
                for (const py::handle& f : id[3].cast<py::list>()) {
                    const auto ft = f.cast<py::tuple>();
                    o.identity.findings.push_back({ft[0].cast<std::int64_t>(), ft[1].cast<std::string>()});
                }
                o.identity.cause = id[4].cast<std::string>();
                o.outputSha256 = id[5].cast<std::string>();
                o.identity.accepted = id.size() > 6 && id[6].cast<bool>();
            }
            const std::size_t index = t[0].cast<std::size_t>();
            batch::Job& job = At(index);
            batch::Record(job, o);
            Put(index, &o);
            if (stop == 0) stop = batch::StopError(o);
        }
        Drain();
        return stop;
    }

    void Fail(std::size_t index, const std::string& reason) {
        batch::Job& job = At(index);
        job.state = batch::State::kFailed;
        job.reason = reason;
        Put(index, nullptr);
        Drain();
    }

    // The record of a job, once.
    void Put(std::size_t index, const batch::Outcome* outcome) {
        if (!report->active() || reported[index] != 0) return;
        reported[index] = 1;
        report->Add(index, jobs[index], outcome, outDir);
    }

    // The records of the jobs the plan decided, as soon as their turn
    // comes: they are never held, and no worker runs them.
    void Drain() {
        if (!report->active()) return;
        for (;;) {
            const std::size_t i = report->next();
            if (i >= jobs.size() || decided[i] == 0 || reported[i] != 0) return;
            Put(i, nullptr);
        }
    }

    // Opens the report and the PREMIS document (either path may be
    // empty) for a run with these settings, after the checks of their
    // names; writes the records of the jobs the plan decided as their turn
    // comes. (0, "") or (1, usage error) or (2, "PATH: reason").
    py::tuple OpenReport(const py::bytes& jsonPathBytes, const py::bytes& premisPathBytes, const std::string& to,
                         const std::string& encoding, std::uint64_t maxOutput, std::uint64_t maxMemory, bool strict,
                         bool any) {
        const std::string jsonPath = jsonPathBytes, premisPath = premisPathBytes;
        RefuseNul(jsonPath, "embedded null byte");
        RefuseNul(premisPath, "embedded null byte");
        std::string usage, where, reason;
        bool opened = false;
        {
            py::gil_scoped_release release;
            usage = batch::RefusedReportFiles(jobs, folder, jsonPath, premisPath);
            if (usage.empty()) {
                batch::RunSettings settings;
                settings.mode = to;
                settings.codePage = encoding;
                settings.maxOutput = maxOutput;
                settings.maxMemory = maxMemory;
                settings.strict = strict;
                settings.any = any;
                const convert::Context ctx = MakeContext("CP437", std::nullopt, std::nullopt);
                opened = report->Open(jsonPath, premisPath, batch::ModuleVersion(ctx), settings, where, reason);
            }
        }
        if (!usage.empty()) return py::make_tuple(1, Bytes(usage));
        if (!opened) {
            report = std::make_unique<batch::Report>();
            return py::make_tuple(2, Bytes(convert::ShowName(where) + ": " + reason));
        }
        reported.assign(jobs.size(), 0);
        decided.assign(jobs.size(), 0);
        for (std::size_t i = 0; i < jobs.size(); ++i) decided[i] = jobs[i].state != batch::State::kPending;
        Drain();
        return py::make_tuple(0, py::bytes());
    }

    // The index of the next record to write: a client sends no job far
    // past it, so that what waits for its turn stays bounded.
    std::size_t ReportNext() const { return report->active() ? report->next() : jobs.size(); }

    // Writes the records of the jobs a stop left unstarted, ends both
    // documents and renames them into place. "" or "PATH: reason".
    std::string CloseReport() {
        if (!report->active()) return "";
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (reported[i] != 0) continue;
            if (jobs[i].state != batch::State::kPending) {
                Put(i, nullptr);
                continue;
            }
            batch::Job left = jobs[i];
            left.state = batch::State::kFailed;
            left.reason = "not converted: the run stopped";
            reported[i] = 1;
            report->Add(i, left, nullptr, outDir);
        }
        std::string where, reason;
        if (report->Close(where, reason)) return "";
        return convert::ShowName(where) + ": " + reason;
    }

    // (converted, skipped, failed, messages, output failed, exit status,
    // damaged).
    py::tuple Summary(int stopError, bool strict) const {
        const batch::Summary s = batch::Summarize(jobs, outDir, stopError, strict);
        py::list messages;
        for (const std::string& m : s.messages) messages.append(Bytes(m));
        return py::make_tuple(s.converted, s.skipped, s.failed, messages, s.outputFailed, s.exitStatus, s.damaged);
    }

    // Leftovers of killed runs go from the folders this run wrote to, once
    // it is over: while it runs, a worker on another machine could not tell
    // a sibling's temporary file from a dead run's by its process id.
    // everywhere: from the folder of every job, reached or not, for a run
    // given up whose workers were all of this machine and are gone (the
    // outcomes of the documents they held never came).
    void Sweep(bool everywhere) {
        py::gil_scoped_release release;
        batch::LeftoverSweep sweep;
        // The folders of the report and the PREMIS document too, which this
        // client writes in.
        report->SweepFolders(sweep);
        if (!everywhere) {
            sweep.SweepReached(folder, jobs);
            return;
        }
        std::vector<batch::Job> all = jobs;
        for (batch::Job& job : all) job.reached = !job.output.empty();
        sweep.SweepReached(folder, all);
    }
};

// (refusal, message, plan): refusal 0 with the plan; 1, a usage error (a
// source folder inside the output folder; the report's names over an input,
// an output or each other); 2, the output folder cannot take files
// ("OUTDIR: reason"). Nothing is made before the usage errors.
py::tuple MakeBatchPlan(const py::bytes& outDirBytes, const std::vector<py::bytes>& sourceBytes,
                        const py::bytes& extensionBytes, const py::bytes& reportBytes, const py::bytes& premisBytes) {
    auto plan = std::make_unique<BatchPlan>();
    plan->outDir = outDirBytes;
    std::vector<std::string> sources(sourceBytes.begin(), sourceBytes.end());
    const std::string report = reportBytes, premis = premisBytes;
    RefuseNul(plan->outDir, "embedded null byte");
    for (const std::string& source : sources) RefuseNul(source, "embedded null byte");
    RefuseNul(report, "embedded null byte");
    RefuseNul(premis, "embedded null byte");
    const std::string extension = extensionBytes;
    // The fields and the moment of the run, fixed once for every document
    // whichever worker converts it, as en4 fixes them when it starts.
    convert::FieldValues fields;
    std::string error;
    if (!convert::MakeFieldValues(fields, plan->moment, error)) throw py::value_error(error);
    plan->date = fields.date;
    plan->time = fields.time;
    std::string message;
    batch::PlanResult result;
    {
        py::gil_scoped_release release;
        result = batch::PlanRun(sources, plan->outDir, extension, report, premis, plan->folder, plan->jobs, message);
        if (result == batch::kPlanned) {
            std::error_code ec;
            plan->cwd = std::filesystem::current_path(ec).string();
            if (ec) plan->cwd.clear();
        }
    }
    if (result == batch::kPlanUsage) return py::make_tuple(1, Bytes(message), py::none());
    if (result == batch::kPlanFolderFailed) {
        return py::make_tuple(2, Bytes(convert::ShowName(plan->outDir) + ": " + message), py::none());
    }
    return py::make_tuple(0, py::bytes(), py::cast(std::move(plan)));
}

// The runs that stopped in this worker process (a full disk): a chunk of
// one that comes after the stop is not started, as en4's threads take no
// further job once one has met the stop. Chunks queue on a worker behind
// the one it converts, so the client's own stop comes too late for them.
std::mutex gStoppedRunsLock;
std::set<std::string> gStoppedRuns;

// A worker's part: runs each (index, input, input as found, output) of
// items into the output folder at outDir (shown as shownOutDir), with the
// GIL released while the jobs run. (index, state, reason, output errno or
// -1 when the failure is not the output's, output folder reached) for each;
// after an output failure every file would meet, the rest of the chunk, and
// every later chunk of the same run in this process, stay pending.
py::list RunBatchJobs(const py::list& items, const std::string& to, const std::string& encoding,
                      const py::tuple& fields, const py::bytes& outDirBytes, const py::bytes& shownOutDir,
                      const std::string& run, bool any, bool fixity, std::optional<std::uint64_t> maxOutput,
                      std::optional<std::uint64_t> maxHeld) {
    batch::JobOptions options;
    options.any = any;
    options.fixity = fixity;
    const convert::ModeInfo& mode = ModeOf(to);
    convert::Context ctx = MakeContext(encoding, fields[0].cast<std::string>(), fields[1].cast<std::string>());
    if (fields.size() > 2) ctx.moment = fields[2].cast<std::int64_t>();
    SetBudget(ctx, maxOutput, maxHeld);
    struct Item {
        std::size_t index;
        std::string input, output;
    };
    std::vector<Item> work;
    work.reserve(items.size());
    for (const py::handle& h : items) {
        const auto t = h.cast<py::tuple>();
        work.push_back({t[0].cast<std::size_t>(), t[1].cast<std::string>(), t[3].cast<std::string>()});
    }
    const std::string outDir = outDirBytes;
    std::vector<batch::Outcome> outcomes(work.size());
    std::size_t ran = 0;
    {
        py::gil_scoped_release release;
        bool stopped = false;
        if (!run.empty()) {
            std::lock_guard<std::mutex> lock(gStoppedRunsLock);
            stopped = gStoppedRuns.count(run) != 0;
        }
        batch::OutputFolder folder;
        std::string reason;
        if (stopped) {
            // Nothing of this chunk is started.
        } else if (!folder.OpenMade(outDir, shownOutDir, reason)) {
            // The folder the run made is gone or out of reach: every output fails.
            const int err = folder.error() != 0 ? folder.error() : EIO;
            for (batch::Outcome& o : outcomes) {
                o.reason = convert::ShowName(std::string(shownOutDir)) + ": " + reason;
                o.outputFailed = true;
                o.outputErrno = err;
            }
            ran = work.size();
        } else {
            batch::FolderCache folders;
            for (; ran < work.size(); ++ran) {
                outcomes[ran] = batch::RunJob(ctx, mode, folder, work[ran].input, work[ran].output, nullptr, nullptr,
                                              options, &folders);
                if (batch::StopError(outcomes[ran]) != 0) {
                    ++ran;
                    if (!run.empty()) {
                        std::lock_guard<std::mutex> lock(gStoppedRunsLock);
                        gStoppedRuns.insert(run);
                    }
                    break;
                }
            }
        }
    }
    py::list results;
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (i >= ran) {
            results.append(py::make_tuple(work[i].index, static_cast<int>(batch::State::kPending), py::bytes(), -1, false));
            continue;
        }
        const batch::Outcome& o = outcomes[i];
        // The identification comes back for the client's report and summary:
        // (verdict, size, sha256, [(offset, finding)], cause, output's sha256,
        // the module took the header: the PREMIS validation event).
        py::object identity = py::none();
        if (o.identified) {
            py::list findings;
            for (const identify::Finding& f : o.identity.findings) findings.append(py::make_tuple(f.offset, Bytes(f.text)));
            identity = py::make_tuple(static_cast<int>(o.identity.verdict), o.identity.size, o.identity.sha256,
                                      findings, Bytes(o.identity.cause), o.outputSha256, o.identity.accepted);
        }
        results.append(py::make_tuple(work[i].index, static_cast<int>(o.state), Bytes(o.reason),
                                      o.outputFailed ? o.outputErrno : -1, o.reached, identity));
    }
    return results;
}

void BindBatch(py::module_& m) {
    py::class_<BatchPlan>(m, "BatchPlan", "The jobs of one batch run, planned by the engine on the client.")
        .def("__len__", [](const BatchPlan& p) { return p.jobs.size(); })
        .def("items", &BatchPlan::Items, "(index, input to open, input as found, output) of each job to run.")
        .def("counts", &BatchPlan::Counts, "(jobs, converted, skipped, failed) so far.")
        .def("record", &BatchPlan::RecordAll, py::arg("results"),
             "Puts a chunk's outcomes into their jobs; the errno that stops the run, or 0.")
        .def("fail", &BatchPlan::Fail, py::arg("index"), py::arg("reason"), "Fails a job that no worker could run.")
        .def("open_report", &BatchPlan::OpenReport, py::arg("report"), py::arg("premis"), py::arg("to"),
             py::arg("encoding"), py::arg("max_output"), py::arg("max_memory"), py::arg("strict"), py::arg("any"),
             "Opens the JSON Lines report and the PREMIS document (b'' for none) of a run with these settings: "
             "(0, b''), (1, usage error: a name over an input, an output or the other) or (2, b'PATH: reason').")
        .def_property_readonly("report_next", &BatchPlan::ReportNext,
                               "The index of the next record the report writes (every one before it is out).")
        .def_property_readonly("report_window", [](const BatchPlan&) { return batch::Report::kDefaultWindow; },
                               "How far past report_next jobs may be sent.")
        .def("close_report", &BatchPlan::CloseReport, "Ends the report and renames it into place: '' or 'PATH: reason'.")
        .def("summary", &BatchPlan::Summary, py::arg("stop_error") = 0, py::arg("strict") = false,
             "(converted, skipped, failed, messages, output failed, exit status).")
        .def("sweep", &BatchPlan::Sweep, py::arg("everywhere") = false,
             "Removes leftovers of killed runs from the folders written to (everywhere: of every job).")
        .def_property_readonly("fields", [](const BatchPlan& p) { return py::make_tuple(p.date, p.time, p.moment); },
                               "(date, time, moment) every document of the run shows.");
    m.def("batch_plan", &MakeBatchPlan, py::arg("outdir"), py::arg("sources"), py::arg("extension"),
          py::arg("report") = py::bytes(), py::arg("premis") = py::bytes(),
          "Plans a batch run, the report's names (b'' for none) checked against it: (0, b'', plan), or (1, usage "
          "error, None), or (2, 'OUTDIR: reason', None).");
    m.def("batch_run", &RunBatchJobs, py::arg("items"), py::arg("to"), py::arg("encoding"), py::arg("fields"),
          py::arg("outdir"), py::arg("outdir_shown"), py::arg("run") = "", py::arg("any") = false,
          py::arg("fixity") = false, py::arg("max_output") = py::none(), py::arg("max_memory") = py::none(),
          "Runs a chunk of a plan's items on a worker; the outcome of each. run: the run's name, by which a "
          "worker knows that the run has stopped; any: convert implausible files too; fixity: the SHA-256 of "
          "each source and output, for a report; max_output, max_memory: each document's work budget in "
          "bytes, as en4's --max-output and --max-memory (None: the default, 0: no bound).");
    m.def("batch_exit_status", &batch::ExitStatus, py::arg("failed"), py::arg("output_failed"),
          "en4's exit status for a run that ran.");
    m.attr("BATCH_PENDING") = static_cast<int>(batch::State::kPending);
    m.attr("BATCH_CONVERTED") = static_cast<int>(batch::State::kConverted);
    m.attr("BATCH_SKIPPED") = static_cast<int>(batch::State::kSkipped);
    m.attr("BATCH_FAILED") = static_cast<int>(batch::State::kFailed);
}

// ---------------------------------------------------------------------------
}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The enable4 conversion core: Enable Word Processor 4.x documents through the module's entry points.";
    m.attr("VERSION") = EN4_VERSION;
    TheCore();
    m.def("convert_file", &ConvertFile, py::arg("path"), py::arg("to"), py::arg("encoding"), py::arg("title"),
          py::arg("date") = py::none(), py::arg("time") = py::none(), py::arg("any") = false,
          py::arg("max_output") = py::none(),
          py::arg("max_memory") = py::none(), py::arg("strict") = false, py::arg("headings") = true,
          py::arg("max_chars") = convert::ChunkSettings::kDefaultMaxChars, py::arg("overlap") = 0,
          "Converts the file at path (bytes, the file system's encoding); (outcome, output, reason, damage). An "
          "implausible file is NOT_THIS_FORMAT with its reason unless any. damage: None, or (cause, [(offset, "
          "finding)...]) for a damaged document, converted, or with strict refused as DAMAGED. max_output, "
          "max_memory: the work budget in bytes (None: the default, 0: no bound).");
    m.def("convert_bytes", &ConvertBytes, py::arg("data"), py::arg("to"), py::arg("encoding"), py::arg("title"),
          py::arg("date") = py::none(), py::arg("time") = py::none(), py::arg("any") = false,
          py::arg("max_output") = py::none(),
          py::arg("max_memory") = py::none(), py::arg("strict") = false, py::arg("headings") = true,
          py::arg("max_chars") = convert::ChunkSettings::kDefaultMaxChars, py::arg("overlap") = 0,
          "Converts a document held in memory; (outcome, output, reason, damage), as convert_file.");
    m.def("identify_file", &IdentifyFile, py::arg("path"),
          "The record of en4 identify --json for the file at path (bytes), as JSON text.");
    m.def("identify_bytes", &IdentifyBytes, py::arg("data"), "The same for a document held in memory.");
    m.attr("DEFAULT_MAX_OUTPUT") = convert::Budget::kDefaultMaxOutput;
    m.attr("DEFAULT_MAX_MEMORY") = convert::Budget::kDefaultMaxHeld;
    // The rule of en4's --max-output and --max-memory, for the front ends
    // in Python to take the same SIZE; the message follows the option's
    // name, as en4 words it, the text shown escaped.
    m.def(
        "parse_budget_size",
        [](const std::string& text, const std::string& option) {
            std::uint64_t bytes = 0;
            if (!convert::ParseBudgetSize(text, bytes)) {
                throw py::value_error(option + " needs a size: bytes, or a number with K, M or G (0: no bound), not " +
                                      convert::ShowName(text));
            }
            return bytes;
        },
        py::arg("text"), py::arg("option") = "a work budget",
        "The bytes of a SIZE (str or bytes) as en4's --max-output and --max-memory take it: bytes, or a number "
        "with K, M or G (KiB, MiB, GiB), 0 for no bound. Raises ValueError, naming option, for any other text.");
    m.def("modes", &Modes, "Every mode of the conversion core: (name, extension, binary).");
    m.attr("NO_RAW") = kNoRaw;
    m.def(
        "check_encoding", [](const std::string& name) { TheCore().CodePageOf(name); },
        "Raises ValueError when iconv does not know the code page.");
    m.def(
        "code_pages_kept", [] { return TheCore().CodePagesKept(); },
        "How many code pages are kept for later calls (they are bounded).");
    m.def(
        "show_name", [](const py::bytes& name) { return py::bytes(convert::ShowName(std::string(name))); },
        py::arg("name"),
        "A file name (bytes) as en4 shows it in messages, ls -b style: control bytes, bytes that are not "
        "UTF-8 and the backslash escaped.");
    m.def("field_values", &FieldValues, "The (date, time) the fields show now, as en4 shows them.");
    m.attr("CONVERTED") = static_cast<int>(convert::Outcome::kConverted);
    m.attr("UNREADABLE") = static_cast<int>(convert::Outcome::kUnreadable);
    m.attr("NOT_THIS_FORMAT") = static_cast<int>(convert::Outcome::kNotThisFormat);
    m.attr("HOST_ERROR") = static_cast<int>(convert::Outcome::kHostError);
    m.attr("DAMAGED") = kDamagedRefused;
    m.attr("VERDICTS") = py::make_tuple("document", "damaged", "implausible", "not-this-format", "unreadable");
    BindBatch(m);
}
