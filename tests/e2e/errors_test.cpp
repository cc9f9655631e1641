// Fatal run-time errors end to end: real faults where the machine can make
// them, the fault injector where it cannot. Each time: the message on stdout
// and not on the screen, the exit status, the copies left, the input intact.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

class ErrorsTest : public KlonoTest {
 protected:
  // Checks what every fatal run-time error leaves: the message on stdout
  // only, its status, and copies 1 to done complete and reported.
  void ExpectStop(const RunResult& run, const std::string& message, int status,
                  const std::string& module, int done, const std::string& base = "M") {
    EXPECT_EQ(run.out, message);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.terminal.find("Runtime error"), std::string::npos);
    EXPECT_EQ(Read(base + ".MDL"), module);
    std::vector<std::string> expected_lines;
    for (int k = 1; k <= done; ++k) {
      const std::string name = base + ".00" + std::to_string(k);
      EXPECT_EQ(Read(name), Shifted(module, 10LL * k)) << name;
      expected_lines.push_back("Generated file " + name);
    }
    EXPECT_EQ(Tail(run.screen, 3), expected_lines);
  }
};

TEST_F(ErrorsTest, TrailingPartialRecord) {
  const std::string module = MakeModule({1, 2, 3});
  Write("M.MDL", module + "0123456789");
  const RunResult run = Klono({"M.MDL", "10", "2"});
  ExpectStop(run, "Runtime error 100 at 0001:0004.\r\n", 100, module + "0123456789", 0);
  EXPECT_EQ(Read("M.001"), Shifted(module, 10));
  EXPECT_FALSE(Exists("M.002"));
}

TEST_F(ErrorsTest, TrailingPartialRecordAfterSeveralBlocks) {
  std::vector<std::int32_t> offsets(100000);
  for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = static_cast<std::int32_t>(i);
  const std::string module = MakeModule(offsets);
  Write("M.MDL", module + "x");
  const RunResult run = Klono({"M.MDL", "10", "2"});
  EXPECT_EQ(run.out, "Runtime error 100 at 0001:0004.\r\n");
  EXPECT_EQ(run.status, 100);
  EXPECT_TRUE(Read("M.001") == Shifted(module, 10));
  EXPECT_FALSE(Exists("M.002"));
}

TEST_F(ErrorsTest, DiskFull) {
  const std::string module = MakeModule({1, 2, 3});
  Write("M.MDL", module);
  ASSERT_EQ(symlink("/dev/full", Path("M.002").c_str()), 0);
  const RunResult run = Klono({"M.MDL", "10", "3"});
  ExpectStop(run, "Runtime error 101 at 0002:0006.\r\n", 101, module, 1);
  EXPECT_FALSE(Exists("M.003"));
}

TEST_F(ErrorsTest, FileSizeLimitKeepsWholeRecordsOnly) {
  std::vector<std::int32_t> offsets(100, 7);
  const std::string module = MakeModule(offsets);
  Write("M.MDL", module);
  const RunResult run = Klono({"M.MDL", "10", "2"}, {.limits = {{RLIMIT_FSIZE, 1000}}});
  ExpectStop(run, "Runtime error 101 at 0001:0006.\r\n", 101, module, 0);
  EXPECT_EQ(Read("M.001"), Shifted(module, 10).substr(0, std::size_t{38} * 26));
}

TEST_F(ErrorsTest, DirectoryInACopysPlace) {
  const std::string module = MakeModule({1});
  Write("M.MDL", module);
  ASSERT_EQ(mkdir(Path("M.002").c_str(), 0777), 0);
  const RunResult run = Klono({"M.MDL", "10", "3"});
  ExpectStop(run, "Runtime error 005 at 0002:0002.\r\n", 5, module, 1);
  EXPECT_FALSE(Exists("M.003"));
}

TEST_F(ErrorsTest, ReadOnlyCopy) {
  KLONO_SKIP_UNLESS_ROOT();
  const std::string module = MakeModule({1});
  Write("M.MDL", module);
  chmod(Path("M.MDL").c_str(), 0666);
  Write("M.001", "old");
  chmod(Path("M.001").c_str(), 0444);
  const RunResult run = Klono({"M.MDL", "10", "2"}, {.unprivileged = true});
  ExpectStop(run, "Runtime error 005 at 0001:0002.\r\n", 5, module, 0);
  EXPECT_EQ(Read("M.001"), "old");
  EXPECT_FALSE(Exists("M.002"));
}

