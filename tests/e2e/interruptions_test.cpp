// Calls that a signal interrupts: a break while a copy waits for a FIFO's
// reader, the system's break request while the terminal's output is stopped,
// and interruptions that are only to be retried. Also a module that another
// program cuts short while it is copied.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

class InterruptionsTest : public KlonoTest {
 protected:
  // A module of 10000 records, far more than a pipe holds.
  void SetUp() override {
    KlonoTest::SetUp();
    KLONO_SKIP_UNDER_VALGRIND("valgrind changes when a signal, a wait or a fault meets the run");
    module_ = MakeModule(CountingOffsets(10000));
    Write("M.MDL", module_);
  }
  std::string module_;
};

TEST_F(InterruptionsTest, TheBreakKeyStopsAWriteThatWaitsAtOnce) {
  KLONO_SKIP_UNDER_EMULATOR();
  // A reader that never reads: the copy's write fills the pipe and waits.
  const int reader = UnreadFifo("M.001");
  ASSERT_GE(reader, 0);
  const RunResult run =
      Klono({"M.MDL", "1", "3"},
            {.steps = {{.text = "KLONO", .until = Until::kAsleepInPoll, .keys = "\x03"}},
             .timeout_seconds = 10});
  close(reader);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(AfterBanner(run.screen), std::vector<std::string>{});  // no report, no "^C"
  EXPECT_FALSE(Exists("M.002"));
  EXPECT_EQ(Read("M.MDL"), module_);
  EXPECT_TRUE(run.echo_after);
}

TEST_F(InterruptionsTest, TheBreakKeyJustBeforeAWriteWaitsIsNotLost) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // The key arrives after the run last looked at it and before the write to
  // a FIFO whose reader never reads begins to wait.
  const int reader = UnreadFifo("M.001");
  ASSERT_GE(reader, 0);
  const RunResult run =
      Klono({"M.MDL", "1", "3"},
            {.environment = FaultShim({"KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=M.001",
                                       "KLONO_FAULT_RAISE=2", "KLONO_FAULT_TIMES=1"}),
             .timeout_seconds = 10});
  close(reader);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(AfterBanner(run.screen), std::vector<std::string>{});
  EXPECT_FALSE(Exists("M.002"));
  EXPECT_TRUE(run.echo_after);
}

TEST_F(InterruptionsTest, AWaitThatFailsIsTheWritesError) {
  KLONO_SKIP_UNDER_EMULATOR();
  // The run's own descriptor 3 is the reader that never reads. Once the
  // copy's write waits, a descriptor limit of 0 makes every later ppoll fail
  // (EINVAL: more descriptors than the limit), and SIGCONT, whose handler
  // goes on, ends the current wait: the write must fail, not try again.
  ASSERT_EQ(mkfifo(Path("M.001").c_str(), 0666), 0);
  const RunResult run = Shell("exec 3<>M.001; exec " + KlonoCommand() + " M.MDL 1 3",
                              {.steps = {{.text = "KLONO",
                                          .until = Until::kAsleepInPoll,
                                          .limits = {{RLIMIT_NOFILE, 0}},
                                          .signal = SIGCONT}},
                               .timeout_seconds = 20});
  EXPECT_EQ(run.out, "Runtime error 162 at 0001:0006.\r\n");
  EXPECT_EQ(run.status, 162);
  EXPECT_FALSE(Exists("M.002"));
  EXPECT_TRUE(run.echo_after);
}

TEST_F(InterruptionsTest, TheSystemsBreakRequestEndsARunWhoseOutputIsStopped) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_EMULATOR();
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    // Ctrl-S while the run is held in copy 2, once copy 1 is reported: the
    // report of copy 2 waits for the terminal.
    const RunResult run = Klono({"M.MDL", "1", "255"}, {.environment = HoldOnWrite("M.002", "go"),
                                                        .steps = OutputStoppedThenWaiting(signal),
                                                        .timeout_seconds = 10});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.killed_by, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.echo_after);
    EXPECT_EQ(Read("M.MDL"), module_);
    EXPECT_FALSE(Exists("M.255"));
    RemoveFilesBut("M.MDL");
  }
}

