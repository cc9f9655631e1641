// The break key and the system's break request during a long run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

class BreaksTest : public KlonoTest {
 protected:
  static constexpr int kCopies = 255;  // far more than the run gets to

  void SetUp() override {
    KlonoTest::SetUp();
    KLONO_SKIP_UNDER_VALGRIND("valgrind changes when a key or a signal meets the run");
    // Ten chunks, so that a copy takes many writes; the runs that a key or a
    // signal reaches are held on copy 2's first write while it comes.
    module_ = MakeModule(CountingOffsets(400000, 3));
    Write("BIG.MDL", module_);
  }

  std::string module_;
};

TEST_F(BreaksTest, BreakKeyLetsTheCopyBeingWrittenFinishThenStops) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  const RunResult run = Klono(
      {"BIG.MDL", "1", std::to_string(kCopies)},
      {.rows = 100, .environment = HoldOnWrite("BIG.002", "go"), .steps = KeysWhileHeld("\x03")});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> lines = AfterBanner(run.screen);
  const int reported = ReportedCopiesComplete(lines, module_, 1, "BIG");
  ASSERT_GE(reported, 1);
  ASSERT_LT(reported, kCopies);
  // "^C" on its own line right after the last report, once, and nothing more.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + reported, lines.end()),
            std::vector<std::string>{"^C"});
  EXPECT_EQ(run.terminal.find("^C"), run.terminal.rfind("^C"));
  EXPECT_FALSE(Exists(CopyName("BIG", reported + 1)));
  // The terminal echoes again as it did before the run.
  EXPECT_TRUE(run.echo_after);
  EXPECT_TRUE(run.echoctl_after);
}

TEST_F(BreaksTest, KeysTypedAheadAreNeverEchoedAndOnlyTheBreakKeyDiscardsThem) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // Keys typed during the run, then Ctrl-C, Ctrl-\ or Ctrl-Z (and, for the
  // first two, a line end): they never show among the run's lines; after
  // Ctrl-C they are gone when the run ends, so that the shell does not run
  // them, and after the others they are there for it (the terminal flushes
  // nothing at a signal's key while the run has it). What is left on the
  // terminal is read without waiting (min 0 time 0). The shell traps the
  // key, so that it goes on after the run.
  const std::string held = HeldOnWrite("BIG.002", "go") + KlonoCommand();
  const std::string rest = "; stty -icanon min 0 time 0; printf left:; head -c 100; echo :end";
  const struct {
    const char* key;
    std::string script;
    std::vector<Step> steps;
    const char* out;  // the script's own lines, on its standard output
  } cases[] = {
      {"Ctrl-C", "trap : INT; " + held + " BIG.MDL 1 255; echo \"status $?\"" + rest,
       KeysWhileHeld("abc\x03"), "status 255\nleft::end\n"},
      {"Ctrl-\\", "trap : QUIT; " + held + " BIG.MDL 1 255; echo \"status $?\"" + rest,
       KeysWhileHeld("abc\x1c"), "status 255\nleft:abc\n:end\n"},
      // With job control, so that the run's group is no orphan, which
      // Ctrl-Z would not stop; once it has stopped the script goes on, lets
      // it go and brings it back.
      {"Ctrl-Z",
       "set -m; " + held + " BIG.MDL 1 3; touch go; fg >/dev/null; echo \"status $?\"" + rest,
       {{.file = "go.held", .keys = "abc\x1a"}},
       "status 0\nleft:abc:end\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const RunResult run = Shell(c.script, {.rows = 100, .steps = c.steps});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.terminal.find("abc"), std::string::npos) << "echoed";
    RemoveFilesBut("BIG.MDL");
  }
}

TEST_F(BreaksTest, SystemBreakRequestStopsQuietlyWithWholeRecords) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    const RunResult run = Klono({"BIG.MDL", "1", std::to_string(kCopies)},
                                {.rows = 100,
                                 .environment = HoldOnWrite("BIG.002", "go"),
                                 .steps = SignalWhileHeld(signal)});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.killed_by, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.terminal.find("^C"), std::string::npos);
    const std::vector<std::string> lines = AfterBanner(run.screen);
    const int reported = ReportedCopiesComplete(lines, module_, 1, "BIG");
    EXPECT_EQ(reported, static_cast<int>(lines.size()));  // nothing else written
    ASSERT_LT(reported, kCopies);
    // The copy being written, if it was begun, holds whole adjusted records only.
    const std::string last = Read(CopyName("BIG", reported + 1));
    EXPECT_TRUE(WholeRecordsOf(last, Shifted(module_, reported + 1)));
    EXPECT_FALSE(Exists(CopyName("BIG", reported + 2)));
    EXPECT_EQ(Read("BIG.MDL"), module_);
    RemoveFilesBut("BIG.MDL");
  }
}

