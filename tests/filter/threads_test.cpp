// One loaded module, many documents on many threads at once: each reading
// gives what it gives on one thread. Built with ThreadSanitizer in CI, so
// that any state the module or our host libraries share between records is
// a failure.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "hostcore/driver.h"
#include "hostcore/entries.h"
#include "hostcore/memory_file.h"
#include "hostcore/trace_writer.h"
#include "test_support.h"

namespace {

struct Job {
    std::string name;
    std::vector<std::uint8_t> bytes;
    hostcore::DriveOptions drive;
    hostcore::MemoryFileOptions file;
    std::string expected;
};

std::string Trace(const hostcore::Entries& e, const Job& job) {
    hostcore::MemoryFile file(job.bytes, job.file);
    hostcore::TraceWriter trace;
    hostcore::DriveDocument(e, file.file(), trace, job.drive);
    return trace.text();
}

// The bundled samples and the seed documents of the fuzz corpus, each read
// in one of several ways a host may choose.
std::vector<Job> Jobs() {
    std::vector<std::string> files;
    const std::string source = testsupport::SourceDir();
    for (const char* name : {"letter.ewp", "report.ewp", "fonts.ewp", "fields.ewp"}) {
        files.push_back(source + "/examples/" + name);
    }
    const std::string corpus = source + "/fuzz/corpus/document";
    if (DIR* dir = opendir(corpus.c_str())) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') files.push_back(corpus + "/" + e->d_name);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string bytes = testsupport::ReadFile(files[i]);
        Job job;
        job.name = files[i];
        job.bytes.assign(bytes.begin(), bytes.end());
        // A corpus input starts with two bytes of settings; as a document
        // they only make another file, which is as good.
        job.drive.stopAtBreaks = i % 3 == 1;
        job.drive.resume = i % 3 == 2;
        job.file.maxPerRead = i % 4 == 3 ? 7 : 0;
        job.file.has64 = i % 5 != 4;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

TEST(Threads, ManyDocumentsAtOnceReadAsOnOneThread) {
    hostcore::LoadedModule module;
    ASSERT_TRUE(module.Load(testsupport::OutDir() + "/libenable4.so.1")) << module.error();
    std::vector<Job> jobs = Jobs();
    ASSERT_GE(jobs.size(), 20u);
    for (Job& job : jobs) job.expected = Trace(module.entries(), job);

    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread takes the documents in its own order, so that
            // different documents are read at the same moment.
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t k = 0; k < jobs.size(); ++k) {
                    const Job& job = jobs[(k * (t + 1) + static_cast<std::size_t>(t + round)) % jobs.size()];
                    if (Trace(module.entries(), job) != job.expected) wrong[t].push_back(job.name);
                }
            }
        });
    }
    for (std::thread& th : pool) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], std::vector<std::string>{}) << "thread " << t;
}

}  // namespace
