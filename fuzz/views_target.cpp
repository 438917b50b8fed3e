// Every view of a document: the input is a settings byte and a file image.
// The image is converted in every mode of a host's table (the conversion
// core's and the office views'), in memory as the Python package converts
// bytes, and each output is checked for what its consumer relies on:
//   trace, text, layout, info  UTF-8 throughout;
//   html     UTF-8, the head the page always has, and in the body only the
//            elements and attributes the view writes, well nested, every
//            other character escaped;
//   md       UTF-8, no raw HTML but the view's own style tags, no link,
//            image, autolink or entity that the text could open;
//   json     parses, in the shape of schema/document.schema.json;
//   docling  parses, its items in order and their charspans in sequence;
//   fodt     well-formed XML with its namespaces declared;
//   odt      a ZIP package whose first member is the stored mimetype and
//            whose XML members are all well-formed;
//   raw      librevenge's listing, run for its code paths only (it prints to
//            the process's standard output, sent to /dev/null here).
// The output of each mode and the heap it holds at its peak stay within
// the bounds of fuzz/views_checks.h.
//
// Settings: bits 0-1 the code page, bit 2 a title that is neither UTF-8
// nor free of markup characters.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/docling_view.h"
#include "convert/views.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/views_checks.h"
#include "hostcore/entries.h"
#include "hostcore/memory_file.h"
#include "enable4/hostservices/host_control.h"
#include "office/office_modes.h"

namespace {

constexpr const char* kCodePages[] = {"CP437", "CP850", "CP866", "CP1252"};
constexpr const char* kTitles[] = {"fuzz.ewp", "a<b>&\"c'\xC3(\xFF]]>--.ewp"};

struct Host {
    convert::ModeTable modes;
    hostcore::Entries entries;
    std::vector<convert::Context> contexts;  // one for each code page
    int devNull = -1;

    Host() {
        entries = fuzz::ModuleEntries();
        modes.Add(office::OfficeModes());
        modes.Add(std::span<const convert::ModeInfo>(&convert::kDoclingMode, 1));
        hostopt_set_buffer_kb(convert::kViewBufferKb);
        for (const char* name : kCodePages) {
            convert::Context ctx;
            ctx.entries = &entries;
            ctx.filterId = hostcore::FilterIdentity(entries);
            std::string error;
            if (!ctx.codePage.Load(name, error)) {
                std::fprintf(stderr, "code page %s: %s\n", name, error.c_str());
                std::abort();
            }
            ctx.fields.date = "24.12.2026";
            ctx.fields.time = "11:45";
            ctx.moment = 1'798'113'900;
            contexts.push_back(ctx);
        }
        devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        FUZZ_CHECK(devNull >= 0);
    }
};

Host& TheHost() {
    static Host* host = new Host();
    return *host;
}

// Runs one mode whose output goes to the process's standard output, with
// that output sent to /dev/null meanwhile.
convert::Result ConvertToNowhere(const convert::Context& ctx, HostFile* file, const std::string& title,
                                 const convert::ModeInfo& mode, convert::Output& out) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    FUZZ_CHECK(saved >= 0);
    FUZZ_CHECK(dup2(TheHost().devNull, STDOUT_FILENO) >= 0);
    const convert::Result r = convert::ConvertStream(ctx, file, title, mode, out);
    std::fflush(stdout);
    FUZZ_CHECK(dup2(saved, STDOUT_FILENO) >= 0);
    close(saved);
    return r;
}

void CheckOutput(const convert::ModeInfo& mode, const convert::Result& r, const std::string& text,
                 std::size_t titleIndex) {
    const std::string_view name = mode.name;
    if (mode.kind == convert::ModeKind::kInfo) {
        std::string record;
        convert::Output out(record);
        convert::WriteInfoText(out, r.info);
        out.Flush();
        fuzz::CheckUtf8(record, "info");
        std::string json;
        convert::Output jsonOut(json);
        convert::BeginInfoJson(jsonOut);
        convert::WriteInfoJson(jsonOut, r.info, true);
        convert::EndInfoJson(jsonOut, true);
        jsonOut.Flush();
        fuzz::CheckInfoJson(json);
        return;
    }
    if (name == "raw") return;
    if (name == "odt") return fuzz::CheckOdtPackage(text);
    if (name == "fodt") return fuzz::CheckXml(text, "fodt");
    fuzz::CheckUtf8(text, mode.name);
    if (name == "html") return fuzz::CheckHtml(text, titleIndex);
    if (name == "md") return;  // last, by ConvertEveryWay
    if (name == "json") return fuzz::CheckDocumentJson(text);
    if (name == "docling") return fuzz::CheckDoclingJson(text);
}

void ConvertEveryWay(std::uint8_t settings, const std::vector<std::uint8_t>& image) {
    Host& host = TheHost();
    const convert::Context& ctx = host.contexts[settings & 3u];
    const std::size_t titleIndex = (settings >> 2) & 1u;
    const std::string title = kTitles[titleIndex];
    // The Markdown is checked once every other mode has been: a find there
    // hides nothing of the others.
    std::string markdown;
    for (const convert::ModeInfo* mode : host.modes.all()) {
        hostcore::MemoryFile file(image);
        std::string text;
        convert::Result r;
        const std::int64_t liveBefore = fuzz::LiveHostBlocks();
        {
            fuzz::HeapWatch heap;
            convert::Output out(text);
            r = mode->toProcessStdout ? ConvertToNowhere(ctx, file.file(), title, *mode, out)
                                      : convert::ConvertStream(ctx, file.file(), title, *mode, out);
            FUZZ_CHECK(out.Flush());
            fuzz::CheckWithinBound(image.size(), text.size(), heap.Peak(), mode->name);
        }
        FUZZ_CHECK(fuzz::LiveHostBlocks() == liveBefore);
        if (r.outcome != convert::Outcome::kConverted) {
            if (r.outcome != convert::Outcome::kNotThisFormat)
                std::fprintf(stderr, "%s: %s\n", mode->name, r.reason.c_str());
            FUZZ_CHECK(r.outcome == convert::Outcome::kNotThisFormat);
            continue;
        }
        CheckOutput(*mode, r, text, titleIndex);
        if (std::string_view(mode->name) == "md") markdown = std::move(text);
    }
    fuzz::CheckMarkdown(markdown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::uint8_t settings = input.Byte();
    ConvertEveryWay(settings, input.Rest());
    return 0;
}
