// enable4._core: the conversion core for Python. The module is linked
// directly and reached only through the entry-point table VwGetRtns fills;
// each call converts one document with its own state record, with the GIL
// released, so any number of Python threads convert at once.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/field_values.h"
#include "convert/views.h"
#include "filter/en4_filter.h"
#include "hostcore/entries.h"
#include "hostcore/memory_file.h"
#include "hostservices/host_control.h"
#include "office/office_modes.h"

namespace py = pybind11;

namespace {

// Positions in the format are signed 32-bit: bytes that long are refused as
// en4 refuses such a file.
constexpr std::size_t kLargestDocument = 0x7fffffff;

// What every conversion of this process shares, read-only once made: the
// entry points, the filter identity and the modes (the office ones among
// them). Code pages are built on first use
// and kept (a handful of names at most), behind a lock.
struct Core {
    hostcore::Entries entries;
    std::uint32_t filterId = 0;
    en4::ModeTable modes;
    std::mutex codePagesLock;
    std::map<std::string, en4::CodePage> codePages;

    Core() {
        entries = hostcore::EntriesFromTable(&VwGetRtns);
        filterId = hostcore::FilterIdentity(entries);
        modes.Add(en4::OfficeModes());
        // The trace does not depend on the buffer size, so the views' setting
        // serves every mode.
        hostopt_set_buffer_kb(en4::kViewBufferKb);
    }

