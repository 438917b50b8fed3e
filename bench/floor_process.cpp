// The floor of the whole-process figures: what any host of the module pays
// at least to take a document's bytes. It opens FILE as en4 does (the same
// file object, reading on demand), and takes every byte of it, from the
// first to the last, through the module's own stream and buffer, each sent
// as one SOCharOut (one indirect call) to a routine that counts it. Nothing
// is decoded and nothing is written but the count. The module's input buffer
// is en4's for the views, 64 KiB, unless --buffer-kb says otherwise (0: the
// option left unanswered, so the module's default, as en4 trace reads).
//   en4_floor [--buffer-kb N] FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostcore/fd_file.h"
#include "enable4/filter/en4_filter.h"
#include "record/routine_table.h"
#include "hostcore/driver.h"
#include "hostcore/entries.h"
#include "enable4/hostservices/host_control.h"
#include "stream/en4_stream.h"

namespace {

class Counter final : public hostcore::Listener {
public:
    long bytes = 0;
    void CharOut(std::int32_t) override { ++bytes; }
};

}  // namespace

int main(int argc, char** argv) {
    unsigned long bufferKb = 64;
    if (argc == 4 && std::strcmp(argv[1], "--buffer-kb") == 0) {
        bufferKb = std::strtoul(argv[2], nullptr, 10);
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: en4_floor [--buffer-kb N] FILE\n");
        return 2;
    }
    if (bufferKb != 0) hostopt_set_buffer_kb(static_cast<std::uint32_t>(bufferKb));
    hostcore::FdFile file;
    std::string reason;
    if (!file.Open(argv[1], reason)) {
        std::fprintf(stderr, "en4_floor: %s: %s\n", argv[1], reason.c_str());
        return 1;
    }
    En4Proc* proc = VwAllocProc();
    if (proc == nullptr) return 1;
    En4Stream* stream = nullptr;
    VwLocalUp(file.file(), &stream, proc);
    if (stream == nullptr) return 1;
    Counter counter;
    {
        hostcore::OutputRoutes routes(counter, false);
        routes.Register(hostcore::EntriesFromTable(&VwGetRtns), proc);
        for (int b; (b = enable4::ReadByte(stream)) >= 0;) enable4::CallCharOut(proc, b);
        HostFile* back = nullptr;
        VwLocalDown(stream, &back);
    }
    VwFreeProc(proc);
    std::printf("%ld\n", counter.bytes);
    return file.ReadFailure().empty() ? 0 : 1;
}
