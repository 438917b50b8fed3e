// One view of a document: the input is a settings byte and a file image.
// The image is converted in memory, as the Python package converts bytes,
// in the mode of a host's table (the conversion core's and the office
// views') that the settings byte chooses, and the output is checked for
// what its consumer relies on:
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
// The output of the mode and the heap it holds at its peak stay within
// the bounds of fuzz/views_checks.h.
//
// One view an input, not all of them: every view costs a whole reading of
// the document, and the fuzzer learns which view a byte reaches as it
// learns any other branch. With EN4_FUZZ_EVERY_VIEW set (the corpus
// replay's test sets it) each input goes through every view instead, so
// that every committed input is read by every consumer.
//
// Settings: bits 0-1 the code page, bit 2 a title that is neither UTF-8
// nor free of markup characters, bits 3-7 the view (their value modulo the
// number of modes, in the table's order).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
        // The office views spool their body and package in unnamed files of
        // TMPDIR: in memory, that costs the run no disk journal per input.
        struct stat shm {};
        if (std::getenv("TMPDIR") == nullptr && stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode))
            setenv("TMPDIR", "/dev/shm", 0);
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
    if (name == "md") return fuzz::CheckMarkdown(text);
    if (name == "json") return fuzz::CheckDocumentJson(text);
    if (name == "docling") return fuzz::CheckDoclingJson(text);
}

void ConvertOneWay(const convert::ModeInfo& mode, const convert::Context& ctx, const std::string& title,
                   std::size_t titleIndex, const std::vector<std::uint8_t>& image) {
    hostcore::MemoryFile file(image);
    std::string text;
    convert::Result r;
    const std::int64_t liveBefore = fuzz::LiveHostBlocks();
    {
        fuzz::HeapWatch heap;
        convert::Output out(text);
        r = mode.toProcessStdout ? ConvertToNowhere(ctx, file.file(), title, mode, out)
                                 : convert::ConvertStream(ctx, file.file(), title, mode, out);
        FUZZ_CHECK(out.Flush());
        fuzz::CheckWithinBound(image.size(), text.size(), heap.Peak(), mode.name);
    }
    FUZZ_CHECK(fuzz::LiveHostBlocks() == liveBefore);
    if (r.outcome != convert::Outcome::kConverted) {
        if (r.outcome != convert::Outcome::kNotThisFormat) std::fprintf(stderr, "%s: %s\n", mode.name, r.reason.c_str());
        FUZZ_CHECK(r.outcome == convert::Outcome::kNotThisFormat);
        return;
    }
    CheckOutput(mode, r, text, titleIndex);
}

// Chunks small enough that paragraphs are cut, with an overlap: each line a
// chunk whose span cuts its text out of the text view.
void CheckChunksOf(const convert::Context& ctx, const std::string& title, const std::vector<std::uint8_t>& image) {
    std::string plain;
    {
        hostcore::MemoryFile file(image);
        convert::Output out(plain);
        const convert::Result r = convert::ConvertStream(ctx, file.file(), title, convert::kTextMode, out);
        FUZZ_CHECK(out.Flush());
        if (r.outcome != convert::Outcome::kConverted) return;
    }
    convert::Context chunked = ctx;
    chunked.chunks.maxChars = 1 + image.size() % 64;
    chunked.chunks.overlap = (image.size() >> 6) & 1u;
    chunked.chunks.documentSha = std::string(64, '0');
    hostcore::MemoryFile file(image);
    std::string lines;
    convert::Output out(lines);
    const convert::Result r = convert::ConvertStream(chunked, file.file(), title, convert::kChunksMode, out);
    FUZZ_CHECK(out.Flush());
    if (r.outcome == convert::Outcome::kConverted) fuzz::CheckChunks(lines, plain, image.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool everyView = std::getenv("EN4_FUZZ_EVERY_VIEW") != nullptr;
    fuzz::InputReader input(data, size);
    const std::uint8_t settings = input.Byte();
    const std::vector<std::uint8_t> image = input.Rest();
    Host& host = TheHost();
    const convert::Context& ctx = host.contexts[settings & 3u];
    const std::size_t titleIndex = (settings >> 2) & 1u;
    const std::string title = kTitles[titleIndex];
    const std::vector<const convert::ModeInfo*>& modes = host.modes.all();
    // One choice past the modes: the chunks, against the text view.
    if (everyView) {
        for (const convert::ModeInfo* mode : modes) ConvertOneWay(*mode, ctx, title, titleIndex, image);
        CheckChunksOf(ctx, title, image);
    } else if (const std::size_t pick = (settings >> 3) % (modes.size() + 1); pick < modes.size()) {
        ConvertOneWay(*modes[pick], ctx, title, titleIndex, image);
    } else {
        CheckChunksOf(ctx, title, image);
    }
    return 0;
}
