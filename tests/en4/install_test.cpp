// The installed layout: cmake --install into a fresh prefix puts the
// program, the module, the host libraries, the headers, the samples, the
// pkg-config file, enable4-batch and the manual pages in place, and the
// installed en4 finds its module and the bundled letter there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "stdin_support.h"
#include "support.h"

namespace en4test {
namespace {

namespace fs = std::filesystem;

std::string Find(const std::string& root, const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename() == name) return e.path().string();
    }
    return "";
}

TEST(En4Install, InstalledProgramFindsItsModuleAndSamples) {
    TempDir prefix;
    const std::string log = prefix / "install.log";
    const std::string command = std::string("\"") + EN4_CMAKE_COMMAND + "\" --install \"" + EN4_BUILD_DIR +
                                "\" --prefix \"" + prefix.path() + "/usr\" >\"" + log + "\" 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(log);
    const std::string root = prefix / "usr";
    const std::string en4 = root + "/bin/en4";
    ASSERT_TRUE(fs::exists(en4));
    for (const char* f : {"libenable4.so.1", "libhostmem.so.1", "libhostopt.so.1", "en4_filter.h", "host_output.h",
                          "host_control.h", "letter.ewp", "enable4.pc", "document.schema.json", "openapi.yaml"}) {
        EXPECT_NE(Find(root, f), "") << f << " is not installed";
    }

    // Only the installed tree: the build tree's module must not be the one found.
    RunOptions o;
    o.program = en4;
    o.cwd = prefix.path();
    const Ran version = En4({"--version"}, o);
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("module: " + Find(root, "libenable4.so.1")), std::string::npos) << version.out;
    const Terminal terminal;  // no FILE at a terminal: the bundled letter
    ASSERT_TRUE(terminal.ok());
    const Ran letter = En4({"text"}, terminal.Options(o));
    EXPECT_EQ(letter.status, 0) << letter.err;
    EXPECT_EQ(letter.out, ReadFile(SourceDir() + "/tests/en4/golden/letter.txt"));

    // pkg-config finds the headers and the module where they were put.
    const std::string pcDir = fs::path(Find(root, "enable4.pc")).parent_path().string();
    const std::string out = prefix / "pc.out";
    const std::string pc = "PKG_CONFIG_PATH=\"" + pcDir + "\" pkg-config ";
    ASSERT_EQ(std::system((pc + "--cflags enable4 >\"" + out + "\"").c_str()), 0);
    std::string cflags = ReadFile(out);
    while (!cflags.empty() && (cflags.back() == '\n' || cflags.back() == ' ')) cflags.pop_back();
    ASSERT_EQ(cflags.rfind("-I", 0), 0u) << cflags;
    // The headers by their prefix, and the folder of the older spelling.
    const std::string includeDir = cflags.substr(2, cflags.find(' ') - 2);
    EXPECT_TRUE(fs::exists(includeDir + "/enable4/filter/en4_filter.h")) << cflags;
    EXPECT_TRUE(fs::exists(includeDir + "/enable4/host/host_file.h")) << cflags;
    EXPECT_NE(cflags.find(" -I" + includeDir + "/enable4"), std::string::npos) << cflags;
    ASSERT_EQ(std::system((pc + "--variable=module enable4 >\"" + out + "\"").c_str()), 0);
    std::string module = ReadFile(out);
    while (!module.empty() && module.back() == '\n') module.pop_back();
    EXPECT_TRUE(fs::exists(module)) << module;

    // A host built with what pkg-config gives, linked to the module, runs.
    const std::string host = prefix / "host.cpp";
    WriteFile(host,
              "#include \"enable4/filter/en4_filter.h\"\n"
              "int main() {\n"
              "    VwEntry table[VW_SLOT_COUNT] = {};\n"
              "    VwGetRtns(table, VW_SLOT_COUNT);\n"
              "    char answer[4] = {};\n"
              "    return table[VW_SLOT_STREAMREAD] != nullptr && VwGetInfo(answer, 7) == 1 ? 0 : 1;\n"
              "}\n");
    const std::string exe = prefix / "host";
    const std::string build = "\"" EN4_CXX_COMPILER "\" \"" + host + "\" -o \"" + exe + "\" " EN4_HOST_FLAGS " $(" + pc +
                              "--cflags --libs enable4) -Wl,-rpath,\"$(" + pc + "--variable=libdir enable4)\" >\"" +
                              log + "\" 2>&1";
    ASSERT_EQ(std::system(build.c_str()), 0) << ReadFile(log);
    EXPECT_EQ(std::system(("\"" + exe + "\"").c_str()), 0);

    // The office bridge's example host, built from the installed header and
    // pkg-config file alone, finds the installed module beside the bridge.
    for (const char* f : {"libenable4-revenge.so.1", "enable4_revenge.h", "enable4-revenge.pc"}) {
        EXPECT_NE(Find(root, f), "") << f << " is not installed";
    }
    const std::string bridgeHost = prefix / "bridge_host.cpp";
    WriteFile(bridgeHost,
              "#include <librevenge-generators/librevenge-generators.h>\n"
              "#include \"revenge/enable4_revenge.h\"\n"
              "int main(int, char** argv) {\n"
              "    librevenge::RVNGFileStream input(argv[1]);\n"
              "    librevenge::RVNGRawTextGenerator raw(false);\n"
              "    return libenable4::parse(&input, &raw) == libenable4::Result::kOk ? 0 : 1;\n"
              "}\n");
    const std::string bridgeExe = prefix / "bridge_host";
    const std::string bridgeBuild = "\"" EN4_CXX_COMPILER "\" \"" + bridgeHost + "\" -o \"" + bridgeExe + "\" " EN4_HOST_FLAGS
                                    " $(" + pc + "--cflags --libs enable4-revenge librevenge-generators-0.0) -Wl,-rpath,\"$(" +
                                    pc + "--variable=libdir enable4-revenge)\" >\"" + log + "\" 2>&1";
    ASSERT_EQ(std::system(bridgeBuild.c_str()), 0) << ReadFile(log);
    const std::string listing = prefix / "raw.out";
    EXPECT_EQ(std::system(("\"" + bridgeExe + "\" \"" + SourceDir() + "/examples/letter.ewp\" >\"" + listing + "\"").c_str()),
              0);
    EXPECT_NE(ReadFile(listing).find("insertText(text: Rosewood Supply Company)"), std::string::npos);

    // The manual pages: what --help prints, and the sections it lacks, set
    // by groff (as man sets them) without a warning.
    std::vector<std::string> pages = {"en4"};
    const bool python = fs::exists(std::string(EN4_BUILD_DIR) + "/python/enable4/__init__.py");
    if (python) pages.emplace_back("enable4-batch");
    for (const std::string& name : pages) {
        SCOPED_TRACE(name);
        const std::string page = root + "/share/man/man1/" + name + ".1";
        ASSERT_TRUE(fs::exists(page)) << page << " is not installed";
        const std::string text = prefix / (name + ".txt");
        const std::string warnings = prefix / (name + ".warnings");
        const std::string groff = "groff -man -Tutf8 -ww -P-cbou \"" + page + "\" >\"" + text + "\" 2>\"" + warnings + "\"";
        ASSERT_EQ(std::system(groff.c_str()), 0) << ReadFile(warnings);
        EXPECT_EQ(ReadFile(warnings), "");
        const std::string shown = ReadFile(text);
        for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"}) {
            EXPECT_NE(shown.find("\n" + std::string(section) + "\n"), std::string::npos) << section << "\n" << shown;
        }
        // From the help itself: an option each page would lack otherwise.
        EXPECT_NE(shown.find(name == "en4" ? "--title TEXT" : "--scheduler ADDRESS"), std::string::npos) << shown;
    }

    // enable4-batch, when the build made the Python package: Debian's own
    // interpreter on its first line, and the package of this tree found with
    // no PYTHONPATH, by a local cluster's workers too.
    if (!python) return;
    const std::string batch = root + "/bin/enable4-batch";
    ASSERT_TRUE(fs::exists(batch)) << "enable4-batch is not installed";
    EXPECT_EQ(ReadFile(batch).rfind("#!/usr/bin/python3\n", 0), 0u);
    RunOptions py;
    py.program = batch;
    py.cwd = prefix.path();
    py.env = {"PYTHONPATH=", "LD_LIBRARY_PATH="};
    const Ran converted = En4({"--to", "text", "--workers", "1", "-o", prefix / "out", Example("letter.ewp")}, py);
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, "converted 1, skipped 0, failed 0\n");
    EXPECT_EQ(ReadFile(prefix / "out/letter.txt"), ReadFile(SourceDir() + "/tests/en4/golden/letter.txt"));
    // Its version is the package's, under the name it was run by.
    const Ran batchVersion = En4({"--version"}, py);
    EXPECT_EQ(batchVersion.status, 0) << batchVersion.err;
    EXPECT_EQ(batchVersion.out, "enable4-batch 1.0.0\n");
}

}  // namespace
}  // namespace en4test
