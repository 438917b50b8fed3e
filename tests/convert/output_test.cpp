// The buffered output: what is written arrives whole and in order, the
// first failure is kept, and a file to be opened on the first byte is not
// opened when nothing is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "convert/output.h"

namespace convert {
namespace {

TEST(Output, WritesOfEverySizeArriveInOrder) {
    std::string text;
    std::string expected;
    {
        Output out(text);
        for (std::size_t n : {0u, 1u, 7u, 65535u, 65536u, 200000u, 3u}) {
            const std::string piece(n, static_cast<char>('a' + n % 26));
            out.Write(piece);
            expected += piece;
            out.Put('|');
            expected += '|';
        }
        EXPECT_EQ(out.written(), expected.size());
        EXPECT_TRUE(out.Flush());
    }
    EXPECT_TRUE(text == expected);
}

TEST(Output, TheFirstFailureIsKept) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // no reader: a write fails with EPIPE (SIGPIPE ignored here)
    signal(SIGPIPE, SIG_IGN);
    Output out(fds[1]);
    out.Write(std::string(100000, 'x'));
    out.Write("more");
    EXPECT_FALSE(out.Flush());
    EXPECT_EQ(out.error(), EPIPE);
    close(fds[1]);
    signal(SIGPIPE, SIG_DFL);
}

TEST(Output, AFileOpenedOnTheFirstByte) {
    int opened = 0;
    {
        Output out([&] {
            ++opened;
            return -1;
        });
    }
    EXPECT_EQ(opened, 0);  // nothing written, nothing flushed: never opened
    Output failing([&] {
        ++opened;
        errno = EACCES;
        return -1;
    });
    failing.Write("x");
    EXPECT_FALSE(failing.Flush());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(failing.error(), EACCES);
}

}  // namespace
}  // namespace convert
