/*
 * Loads the module on first use and resets the host libraries' state around each test.
 */
#include "module_fixture.h"

#include "enable4/hostservices/host_control.h"
#include "test_support.h"

namespace frametest {

std::string OutDir() { return testsupport::OutDir(); }

// The second static makes Load run once; a failed load is not retried, and SetUp reports it.
const hostcore::LoadedModule& Module() {
    static hostcore::LoadedModule module;
    static const bool loaded [[maybe_unused]] = module.Load(OutDir() + "/libenable4.so.1");
    return module;
}

// A failed assertion only returns from here, skipping the resets, so a derived SetUp must check
// HasFatalFailure before using the entries.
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
