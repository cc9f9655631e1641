// Each errno as the number its meaning gives, on each operation, and the
// run-time error message byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "stops/stop.h"
#include "system/io_error.h"

namespace klono {
namespace {

using Op = FailedCall;

TEST(ErrorNumbers, EachErrnoByItsMeaningOnEachOperation) {
  // The table of the manual's error numbers, errno by operation. The
  // operations: open (the module), create (a copy), size, read, write,
  // close, and the set-up of the signals' handling.
  struct Row {
    int err;
    std::uint16_t open, create, size, read, write, close, signals;
  };
  const Row rows[] = {
      {ENOENT, 2, 3, 3, 3, 3, 3, 162},
      {ENOTDIR, 3, 3, 3, 3, 3, 3, 3},
      {ENAMETOOLONG, 3, 3, 3, 3, 3, 3, 3},
      {ELOOP, 3, 3, 3, 3, 3, 3, 3},
      {EMFILE, 4, 4, 4, 4, 4, 4, 4},
      {ENFILE, 4, 4, 4, 4, 4, 4, 4},
      {EACCES, 5, 5, 5, 5, 5, 5, 5},
      {EPERM, 5, 5, 5, 5, 5, 5, 5},
      {EISDIR, 2, 5, 5, 5, 5, 5, 5},
      {ETXTBSY, 5, 5, 5, 5, 5, 5, 5},
      {EBADF, 6, 6, 6, 6, 6, 6, 6},
      {ENOSPC, 162, 5, 162, 162, 101, 101, 162},
      {EDQUOT, 162, 5, 162, 162, 101, 101, 162},
      {EFBIG, 162, 101, 162, 162, 101, 101, 162},
      {EROFS, 150, 150, 150, 150, 150, 150, 150},
      {ENXIO, 2, 152, 152, 152, 152, 152, 152},
      {ENODEV, 2, 152, 152, 152, 152, 152, 152},
      {ENOMEDIUM, 152, 152, 152, 152, 152, 152, 152},
      {EIO, 161, 160, 161, 161, 160, 160, 162},
      // Any other: a general failure, never the errno's own value.
      {EINVAL, 162, 162, 162, 162, 162, 162, 162},
      {EOVERFLOW, 162, 162, 162, 162, 162, 162, 162},
      {EPIPE, 162, 162, 162, 162, 162, 162, 162},
      {EAGAIN, 162, 162, 162, 162, 162, 162, 162},
      {ENOMEM, 162, 162, 162, 162, 162, 162, 162},
      {ESTALE, 162, 162, 162, 162, 162, 162, 162},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("errno ") + std::to_string(row.err));
    EXPECT_EQ(ErrorNumberFor(row.err, Op::kOpen), row.open);
    EXPECT_EQ(ErrorNumberFor(row.err, Op::kCreate), row.create);
    EXPECT_EQ(ErrorNumberFor(row.err, Op::kSize), row.size);
    EXPECT_EQ(ErrorNumberFor(row.err, Op::kRead), row.read);
    EXPECT_EQ(ErrorNumberFor(row.err, Op::kWrite), row.write);
    EXPECT_EQ(ErrorNumberFor(row.err, Op::kClose), row.close);
    EXPECT_EQ(ErrorNumberFor(row.err, Op::kSignalSetUp), row.signals);
  }
}

TEST(RunTimeErrorMessage, ByteForByte) {
  EXPECT_EQ(RunTimeErrorMessage(2, 1, 1), "Runtime error 002 at 0001:0001.\r\n");
  EXPECT_EQ(RunTimeErrorMessage(101, 0x00FF, 0x0006), "Runtime error 101 at 00FF:0006.\r\n");
  EXPECT_EQ(RunTimeErrorMessage(152, 0xABCD, 0xEF01), "Runtime error 152 at ABCD:EF01.\r\n");
  EXPECT_EQ(RunTimeErrorMessage(256 + 5, 0, 0), "Runtime error 005 at 0000:0000.\r\n");
  EXPECT_EQ(RunTimeErrorMessage(215, 2, 5), "Runtime error 215 at 0002:0005.\r\n");
}

// The error numbers klono(1) lists: the ".It N" lines of the list that
// follows "Error numbers".
std::set<unsigned> NumbersInTheManual() {
  std::ifstream manual(KLONO_MANUAL);
  std::set<unsigned> numbers;
  bool in_list = false;
  for (std::string line; std::getline(manual, line);) {
    if (line.rfind("Error numbers", 0) == 0) in_list = true;
    if (in_list && line == ".El") break;
    unsigned number = 0;
    if (in_list && std::sscanf(line.c_str(), ".It %u", &number) == 1) numbers.insert(number);
  }
  return numbers;
}

TEST(ErrorNumbers, AreTheManuals) {
  // Every number an errno can give on any operation is listed, and the
  // list holds no other but those no call gives: a module that ends inside
  // a record, and an offset's overflow.
  std::set<unsigned> given;
  for (int err = 0; err < 200; ++err)
    for (const Op op : {Op::kOpen, Op::kCreate, Op::kSize, Op::kRead, Op::kWrite, Op::kClose})
      given.insert(ErrorNumberFor(err, op));
  std::set<unsigned> listed = NumbersInTheManual();
  EXPECT_EQ(listed.erase(kErrorShortRead), 1u);
  EXPECT_EQ(listed.erase(kErrorOverflow), 1u);
  EXPECT_EQ(listed, given);
}

}  // namespace
}  // namespace klono
