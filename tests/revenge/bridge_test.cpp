// The office bridge as a librevenge consumer meets it: the shared library
// alone, any input stream, any text interface; the four results.
#include <gtest/gtest.h>

#include <string>

#include <libodfgen/libodfgen.hxx>

#include "enable4/revenge/enable4_revenge.h"

namespace {

std::string Sample(const char* name) { return std::string(EN4_TEST_SOURCE_DIR) + "/examples/" + name; }

// The flat XML libodfgen hands its handler, kept whole.
class Collect final : public OdfDocumentHandler {
public:
    // Start and end leave no trace in xml, so an empty string means that no element and no text
    // reached the handler. The refusals below compare against that.
    void startDocument() override {}
    void endDocument() override {}
    void startElement(const char* name, const librevenge::RVNGPropertyList& attrs) override {
        // getPropString lists the properties in its own notation and nothing is escaped, so the
        // result serves for searching and comparing, not for an XML parser.
        xml += "<" + std::string(name) + " " + attrs.getPropString().cstr() + ">";
    }
    void endElement(const char* name) override { xml += "</" + std::string(name) + ">"; }
    void characters(const librevenge::RVNGString& s) override { xml += s.cstr(); }
    std::string xml;
};

// Each call has its own handler and generator, so two conversions of one stream can be compared
// whole. A wrong result is recorded without stopping, and the text collected so far is still
// returned.
std::string Convert(librevenge::RVNGInputStream& input, libenable4::Result expected,
                    const libenable4::Options& options = {}) {
    Collect handler;
    OdtGenerator generator;
    // The generator keeps only the pointer. The handler is declared first and so is destroyed
    // after it.
    generator.addDocumentHandler(&handler, ODF_FLAT_XML);
    EXPECT_EQ(libenable4::parse(&input, &generator, options), expected);
    return handler.xml;
}

TEST(Bridge, ReadsAFileOrMemoryStreamIntoAnOdtGenerator) {
    librevenge::RVNGFileStream file(Sample("letter.ewp").c_str());
    EXPECT_TRUE(libenable4::isSupported(&file));
    EXPECT_EQ(file.tell(), 0);  // left at the start for parse
    libenable4::Options options;
    options.title = "A letter";
    const std::string fromFile = Convert(file, libenable4::Result::kOk, options);
    EXPECT_NE(fromFile.find("Rosewood Supply Company"), std::string::npos);
    EXPECT_NE(fromFile.find("A letter"), std::string::npos);

    // The same bytes from memory, read again after a first pass.
    file.seek(0, librevenge::RVNG_SEEK_END);
    const unsigned long size = static_cast<unsigned long>(file.tell());
    file.seek(0, librevenge::RVNG_SEEK_SET);
    unsigned long got = 0;
    // The buffer belongs to the file stream; RVNGStringStream makes its own copy of it.
    const unsigned char* bytes = file.read(size, got);
    ASSERT_EQ(got, size);
    librevenge::RVNGStringStream memory(bytes, got);
    EXPECT_TRUE(libenable4::isSupported(&memory));
    // The title goes into the output, so the options must be those of the first conversion. No
    // seek stands between the two calls: the second passes only if parse finds the start by
    // itself.
    EXPECT_EQ(Convert(memory, libenable4::Result::kOk, options), fromFile);
    EXPECT_EQ(Convert(memory, libenable4::Result::kOk, options), fromFile);
}

TEST(Bridge, TellsTheResultsApart) {
    const unsigned char other[] = "PK\x03\x04 some other format entirely, long enough to be read";
    librevenge::RVNGStringStream notOurs(other, sizeof other);
    EXPECT_FALSE(libenable4::isSupported(&notOurs));
    EXPECT_EQ(Convert(notOurs, libenable4::Result::kNotThisFormat), "");

    // A null stream is merely unsupported here, but a read error to parse.
    EXPECT_FALSE(libenable4::isSupported(nullptr));
    OdtGenerator generator;
    EXPECT_EQ(libenable4::parse(nullptr, &generator), libenable4::Result::kReadError);

    librevenge::RVNGFileStream letter(Sample("letter.ewp").c_str());
    libenable4::Options options;
    options.modulePath = "/nonexistent/libenable4.so.1";
    EXPECT_EQ(Convert(letter, libenable4::Result::kModuleError, options), "");
    // With the path cleared, the encoding alone can cause the second failure.
    options.modulePath.clear();
    options.encoding = "NO-SUCH-CODE-PAGE";
    EXPECT_EQ(Convert(letter, libenable4::Result::kModuleError, options), "");
    EXPECT_STREQ(libenable4::describe(libenable4::Result::kNotThisFormat),
                 "not an Enable Word Processor 4.x document");
}

}  // namespace