TEST_F(BreaksTest, TheBreakKeyThenAWriteThatFailsStopsWithTheBreak) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // The key comes just before copy 1's first write; a later write of that
  // copy then fails. The stop is the break key's, with its "^C".
  const std::vector<std::string> raise = {"KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=BIG.001",
                                          "KLONO_FAULT_RAISE=2", "KLONO_FAULT_TIMES=1"};
  std::vector<std::string> no_space = raise;
  no_space.insert(no_space.end(), {"KLONO_FAULT_SKIP=1", "KLONO_FAULT_ERRNO=28"});
  const struct {
    const char* what;
    RunOptions options;
  } cases[] = {
      {"file size limit", {.limits = {{RLIMIT_FSIZE, 3000000}}, .environment = FaultShim(raise)}},
      {"no space", {.environment = FaultShim(no_space)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run = Klono({"BIG.MDL", "1", "3"}, c.options);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(AfterBanner(run.screen), std::vector<std::string>{"^C"});
    const std::string copy = Read(CopyName("BIG", 1));
    EXPECT_LT(copy.size(), module_.size());
    EXPECT_TRUE(WholeRecordsOf(copy, Shifted(module_, 1)));
    EXPECT_FALSE(Exists(CopyName("BIG", 2)));
    RemoveFilesBut("BIG.MDL");
  }
}

TEST_F(BreaksTest, TheBreakKeyWhileTheUsageTextIsWritten) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // The key comes just before the sixth line on the screen, the usage
  // text's third: that line goes out, then "^C", and the status is 255.
  const RunResult run = Klono(
      {}, {.environment =
               FaultShim({"KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=terminal",
                          "KLONO_FAULT_SKIP=5", "KLONO_FAULT_RAISE=2", "KLONO_FAULT_TIMES=1"})});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(AfterBanner(run.screen),
            (std::vector<std::string>{Usage()[0], Usage()[1], Usage()[2], "^C"}));
}

TEST_F(BreaksTest, AStopBetweenTwoChunksLeavesWholeRecords) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // Copies are written 1 MiB at a time, so after each write but the last
  // the copy ends inside a record. The run is held just before its second
  // write while the signal comes, then let go.
  for (const int signal : {SIGTERM, SIGHUP, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(signal));
    const RunResult run = Shell(HeldOnWrite("BIG.001", "go", 1) + KlonoCommand() +
                                    " BIG.MDL 1 3 & run=$!; " + UntilHeld("go") + "kill -" +
                                    std::to_string(signal) + " $run; touch go; wait $run",
                                {.terminal = false});
    EXPECT_EQ(run.status, signal == SIGTERM || signal == SIGHUP ? 255 : 128 + signal);
    const std::string copy = Read(CopyName("BIG", 1));
    // One chunk went out before the signal: the straddling record's head is
    // cut off it, and for a break, off the second chunk too.
    EXPECT_GE(copy.size(), (std::size_t{1} << 20) - 26);
    EXPECT_TRUE(WholeRecordsOf(copy, Shifted(module_, 1)));
    EXPECT_FALSE(Exists(CopyName("BIG", 2)));
    RemoveFilesBut("BIG.MDL");
  }
}

TEST_F(BreaksTest, AFloodOfSignalsNeverBreaksTheStopOrTheTerminal) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_EMULATOR();
  // Another process sends one signal as fast as it can from copy 1's first
  // write on, held there until the first has come, through the stop to the
  // run's end: a break stops the run with 255 however many come during the
  // stop, a signal that ends the run ends it by that signal, job control
  // stops and continues it (a flood of both, bounded, all while it is held)
  // and it goes on; the terminal echoes as before in every case and the
  // copies hold whole records.
  const struct {
    int signal;
    int status;  // -1: killed by the signal
  } cases[] = {{SIGINT, 255}, {SIGTERM, 255}, {SIGHUP, 255}, {SIGQUIT, 255},
               {SIGUSR1, -1}, {SIGALRM, -1},  {SIGTSTP, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    const std::string send = "send() { kill -" + std::to_string(c.signal) + " $$ 2>/dev/null; }; ";
    // Run once the run is held: the first signal comes before it is let go,
    // so that however fast the run is, it meets one.
    const char* flood =
        c.signal == SIGTSTP
            ? "i=0; while [ $i -lt 3000 ] && send && kill -CONT $$; do i=$((i+1)); done; touch go"
            : "send; touch go; while send; do :; done";
    // The flood waits for the hold, or for the run's end where it never
    // comes; it ends with the run.
    const RunResult run = Shell("(until [ -e go.held ] || ! kill -0 $$ 2>/dev/null; do :; done; " +
                                    send + flood + ") >/dev/null 2>&1 </dev/null & exec env " +
                                    HeldOnWrite("BIG.001", "go") + KlonoCommand() + " BIG.MDL 1 3",
                                {.rows = 100, .timeout_seconds = 60});
    if (c.status < 0) {
      EXPECT_EQ(run.killed_by, c.signal);
    } else {
      EXPECT_EQ(run.killed_by, 0);
      EXPECT_EQ(run.status, c.status);
    }
    EXPECT_TRUE(run.echo_after);
    EXPECT_TRUE(run.echoctl_after);
    EXPECT_EQ(run.terminal.find("^C"), run.terminal.rfind("^C")) << "more than one ^C";
    for (int k = 1; k <= 3; ++k) {
      if (!Exists(CopyName("BIG", k))) continue;
      EXPECT_TRUE(WholeRecordsOf(Read(CopyName("BIG", k)), Shifted(module_, k))) << k;
    }
    if (c.status == 0) {
      EXPECT_TRUE(Read("BIG.003") == Shifted(module_, 3));
    }
    RemoveFilesBut("BIG.MDL");
  }
}

