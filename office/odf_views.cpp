#include "office/odf_views.h"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include <librevenge-generators/librevenge-generators.h>
#include <libodfgen/libodfgen.hxx>

#include "office/revenge_sink.h"
#include "convert/xml_text.h"

namespace office {

using namespace convert;

namespace {

constexpr const char* kTextMimeType = "application/vnd.oasis.opendocument.text";
constexpr std::size_t kXmlChunk = 256 * 1024;
// Deflate at its fastest: the XML of a long document is mostly repeated
// markup, which the fastest level already packs to about a seventh, at a
// fraction of the default level's time.
constexpr zip_uint32_t kDeflateLevel = 1;

// libodfgen's streams as XML text: characters and attribute values are
// escaped and cleaned here (the generator leaves that to its handler), the
// generator's own librevenge: properties are not written, and an element
// with no content closes itself.
//
// A run of space elements, which the generator writes one for each space
// (it has no count), is written as one element with its count, text:c.
class XmlWriter final : public OdfDocumentHandler {
public:
    // Into text; with out, handed on to out as it grows. held (may be null):
    // the budget that text counts into while it is kept whole; past it the
    // rest is dropped.
    explicit XmlWriter(std::string& text, Output* out = nullptr, CallBudget* held = nullptr)
        : text_(text), out_(out), held_(held) {}

    void startDocument() override { text_.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"); }

    void endDocument() override {
        FlushSpaces();
        CloseStartTag();
        Drain();
    }

    void startElement(const char* name, const librevenge::RVNGPropertyList& attributes) override {
        if (std::strcmp(name, "text:s") == 0 && attributes.empty()) {
            CloseStartTag();
            ++spaces_;
            inSpace_ = true;
            return;
        }
        FlushSpaces();
        CloseStartTag();
        text_.push_back('<');
        text_.append(name);
        // The monospaced face is declared with its metric-compatible
        // fallback and as a fixed-pitch face.
        const bool monospaced = std::strcmp(name, "style:font-face") == 0 && attributes["style:name"] != nullptr &&
                                attributes["style:name"]->getStr() == kMonospacedFont;
        const bool tabStop = std::strcmp(name, "style:tab-stop") == 0;
        librevenge::RVNGPropertyList::Iter i(attributes);
        for (i.rewind(); i.next();) {
            if (i.child() != nullptr || std::strncmp(i.key(), "librevenge:", 11) == 0) continue;
            text_.push_back(' ');
            text_.append(tabStop && std::strcmp(i.key(), kTabPositionLeftOfIndent) == 0 ? "style:position" : i.key());
            text_.append("=\"");
            const librevenge::RVNGString value = i()->getStr();
            if (monospaced && std::strcmp(i.key(), "svg:font-family") == 0) {
                AppendXml(text_, kMonospacedFamilies, true);
            } else {
                AppendXml(text_, value.cstr(), true);
            }
            text_.push_back('"');
        }
        if (monospaced) text_.append(" style:font-family-generic=\"modern\" style:font-pitch=\"fixed\"");
        startTagOpen_ = true;
    }

    void endElement(const char* name) override {
        if (inSpace_) {
            inSpace_ = false;
            return;
        }
        FlushSpaces();
        if (startTagOpen_) {
            text_.append("/>");
            startTagOpen_ = false;
        } else {
            text_.append("</");
            text_.append(name);
            text_.push_back('>');
        }
        if (text_.size() >= kXmlChunk) Drain();
    }

    void characters(const librevenge::RVNGString& characters) override {
        // The bytes as they stand: the string's own length and emptiness
        // count its characters, a walk over the whole text each time.
        const std::string_view text = characters.cstr();
        if (text.empty()) return;
        FlushSpaces();
        CloseStartTag();
        AppendXml(text_, text, false);
        if (text_.size() >= kXmlChunk) Drain();
    }

private:
    void FlushSpaces() {
        if (spaces_ == 0) return;
        if (spaces_ == 1) {
            text_.append("<text:s/>");
        } else {
            text_.append("<text:s text:c=\"");
            text_.append(std::to_string(spaces_));
            text_.append("\"/>");
        }
        spaces_ = 0;
    }

    void CloseStartTag() {
        if (!startTagOpen_) return;
        text_.push_back('>');
        startTagOpen_ = false;
    }

    void Drain() {
        if (out_ == nullptr) {
            // Kept whole: counted into the budget as it grows, and dropped
            // once past it (the view fails then).
            if (held_ == nullptr) return;
            if (held_->over()) {
                text_.resize(counted_);
                return;
            }
            held_->Count(text_.size() - counted_);
            counted_ = text_.size();
            return;
        }
        out_->Write(text_);
        text_.clear();
    }

    std::string& text_;
    Output* out_;
    CallBudget* held_;
    std::size_t counted_ = 0;  // bytes of text_ counted into held_
    std::size_t spaces_ = 0;   // space elements not written yet
    bool inSpace_ = false;     // inside one of them
    bool startTagOpen_ = false;
};

class OdfView final : public ParagraphSink {
public:
    OdfView(Output& out, OdfForm form, const RevengeDocumentInfo& info, std::int64_t packageTime,
            std::uint64_t maxHeld)
        : out_(out), form_(form), packageTime_(packageTime), generator_(std::make_unique<OdtGenerator>()) {
        held_.limit = maxHeld;
        held_.perElement = kGeneratorBytesPerElement;
        held_.perRun = kGeneratorBytesPerRun;
        held_.what = "the document held in memory for the office view";
        if (form_ == OdfForm::kFlat) {
            writers_.push_back(std::make_unique<XmlWriter>(flat_, &out_));
            generator_->addDocumentHandler(writers_.back().get(), ODF_FLAT_XML);
        } else {
            static constexpr OdfStreamType kStreams[] = {ODF_CONTENT_XML, ODF_STYLES_XML, ODF_META_XML,
                                                         ODF_SETTINGS_XML, ODF_MANIFEST_XML};
            static constexpr const char* kNames[] = {"content.xml", "styles.xml", "meta.xml", "settings.xml",
                                                     "META-INF/manifest.xml"};
            members_.push_back(PackageMember{"mimetype", kTextMimeType, true});
            for (std::size_t i = 0; i < std::size(kStreams); ++i) members_.push_back(PackageMember{kNames[i], "", false});
            for (std::size_t i = 0; i < std::size(kStreams); ++i) {
                writers_.push_back(std::make_unique<XmlWriter>(members_[i + 1].data, nullptr, &held_));
                generator_->addDocumentHandler(writers_.back().get(), kStreams[i]);
            }
        }
        sink_ = MakeRevengeSink(*generator_, info, &held_);
    }

