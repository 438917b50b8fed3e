// The identification of a file image, and the judged conversion every front
// end makes. The input is a settings byte and the image.
//
// The image is identified twice: once reading every byte for the SHA-256,
// through whole reads, and once reading only the record headers, through
// the short reads a host's file object may give. What the identification
// decides may not depend on either: the verdict, the findings, the cause,
// the module's answers and the records walked are the same both times, and
// the digest is the one the image's bytes give in one piece. The verdict
// holds together: a verdict the module's answer allows, a cause for every
// damaged or implausible file among its findings, findings in file order
// within the file. The identification agrees with the conversion: a header
// the module refuses is refused there too, and the text start and font
// table the identification gives are the ones the conversion begins with.
// Its records read back: identify --json parses as JSON with the verdict's
// name, its text form is UTF-8.
//
// Then the judged conversion, in the text view (the cheapest view; the
// views themselves are fuzz_views'), with the options the settings choose:
// refused exactly when the verdict does not let the file through, and then
// with the refusal's wording; otherwise converted, with the text the view
// gives without a judgement.
//
// Settings: bit 0 convert an implausible file too, bit 1 refuse a damaged
// one, bits 2-4 the longest read of the second identification (1 to 8
// bytes, 8 meaning as many as asked).
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/sink.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/views_checks.h"
#include "hostcore/entries.h"
#include "hostcore/memory_file.h"
#include "identify/identify.h"
#include "identify/judged.h"
#include "identify/sha256.h"

namespace {

using identify::Identification;
using identify::Verdict;

// A name that is neither UTF-8 nor free of what JSON and a terminal must
// have escaped.
constexpr const char* kPath = "a\"b\\c\x01\xC3(\xFF\n.ewp";

struct Host {
    hostcore::Entries entries;
    convert::Context ctx;
    convert::ModeTable modes;

    Host() {
        entries = fuzz::ModuleEntries();
        hostopt_set_buffer_kb(convert::kViewBufferKb);
        ctx.entries = &entries;
        ctx.filterId = hostcore::FilterIdentity(entries);
        std::string error;
        if (!ctx.codePage.Load("CP437", error)) {
            std::fprintf(stderr, "code page CP437: %s\n", error.c_str());
            std::abort();
        }
        ctx.fields.date = "24.12.2026";
        ctx.fields.time = "11:45";
        ctx.moment = 1'798'113'900;
    }
};

Host& TheHost() {
    static Host* host = new Host();
    return *host;
}

// What the conversion begins with.
class StartSink final : public convert::ParagraphSink {
public:
    void Begin(const convert::DocumentStart& start) override {
        began = true;
        this->start = start;
    }
    void ParagraphOut(const convert::Paragraph&) override {}