    const en4::CodePage& CodePageOf(const std::string& name) {
        std::lock_guard<std::mutex> lock(codePagesLock);
        auto it = codePages.find(name);
        if (it != codePages.end()) return it->second;
        en4::CodePage page;
        std::string error;
        if (!page.Load(name, error)) throw py::value_error(error);
        return codePages.emplace(name, page).first->second;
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

const en4::ModeInfo& ModeOf(const std::string& name) {
    const en4::ModeInfo* mode = TheCore().modes.Find(name);
    if (mode == nullptr) throw py::value_error("unknown format '" + name + "'");
    if (mode->toProcessStdout) throw py::value_error(kNoRaw);
    return *mode;
}

// The context of one call, made while the GIL is held: the environment
// (SOURCE_DATE_EPOCH) is read here, where no Python thread changes it.
en4::Context MakeContext(const std::string& encoding, const std::optional<std::string>& date,
                         const std::optional<std::string>& time) {
    Core& core = TheCore();
    en4::Context ctx;
    ctx.entries = &core.entries;
    ctx.filterId = core.filterId;
    ctx.codePage = core.CodePageOf(encoding);
    // The moment dates an ODF document; the fields may be given by a batch
    // that fixed them once for all its workers.
    std::string error;
    if (!en4::MakeFieldValues(ctx.fields, ctx.moment, error)) throw py::value_error(error);
    if (date) ctx.fields.date = *date;
    if (time) ctx.fields.time = *time;
    return ctx;
}

// (outcome, output or info JSON, reason): the Python side raises.
py::tuple Finish(const en4::Result& r, const en4::ModeInfo& mode, std::string& text) {
    if (mode.kind == en4::ModeKind::kInfo && r.outcome == en4::Outcome::kConverted) {
        en4::Output out(text);
        en4::WriteInfoJson(out, r.info, true);
        out.Flush();
    } else if (mode.kind == en4::ModeKind::kInfo && r.outcome == en4::Outcome::kNotThisFormat) {
        en4::InfoRecord rec = r.info;
        rec.document = false;
        en4::Output out(text);
        en4::WriteInfoJson(out, rec, true);
        out.Flush();
    }
    return py::make_tuple(static_cast<int>(r.outcome), py::bytes(text), r.reason);
}

// Paths and titles come as bytes: a file name need not be UTF-8.
py::tuple ConvertFile(const py::bytes& path, const std::string& to, const std::string& encoding,
                      const py::bytes& titleBytes, std::optional<std::string> date, std::optional<std::string> time) {
    const en4::ModeInfo& mode = ModeOf(to);
    const en4::Context ctx = MakeContext(encoding, date, time);
    const std::string file = path;
    const std::string title = titleBytes;
    std::string text;
    en4::Result r;
    {
        py::gil_scoped_release release;
        en4::Output out(text);
        r = en4::Convert(ctx, file, title, mode, out);
        out.Flush();
        if (mode.kind == en4::ModeKind::kInfo) r.info.file = title;
    }
    return Finish(r, mode, text);
}

py::tuple ConvertBytes(const py::buffer& data, const std::string& to, const std::string& encoding,
                       const py::bytes& titleBytes, std::optional<std::string> date, std::optional<std::string> time) {
    const en4::ModeInfo& mode = ModeOf(to);
    const en4::Context ctx = MakeContext(encoding, date, time);
    const std::string title = titleBytes;
    const py::buffer_info view = data.request();
    if (view.ndim > 1 || (view.ndim == 1 && view.strides[0] != view.itemsize)) {
        throw py::type_error("the document must be contiguous bytes");
    }
    const std::size_t size = static_cast<std::size_t>(view.size * view.itemsize);
    if (size > kLargestDocument) {
        return py::make_tuple(static_cast<int>(en4::Outcome::kUnreadable), py::bytes(), "too large (2 GiB or more)");
    }
    // A copy made while the GIL is held: the object may change or go once
    // the GIL is released.
    const auto* first = static_cast<const std::uint8_t*>(view.ptr);
    hostcore::MemoryFile file(std::vector<std::uint8_t>(first, first + size));
    std::string text;
    en4::Result r;
    {
        py::gil_scoped_release release;
        en4::Output out(text);
        r = en4::ConvertStream(ctx, file.file(), title, mode, out);
        out.Flush();
        if (mode.kind == en4::ModeKind::kInfo) r.info.file = title;
    }
    return Finish(r, mode, text);
}

py::list Modes() {
    py::list modes;
    for (const en4::ModeInfo* m : TheCore().modes.all()) modes.append(py::make_tuple(m->name, m->extension, m->binary));
    return modes;
}

py::tuple FieldValues() {
    en4::FieldValues fields;
    std::int64_t moment = 0;
    std::string error;
    if (!en4::MakeFieldValues(fields, moment, error)) throw py::value_error(error);
    return py::make_tuple(fields.date, fields.time);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The enable4 conversion core: Enable Word Processor 4.x documents through the module's entry points.";
    TheCore();
    m.def("convert_file", &ConvertFile, py::arg("path"), py::arg("to"), py::arg("encoding"), py::arg("title"),
          py::arg("date") = py::none(), py::arg("time") = py::none(),
          "Converts the file at path (bytes, the file system's encoding); (outcome, output, reason).");
    m.def("convert_bytes", &ConvertBytes, py::arg("data"), py::arg("to"), py::arg("encoding"), py::arg("title"),
          py::arg("date") = py::none(), py::arg("time") = py::none(),
          "Converts a document held in memory; (outcome, output, reason).");
    m.def("modes", &Modes, "Every mode of the conversion core: (name, extension, binary).");
    m.attr("NO_RAW") = kNoRaw;
    m.def(
        "check_encoding", [](const std::string& name) { TheCore().CodePageOf(name); },
        "Raises ValueError when iconv does not know the code page.");
    m.def(
        "show_name", [](const py::bytes& name) { return py::bytes(en4::ShowName(std::string(name))); },
        py::arg("name"),
        "A file name (bytes) as en4 shows it in messages, ls -b style: control bytes, bytes that are not "
        "UTF-8 and the backslash escaped.");
    m.def("field_values", &FieldValues, "The (date, time) the fields show now, as en4 shows them.");
    m.attr("CONVERTED") = static_cast<int>(en4::Outcome::kConverted);
    m.attr("UNREADABLE") = static_cast<int>(en4::Outcome::kUnreadable);
    m.attr("NOT_THIS_FORMAT") = static_cast<int>(en4::Outcome::kNotThisFormat);
    m.attr("HOST_ERROR") = static_cast<int>(en4::Outcome::kHostError);
}