TEST_F(ErrorsTest, ReadOnlyCopyAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "root's own access to a read-only file is what is tested";
  const std::string module = MakeModule({1});
  Write("M.MDL", module);
  Write("M.002", "old");
  chmod(Path("M.002").c_str(), 0444);
  const RunResult run = Klono({"M.MDL", "10", "3"});
  ExpectStop(run, "Runtime error 005 at 0002:0002.\r\n", 5, module, 1);
  EXPECT_EQ(Read("M.002"), "old");
  EXPECT_FALSE(Exists("M.003"));
}

TEST_F(ErrorsTest, TooManyOpenFiles) {
  // Three standard descriptors and the terminal; the module takes the fifth
  // and last, so the copy cannot be created.
  const std::string module = MakeModule({1});
  Write("M.MDL", module);
  const RunResult run = Klono({"M.MDL", "10", "2"}, {.limits = {{RLIMIT_NOFILE, 5}}});
  ExpectStop(run, "Runtime error 004 at 0001:0002.\r\n", 4, module, 0);
  EXPECT_FALSE(Exists("M.001"));
}

TEST_F(ErrorsTest, OffsetOverflowInTheProduct) {
  const std::string module = MakeModule({0});
  Write("M.MDL", module);
  const RunResult run = Klono({"M.MDL", "1073741824", "3"});
  EXPECT_EQ(run.out, "Runtime error 215 at 0002:0005.\r\n");
  EXPECT_EQ(run.status, 215);
  EXPECT_EQ(Read("M.001"), Shifted(module, 1073741824));
  EXPECT_EQ(Read("M.002"), "");
  EXPECT_FALSE(Exists("M.003"));
  EXPECT_EQ(Tail(run.screen, 3), std::vector<std::string>{"Generated file M.001"});
}

TEST_F(ErrorsTest, OffsetOverflowInTheSum) {
  const std::string module = MakeModule({0, 2147483547, 5});
  Write("M.MDL", module);
  const RunResult run = Klono({"M.MDL", "100", "2"});
  EXPECT_EQ(run.out, "Runtime error 215 at 0002:0005.\r\n");
  EXPECT_EQ(run.status, 215);
  EXPECT_EQ(Read("M.001"), Shifted(module, 100));
  EXPECT_EQ(Read("M.002"), Shifted(module, 200).substr(0, 26));
  EXPECT_EQ(Read("M.MDL"), module);
}

TEST_F(ErrorsTest, AClosedStdoutDoesNotChangeTheStatus) {
  Write("M.MDL", MakeModule({1}) + "x");
  const RunResult run = Klono({"M.MDL", "10", "1"}, {.close_stdout = true});
  EXPECT_EQ(run.killed_by, 0);
  EXPECT_EQ(run.status, 100);
}

TEST_F(ErrorsTest, WithoutATerminalTheMessageStillGoesToStdout) {
  Write("M.MDL", MakeModule({1}) + "x");
  const RunResult run = Klono({"M.MDL", "10", "1"}, {.terminal = false});
  EXPECT_EQ(run.out, "Runtime error 100 at 0001:0004.\r\n");
  EXPECT_EQ(run.err.find("Runtime error"), std::string::npos);
  EXPECT_EQ(run.status, 100);
}

struct Fault {
  const char* call;
  const char* file;
  int err;
  int skip;
  const char* message;
  int status;
  int done;  // copies complete and reported before the stop
};

