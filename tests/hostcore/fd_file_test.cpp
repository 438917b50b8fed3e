// The file object over a file on disk, with the module: a file that becomes
// shorter while it is read is a read error, never a document that ends
// early.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "convert/convert.h"
#include "docbuilder/document_builder.h"
#include "hostcore/entries.h"
#include "test_support.h"

namespace convert {
namespace {

TEST(FdFile, AFileThatBecomesShorterWhileReadIsAReadError) {
    std::string folder = (std::filesystem::temp_directory_path() / "en4fd.XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string path = folder + "/long.ewp";
    docbuilder::Document d;
    for (int i = 0; i < 3000; ++i) d.Text("line " + std::to_string(i) + std::string(70, 'x'));
    const std::string bytes = d.End().bytes();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    hostcore::LoadedModule module;
    ASSERT_TRUE(module.Load(testsupport::OutDir() + "/libenable4.so.1")) << module.error();
    Context ctx;
    ctx.entries = &module.entries();
    std::string error;
    ASSERT_TRUE(ctx.codePage.Load("CP437", error)) << error;

    std::string whole;
    {
        Output out(whole);
        const Result r = Convert(ctx, path, "long.ewp", kTextMode, out);
        EXPECT_EQ(r.outcome, Outcome::kConverted) << r.reason;
        out.Flush();
    }
    ASSERT_GT(whole.size(), 128u * 1024);
    // The output opens when its first 64 KB go out, with most of the
    // document still unread: that is where the file is cut.
    Output out([&] {
        EXPECT_EQ(truncate(path.c_str(), 4096), 0);
        return open("/dev/null", O_WRONLY | O_CLOEXEC);
    });
    const Result r = Convert(ctx, path, "long.ewp", kTextMode, out);
    EXPECT_EQ(r.outcome, Outcome::kUnreadable);
    EXPECT_EQ(r.reason, "the file became shorter while it was read");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace convert