TEST_F(InterruptionsTest, InterruptedCallsAreMadeAgain) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // Each of the module's calls interrupted three times over: the second
  // call of each kind, or the first where the run makes one alone.
  const struct {
    const char* call;
    int skip;
  } cases[] = {{"open", 1}, {"fstat", 1}, {"stat", 0}, {"read", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const RunResult run =
        Klono({"M.MDL", "7", "3"},
              {.environment =
                   FaultShim({std::string("KLONO_FAULT_CALL=") + c.call, "KLONO_FAULT_FILE=M.MDL",
                              "KLONO_FAULT_ERRNO=" + std::to_string(EINTR),
                              "KLONO_FAULT_SKIP=" + std::to_string(c.skip), "KLONO_FAULT_TIMES=3",
                              "KLONO_FAULT_LOG=" + Path(c.call)})});
    EXPECT_EQ(ReadFile(Path(c.call)), "fired\nfired\nfired\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    for (int k = 1; k <= 3; ++k)
      EXPECT_TRUE(Read(CopyName("M", k)) == Shifted(module_, 7LL * k)) << k;
  }
}

TEST_F(InterruptionsTest, AFileCallThatTheBreakKeyEndsStopsAtOnce) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // The key comes as a call begins, and the call fails with EINTR, as a slow
  // file system's call does: the run stops there with 255, and neither the
  // call's error nor "^C" is written.
  const struct {
    const char* call;
    const char* file;
    int done;  // copies complete before it
  } cases[] = {{"open", "M.002", 1}, {"read", "M.MDL", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.file);
    const std::string log = Path("fault.log");
    const RunResult run = Klono(
        {"M.MDL", "1", "3"},
        {.environment =
             FaultShim({std::string("KLONO_FAULT_CALL=") + c.call,
                        std::string("KLONO_FAULT_FILE=") + c.file, "KLONO_FAULT_RAISE=2",
                        "KLONO_FAULT_ERRNO=4", "KLONO_FAULT_TIMES=1", "KLONO_FAULT_LOG=" + log})});
    EXPECT_EQ(Read("fault.log"), "fired\n");
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = AfterBanner(run.screen);
    EXPECT_EQ(ReportedCopiesComplete(lines, module_, 1, "M"), c.done);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(c.done)) << "more than the reports";
    EXPECT_FALSE(Exists("M.003"));
    EXPECT_TRUE(run.echo_after);
    RemoveFilesBut("M.MDL");
  }
}

TEST_F(InterruptionsTest, ALookUpThatTheBreakKeyEndsStopsAtOnce) {
  KLONO_SKIP_WITHOUT_STRACE();
  // The key comes as the input check looks up copy 1's name, which fails
  // with EINTR, as a slow file system's call does (strace sends the signal
  // with the error). The look-up records no error, yet the run stops at the
  // next check, before copy 1 is made, with 255 and no "^C".
  const RunResult run = Klono({"M.MDL", "1", "3"},
                              {.wrapper = StraceFault("M.001", "%stat,%lstat,%fstat",
                                                      "EINTR:signal=SIGINT", "1", Path("trace"))});
  EXPECT_EQ(InjectedCalls(Path("trace")), 1);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(AfterBanner(run.screen), std::vector<std::string>{});
  EXPECT_FALSE(Exists("M.001"));
  EXPECT_TRUE(run.echo_after);
}

TEST_F(InterruptionsTest, OnlyTheSystemsBreakRequestEndsTheWaitOfTheLastMessage) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_EMULATOR();
  // The run-time error message waits on a standard output that is full and
  // that nobody reads (a blocking write: the descriptor is not the run's to
  // change). A signal that would end the run waits, blocked, and goes with
  // it; SIGTERM gives the message up, and the status is the error's.
  const int reader = UnreadFifo("O", true);
  ASSERT_GE(reader, 0);
  const RunResult run =
      Shell("exec " + KlonoCommand() + " M.MDL 1 3 >O",
            {.environment = FaultShim({"KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=M.001"}),
             .steps = {{.until = Until::kAsleepInWrite, .signal = SIGUSR1},
                       {.until = Until::kAsleepInWrite, .signal = SIGRTMIN},
                       {.until = Until::kAsleepInWrite, .signal = SIGRTMAX},
                       {.until = Until::kAsleepInWrite, .signal = SIGTERM}},
             .timeout_seconds = 10});
  close(reader);
  EXPECT_EQ(run.status, 160);
  EXPECT_EQ(run.killed_by, 0);
  EXPECT_TRUE(run.echo_after);
}