TEST_F(BreaksTest, BreaksIgnoredWhenTheRunBeginsStayIgnored) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // nohup, or a background job of a shell without job control: the key and
  // the signals that the shell ignores reach a run that goes on to the end.
  // The run is let go once the terminal has taken the key: taken after the
  // run's end had given the terminal back, the key would be echoed there.
  const RunResult run = Shell("trap '' INT TERM HUP QUIT; " + HeldOnWrite("BIG.002", "go") +
                                  "exec " + KlonoCommand() + " BIG.MDL 1 3",
                              {.rows = 100,
                               .steps = {{.file = "go.held", .keys = "\x03\n", .signal = SIGINT},
                                         {.signal = SIGTERM},
                                         {.signal = SIGHUP},
                                         {.signal = SIGQUIT},
                                         {.until = Until::kKeysTaken, .release = "go"}}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReportedCopiesComplete(AfterBanner(run.screen), module_, 1, "BIG"), 3);
  EXPECT_EQ(run.terminal.find("^C"), std::string::npos);
}

TEST_F(BreaksTest, BreakWithoutATerminal) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // SIGINT while the run is held, its lines on standard error: a pipe,
  // which the run opens again of its own to write without blocking, and an
  // ordinary file, which blocks but takes all, each get "^C" at the end. A
  // socket (a service's journal, say) cannot be opened again and blocks:
  // after the system's break request, where nothing may wait, a full one
  // gets no "^C", which would wait for good, and the run ends at once.
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const int file = open(Path("err.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(file, 0);
  const auto Fill = [&](int) {
    const std::string block(4096, 'x');
    while (send(sockets[0], block.data(), block.size(), MSG_DONTWAIT) > 0) {
    }
  };
  const struct {
    const char* what;
    int err;  // -1: the pipe
    std::vector<Step> steps;
    const char* end;  // of what standard error got
  } cases[] = {
      {"a pipe", -1, SignalWhileHeld(SIGINT), "^C\n"},
      {"an ordinary file", file, SignalWhileHeld(SIGINT), "^C\n"},
      {"a full socket",
       sockets[0],
       {{.file = "go.held", .check = Fill, .signal = SIGINT}, {.signal = SIGTERM, .release = "go"}},
       "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options{.terminal = false,
                       .environment = HoldOnWrite("BIG.002", "go"),
                       .steps = c.steps,
                       .timeout_seconds = 30};
    if (c.err >= 0) options.descriptors = {{c.err, STDERR_FILENO}};
    const RunResult run = Klono({"BIG.MDL", "1", std::to_string(kCopies)}, options);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    // What the file or the socket got, read through the test's own end.
    std::string err = run.err;
    char buffer[65536];
    for (ssize_t n;
         c.err >= 0 &&
         (n = c.err == file ? pread(file, buffer, sizeof buffer, err.size())
                            : recv(sockets[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      err.append(buffer, static_cast<std::size_t>(n));
    const std::string end = c.end;
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), end.size())), end);
    RemoveFilesBut("BIG.MDL");
    for (const char* hold : {"go", "go.held"}) remove(Path(hold).c_str());
  }
  close(file);
  close(sockets[0]);
  close(sockets[1]);
}

TEST_F(BreaksTest, SigintSentWhileTheConsoleWaitsStopsAtOnce) {
  KLONO_SKIP_UNDER_EMULATOR();
  // No terminal, and standard error full, nobody reading it: the banner's
  // line waits. SIGINT from another process (kill, timeout -s INT) is then
  // the system's break request: status 255 at once. A FIFO the run opens
  // again of its own, to wait in ppoll; a socket, which it cannot, so that
  // the line blocks in write, which the signal must end, not restart.
  const int reader = UnreadFifo("E", true);
  ASSERT_GE(reader, 0);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const std::string block(4096, 'x');
  while (send(sockets[0], block.data(), block.size(), MSG_DONTWAIT) > 0) {
  }
  const struct {
    const char* what;
    std::string script;
    std::vector<std::pair<int, int>> descriptors;
    Until waits;
  } cases[] = {
      {"a FIFO", "exec " + KlonoCommand() + " BIG.MDL 1 3 2>E", {}, Until::kAsleepInPoll},
      {"a socket",
       "exec " + KlonoCommand() + " BIG.MDL 1 3",
       {{sockets[0], STDERR_FILENO}},
       Until::kAsleepInWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run = Shell(c.script, {.terminal = false,
                                           .steps = {{.until = c.waits, .signal = SIGINT}},
                                           .descriptors = c.descriptors,
                                           .timeout_seconds = 10});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.killed_by, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(Exists("BIG.001"));
  }
  close(reader);
  close(sockets[0]);
  close(sockets[1]);
}

}  // namespace
}  // namespace klono::test
