// Files the user did not name as a copy are never written, emptied or
// overwritten: the module on a closed standard descriptor, a copy name that
// leads to the module past a failed stat, copies that lead to each other,
// and new copies that would show a private module to everyone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

using FileSafetyTest = KlonoTest;

TEST_F(FileSafetyTest, ClosedStandardDescriptorsNeverReachTheModule) {
  const std::string module = MakeModule({1, 2, 3});
  struct Case {
    std::vector<int> closed;
    bool terminal;
    bool fail;  // a directory in M.002's place ends the run with its message
    int status;
  };
  const Case cases[] = {
      {{2}, false, false, 0},   // the console's lines would go into the module
      {{1}, false, true, 5},    // the run-time error message would
      {{0, 1}, true, true, 5},  // /dev/tty takes 0, the module 1
      {{0, 1, 2}, false, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.closed) + (c.terminal ? " on a terminal" : ""));
    Write("M.MDL", module);
    if (c.fail) {
      ASSERT_EQ(mkdir(Path("M.002").c_str(), 0777), 0);
    }
    const RunResult run = Klono({"M.MDL", "10", "3"}, {.terminal = c.terminal, .closed = c.closed});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(Read("M.MDL"), module);
    EXPECT_EQ(Read("M.001"), Shifted(module, 10));
    if (!c.fail) {
      EXPECT_EQ(Read("M.003"), Shifted(module, 30));
    }
    EXPECT_EQ(run.terminal.find("Runtime error"), std::string::npos);
    RemoveFilesBut();
  }
}

TEST_F(FileSafetyTest, ACopyThatIsTheModuleIsRefusedEvenWhenItsStatFails) {
  const std::string module = MakeModule({1, 2, 3});
  Write("M.MDL", module);
  ASSERT_EQ(link(Path("M.MDL").c_str(), Path("M.001").c_str()), 0);

  // strace fails the first stat of M.001, as a flaky disk would: the check
  // before the run cannot see it; the one at creation can.
  const RunResult failed =
      Klono({"M.MDL", "10", "2"}, {.wrapper = StraceFault("M.001", "newfstatat", "EIO", "1")});
  EXPECT_EQ(failed.out, "Runtime error 005 at 0001:0002.\r\n");
  EXPECT_EQ(failed.status, 5);
  EXPECT_EQ(Read("M.MDL"), module);
  EXPECT_FALSE(Exists("M.002"));

  // An interrupted stat is made again, and the alert comes before anything.
  const RunResult interrupted =
      Klono({"M.MDL", "10", "2"}, {.wrapper = StraceFault("M.001", "newfstatat", "EINTR", "1")});
  EXPECT_EQ(interrupted.status, 1);
  const std::vector<std::string> lines = interrupted.screen.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Input module would be overwritten (M.001)"),
            lines.end());
  EXPECT_EQ(Read("M.MDL"), module);
}

TEST_F(FileSafetyTest, ACopyLinkedToAnEarlierCopyIsRefusedBeforeItEmptiesIt) {
  const std::string module = MakeModule({1, 2, 3});
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    Write("M.MDL", module);
    if (hard) {
      Write("M.001", "old");
      ASSERT_EQ(link(Path("M.001").c_str(), Path("M.002").c_str()), 0);
    } else {
      ASSERT_EQ(symlink("M.001", Path("M.002").c_str()), 0);
    }
    const RunResult run = Klono({"M.MDL", "10", "3"});
    EXPECT_EQ(run.out, "Runtime error 005 at 0002:0002.\r\n");
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(Tail(run.screen, 3), std::vector<std::string>{"Generated file M.001"});
    EXPECT_EQ(Read("M.001"), Shifted(module, 10));  // what its report promised
    EXPECT_FALSE(Exists("M.003"));
    RemoveFilesBut();
  }
}

TEST_F(FileSafetyTest, AFifoWithoutAReaderFailsAtOnceAndADeviceTakesCopies) {
  const std::string module = MakeModule({1, 2});
  Write("M.MDL", module);
  ASSERT_EQ(mkfifo(Path("M.002").c_str(), 0666), 0);
  const RunResult run = Klono({"M.MDL", "10", "3"}, {.timeout_seconds = 10});
  EXPECT_EQ(run.out, "Runtime error 152 at 0002:0002.\r\n");
  EXPECT_EQ(run.status, 152);
  EXPECT_EQ(Read("M.001"), Shifted(module, 10));

  RemoveFilesBut("M.MDL");
  ASSERT_EQ(symlink("/dev/null", Path("M.001").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", Path("M.002").c_str()), 0);
  const RunResult devices = Klono({"M.MDL", "10", "3"});
  EXPECT_EQ(devices.status, 0);
  EXPECT_EQ(Read("M.003"), Shifted(module, 30));
}

TEST_F(FileSafetyTest, NewCopiesTakeTheModulesPermissionsExistingOnesKeepTheirOwn) {
  struct Case {
    mode_t module;
    int umask;
    mode_t copy;
  };
  const Case cases[] = {{0600, 022, 0600}, {0640, 022, 0640}, {0666, 027, 0640}, {0755, 022, 0755}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.module) + " umask " + std::to_string(c.umask));
    Write("M.MDL", MakeModule({1}));
    chmod(Path("M.MDL").c_str(), c.module);
    Write("M.002", "old");
    chmod(Path("M.002").c_str(), 0604);
    const RunResult run = Klono({"M.MDL", "10", "2"}, {.umask = c.umask});
    EXPECT_EQ(run.status, 0);
    struct stat created {};
    struct stat existing {};
    ASSERT_EQ(stat(Path("M.001").c_str(), &created), 0);
    ASSERT_EQ(stat(Path("M.002").c_str(), &existing), 0);
    EXPECT_EQ(created.st_mode & 07777, c.copy);
    EXPECT_EQ(existing.st_mode & 07777, 0604u);
    RemoveFilesBut();
  }
}

}  // namespace
}  // namespace klono::test
