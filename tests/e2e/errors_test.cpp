// Fatal run-time errors end to end, one table of faults: real ones where the
// machine can make them, the fault injector where it cannot. Each time: the
// message on stdout and not on the screen, the exit status, the copies
// reported complete, the copy being written whole records only, no later copy,
// the input intact.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

class ErrorsTest : public KlonoTest {
 protected:
  // Checks what every fatal run-time error leaves: the message on stdout
  // only, its status, copies 1 to done complete and reported, and after
  // them at most the copy being written, a prefix of whole records of its own.
  void ExpectStop(const RunResult& run, const std::string& message, int status,
                  const std::string& module, std::int64_t step, int done,
                  const std::string& base = "M") {
    EXPECT_EQ(run.out, message);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.terminal.find("Runtime error"), std::string::npos);
    EXPECT_EQ(Read(base + ".MDL"), module);
    const std::vector<std::string> lines = AfterBanner(run.screen);
    EXPECT_EQ(ReportedCopiesComplete(lines, module, step, base), done);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(done));  // and nothing else
    const std::string being_written = CopyName(base, done + 1);
    struct stat file {};
    if (lstat(Path(being_written).c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
        Read(being_written) != "old") {
      EXPECT_TRUE(WholeRecordsOf(Read(being_written), Shifted(module, step * (done + 1))))
          << being_written;
    }
    EXPECT_FALSE(Exists(CopyName(base, done + 2)));
  }
};

std::string Records(std::size_t count, std::int32_t offset = 7) {
  return MakeModule(std::vector<std::int32_t>(count, offset));
}

// The fault injector: call on file fails with err after skip such calls.
std::vector<std::string> Inject(const char* call, const char* file, int err, int skip = 0) {
  return FaultShim(
      {std::string("KLONO_FAULT_CALL=") + call, std::string("KLONO_FAULT_FILE=") + file,
       "KLONO_FAULT_ERRNO=" + std::to_string(err), "KLONO_FAULT_SKIP=" + std::to_string(skip)});
}

struct Fault {
  const char* what;
  std::string module;    // the module's bytes
  const char* step;      // the offset argument
  int count;             // the quantity
  RunOptions options;    // limits, the fault injector
  const char* in_place;  // a file made before the run: "dir", "full" (/dev/full), "null"
                         // (/dev/null), "" for none
  const char* at;        // its name
  const char* message;
  int status;
  int done;  // copies complete and reported before the stop
  std::optional<std::size_t>
      being_written{};  // the records the copy being written holds, where known
};

// Runs klono once for each fault, each in a clean scratch directory, and
// checks where it stopped.
class FaultTable : public ErrorsTest {
 protected:
  template <std::size_t N>
  void ExpectEachStopsWhereItHappens(const Fault (&faults)[N]) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(f.what);
      Write("M.MDL", f.module);
      if (std::string(f.in_place) == "dir") {
        ASSERT_EQ(mkdir(Path(f.at).c_str(), 0777), 0);
      }
      if (std::string(f.in_place) == "full" || std::string(f.in_place) == "null") {
        ASSERT_EQ(symlink(("/dev/" + std::string(f.in_place)).c_str(), Path(f.at).c_str()), 0);
      }
      RunOptions options = f.options;
      const bool injected = !options.environment.empty();
      if (injected) options.environment.push_back("KLONO_FAULT_LOG=" + Path("fault.log"));
      const RunResult run = Klono({"M.MDL", f.step, std::to_string(f.count)}, options);
      if (injected) {
        EXPECT_NE(Read("fault.log").find("fired\n"), std::string::npos);
        remove(Path("fault.log").c_str());
      }
      // strace's faults, traced to the file trace.
      if (!options.wrapper.empty()) {
        EXPECT_EQ(InjectedCalls(Path("trace")), 1);
        remove(Path("trace").c_str());
      }
      ExpectStop(run, f.message, f.status, f.module, std::stoll(f.step), f.done);
      if (f.being_written) {
        EXPECT_EQ(
            Read(CopyName("M", f.done + 1)),
            Shifted(f.module, std::stoll(f.step) * (f.done + 1)).substr(0, 26 * *f.being_written));
      }
      RemoveFilesBut();
    }
  }
};

