// Error numbers by meaning, and the run-time error message byte for byte.
#include <gtest/gtest.h>

#include <cerrno>

#include "fatal/io_error.h"
#include "fatal/stop.h"

namespace klono {
namespace {

using Op = FileOperation;

TEST(ErrorNumbers, MappedByMeaning) {
  struct Case {
    int err;
    Op operation;
    std::uint16_t number;
  };
  const Case cases[] = {
      {ENOENT, Op::kOpen, 2},         {ENOENT, Op::kCreate, 3},    {ENOTDIR, Op::kOpen, 3},
      {ENAMETOOLONG, Op::kCreate, 3}, {ELOOP, Op::kOpen, 3},       {EMFILE, Op::kOpen, 4},
      {ENFILE, Op::kCreate, 4},       {EACCES, Op::kOpen, 5},      {EPERM, Op::kCreate, 5},
      {EISDIR, Op::kCreate, 5},       {ETXTBSY, Op::kCreate, 5},   {ENOSPC, Op::kCreate, 5},
      {EDQUOT, Op::kCreate, 5},       {EBADF, Op::kRead, 6},       {EBADF, Op::kWrite, 6},
      {EBADF, Op::kClose, 6},         {ENOSPC, Op::kWrite, 101},   {EDQUOT, Op::kWrite, 101},
      {EFBIG, Op::kWrite, 101},       {ENOSPC, Op::kClose, 101},   {EROFS, Op::kCreate, 150},
      {EROFS, Op::kOpen, 150},        {ENXIO, Op::kOpen, 152},     {ENODEV, Op::kOpen, 152},
      {ENOMEDIUM, Op::kRead, 152},    {EIO, Op::kRead, 161},       {EIO, Op::kSize, 161},
      {EIO, Op::kOpen, 161},          {EIO, Op::kWrite, 160},      {EIO, Op::kClose, 160},
      {EIO, Op::kCreate, 160},        {EOVERFLOW, Op::kRead, 162}, {EINVAL, Op::kWrite, 162},
      {ENOMEM, Op::kOpen, 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("errno " + std::to_string(c.err) + " on operation " +
                 std::to_string(static_cast<int>(c.operation)));
    EXPECT_EQ(ErrorNumberFor(c.err, c.operation), c.number);
  }
}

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
