// The parts of the calls that read what a client wrote (Accept, multipart
// forms, the document's name, code page names) and the service's answer
// memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "serve/calls.h"

namespace {

TEST(ServeNegotiate, TheHighestQualityThenTheOrderOffered) {
    const char* const offered[] = {"text/plain", "text/html", "application/json"};
    struct Case {
        const char* accept;
        const char* chosen;
    };
    const Case cases[] = {
        {"", "text/plain"},
        {"  ", "text/plain"},
        {"*/*", "text/plain"},
        {"text/html", "text/html"},
        {"TEXT/HTML", "text/html"},
        {"text/*", "text/plain"},
        {"application/json, text/html", "text/html"},          // equal quality: the order offered
        {"text/html;q=0.2, application/json;q=0.8", "application/json"},
        {"text/*;q=0.5, text/html", "text/html"},               // the most specific range gives the quality
        {"text/*, text/plain;q=0", "text/html"},                // q=0: not acceptable
        {"*/*;q=0.1, image/png", "text/plain"},
        {"image/png", ""},
        {"text/plain;q=0", ""},
        {"text/plain;q=bogus", ""},
        {"text/plain;charset=utf-8;q=0.9", "text/plain"},
        {",,text/html,,", "text/html"},
    };
    for (const Case& c : cases) EXPECT_EQ(serve::Negotiate(c.accept, offered), c.chosen) << c.accept;
}

// The offers are the answers' own Content-Types: Accept names a type without
// our parameters, and the answer carries them.
TEST(ServeNegotiate, AnOfferIsMatchedByItsTypeAndGivenBackWhole) {
    const char* const offered[] = {"text/csv; charset=UTF-8", "application/json"};
    EXPECT_EQ(serve::Negotiate("", offered), "text/csv; charset=UTF-8");
    EXPECT_EQ(serve::Negotiate("text/csv", offered), "text/csv; charset=UTF-8");
    EXPECT_EQ(serve::Negotiate("text/*;q=0.5, application/json", offered), "application/json");
    EXPECT_EQ(serve::Negotiate("text/csv;q=0, */*", offered), "application/json");
    EXPECT_EQ(serve::Negotiate("text/plain", offered), "");
}

TEST(ServeFormFile, TheFirstPartThatNamesAFile) {
    const std::string body =
        "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a.ewp\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\nEW4\r\n--Xy not the end\r\n--XyZ--\r\n";
    std::string_view file;
    std::string name, error;
    ASSERT_TRUE(serve::FormFile("multipart/form-data; boundary=XyZ", body, file, name, error)) << error;
    EXPECT_EQ(file, "EW4\r\n--Xy not the end");
    EXPECT_EQ(name, "a.ewp");
    ASSERT_TRUE(serve::FormFile("Multipart/Form-Data; boundary=\"XyZ\"; charset=x", body, file, name, error));
    EXPECT_EQ(name, "a.ewp");

    // No part names a file: the first part.
    const std::string plain = "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\none\r\n--b--\r\n";
    ASSERT_TRUE(serve::FormFile("multipart/form-data; boundary=b", plain, file, name, error));
    EXPECT_EQ(file, "one");
    EXPECT_EQ(name, "");

    // The part's file name is read as a request's Content-Disposition is.
    const std::string star =
        "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"; filename*=UTF-8''%C3%A9t%C3%A9.ewp\r\n"
        "\r\ndoc\r\n--b--\r\n";
    ASSERT_TRUE(serve::FormFile("multipart/form-data; boundary=b", star, file, name, error));
    EXPECT_EQ(name, "\u00E9t\u00E9.ewp");

    // A part with an empty head; what its content says is no head.
    const std::string bare = "--b\r\n\r\nfilename=\"x\"\r\n--b--\r\n";
    ASSERT_TRUE(serve::FormFile("multipart/form-data; boundary=b", bare, file, name, error));
    EXPECT_EQ(file, "filename=\"x\"");
    EXPECT_EQ(name, "");
}

TEST(ServeFormFile, RefusesWhatIsNoForm) {
    struct Case {
        const char* type;
        const char* body;
    };
    const Case cases[] = {
        {"application/octet-stream", "--b\r\n\r\nx\r\n--b--\r\n"},
        {"multipart/form-data", "--b\r\n\r\nx\r\n--b--\r\n"},           // no boundary
        {"multipart/form-data; boundary=", "--\r\n\r\nx\r\n----\r\n"},  // an empty one
        {"multipart/form-data; boundary=b", ""},
        {"multipart/form-data; boundary=b", "--b--\r\n"},                // no part
        {"multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data\r\n"},  // a head that never ends
        {"multipart/form-data; boundary=b", "--b\r\n\r\ncut off"},       // a part that never ends
    };
    for (const Case& c : cases) {
        std::string_view file;
        std::string name, error;
        EXPECT_FALSE(serve::FormFile(c.type, c.body, file, name, error)) << c.type << " / " << c.body;
        EXPECT_FALSE(error.empty());
    }
}

TEST(ServeDispositionFileName, ReadsTheHeaderAndKeepsOnlyAName) {
    struct Case {
        const char* header;
        const char* name;
    };
    const Case cases[] = {
        {"attachment; filename=\"letter.ewp\"", "letter.ewp"},
        {"attachment; filename=letter.ewp", "letter.ewp"},
        {"ATTACHMENT; FILENAME = \"letter.ewp\" ; size=10", "letter.ewp"},
        {"attachment; filename=my letter.ewp", "my letter.ewp"},  // unquoted, as browsers take it
        {"attachment; filename=\"a\\\"b\\\\c.ewp\"", "c.ewp"},       // quoted pairs: a"b\c.ewp, whose \ is a separator
        {"attachment; filename=\"semi;colon.ewp\"", "semi;colon.ewp"},
        {"attachment; filename=\"q\\\"uote.ewp\"", "q\"uote.ewp"},
        {"attachment; name=\"field\"", ""},
        {"attachment", ""},
        {"", ""},
        {"attachment; filename=\"never closed", ""},
        // filename* wins wherever it stands, in UTF-8 or ISO-8859-1.
        {"attachment; filename=\"plain.ewp\"; filename*=UTF-8''%E2%82%AC%20rates.ewp", "\u20AC rates.ewp"},
        {"attachment; filename*=utf-8'en'n%C3%A4me.ewp; filename=\"plain.ewp\"", "n\u00E4me.ewp"},
        {"attachment; filename*=iso-8859-1''%E9t%E9.ewp", "\u00E9t\u00E9.ewp"},
        // A filename* that cannot be read leaves filename.
        {"attachment; filename=\"plain.ewp\"; filename*=KOI8-R''%E9.ewp", "plain.ewp"},
        {"attachment; filename=\"plain.ewp\"; filename*=UTF-8''%E", "plain.ewp"},
        {"attachment; filename=\"plain.ewp\"; filename*=no-quotes", "plain.ewp"},
        // Only the last part of a path, of either system.
        {"attachment; filename=\"../../etc/passwd\"", "passwd"},
        {"attachment; filename=\"C:\\\\Users\\\\me\\\\report.ewp\"", "report.ewp"},
        {"attachment; filename*=UTF-8''..%2F..%2Fsecret.ewp", "secret.ewp"},
        {"attachment; filename=\"dir/\"", ""},
        {"attachment; filename=\"..\"", ""},
        // Cleaned as a File-Name is.
        {"attachment; filename*=UTF-8''a%FF%01b.ewp", "a\uFFFD\uFFFDb.ewp"},
    };
    for (const Case& c : cases) EXPECT_EQ(serve::DispositionFileName(c.header), c.name) << c.header;
}

TEST(ServeCleanName, WellFormedPrintableAndShort) {
    EXPECT_EQ(serve::CleanName("letter.ewp"), "letter.ewp");
    EXPECT_EQ(serve::CleanName("a\xff\x01" "b"), "a\uFFFD\uFFFDb");
    EXPECT_EQ(serve::CleanName("tab\there\x7f\xc2\x85"), "tab\uFFFDhere\uFFFD\uFFFD");  // C0, DEL, C1
    EXPECT_EQ(serve::CleanName("\xef\xbf\xbe\xef\xbf\xbf"), "\uFFFD\uFFFD");        // no character of XML
    EXPECT_EQ(serve::CleanName("\xe2\x82"), "\uFFFD\uFFFD");                        // a sequence cut short
    // Cut at 255 bytes, never inside a character: 127 two-byte letters and
    // a third byte of a 128th would pass.
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += "\u00E9";
    const std::string cut = serve::CleanName(longName);
    EXPECT_EQ(cut.size(), 254u);
    EXPECT_EQ(serve::CleanName(cut), cut);
    EXPECT_EQ(serve::CleanName(std::string(300, 'a')).size(), 255u);
}

// The names a DOS document's code page may be given: every single-byte
// character set iconv knows, and no other.
TEST(ServeCodePages, OnlyCharacterSetsOfOneByteACharacter) {
    for (const char* name : {"CP437", "cp850", "IBM437", "ISO-8859-2", "ISO-8859-3", "KOI8-R", "CP1252", "CP037",
                             "MACINTOSH", "CP1255", "ASCII"}) {
        std::string error;
        EXPECT_TRUE(convert::CodePage::IsCodePage(name, error)) << name << ": " << error;
    }
    for (const char* name : {"UTF-8", "UTF-16", "UTF-16LE", "UTF-32", "UCS-2", "UCS-4", "UTF-7", "EUC-JP", "SHIFT_JIS",
                             "GB18030", "BIG5", "ISO-2022-JP", "ISO-2022-KR", "NO-SUCH-PAGE", ""}) {
        std::string error;
        EXPECT_FALSE(convert::CodePage::IsCodePage(name, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    std::string error;
    convert::CodePage::IsCodePage("UTF-16", error);
    EXPECT_EQ(error.rfind("UTF-16 is not a code page of one byte a character", 0), 0u) << error;
}

// A decoder that composes holds a letter back for the mark that may
// follow; the table has the letter, not U+FFFD.
TEST(ServeCodePages, ALetterAComposingDecoderHoldsBackIsInTheTable) {
    convert::CodePage page;
    std::string error;
    ASSERT_TRUE(page.Load("CP1255", error)) << error;
    EXPECT_EQ(page.Utf8(0xE0), "\u05D0");  // alef
    ASSERT_TRUE(page.Load("CP437", error)) << error;
    EXPECT_EQ(page.Utf8(0x82), "\u00E9");
}

// Any number of names leaves CP437 and the names in use loaded: the pages
// kept are the ones used last, and a page a request holds outlives its
// place among them.
TEST(ServeCodePages, TheServiceKeepsThePagesUsedLast) {
    serve::Setup setup;
    serve::Calls calls(setup);
    std::vector<std::string> names = {"CP850", "CP852", "CP855", "CP857", "CP860", "CP861", "CP862", "CP863",
                                      "CP864", "CP865", "CP866", "CP869", "ISO-8859-2", "ISO-8859-3",
                                      "ISO-8859-4", "ISO-8859-5", "ISO-8859-6", "ISO-8859-7", "KOI8-R"};
    ASSERT_GT(names.size(), serve::Calls::kCodePagesKept);
    std::string error;
    const std::shared_ptr<const convert::CodePage> held = calls.CodePageOf("CP850", error);
    ASSERT_NE(held, nullptr) << error;
    const std::string e9 = std::string(held->Utf8(0x82));
    for (int round = 0; round < 3; ++round) {
        for (const std::string& name : names) ASSERT_NE(calls.CodePageOf(name, error), nullptr) << name << ": " << error;
    }
    EXPECT_EQ(held->Utf8(0x82), e9);
    EXPECT_NE(calls.CodePageOf("CP437", error), nullptr);
    EXPECT_EQ(calls.CodePageOf("cp437", error), calls.CodePageOf("CP437", error));
    EXPECT_EQ(calls.CodePageOf("koi8-r", error), calls.CodePageOf("KOI8-R", error));
    for (const char* refused : {"UTF-16", "UCS-4", "UTF-7", "NO-SUCH-PAGE"}) {
        error.clear();
        EXPECT_EQ(calls.CodePageOf(refused, error), nullptr) << refused;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_NE(calls.CodePageOf("CP437", error), nullptr);
}

TEST(ServeAnswerMemory, SharesAreTakenKeptAndGivenBack) {
    serve::AnswerMemory memory(100);
    auto a = memory.Take(60);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(memory.Take(41), nullptr);
    a->Keep(10);  // the answer's own size, the rest given back
    EXPECT_EQ(memory.used(), 10u);
    a->Keep(50);  // never more than was taken
    EXPECT_EQ(memory.used(), 10u);
    auto b = memory.Take(90);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(memory.Take(1), nullptr);
    b.reset();
    std::shared_ptr<const void> answer = a;  // as a reply holds it
    a.reset();
    EXPECT_EQ(memory.used(), 10u);
    answer.reset();
    EXPECT_EQ(memory.used(), 0u);
}

}  // namespace