    bool began = false;
    convert::DocumentStart start;
};

bool SameStart(const convert::DocumentStart& a, const convert::DocumentStart& b) {
    if (a.formatName != b.formatName || a.fileType != b.fileType || a.textStart != b.textStart ||
        a.fonts.size() != b.fonts.size())
        return false;
    for (std::size_t i = 0; i < a.fonts.size(); ++i)
        if (a.fonts[i].index != b.fonts[i].index || a.fonts[i].number != b.fonts[i].number ||
            a.fonts[i].size != b.fonts[i].size)
            return false;
    return true;
}

void CheckSame(const Identification& a, const Identification& b) {
    FUZZ_CHECK(a.verdict == b.verdict);
    FUZZ_CHECK(a.cause == b.cause && a.reason == b.reason);
    FUZZ_CHECK(a.size == b.size && a.accepted == b.accepted && a.filterId == b.filterId);
    FUZZ_CHECK(a.records == b.records);
    FUZZ_CHECK(SameStart(a.start, b.start));
    FUZZ_CHECK(a.findings.size() == b.findings.size());
    for (std::size_t i = 0; i < a.findings.size(); ++i)
        FUZZ_CHECK(a.findings[i].offset == b.findings[i].offset && a.findings[i].text == b.findings[i].text);
}

void CheckVerdict(const Identification& id, std::size_t size) {
    // A file in memory is always read; the module's answer decides the rest.
    FUZZ_CHECK(id.verdict != Verdict::kUnreadable);
    FUZZ_CHECK(id.size == static_cast<std::int64_t>(size));
    FUZZ_CHECK(id.accepted == (id.verdict != Verdict::kNotThisFormat));
    // A file the module refuses has no findings, but an empty one its one.
    if (!id.accepted) {
        FUZZ_CHECK(id.records == 0);
        FUZZ_CHECK(size == 0 ? id.findings.size() == 1 && id.findings[0].offset == 0 : id.findings.empty());
    }
    if (id.verdict == Verdict::kDocument) FUZZ_CHECK(id.cause.empty() && id.records >= 1);
    if (id.verdict == Verdict::kDamaged || id.verdict == Verdict::kImplausible) {
        FUZZ_CHECK(!id.cause.empty());
        bool found = false;
        for (const identify::Finding& f : id.findings) found |= f.text == id.cause;
        FUZZ_CHECK(found);
    }
    for (std::size_t i = 0; i < id.findings.size(); ++i) {
        const identify::Finding& f = id.findings[i];
        FUZZ_CHECK(!f.text.empty());
        FUZZ_CHECK(f.offset >= 0 && f.offset <= id.size);
        if (i > 0) FUZZ_CHECK(id.findings[i - 1].offset <= f.offset);
    }
}

void CheckRecords(const Identification& id) {
    const std::string json = identify::IdentifyJson(id, kPath);
    fuzz::CheckUtf8(json, "identify json");
    const fuzz::Json record = fuzz::ParseJson(json, "identify json");
    fuzz::Shape(record.is_object() && record.contains("verdict"), record, "verdict");
    fuzz::Shape(record["verdict"] == identify::VerdictName(id.verdict), record, "verdict");
    fuzz::CheckUtf8(identify::IdentifyText(id, kPath), "identify text");
    fuzz::ParseJson(identify::FindingsJson(id.findings), "findings");
}

bool Admits(Verdict verdict, const identify::JudgeOptions& options) {
    switch (verdict) {
    case Verdict::kDocument: return true;
    case Verdict::kDamaged: return !options.refuseDamaged;
    case Verdict::kImplausible: return options.any;
    case Verdict::kNotThisFormat:
    case Verdict::kUnreadable: return false;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const std::uint8_t settings = input.Byte();
    const std::vector<std::uint8_t> image = input.Rest();
    Host& host = TheHost();

    // Every byte, for the digest.
    hostcore::MemoryFile whole(image);
    identify::IdentifyOptions hashing;
    hashing.hash = true;
    const Identification id = identify::IdentifyStream(host.ctx, whole.file(), hashing);
    CheckVerdict(id, image.size());
    identify::Sha256 digest;
    digest.Update(image.data(), image.size());
    FUZZ_CHECK(id.sha256 == digest.HexDigest());

    // The headers alone, in short reads.
    hostcore::MemoryFile headers(image);
    const std::uint32_t longestRead = (settings >> 2) & 7u;
    headers.options.maxPerRead = longestRead == 7 ? 0 : longestRead + 1;
    identify::IdentifyOptions skimming;
    skimming.hash = false;
    const Identification skimmed = identify::IdentifyStream(host.ctx, headers.file(), skimming);
    CheckSame(id, skimmed);
    FUZZ_CHECK(skimmed.sha256.empty());
    CheckRecords(id);

    // The conversion's own start.
    {
        hostcore::MemoryFile file(image);
        StartSink sink;
        const convert::Result r = convert::ConvertToSink(host.ctx, file.file(), sink);
        if (!id.accepted) {
            FUZZ_CHECK(r.outcome == convert::Outcome::kNotThisFormat && !sink.began);
        } else {
            FUZZ_CHECK(r.outcome == convert::Outcome::kConverted && sink.began);
            if (!SameStart(id.start, sink.start)) {
                std::fprintf(stderr, "identify: text start %d, %zu fonts; the conversion: text start %d, %zu fonts\n",
                             id.start.textStart, id.start.fonts.size(), sink.start.textStart, sink.start.fonts.size());
                FUZZ_CHECK(false);
            }
        }
    }

    // The judged conversion.
    identify::JudgeOptions options;
    options.any = (settings & 1u) != 0;
    options.refuseDamaged = (settings & 2u) != 0;
    const convert::ModeInfo& text = *host.modes.Find("text");
    hostcore::MemoryFile judgedFile(image);
    std::string judgedText;
    convert::Output judgedOut(judgedText);
    const identify::JudgedConversion j =
        identify::ConvertJudged(host.ctx, judgedFile.file(), "fuzz.ewp", text, judgedOut, options);
    FUZZ_CHECK(judgedOut.Flush());
    FUZZ_CHECK(j.judged);
    CheckSame(id, j.id);
    FUZZ_CHECK(j.refused == !Admits(id.verdict, options));
    if (j.refused) {
        FUZZ_CHECK(judgedText.empty());
        FUZZ_CHECK(j.refusal == identify::Refusal(id) && !j.refusal.empty());
        FUZZ_CHECK(j.result.outcome == convert::Outcome::kNotThisFormat);
        return 0;
    }
    FUZZ_CHECK(j.result.outcome == convert::Outcome::kConverted);
    FUZZ_CHECK(j.damaged() == (id.verdict == Verdict::kDamaged));
    hostcore::MemoryFile plainFile(image);
    std::string plainText;
    convert::Output plainOut(plainText);
    const convert::Result plain = convert::ConvertStream(host.ctx, plainFile.file(), "fuzz.ewp", text, plainOut);
    FUZZ_CHECK(plainOut.Flush());
    FUZZ_CHECK(plain.outcome == convert::Outcome::kConverted && plainText == judgedText);
    return 0;
}
