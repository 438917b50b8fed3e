// The module as a host loads it: from the output folder, through dlopen, with
// its entry points taken from the table that VwGetRtns fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "enable4/filter/en4_filter.h"
#include "hostcore/entries.h"

namespace frametest {

// The folder that holds the module and our host libraries.
std::string OutDir();
// The module, loaded once for the whole test program.
const hostcore::LoadedModule& Module();
inline const hostcore::Entries& Vw() { return Module().entries(); }
template <typename T>
T Sym(const char* name) {
    return reinterpret_cast<T>(Module().Symbol(name));
}

// Loads the module and puts our host libraries back to their defaults.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The record's layout as the host depends on it.
inline constexpr std::size_t kProcSize = 2136;
inline constexpr std::size_t kSaveSize = 428;
inline constexpr std::size_t kRoutinesAt = 920;
inline constexpr std::size_t kRoutinePositions = 148;
inline constexpr std::size_t kUser1At = 2104;
inline constexpr std::size_t kUser2At = 2112;
inline constexpr std::size_t kHandleAt = 2120;

inline unsigned char* Bytes(En4Proc* proc) { return reinterpret_cast<unsigned char*>(proc); }
inline void* PointerAt(En4Proc* proc, std::size_t offset) {
    void* value;
    std::memcpy(&value, Bytes(proc) + offset, sizeof value);
    return value;
}
inline void* RoutineAt(En4Proc* proc, std::size_t position) {
    return PointerAt(proc, kRoutinesAt + 8 * position);
}

}  // namespace frametest
