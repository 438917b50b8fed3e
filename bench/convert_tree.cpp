// The other half of the batch rows' bound: the conversion alone. A batch
// does what cp -r does (read each file, make one, write it, name it) and
// converts each document between; cp -r times the first half, this the
// second. It reads every regular file under DIR into memory, untimed, then
// judges and converts each to text as the batch's jobs do (the same module,
// code page and buffer as en4), into memory that is dropped, on N threads
// taking the files in turn, and prints the seconds the conversions took.
//   convert_tree [-j N] MODULE DIR
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "convert/field_values.h"
#include "enable4/hostservices/host_control.h"
#include "hostcore/entries.h"
#include "hostcore/memory_file.h"
#include "identify/judged.h"

namespace {

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 1;
    if (argc == 5 && std::strcmp(argv[1], "-j") == 0) {
        threads = std::max(1, std::atoi(argv[2]));
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: convert_tree [-j N] MODULE DIR\n");
        return 2;
    }
    hostcore::LoadedModule module;
    if (!module.Load(argv[1])) {
        std::fprintf(stderr, "convert_tree: %s\n", module.error().c_str());
        return 1;
    }
    convert::Context ctx;
    std::string error;
    if (!ctx.codePage.Load("CP437", error) || !convert::MakeFieldValues(ctx.fields, ctx.moment, error)) {
        std::fprintf(stderr, "convert_tree: %s\n", error.c_str());
        return 1;
    }
    ctx.entries = &module.entries();
    ctx.filterId = hostcore::FilterIdentity(module.entries());
    hostopt_set_buffer_kb(64);  // en4's for the views

    std::vector<std::unique_ptr<hostcore::MemoryFile>> files;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(argv[2])) {
        if (!e.is_regular_file()) continue;
        files.push_back(std::make_unique<hostcore::MemoryFile>(ReadAll(e.path())));
        names.push_back(e.path().filename().string());
    }

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> converted{0};
    auto work = [&] {
        std::string text;
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            text.clear();
            convert::Output out(text);
            const identify::JudgedConversion j =
                identify::ConvertJudged(ctx, files[i]->file(), names[i], convert::kTextMode, out);
            out.Flush();
            if (!j.refused && j.result.outcome == convert::Outcome::kConverted) converted.fetch_add(1);
        }
    };
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.3f\n", seconds);
    std::fprintf(stderr, "convert_tree: %zu of %zu files converted\n", converted.load(), files.size());
    return 0;
}
