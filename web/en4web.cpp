// The page's converter: one document, held in memory, judged and converted
// as en4 converts a file, its output handed to the page as it is written.
//
// The module is linked in, and reached only through its entry points, from
// the table VwGetRtns fills, as a host that loads it would. The page's
// script calls the three functions below from its worker; what they learn
// goes back through the en4web_* functions that the script supplies
// (library.js).
#include <emscripten/emscripten.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/field_values.h"
#include "enable4/filter/en4_filter.h"
#include "enable4/hostservices/host_control.h"
#include "hostcore/entries.h"
#include "hostcore/memory_file.h"
#include "identify/judged.h"
#include "web/odt_parts.h"

extern "C" {
// Supplied by the page's script.
void en4web_verdict(const char* verdict, const char* cause);
void en4web_finding(double offset, const char* text);
void en4web_message(const char* text);
}

namespace {

// en4's exit codes, which the page tells apart the same way.
constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kUnreadable = 3;
constexpr int kNotThisFormat = 4;

// Where the output goes: a device of the page's file system whose writes
// the script hands on as they come (library.js).
constexpr const char* kOutputDevice = "/dev/en4out";

std::vector<std::uint8_t> g_input;

const convert::ModeInfo* ModeOf(const std::string& name) {
    static const convert::ModeTable table = [] {
        convert::ModeTable t;
        t.Add(web::OdtPartsModes());
        return t;
    }();
    const convert::ModeInfo* mode = table.Find(name);
    return mode != nullptr && mode->kind == convert::ModeKind::kView ? mode : nullptr;
}

}  // namespace

extern "C" {

// Room for the next document's bytes, which the script writes there. The
// page takes no file past en4's input cap, so that this always fits in the
// memory the converter may grow to.
EMSCRIPTEN_KEEPALIVE std::uint8_t* en4web_input(std::size_t size) {
    g_input = {};
    g_input.resize(size);
    return g_input.data();
}

// Judges and converts the document last given to en4web_input, as `en4 MODE`
// does a file named title: its verdict and findings, and any message, go to
// the script; its output to the output device. epoch: the moment the date
// fields show, as SOURCE_DATE_EPOCH gives it to en4 ("" for now). Returns
// en4's exit status for the same file.
EMSCRIPTEN_KEEPALIVE int en4web_convert(const char* modeName, const char* codePage, const char* title,
                                        const char* epoch) {
    const convert::ModeInfo* mode = ModeOf(modeName);
    if (mode == nullptr) {
        en4web_message((std::string("no view ") + modeName).c_str());
        return kUsage;
    }
    static const hostcore::Entries entries = hostcore::EntriesFromTable(&VwGetRtns);
    convert::Context ctx;
    ctx.entries = &entries;
    ctx.filterId = hostcore::FilterIdentity(entries);
    std::string error;
    if (!ctx.codePage.Load(codePage, error)) {
        en4web_message(error.c_str());
        return kUsage;
    }
    if (*epoch != '\0') {
        setenv("SOURCE_DATE_EPOCH", epoch, 1);
    } else {
        unsetenv("SOURCE_DATE_EPOCH");
    }
    if (!convert::MakeFieldValues(ctx.fields, ctx.moment, error)) {
        en4web_message(error.c_str());
        return kUsage;
    }
    hostopt_set_buffer_kb(convert::kViewBufferKb);

    const int fd = open(kOutputDevice, O_WRONLY);
    if (fd < 0) {
        en4web_message("the page cannot take the output");
        return kFailure;
    }
    hostcore::MemoryFile file(std::move(g_input));
    g_input = {};
    int status = kOk;
    {
        convert::Output out(fd);
        const identify::JudgedConversion j = identify::ConvertJudged(ctx, file.file(), title, *mode, out);
        if (j.judged) {
            en4web_verdict(identify::VerdictName(j.id.verdict), j.id.cause.c_str());
            for (const identify::Finding& f : j.id.findings) {
                en4web_finding(static_cast<double>(f.offset), f.text.c_str());
            }
        }
        const convert::Result& r = j.result;
        if (j.refused) {
            en4web_message(j.refusal.c_str());
            status = r.outcome == convert::Outcome::kUnreadable ? kUnreadable : kNotThisFormat;
        } else if (!out.Flush()) {
            en4web_message("the output cannot be written");
            status = kFailure;
        } else if (r.overBudget || r.outcome == convert::Outcome::kHostError) {
            en4web_message(r.reason.c_str());
            status = r.status == hostcore::DriveStatus::kUserMismatch ? kUnreadable : kFailure;
        } else if (r.outcome == convert::Outcome::kNotThisFormat) {
            en4web_message(r.reason.c_str());
            status = kNotThisFormat;
        } else if (r.outcome == convert::Outcome::kUnreadable) {
            en4web_message(r.reason.c_str());
            status = kUnreadable;
        }
    }
    close(fd);
    return status;
}

}  // extern "C"
