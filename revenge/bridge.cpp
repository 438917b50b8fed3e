// The office bridge's two calls: the module found beside this library (or
// where the caller says), each document driven through its entry points by
// the conversion core into the librevenge sink.
#include <dlfcn.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "convert/convert.h"
#include "hostcore/driver.h"
#include "enable4/revenge/enable4_revenge.h"
#include "office/revenge_sink.h"
#include "revenge/stream_file.h"

#ifndef EN4_VERSION
#define EN4_VERSION "0"
#endif

namespace libenable4 {

namespace {


// Beside this library: the build tree's output folder, or the library
// folder of an installed tree.
std::string DefaultModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DefaultModulePath), &info) == 0 || info.dli_fname == nullptr) {
        return hostcore::kModuleFileName;
    }
    return (std::filesystem::path(info.dli_fname).parent_path() / hostcore::kModuleFileName).string();
}

// A module is loaded once per path and kept for the life of the process:
// one loaded module serves any number of documents on any number of threads.
const hostcore::Entries* ModuleAt(const std::string& requested) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<hostcore::LoadedModule>> loaded;
    const std::string path = requested.empty() ? DefaultModulePath() : requested;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = loaded.find(path);
    if (it == loaded.end()) {
        auto module = std::make_unique<hostcore::LoadedModule>();
        if (!module->Load(path)) module.reset();
        it = loaded.emplace(path, std::move(module)).first;
    }
    return it->second ? &it->second->entries() : nullptr;
}

std::string Now(const char* format) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    return std::strftime(buf, sizeof buf, format, &tm) ? buf : "";
}

Result Of(convert::Outcome outcome) {
    switch (outcome) {
    case convert::Outcome::kConverted: return Result::kOk;
    case convert::Outcome::kNotThisFormat: return Result::kNotThisFormat;
    case convert::Outcome::kUnreadable: return Result::kReadError;
    case convert::Outcome::kHostError: break;
    }
    return Result::kModuleError;
}

}  // namespace

bool isSupported(librevenge::RVNGInputStream* input) {
    if (input == nullptr) return false;
    const hostcore::Entries* entries = ModuleAt("");
    if (entries == nullptr) return false;
    StreamFile file(*input);
    if (!file.ok()) return false;
    const bool yes = hostcore::ProbeDocument(*entries, file.file()) == hostcore::DriveStatus::kDone;
    input->seek(0, librevenge::RVNG_SEEK_SET);
    return yes;
}

Result parse(librevenge::RVNGInputStream* input, librevenge::RVNGTextInterface* document, const Options& options) {
    if (input == nullptr || document == nullptr) return Result::kReadError;
    convert::Context ctx;
    ctx.entries = ModuleAt(options.modulePath);
    if (ctx.entries == nullptr) return Result::kModuleError;
    std::string error;
    if (!ctx.codePage.Load(options.encoding, error)) return Result::kModuleError;
    ctx.fields.date = options.date.empty() ? Now("%Y-%m-%d") : options.date;
    ctx.fields.time = options.time.empty() ? Now("%H:%M") : options.time;
    StreamFile file(*input);
    if (!file.ok()) return Result::kReadError;
    const std::unique_ptr<convert::ParagraphSink> sink =
        office::MakeRevengeSink(*document, office::RevengeDocumentInfo{options.title, "enable4/" EN4_VERSION,
                                                                 options.creationDate, false});
    return Of(convert::ConvertToSink(ctx, file.file(), *sink).outcome);
}

const char* describe(Result result) {
    switch (result) {
    case Result::kOk: return "done";
    case Result::kNotThisFormat: return hostcore::DescribeStatus(hostcore::DriveStatus::kNotThisFormat);
    case Result::kReadError: return "the input cannot be read";
    case Result::kModuleError: return "the enable4 module cannot be loaded, or failed";
    }
    return "unknown result";
}

}  // namespace libenable4
