/*
 * Loads the module once per process, from EN4_OUT_DIR or the built-in folder, and resets host
 * state around each test.
 */
#include "module_fixture.h"

#include <cstdlib>

#include "hostlibs/host_control.h"

namespace frametest {

std::string OutDir() {
    const char* dir = std::getenv("EN4_OUT_DIR");
    return dir != nullptr ? dir : EN4_TEST_OUT_DIR;
}

const hostkit::LoadedModule& Module() {
    static hostkit::LoadedModule module;
    // The result goes unused here; a failed load shows in SetUp, through Complete().
    static const bool loaded [[maybe_unused]] = module.Load(OutDir() + "/libenable4.so.1");
    return module;
}

void ModuleTest::SetUp() {
    ASSERT_TRUE(Vw().Complete()) << Module().error() << " (EN4_OUT_DIR=" << OutDir() << ")";
    hostmem_reset();
    hostopt_clear_buffer_kb();
    hostopt_fail(0);
}

void ModuleTest::TearDown() {
    hostmem_reset();
    hostopt_fail(0);
}

}  // namespace frametest
