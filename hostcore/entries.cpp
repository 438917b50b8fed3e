/*
 * Turns the table that a module's VwGetRtns writes into typed function pointers, loading the
 * module with dlopen first when asked to. LoadedModule::Load opens the library, looks up
 * VwGetRtns, fills the entries and checks them with Complete. The handle stays open until the
 * destructor, so entries taken from a LoadedModule must not be called once it is gone.
 */
#include "hostcore/entries.h"

#include <dlfcn.h>

namespace hostcore {

namespace {

template <typename Fn>
Fn As(VwEntry entry) {
    return reinterpret_cast<Fn>(entry);
}

}  // namespace

bool Entries::Complete() const {
    return allocProc && freeProc && localUp && localDown && setUser && setSoRtn && streamOpen &&
           streamSection && streamRead && streamTell && streamSeek && getInfo && getData && setData;
}

// The identity arrives low byte first: bytes 0x34 0x12 give 0x1234. getInfo is called without a
// null test, so it must be set.
std::uint32_t FilterIdentity(const Entries& entries) {
    std::uint8_t id[4] = {};
    if (entries.getInfo(id, VW_INFO_FILTER_IDENTITY) != 1) return 0;
    return id[0] | (id[1] << 8);
}

Entries EntriesFromTable(VwGetRtnsFn getRtns) {
    // Zeroed first, so that a slot VwGetRtns leaves alone stays null and Complete can find it.
    VwEntry table[VW_SLOT_COUNT] = {};
    getRtns(table, VW_SLOT_COUNT);
    Entries e;
    e.streamOpen = As<VwStreamOpenFn>(table[VW_SLOT_STREAMOPEN]);
    e.streamSection = As<VwStreamFn>(table[VW_SLOT_STREAMSECTION]);
    e.streamRead = As<VwStreamFn>(table[VW_SLOT_STREAMREAD]);
    e.streamTell = As<VwStreamFn>(table[VW_SLOT_STREAMTELL]);
    e.streamSeek = As<VwStreamFn>(table[VW_SLOT_STREAMSEEK]);
    e.getInfo = As<VwGetInfoFn>(table[VW_SLOT_GETINFO]);
    e.getData = As<VwGetDataFn>(table[VW_SLOT_GETDATA]);
    e.setData = As<VwSetDataFn>(table[VW_SLOT_SETDATA]);
    e.localUp = As<VwLocalUpFn>(table[VW_SLOT_LOCALUP]);
    e.localDown = As<VwLocalDownFn>(table[VW_SLOT_LOCALDOWN]);
    e.allocProc = As<VwAllocProcFn>(table[VW_SLOT_ALLOCPROC]);
    e.freeProc = As<VwFreeProcFn>(table[VW_SLOT_FREEPROC]);
    e.setUser = As<VwSetUserFn>(table[VW_SLOT_SETUSER]);
    e.setSoRtn = As<VwSetSoRtnFn>(table[VW_SLOT_SETSORTN]);
    return e;
}

LoadedModule::~LoadedModule() {
    if (handle_ != nullptr) dlclose(handle_);
}

bool LoadedModule::Load(const std::string& path) {
    // RTLD_NOW resolves the module's symbols here, so a missing one fails the load and not a later
    // call; RTLD_LOCAL keeps its names out of libraries loaded afterwards.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = why ? why : "cannot load the module";
        return false;
    }
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(handle_, "VwGetRtns"));
    if (getRtns == nullptr) {
        // The handle is kept on this failure and the next; the destructor closes it.
        error_ = path + ": no VwGetRtns entry point";
        return false;
    }
    entries_ = EntriesFromTable(getRtns);
    if (!entries_.Complete()) {
        error_ = path + ": VwGetRtns left entry points out";
        return false;
    }
    return true;
}

void* LoadedModule::Symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace hostcore
