// No errno passes through as a number of its own, and the run-time error
// message byte for byte.
#include <gtest/gtest.h>

#include <cerrno>

#include "fatal/io_error.h"
#include "fatal/stop.h"

namespace klono {
namespace {

using Op = FileOperation;

TEST(ErrorNumbers, NoRawErrnoPassesThrough) {
  // errno values reach 133 on Linux; none may come out as itself unless the
  // program's table gives it that meaning.
  for (int err = 1; err < 134; ++err) {
    if (err == EINTR) continue;
    const std::uint16_t number = ErrorNumberFor(err, Op::kRead);
    EXPECT_TRUE(number <= 6 || number >= 100) << "errno " << err;
  }
}

TEST(RunTimeErrorMessage, ByteForByte) {
  EXPECT_EQ(RunTimeErrorMessage(2, 1, 1), "Runtime error 002 at 0001:0001.\r\n");
  EXPECT_EQ(RunTimeErrorMessage(101, 0x00FF, 0x0006), "Runtime error 101 at 00FF:0006.\r\n");
  EXPECT_EQ(RunTimeErrorMessage(152, 0xABCD, 0xEF01), "Runtime error 152 at ABCD:EF01.\r\n");
  EXPECT_EQ(RunTimeErrorMessage(256 + 5, 0, 0), "Runtime error 005 at 0000:0000.\r\n");
  EXPECT_EQ(RunTimeErrorMessage(215, 2, 5), "Runtime error 215 at 0002:0005.\r\n");
}

}  // namespace
}  // namespace klono
