// The module's entry points as a host holds them: filled from the table that
// VwGetRtns writes, from a module loaded with dlopen or from a direct link.
#pragma once

#include <string>

#include "filter/en4_filter.h"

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
