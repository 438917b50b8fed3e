// The parts of the calls that read what a client wrote: Accept and
// multipart forms.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