    void Begin(const DocumentStart& start) override { sink_->Begin(start); }
    void ParagraphOut(const Paragraph& p) override { sink_->ParagraphOut(p); }
    bool OverBudget() const override { return held_.over(); }

    void End(const Counts& counts) override {
        // The generator writes every stream when the document ends; its copy
        // of the document goes before the package is zipped.
        sink_->End(counts);
        sink_.reset();
        // The generator's copy of a long document is millions of small
        // elements: they are freed on a second thread while this one zips.
        std::thread release([generator = std::move(generator_)]() mutable { generator.reset(); });
        if (form_ == OdfForm::kPackage && !held_.over()) {
            std::string error;
            if (!WritePackage(members_, packageTime_, out_, error)) failure_ = "cannot write the package: " + error;
            members_.clear();
        }
        release.join();
        writers_.clear();
    }

    std::string Failure() const override { return held_.over() ? held_.Reason() : failure_; }

private:
    Output& out_;
    OdfForm form_;
    CallBudget held_;  // before the generator: the writers and the sink count into it
    std::int64_t packageTime_;
    std::unique_ptr<OdtGenerator> generator_;
    std::vector<std::unique_ptr<XmlWriter>> writers_;
    std::unique_ptr<ParagraphSink> sink_;
    std::string flat_;
    std::vector<PackageMember> members_;
    std::string failure_;
};

// The listing goes to the C library's standard output, which no Output
// counts: the sink's calls are counted against the output budget instead,
// as the lines they make (an element's line, a span's three).
constexpr std::uint64_t kRawBytesPerElement = 22;
constexpr std::uint64_t kRawBytesPerRun = 80;

class RawView final : public ParagraphSink {
public:
    RawView(const RevengeDocumentInfo& info, std::uint64_t maxOutput)
        : budget_{maxOutput, kRawBytesPerElement, kRawBytesPerRun, 0, "the listing"},
          generator_(false),
          sink_(MakeRevengeSink(generator_, info, &budget_)) {}
    void Begin(const DocumentStart& start) override { sink_->Begin(start); }
    void ParagraphOut(const Paragraph& p) override { sink_->ParagraphOut(p); }
    bool OverBudget() const override { return sink_->OverBudget(); }
    std::string Failure() const override { return sink_->Failure(); }
    void End(const Counts& counts) override {
        sink_->End(counts);
        std::fflush(stdout);
    }

private:
    CallBudget budget_;
    librevenge::RVNGRawTextGenerator generator_;
    std::unique_ptr<ParagraphSink> sink_;
};

// A zip member's DOS time and date from seconds since 1970 in UTC; DOS
// dates start in 1980.
void DosTime(std::int64_t seconds, zip_uint16_t& time, zip_uint16_t& date) {
    constexpr std::int64_t k1980 = 315532800;
    constexpr std::int64_t kLast = 4354819199;  // 2107-12-31 23:59:59
    if (seconds < k1980) seconds = k1980;
    if (seconds > kLast) seconds = kLast;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    time = static_cast<zip_uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = static_cast<zip_uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

bool WritePackage(const std::vector<PackageMember>& members, std::int64_t time, Output& out, std::string& error) {
    // Whatever way the package ends, what libzip holds is let go once: the
    // error record, the archive until it is closed, and the buffer source.
    struct Held {
        zip_error_t zerr;
        zip_source_t* buffer = nullptr;
        zip_t* archive = nullptr;
        Held() { zip_error_init(&zerr); }
        ~Held() {
            if (archive != nullptr) zip_discard(archive);
            if (buffer != nullptr) zip_source_free(buffer);
            zip_error_fini(&zerr);
        }
    } held;

    // The package is made in memory: libzip goes back to finish each
    // member's header, which a pipe cannot take.
    held.buffer = zip_source_buffer_create(nullptr, 0, 0, &held.zerr);
    if (held.buffer == nullptr) {
        error = zip_error_strerror(&held.zerr);
        return false;
    }
    zip_source_keep(held.buffer);
    held.archive = zip_open_from_source(held.buffer, ZIP_TRUNCATE, &held.zerr);
    if (held.archive == nullptr) {
        error = zip_error_strerror(&held.zerr);
        return false;
    }
    zip_uint16_t dosTime = 0;
    zip_uint16_t dosDate = 0;
    DosTime(time, dosTime, dosDate);
    for (const PackageMember& m : members) {
        zip_source_t* src = zip_source_buffer(held.archive, m.data.data(), m.data.size(), 0);
        const zip_int64_t index =
            src == nullptr ? -1 : zip_file_add(held.archive, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            if (src != nullptr) zip_source_free(src);
            error = zip_strerror(held.archive);
            return false;
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(held.archive, i, m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
            zip_file_set_dostime(held.archive, i, dosTime, dosDate, 0) != 0) {
            error = zip_strerror(held.archive);
            return false;
        }
    }
    if (zip_close(held.archive) != 0) {
        error = zip_strerror(held.archive);
        return false;
    }
    held.archive = nullptr;  // closed: freed by libzip
    if (zip_source_open(held.buffer) != 0) {
        error = zip_error_strerror(zip_source_error(held.buffer));
        return false;
    }
    bool ok = true;
    char chunk[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_source_read(held.buffer, chunk, sizeof chunk);
        if (n < 0) {
            error = zip_error_strerror(zip_source_error(held.buffer));
            ok = false;
            break;
        }
        if (n == 0) break;
        out.Write(chunk, static_cast<std::size_t>(n));
    }
    zip_source_close(held.buffer);
    return ok;
}

std::unique_ptr<ParagraphSink> MakeOdfView(Output& out, OdfForm form, const RevengeDocumentInfo& info,
                                           std::int64_t packageTime, std::uint64_t maxHeld) {
    return std::make_unique<OdfView>(out, form, info, packageTime, maxHeld);
}

std::unique_ptr<ParagraphSink> MakeRawView(const RevengeDocumentInfo& info, std::uint64_t maxOutput) {
    return std::make_unique<RawView>(info, maxOutput);
}

}  // namespace office