// Failures the machine has no fixture for, each at the operation it names.
const Fault kFaults[] = {
    // The module vanished between the check and the copies.
    {"open", "M.MDL", ENOENT, 1, "Runtime error 002 at 0001:0001.\r\n", 2, 0},
    {"open", "M.MDL", ENXIO, 1, "Runtime error 152 at 0001:0001.\r\n", 152, 0},
    {"open", "M.MDL", ENOMEDIUM, 2, "Runtime error 152 at 0002:0001.\r\n", 152, 1},
    {"open", "M.002", EROFS, 0, "Runtime error 150 at 0002:0002.\r\n", 150, 1},
    {"open", "M.001", ENAMETOOLONG, 0, "Runtime error 003 at 0001:0002.\r\n", 3, 0},
    {"open", "M.001", ENOSPC, 0, "Runtime error 005 at 0001:0002.\r\n", 5, 0},
    // A copy name that was free when the run looked but is taken now: it
    // could be a link to the module or to copy 1, and is never opened.
    {"open", "M.002", EEXIST, 0, "Runtime error 005 at 0002:0002.\r\n", 5, 1},
    // The opening learns the module's size; the input check's fstat stops nothing.
    {"fstat", "M.MDL", EIO, 1, "Runtime error 161 at 0001:0001.\r\n", 161, 0},
    {"read", "M.MDL", EIO, 0, "Runtime error 161 at 0001:0004.\r\n", 161, 0},
    // A module smaller than a chunk is read in one call a copy, up to its size.
    {"read", "M.MDL", EIO, 1, "Runtime error 161 at 0002:0004.\r\n", 161, 1},
    {"read", "M.MDL", EBADF, 0, "Runtime error 006 at 0001:0004.\r\n", 6, 0},
    {"write", "M.001", EIO, 0, "Runtime error 160 at 0001:0006.\r\n", 160, 0},
    {"write", "M.002", EDQUOT, 0, "Runtime error 101 at 0002:0006.\r\n", 101, 1},
    {"write", "M.001", EOVERFLOW, 0, "Runtime error 162 at 0001:0006.\r\n", 162, 0},
    {"close", "M.001", EIO, 0, "Runtime error 160 at 0001:0007.\r\n", 160, 0},
    // The first close of the module is the input check's, which stops nothing.
    {"close", "M.MDL", EIO, 1, "Runtime error 160 at 0002:0001.\r\n", 160, 1},
};

TEST_F(ErrorsTest, InjectedFaults) {
  const std::string module = MakeModule({1, 2, 3});
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(std::string(f.call) + " on " + f.file + " errno " + std::to_string(f.err));
    Write("M.MDL", module);
    const std::string log = Path("fault.log");
    const RunResult run = Klono(
        {"M.MDL", "10", "3"},
        {.environment = {"LD_PRELOAD=" + FaultLibrary(), std::string("KLONO_FAULT_CALL=") + f.call,
                         std::string("KLONO_FAULT_FILE=") + f.file,
                         "KLONO_FAULT_ERRNO=" + std::to_string(f.err),
                         "KLONO_FAULT_SKIP=" + std::to_string(f.skip), "KLONO_FAULT_LOG=" + log}});
    EXPECT_EQ(Read("fault.log"), "fired\n");
    ExpectStop(run, f.message, f.status, module, f.done);
    EXPECT_FALSE(Exists("M.00" + std::to_string(f.done + 2)));
    RemoveFilesBut();
  }
}

TEST_F(ErrorsTest, CloseOfTheModuleAtTheEnd) {
  const std::string module = MakeModule({1});
  Write("M.MDL", module);
  const RunResult run = Klono(
      {"M.MDL", "10", "1"},
      {.environment = {"LD_PRELOAD=" + FaultLibrary(), "KLONO_FAULT_CALL=close",
                       "KLONO_FAULT_FILE=M.MDL", "KLONO_FAULT_ERRNO=5", "KLONO_FAULT_SKIP=1"}});
  ExpectStop(run, "Runtime error 160 at 0000:0008.\r\n", 160, module, 1);
}

TEST_F(ErrorsTest, AShortWriteIsCutBackToWholeRecords) {
  const std::string module = MakeModule({1, 2, 3});
  Write("M.MDL", module);
  const RunResult run = Klono({"M.MDL", "10", "2"},
                              {.environment = {"LD_PRELOAD=" + FaultLibrary(),
                                               "KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=M.001",
                                               "KLONO_FAULT_ERRNO=28", "KLONO_FAULT_PARTIAL=30"}});
  ExpectStop(run, "Runtime error 101 at 0001:0006.\r\n", 101, module, 0);
  EXPECT_EQ(Read("M.001"), Shifted(module, 10).substr(0, 26));
}

}  // namespace
}  // namespace klono::test
