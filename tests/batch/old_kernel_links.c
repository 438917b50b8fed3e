// Preloaded into en4 by the batch test: linkat refuses a file named from its
// own descriptor (AT_EMPTY_PATH) as kernels before 6.10 refuse a process
// without CAP_DAC_READ_SEARCH, with ENOENT; every other link goes through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    if (flags & AT_EMPTY_PATH) {
        errno = ENOENT;
        return -1;
    }
    int (*next)(int, const char*, int, const char*, int) =
        (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    return next(olddirfd, oldpath, newdirfd, newpath, flags);
}
