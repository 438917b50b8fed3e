// The ODF package as written in one pass: a body deflated in blocks on
// worker threads joins its head and tail into one member that Python's
// zipfile reads back byte for byte, with and without zip64 fields.
#include <gtest/gtest.h>

#include <string>

#include "office/package.h"
#include "support.h"

namespace en4test {
namespace {

// Markup that packs, broken by text that does not, as a document's is.
std::string Body(std::size_t size) {
    std::string body;
    std::uint32_t x = 7;
    while (body.size() < size) {
        body += "<text:p text:style-name=\"P1\">";
        for (int k = 0; k < 70; ++k) {
            x = x * 1103515245u + 12345u;
            body += static_cast<char>('a' + (x >> 16) % 26);
        }
        body += "</text:p>";
    }
    body.resize(size);
    return body;
}

struct Read {
    std::string listing;  // name method, one a line
    std::string content;  // content.xml's bytes
};

Read ReadBack(const TempDir& dir, const std::string& package) {
    WriteFile(dir / "p.odt", package);
    RunOptions o;
    o.program = "/usr/bin/python3";
    const Ran r = En4({"-c",
                       "import sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "assert z.testzip() is None\n"
                       "for i in z.infolist(): print(i.filename, i.compress_type)\n"
                       "open(sys.argv[2], 'wb').write(z.read('content.xml'))\n",
                       dir / "p.odt", dir / "content.xml"},
                      o);
    EXPECT_EQ(r.status, 0) << r.err;
    return {r.out, ReadFile(dir / "content.xml")};
}

TEST(Package, ADeflatedBodyJoinsItsHeadAndTailInEveryForm) {
    TempDir dir;
    // No body, one short block (deflated by the caller), many blocks (more
    // than are ever in flight), fed in pieces that straddle the blocks.
    for (const std::size_t size : {std::size_t{0}, std::size_t{5000}, std::size_t{1300000}}) {
        for (const bool zip64 : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (zip64 ? " zip64" : ""));
            const std::string body = Body(size);
            office::DeflatedBody deflated;
            for (std::size_t at = 0, piece = 1; at < body.size(); at += piece, piece = piece * 3 + 1) {
                deflated.Append(std::string_view(body).substr(at, piece));
            }
            ASSERT_TRUE(deflated.Finish()) << deflated.error();
            EXPECT_EQ(deflated.size(), body.size());
            const std::vector<office::PackageMember> members = {
                {"mimetype", "application/vnd.oasis.opendocument.text", nullptr, "", true},
                {"content.xml", "<head>", &deflated, "</tail>\n", false},
                {"styles.xml", "<styles/>", nullptr, "", false},
            };
            std::string package;
            {
                convert::Output out(package);
                std::string error;
                ASSERT_TRUE(office::WritePackage(members, 1700000000, out, error, {zip64})) << error;
                ASSERT_TRUE(out.Flush());
            }
            // The stored mimetype at its fixed place; the zip64 end record
            // only where asked for.
            EXPECT_EQ(package.substr(30, 8), "mimetype");
            EXPECT_EQ(package.find("PK\x06\x06") != std::string::npos, zip64);
            const Read r = ReadBack(dir, package);
            EXPECT_EQ(r.listing, "mimetype 0\ncontent.xml 8\nstyles.xml 8\n");
            EXPECT_TRUE(r.content == "<head>" + body + "</tail>\n") << r.content.size();
        }
    }
}

}  // namespace
}  // namespace en4test