TEST_F(FaultTable, EachFaultStopsWhereItHappens) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  const std::string three = MakeModule({1, 2, 3});
  std::vector<std::int32_t> many = CountingOffsets(100000);
  // The record that straddles the first chunk's end, the number of the whole
  // records before it. Modules whose offset at record i overflows with a
  // step of 100: that record, and one in the second chunk.
  constexpr std::size_t kStraddler = (std::size_t{1} << 20) / 26;
  const auto overflowing_at = [&](std::size_t i) {
    std::vector<std::int32_t> offsets = many;
    offsets[i] = 2147483600;
    return MakeModule(offsets);
  };
  // A row a fault reads better than a field a line.
  // clang-format off
  const Fault faults[] = {
      // Real faults.
      {"a trailing partial record", three + "0123456789", "10", 2, {}, "", "",
       "Runtime error 100 at 0001:0004.\r\n", 100, 0, 3},
      {"a partial record after several chunks", MakeModule(many) + "x", "10", 2, {}, "", "",
       "Runtime error 100 at 0001:0004.\r\n", 100, 0, 100000},
      {"a full disk", three, "10", 3, {}, "full", "M.002",
       "Runtime error 101 at 0002:0006.\r\n", 101, 1},
      {"a directory in a copy's place", three, "10", 3, {}, "dir", "M.002",
       "Runtime error 005 at 0002:0002.\r\n", 5, 1},
      {"an overflow in the product", MakeModule({0}), "1073741824", 3, {}, "", "",
       "Runtime error 215 at 0002:0005.\r\n", 215, 1, 0},
      {"an overflow in the sum", MakeModule({0, 2147483547, 5}), "100", 2, {}, "", "",
       "Runtime error 215 at 0002:0005.\r\n", 215, 1, 1},
      // Written first, the records before the overflow: a write that fails
      // there is the error reported.
      {"a full disk before an overflow", MakeModule({0, 2147483547, 5}), "100", 2, {}, "full",
       "M.002", "Runtime error 101 at 0002:0006.\r\n", 101, 1},
      {"an overflow in the record across a chunk's end", overflowing_at(kStraddler), "100", 2,
       {}, "", "", "Runtime error 215 at 0001:0005.\r\n", 215, 0, kStraddler},
      {"an overflow in the second chunk", overflowing_at(50000), "100", 2, {}, "", "",
       "Runtime error 215 at 0001:0005.\r\n", 215, 0, 50000},
      // Injected: the module vanished between the check and the copies.
      {"open of the module: ENOENT", three, "10", 3,
       {.environment = Inject("open", "M.MDL", ENOENT, 1)}, "", "",
       "Runtime error 002 at 0001:0001.\r\n", 2, 0},
      // Or its name leads to a socket or a device file with no device.
      {"open of the module: ENXIO", three, "10", 3,
       {.environment = Inject("open", "M.MDL", ENXIO, 1)}, "", "",
       "Runtime error 002 at 0001:0001.\r\n", 2, 0},
      {"open of the module: ENOMEDIUM", three, "10", 3,
       {.environment = Inject("open", "M.MDL", ENOMEDIUM, 2)}, "", "",
       "Runtime error 152 at 0002:0001.\r\n", 152, 1},
      {"open of a copy: EROFS", three, "10", 3,
       {.environment = Inject("open", "M.002", EROFS)}, "", "",
       "Runtime error 150 at 0002:0002.\r\n", 150, 1},
      {"open of a copy: ENAMETOOLONG", three, "10", 3,
       {.environment = Inject("open", "M.001", ENAMETOOLONG)}, "", "",
       "Runtime error 003 at 0001:0002.\r\n", 3, 0},
      {"open of a copy: ENOSPC", three, "10", 3,
       {.environment = Inject("open", "M.001", ENOSPC)}, "", "",
       "Runtime error 005 at 0001:0002.\r\n", 5, 0},
      // A copy name that was free when the run looked but is taken now: it
      // could be a link to the module or to copy 1, and is never opened.
      {"open of a copy: EEXIST", three, "10", 3,
       {.environment = Inject("open", "M.002", EEXIST)}, "", "",
       "Runtime error 005 at 0002:0002.\r\n", 5, 1},
      // Where other copy names exist, what a new copy is joins the files to
      // keep: a look at it that fails fails its creation.
      {"fstat of a new copy", three, "10", 3,
       {.environment = Inject("fstat", "M.001", EIO)}, "null", "M.003",
       "Runtime error 160 at 0001:0002.\r\n", 160, 0},
      // The opening learns the module's size; the input check's fstat stops nothing.
      {"fstat of the module", three, "10", 3,
       {.environment = Inject("fstat", "M.MDL", EIO, 1)}, "", "",
       "Runtime error 161 at 0001:0001.\r\n", 161, 0},
      {"read: EIO", three, "10", 3,
       {.environment = Inject("read", "M.MDL", EIO)}, "", "",
       "Runtime error 161 at 0001:0004.\r\n", 161, 0, 0},
      // The size asked again after the first full chunk: the chunk is
      // written, the copy cut back to its whole records.
      {"fstat between two chunks", MakeModule(many), "10", 3,
       {.environment = Inject("fstat", "M.MDL", EIO, 2)}, "", "",
       "Runtime error 161 at 0001:0003.\r\n", 161, 0, kStraddler},
      {"read: EBADF", three, "10", 3,
       {.environment = Inject("read", "M.MDL", EBADF)}, "", "",
       "Runtime error 006 at 0001:0004.\r\n", 6, 0},
      {"write: EIO", three, "10", 3,
       {.environment = Inject("write", "M.001", EIO)}, "", "",
       "Runtime error 160 at 0001:0006.\r\n", 160, 0, 0},
      {"write: EDQUOT", three, "10", 3,
       {.environment = Inject("write", "M.002", EDQUOT)}, "", "",
       "Runtime error 101 at 0002:0006.\r\n", 101, 1},
      {"write: EOVERFLOW", three, "10", 3,
       {.environment = Inject("write", "M.001", EOVERFLOW)}, "", "",
       "Runtime error 162 at 0001:0006.\r\n", 162, 0},
      {"a short write, cut back to whole records", three, "10", 2,
       {.environment = FaultShim({"KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=M.001",
                                  "KLONO_FAULT_ERRNO=28", "KLONO_FAULT_PARTIAL=30"})}, "", "",
       "Runtime error 101 at 0001:0006.\r\n", 101, 0, 1},
      {"a write that takes nothing", three, "10", 3,
       {.environment = FaultShim({"KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=M.001",
                                  "KLONO_FAULT_PARTIAL=0"})}, "", "",
       "Runtime error 101 at 0001:0006.\r\n", 101, 0, 0},
      // A device has no size to cut back to: the write's own error stands.
      {"a short write to a device, then EIO", three, "10", 3,
       {.environment = FaultShim({"KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=M.002",
                                  "KLONO_FAULT_ERRNO=5", "KLONO_FAULT_PARTIAL=30"})}, "null",
       "M.002", "Runtime error 160 at 0002:0006.\r\n", 160, 1},
      {"close of a copy", three, "10", 3,
       {.environment = Inject("close", "M.001", EIO)}, "", "",
       "Runtime error 160 at 0001:0007.\r\n", 160, 0, 3},
      // The first close of the module is the input check's, which stops nothing.
      {"close of the module before copy 2", three, "10", 3,
       {.environment = Inject("close", "M.MDL", EIO, 1)}, "", "",
       "Runtime error 160 at 0002:0001.\r\n", 160, 1},
      {"close of the module at the end", three, "10", 1,
       {.environment = Inject("close", "M.MDL", EIO, 1)}, "", "",
       "Runtime error 160 at 0000:0008.\r\n", 160, 1},
  };
  // clang-format on
  ExpectEachStopsWhereItHappens(faults);
}