TEST_F(InterruptionsTest, TheLastMessageWaitsForRoomOnAFullStandardOutput) {
  KLONO_SKIP_UNDER_EMULATOR();
  // Standard output is a FIFO that is full, opened by another program with
  // or without O_NONBLOCK: the run-time error's line waits in write or in
  // ppoll until the reader makes room, and then goes out whole.
  const std::string message = "Runtime error 100 at 0001:0004.\r\n";
  const struct {
    const char* what;
    int flags;
    Until waits;
  } cases[] = {{"blocking", O_WRONLY, Until::kAsleepInWrite},
               {"non-blocking", O_WRONLY | O_NONBLOCK, Until::kAsleepInPoll}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("P.MDL", MakeModule({1}) + "x");
    const int reader = UnreadFifo("O", true);
    ASSERT_GE(reader, 0);
    const int out = open(Path("O").c_str(), c.flags);
    ASSERT_GE(out, 0);
    std::string read_back;
    const auto ReadBack = [&] {
      char buffer[4096];
      for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
        read_back.append(buffer, static_cast<std::size_t>(n));
    };
    const RunResult run = Klono({"P.MDL", "1", "1"},
                                {.steps = {{.until = c.waits, .check = [&](int) { ReadBack(); }}},
                                 .descriptors = {{out, STDOUT_FILENO}},
                                 .timeout_seconds = 10});
    ReadBack();
    close(out);
    close(reader);
    EXPECT_EQ(run.status, 100);
    EXPECT_EQ(read_back.substr(read_back.find_first_not_of('x')), message);
    RemoveFilesBut("M.MDL");
  }
}

TEST_F(InterruptionsTest, ABreakThatEndsAWaitOnABlockingScreenWritesNothingMore) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_EMULATOR();
  // The terminal cannot be opened, so the lines go to standard error as it
  // is, a blocking FIFO that is full and that nobody reads. The break key
  // comes while the banner waits there, then SIGTERM gives the banner up:
  // the stop writes no "^C" after it, which would wait for good.
  const int reader = UnreadFifo("E", true);
  ASSERT_GE(reader, 0);
  const RunResult run = Shell(
      "exec " + KlonoCommand() + " M.MDL 1 3 2>E",
      {.environment =
           FaultShim({"KLONO_FAULT_CALL=open", "KLONO_FAULT_FILE=terminal", "KLONO_FAULT_ERRNO=6"}),
       .steps = {{.until = Until::kAsleepInWrite, .keys = "\x03"},
                 {.until = Until::kAsleepInWriteAgain, .signal = SIGTERM}},
       .timeout_seconds = 10});
  close(reader);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(Exists("M.001"));
}

TEST_F(InterruptionsTest, AModuleCutShortOnARecordBoundaryEndsTheCopiesThere) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // Over two blocks; another program cuts it to 50000 records while the
  // first copy reads its second block.
  const std::string module = MakeModule(CountingOffsets(90000));
  Write("M.MDL", module);
  const std::string log = Path("fault.log");
  const RunResult run = Klono(
      {"M.MDL", "5", "2"},
      {.environment = FaultShim(
           {"KLONO_FAULT_CALL=read", "KLONO_FAULT_FILE=M.MDL", "KLONO_FAULT_SKIP=1",
            "KLONO_FAULT_TRUNCATE=" + std::to_string(50000 * 26), "KLONO_FAULT_LOG=" + log})});
  EXPECT_EQ(Read("fault.log").substr(0, 6), "fired\n");  // every later read cuts it again
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  const std::string cut = module.substr(0, std::size_t{50000} * 26);
  EXPECT_TRUE(Read("M.001") == Shifted(cut, 5));
  EXPECT_TRUE(Read("M.002") == Shifted(cut, 10));
}

}  // namespace
}  // namespace klono::test
