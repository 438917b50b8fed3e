// The page's files as en4 serve answers them: only a plain name of one of
// the page's types, from <the program's folder>/../share/enable4/web.
#include "serve/static_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The page's folder beside this test program, as beside en4, with a file
// of each kind the answers tell apart.
class PageFolder : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The folder is worked out from the running
    // program's own path and not from the working directory, so it does not matter where the tests
    // are started.
    static void SetUpTestSuite() {
        char exe[PATH_MAX];
        // readlink adds no terminating zero, so the string below is built from exactly n
        // characters.
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        ASSERT_GT(n, 0);
        const fs::path base = fs::path(std::string(exe, static_cast<std::size_t>(n))).parent_path();
        const fs::path page = base / ".." / "share" / "enable4" / "web";
        fs::create_directories(page / "sub");
        Write(page / "index.html", "<!DOCTYPE html>");
        Write(page / "en4.js", "// script");
        Write(page / "notes.txt", "not the page's");
        Write(page / ".hidden.js", "hidden");
        Write(page / "sub" / "a.js", "below");
        // Lands in share/enable4, one level above the page, so the tail ../secret.html would reach
        // a real file if it were followed.
        Write(page / ".." / "secret.html", "above");
    }
    static void Write(const fs::path& p, const char* text) { std::ofstream(p) << text; }
};

TEST_F(PageFolder, AnswersThePagesFilesInTheirTypes) {
    struct Case {
        const char* tail;
        const char* type;
        const char* body;
    };
    // An empty tail stands for index.html, so the first two cases expect the same answer.
    for (const Case& c : {Case{"", "text/html; charset=UTF-8", "<!DOCTYPE html>"},
                          Case{"index.html", "text/html; charset=UTF-8", "<!DOCTYPE html>"},
                          Case{"en4.js", "text/javascript; charset=UTF-8", "// script"}}) {
        httplib::Response res;
        serve::AnswerPageFile(c.tail, res);
        EXPECT_EQ(res.status, 200) << c.tail;
        EXPECT_EQ(res.get_header_value("Content-Type"), c.type) << c.tail;
        EXPECT_EQ(res.body, c.body) << c.tail;
        EXPECT_EQ(res.get_header_value("X-Content-Type-Options"), "nosniff");
    }
}

TEST_F(PageFolder, OpensNothingButAPlainNameOfThePagesTypes) {
    // Several of these tails lead to files that SetUpTestSuite did write, so their 404 comes from
    // the name and not from a missing file. index.html?x must fail too: a query is not cut off the
    // tail.
    for (const char* tail : {"../secret.html", "..", "sub/a.js", "/etc/passwd", ".hidden.js", "notes.txt",
                             "missing.js", "en4.js/", "en4.js\n", "%2e%2e/secret.html", ".js", "index.html?x"}) {
        httplib::Response res;
        serve::AnswerPageFile(tail, res);
        EXPECT_EQ(res.status, 404) << tail;
        // These two words are the contents of secret.html and sub/a.js, so finding one would show
        // that the file was read in spite of the 404.
        EXPECT_EQ(res.body.find("above"), std::string::npos) << tail;
        EXPECT_EQ(res.body.find("below"), std::string::npos) << tail;
    }
}

}  // namespace