TEST_F(FaultTable, AFailedCutAfterAShortWriteIsTheErrorReported) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_WITHOUT_STRACE();
  // The copy keeps a record in part when it cannot be cut back: that, not
  // the full disk, is what the message names.
  const Fault faults[] = {
      {"a short write, and the cut back fails",
       MakeModule({1, 2, 3}),
       "10",
       2,
       {.environment = FaultShim({"KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=M.001",
                                  "KLONO_FAULT_ERRNO=28", "KLONO_FAULT_PARTIAL=30"}),
        .wrapper = StraceFault(Path("M.001"), kFtruncateCalls, "EIO", "1", Path("trace"))},
       "",
       "",
       "Runtime error 160 at 0001:0006.\r\n",
       160,
       0}};
  ExpectEachStopsWhereItHappens(faults);
}

TEST_F(ErrorsTest, ADescriptorLimitThatTakesOneCopyTakesThemAll) {
  KLONO_SKIP_UNDER_VALGRIND("valgrind needs room under the limits itself");
  KLONO_SKIP_UNDER_EMULATOR();
  // Three standard descriptors, the terminal, the module and the copy: each
  // copy gives back the descriptors it took, and so does the search for
  // the terminal's own node, and so does the move of /dev/null into the
  // place of a standard error on the module.
  const std::string module = MakeModule({1, 2, 3});
  // With standard input elsewhere the first names tried are not the
  // terminal's. The shell redirects before it lowers the limit: dash keeps
  // a copy of a descriptor it redirects above 10.
  for (const char* redirection : {"", "exec </dev/null; ", "exec 2>>M.MDL; "}) {
    SCOPED_TRACE(redirection);
    Write("M.MDL", module);
    const RunResult run =
        Shell(std::string(redirection) + "ulimit -n 6; exec " + KlonoCommand() + " M.MDL 10 50",
              {.rows = 100});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ReportedCopiesComplete(AfterBanner(run.screen), module, 10, "M"), 50);
    RemoveFilesBut();
  }
}

