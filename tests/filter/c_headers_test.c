/* The public headers as a C host includes them, compiled as strict C11
 * (-pedantic-errors, warnings on). The test passes when it builds; running
 * it checks a few sizes as C lays them out. */
#include "enable4/host/file_identity.h"
#include "enable4/host/host_file.h"
#include "enable4/host/host_memory.h"
#include "enable4/host/host_option.h"
#include "enable4/host/host_output.h"
#include "enable4/filter/en4_save.h"
#include "enable4/filter/en4_filter.h"
#include "enable4/hostservices/host_control.h"

int main(void) {
    int failures = 0;
    failures += sizeof(En4Save) != EN4_SAVE_SIZE;
    failures += sizeof(SOTabStop) != 16;
    failures += sizeof(VwOverlayId) != 36;
    failures += sizeof(VwKeywordTable) != 388;
    failures += VW_INFO_LAST != 13;
    return failures;
}
