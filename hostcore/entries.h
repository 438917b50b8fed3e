// The module's entry points as a host holds them: filled from the table that
// VwGetRtns writes, from a module loaded with dlopen or from a direct link.
#pragma once

#include <cstdint>
#include <string>

#include "enable4/filter/en4_filter.h"

namespace hostcore {

struct Entries {
    VwAllocProcFn allocProc = nullptr;
    VwFreeProcFn freeProc = nullptr;
    VwLocalUpFn localUp = nullptr;
    VwLocalDownFn localDown = nullptr;
    VwSetUserFn setUser = nullptr;
    VwSetSoRtnFn setSoRtn = nullptr;
    VwStreamOpenFn streamOpen = nullptr;
    VwStreamFn streamSection = nullptr;
    VwStreamFn streamRead = nullptr;
    VwStreamFn streamTell = nullptr;
    VwStreamFn streamSeek = nullptr;
    VwGetInfoFn getInfo = nullptr;
    VwGetDataFn getData = nullptr;
    VwSetDataFn setData = nullptr;

    bool Complete() const;
};

// The module's file name, as hosts load it (its SONAME).
inline constexpr const char* kModuleFileName = "libenable4.so.1";

// The module's filter identity (information code VW_INFO_FILTER_IDENTITY:
// a 16-bit number), or 0 when it gives none.
std::uint32_t FilterIdentity(const Entries& entries);

// Asks VwGetRtns for the whole table and takes the entries from it.
Entries EntriesFromTable(VwGetRtnsFn getRtns);

// A module loaded at run time. One loaded module serves any number of
// documents on any number of threads.
class LoadedModule {
public:
    LoadedModule() = default;
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // False with error() set when the library cannot be loaded or lacks an
    // entry point.
    bool Load(const std::string& path);
    const Entries& entries() const { return entries_; }
    const std::string& error() const { return error_; }
    // An exported symbol of the module, or null.
    void* Symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    Entries entries_;
    std::string error_;
};

}  // namespace hostcore
