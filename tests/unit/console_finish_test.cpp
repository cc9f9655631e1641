// The console's last writes at a stop, on a screen that is a blocking pipe
// nobody reads and that is full: where nothing may wait, nothing is written
// there, the break key's "^C" included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "screen/console.h"

namespace klono {
namespace {

// A pipe's write end, full and blocking, and its read end, never read.
struct FullPipe {
  int read = -1;
  int write = -1;
};

FullPipe MakeFullPipe() {
  int ends[2];
  if (pipe2(ends, O_NONBLOCK) != 0) return {};
  static const char block[4096] = {};
  while (::write(ends[1], block, sizeof block) > 0) {
  }
  // Room for less than a block may be left: fill it byte by byte.
  while (::write(ends[1], block, 1) > 0) {
  }
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
  return {ends[0], ends[1]};
}

TEST(ConsoleFinish, WhereNothingMayWaitABlockingScreenIsLeftAlone) {
  for (const bool break_key : {false, true}) {
    SCOPED_TRACE(break_key ? "with the break key" : "without");
    const FullPipe screen = MakeFullPipe();
    ASSERT_GE(screen.write, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A write that waits is ended by this alarm's default action: the
      // child then dies of SIGALRM rather than return.
      alarm(10);
      ConsoleStartOn(screen.write, 80, true, Charset::kAscii);
      ConsoleFinish(WaitEnd::kNoWait, break_key);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the stop waited on the screen";
    close(screen.read);
    close(screen.write);
  }
}

}  // namespace
}  // namespace klono
