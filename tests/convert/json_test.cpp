// The JSON view read back by a consumer (Python's json and jsonschema,
// against the schema the project installs): every sample and every hostile
// document is one valid document whose paragraphs join to the text view's
// lines, written as it is decoded.
#include <gtest/gtest.h>

#include "docbuilder/document_builder.h"
#include "support.h"

namespace en4test {
namespace {

using docbuilder::Document;

class En4Json : public testing::Test {
protected:
    // The joined lines of file's JSON, after the checker has validated it.
    std::string Checked(const std::string& json) {
        const std::string path = dir / "document.json";
        WriteFile(path, json);
        RunOptions o;
        o.program = "/usr/bin/python3";
        const Ran r = En4({SourceDir() + "/tests/convert/check_document_json.py",
                           SourceDir() + "/schema/document.schema.json", path},
                          o);
        // jsonschema comes with scripts/setup.sh; a missing one fails here.
        EXPECT_EQ(r.status, 0) << r.err << json.substr(0, 2000);
        return r.out;
    }

    void ExpectJoinsToText(const std::string& file, const std::vector<std::string>& options = {}) {
        std::vector<std::string> json = options;
        json.insert(json.begin(), "json");
        json.push_back(file);
        std::vector<std::string> text = options;
        text.insert(text.begin(), "text");
        text.push_back(file);
        const Ran j = En4(json);
        ASSERT_EQ(j.status, 0) << j.err;
        EXPECT_EQ(j.err, "");
        const Ran t = En4(text);
        ASSERT_EQ(t.status, 0) << t.err;
        EXPECT_TRUE(Checked(j.out) == t.out);
    }

    TempDir dir;
};

TEST_F(En4Json, EverySampleIsValidAndJoinsToItsText) {
    for (const char* name : {"letter", "report", "fonts", "fields"}) {
        SCOPED_TRACE(name);
        ExpectJoinsToText(Example(std::string(name) + ".ewp"));
    }
    const std::string fields = En4({"json", Example("fields.ewp")}).out;
    EXPECT_NE(fields.find("{\"field\": \"date\", \"text\": \"1989-03-06\"}"), std::string::npos);
    EXPECT_NE(fields.find("{\"field\": \"time\", \"text\": \"14:30\"}"), std::string::npos);
}

TEST_F(En4Json, HostileTextAndNamesStayValid) {
    Document d;
    d.Text("\"quotes\" \\backslash\\ </script> {\"text\": 1}, \x01\x1B\x7F glyphs")
        .Text("\xD5\xE7\xF2 undefined in code page 857, \x81\x84 defined")
        .Text(docbuilder::Attr(0x54) + "bold italic" + docbuilder::Attr(0x10) + "\ttab" + docbuilder::Dot("date"));
    // One paragraph of about 1.3 MiB: it reaches the view in pieces.
    std::string big;
    for (int i = 0; i < 5000; ++i) big += docbuilder::Repeat(255, 'x');
    d.Text(big + "end").PageBreak().Text("after the page break").End();
    const std::string name = "a\"b\\c\t\x01\xFF.ewp";  // quotes, control bytes and a byte that is not UTF-8
    const std::string file = dir / name;
    WriteFile(file, d.bytes());
    ExpectJoinsToText(file);
    ExpectJoinsToText(file, {"-e", "CP857"});
    const std::string json = En4({"json", "-e", "CP857", file}).out;
    EXPECT_EQ(json.rfind("{\"file\": \"a\\\"b\\\\c\\u0009\\u0001\xEF\xBF\xBD.ewp\"", 0), 0u) << json.substr(0, 80);
    EXPECT_NE(json.find("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD undefined"), std::string::npos);
    EXPECT_NE(json.find("{\"text\": \"bold italic\", \"bold\": true, \"italic\": true}"), std::string::npos);
}

TEST_F(En4Json, AnEmptyDocumentHasNoParagraphs) {
    Document d;
    d.End();
    const std::string file = dir / "empty.ewp";
    WriteFile(file, d.bytes());
    const Ran r = En4({"json", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Checked(r.out), "");
}

}  // namespace
}  // namespace en4test