TEST_F(FaultTable, LimitsStopWhereTheyBite) {
  KLONO_SKIP_UNDER_VALGRIND("valgrind needs room under the limits itself");
  const std::string three = MakeModule({1, 2, 3});
  // clang-format off
  const Fault faults[] = {
      {"a file size limit", Records(100), "10", 2, {.limits = {{RLIMIT_FSIZE, 1000}}}, "", "",
       "Runtime error 101 at 0001:0006.\r\n", 101, 0, 38},
      // Three standard descriptors and the terminal; the module takes the
      // fifth and last, so the copy cannot be created.
      {"too many open files", three, "10", 2, {.limits = {{RLIMIT_NOFILE, 5}}}, "", "",
       "Runtime error 004 at 0001:0002.\r\n", 4, 0, 0},
  };
  // clang-format on
  ExpectEachStopsWhereItHappens(faults);
}

// A read-only copy is refused to a user whom its mode keeps from it, and to
// root, whom it does not.
class ReadOnlyCopyTest : public ErrorsTest, public ::testing::WithParamInterface<Runner> {};

TEST_P(ReadOnlyCopyTest, IsRefusedAndKept) {
  if (const std::string why = WhyNotAs(GetParam()); !why.empty()) GTEST_SKIP() << why;
  const std::string module = MakeModule({1});
  Write("M.MDL", module);
  chmod(Path("M.MDL").c_str(), 0666);
  Write("M.002", "old");
  chmod(Path("M.002").c_str(), 0444);
  const RunResult run = Klono({"M.MDL", "10", "3"}, As(GetParam()));
  ExpectStop(run, "Runtime error 005 at 0002:0002.\r\n", 5, module, 10, 1);
  EXPECT_EQ(Read("M.002"), "old");
}

INSTANTIATE_TEST_SUITE_P(Runners, ReadOnlyCopyTest, ::testing::ValuesIn(kRunners), RunnerName);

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

}  // namespace
}  // namespace klono::test
