// The user's terminal is left as it was found: its own colours at every
// stop, no attribute of its own carried into the run, its modes back after
// Ctrl-Z and fg and after a signal that ends the run, names shown and never
// obeyed, and no escape sequence at all where colour is not wanted.
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

// What another opening of the run's terminal meets when it takes the
// terminal's lock without waiting: 0 where it takes it (and lets it go at
// once), else the errno.
int TakeTerminalLock(int master) {
  const int other = OpenTerminal(master);
  if (other < 0) return errno;
  const int taken = flock(other, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  close(other);
  return taken;
}

class TerminalTest : public KlonoTest {
 protected:
  // A module big enough that 255 copies take a few seconds.
  void WriteBigModule() { Write("BIG.MDL", MakeModule(CountingOffsets(400000))); }
};

// The terminal's own colours: what a character written after the run gets.
void ExpectTerminalColours(const RunResult& run) {
  EXPECT_EQ(run.after.foreground, -1);
  EXPECT_EQ(run.after.background, -1);
  EXPECT_FALSE(run.after.bold);
}

TEST_F(TerminalTest, TheTerminalsColoursComeBackAtEveryStop) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  WriteBigModule();
  Write("M.MDL", MakeModule({1}));
  Write("P.MDL", MakeModule({1}) + "x");
  const struct {
    const char* what;
    std::vector<std::string> args;
    RunOptions options;
    int status;
  } cases[] = {
      {"complete run", {"M.MDL", "1", "2"}, {}, 0},
      {"usage text", {}, {}, 0},
      {"alert", {"M.MDL", "0", "1"}, {}, 1},
      {"alert on the last line", {"M.MDL", "0", "1"}, {.rows = 4}, 1},
      {"run-time error", {"P.MDL", "1", "1"}, {}, 100},
      {"break key",
       {"BIG.MDL", "1", "255"},
       {.environment = HoldOnWrite("BIG.002", "go"), .steps = KeysWhileHeld("\x03")},
       255},
      {"system break",
       {"BIG.MDL", "1", "255"},
       {.environment = HoldOnWrite("BIG.002", "go"), .steps = SignalWhileHeld(SIGTERM)},
       255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run = Klono(c.args, c.options);
    EXPECT_EQ(run.status, c.status);
    ExpectTerminalColours(run);
    // What is on the screen keeps its colours.
    EXPECT_EQ(run.screen.At(1, 0).background, 0);
    for (const char* hold : {"go", "go.held"}) remove(Path(hold).c_str());
  }
}

TEST_F(TerminalTest, AttributesInForceBeforeTheRunDoNotCarryIntoIt) {
  // Reverse video, bold and underline on at the prompt.
  const RunResult run = Klono({"M.MDL", "0", "1"}, {.preamble = "\x1b[7;1;4m"});
  for (const int row : {1, 3, 5}) {  // the banner, the alert, the usage text
    SCOPED_TRACE(run.screen.Row(row));
    const Cell& cell = run.screen.At(row, 0);
    EXPECT_FALSE(cell.reverse);
    EXPECT_FALSE(cell.bold);
    EXPECT_FALSE(cell.underline);
  }
  EXPECT_EQ(run.screen.At(3, 0).foreground, 15);
  EXPECT_EQ(run.screen.At(5, 0).foreground, 7);
}

TEST_F(TerminalTest, CtrlZAndFgKeepTheRunsTerminalModes) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  WriteBigModule();
  const std::string klono = KlonoCommand();
  const std::string hold = HeldOnWrite("BIG.002", "go", 0, 2);
  RunOptions shell{.binary = "/bin/bash",
                   .args = {"--norc", "--noprofile", "-i"},
                   .directory = dir_,
                   .rows = 300,
                   .environment = {"PS1=$ "},
                   // Held on copy 2's first write for Ctrl-Z, and on its second,
                   // which it reaches only once fg has continued it, for Ctrl-C,
                   // until the terminal has taken the key.
                   .steps = {{.text = "$ ", .keys = hold + klono + " BIG.MDL 1 255\r"},
                             {.file = "go.held", .keys = "\x1a"},
                             {.text = "Stopped"},
                             {.text = "$ ", .keys = "fg\r", .release = "go"},
                             {.file = "go2.held", .keys = "\x03\n"},
                             {.until = Until::kKeysTaken, .release = "go2"},
                             {.text = "^C"},
                             {.text = "$ ", .keys = "echo status=$? >&2\r"},
                             {.text = "status=255", .keys = "exit\r"}},
                   .timeout_seconds = 20};
  const RunResult run = klono::test::Run(shell);
  const std::vector<std::string> lines = run.screen.Lines();
  int breaks = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("^C") == std::string::npos) continue;
    ++breaks;
    EXPECT_EQ(lines[i], "^C");  // on its own line, not echoed in front of a report
    ASSERT_GT(i, 0u);
    EXPECT_EQ(lines[i - 1].rfind("Generated file BIG.", 0), 0u) << lines[i - 1];
  }
  EXPECT_EQ(breaks, 1);
  EXPECT_NE(run.terminal.find("status=255"), std::string::npos);
  // The reports after fg are in the run's colours as those before.
  int reports = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("Generated file BIG.", 0) != 0) continue;
    ++reports;
    EXPECT_EQ(run.screen.At(static_cast<int>(i), 0).foreground, 7) << lines[i];
    EXPECT_EQ(run.screen.At(static_cast<int>(i), 0).background, 0) << lines[i];
  }
  EXPECT_GE(reports, 2);
}

TEST_F(TerminalTest, ASignalThatEndsTheRunPutsTheTerminalBackFirst) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_VALGRIND("valgrind takes the signals that end the run for itself");
  WriteBigModule();
  for (const int signal : {SIGUSR1, SIGALRM, SIGABRT, SIGSEGV, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX}) {
    // qemu-user keeps the last real-time signals for itself and cannot
    // deliver them to the program it runs.
    if (signal == SIGRTMAX && !Emulator().empty()) continue;
    SCOPED_TRACE(strsignal(signal));
    const RunResult run =
        Klono({"BIG.MDL", "1", "255"},
              {.environment = HoldOnWrite("BIG.002", "go"), .steps = SignalWhileHeld(signal)});
    EXPECT_EQ(run.killed_by, signal);
    EXPECT_TRUE(run.echo_after);
    EXPECT_TRUE(run.echoctl_after);
    ExpectTerminalColours(run);
    RemoveFilesBut("BIG.MDL");
  }
}

TEST_F(TerminalTest, ASignalJustAfterTheModesAreSetFindsThemToPutBack) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_VALGRIND("valgrind takes the signals that end the run for itself");
  Write("M.MDL", MakeModule({1, 2, 3}));
  const RunResult run =
      Klono({"M.MDL", "1", "2"},
            {.environment =
                 FaultShim({"KLONO_FAULT_CALL=tcsetattr", "KLONO_FAULT_FILE=terminal",
                            "KLONO_FAULT_TIMES=1", "KLONO_FAULT_RAISE=" + std::to_string(SIGUSR1),
                            "KLONO_FAULT_LOG=" + Path("fault.log")})});
  EXPECT_EQ(Read("fault.log"), "fired\n");
  EXPECT_EQ(run.killed_by, SIGUSR1);
  EXPECT_TRUE(run.echo_after);
  EXPECT_TRUE(run.echoctl_after);
}

TEST_F(TerminalTest, WhereSignalsCannotBeHandledTheRunEndsBeforeItTouchesAnything) {
  // A sandbox that refuses sigaction or sigprocmask: without its handlers a
  // break would kill the run anywhere in a copy with the terminal in its
  // modes, so it ends at once with the call's error, leaving the terminal
  // and the files as they were. Where the fault shim reaches the run, it
  // tells whether the terminal's modes were ever set.
  KLONO_SKIP_WITHOUT_SECCOMP();
  Write("M.MDL", MakeModule({1, 2, 3}));
  const std::vector<std::string> modes_set =
      WhyNoPreload().empty() ? FaultShim({"KLONO_FAULT_CALL=tcsetattr", "KLONO_FAULT_FILE=terminal",
                                          "KLONO_FAULT_LOG=" + Path("modes.log")})
                             : std::vector<std::string>{};
  const struct {
    const char* call;
    int error;
    const char* out;
  } cases[] = {{"rt_sigprocmask", EPERM, "Runtime error 005 at 0000:0000.\r\n"},
               // No file operation: no read fault, no missing file.
               {"rt_sigprocmask", EIO, "Runtime error 162 at 0000:0000.\r\n"},
               {"rt_sigprocmask", ENOENT, "Runtime error 162 at 0000:0000.\r\n"},
               // The break key's (SIGINT's) handler alone, set once the
               // console is open.
               {"rt_sigaction=2", ENOSYS, "Runtime error 162 at 0000:0000.\r\n"},
               {"rt_sigaction", ENOSYS, "Runtime error 162 at 0000:0000.\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    if (std::string(c.call) == "rt_sigaction" && KLONO_SANITIZED)
      GTEST_SKIP() << "the sanitizers' runtime in klono needs sigaction itself (the case of "
                      "sigprocmask has run)";
    const RunResult run = Klono({"M.MDL", "1", "2"},
                                {.environment = modes_set, .wrapper = RefuseCall(c.call, c.error)});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, static_cast<unsigned char>(std::stoi(std::string(c.out).substr(14, 3))));
    EXPECT_EQ(run.terminal, "");
    EXPECT_TRUE(run.echo_after);
    EXPECT_EQ(Read("modes.log"), "");
    EXPECT_EQ(Files(), std::vector<std::string>{"M.MDL"});
  }
}

TEST_F(TerminalTest, ASignalWhileOutputIsStoppedEndsTheRunAtOnce) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_VALGRIND("valgrind changes when a signal meets the run");
  KLONO_SKIP_UNDER_EMULATOR();
  // Ctrl-S while the run is held in copy 2; the signal once the run is seen
  // waiting for the terminal. Nothing the stop writes may wait, and the terminal's
  // last attribute is its own once the output goes on. SIGINT from another
  // process, unlike the key, does not restart the output: it is the system's
  // break request during the wait.
  WriteBigModule();
  const struct {
    int signal;
    int status;  // -1: killed by the signal
  } cases[] = {{SIGUSR1, -1},  {SIGALRM, -1}, {SIGRTMIN, -1},
               {SIGTERM, 255}, {SIGHUP, 255}, {SIGINT, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    const RunResult run =
        Klono({"BIG.MDL", "1", "255"}, {.environment = HoldOnWrite("BIG.002", "go"),
                                        .steps = OutputStoppedThenWaiting(c.signal),
                                        .timeout_seconds = 10});
    EXPECT_EQ(run.status, c.status);
    if (c.status < 0) {
      EXPECT_EQ(run.killed_by, c.signal);
    }
    EXPECT_TRUE(run.echo_after);
    ExpectTerminalColours(run);
    RemoveFilesBut("BIG.MDL");
  }
}

TEST_F(TerminalTest, NoStopWaitsForATerminalWhoseOutputIsStopped) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // Ctrl-S while the run is held at the stop's last write, the terminal's
  // colours and the erase of the line: the write that may not wait gives
  // them up, and the run ends at once with its status and its message.
  Write("M.MDL", MakeModule({1}));
  Write("P.MDL", MakeModule({1}) + "x");
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* out;
  } cases[] = {{"complete run", {"M.MDL", "1", "2"}, 0, ""},
               {"usage text", {}, 0, ""},
               {"alert", {"M.MDL", "0", "1"}, 1, ""},
               {"run-time error", {"P.MDL", "1", "1"}, 100, "Runtime error 100 at 0001:0004.\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run = Klono(
        c.args, {.environment = FaultShim({"KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=terminal",
                                           "KLONO_FAULT_CONTAINING=\x1b[K", "KLONO_FAULT_HOLD=go"}),
                 .steps = {{.file = "go.held", .keys = "\x13"},
                           {.until = Until::kOutputStopped, .release = "go"}},
                 .timeout_seconds = 10});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.terminal.find("\x1b[K"), std::string::npos) << "written after the output went on";
    EXPECT_TRUE(run.echo_after);
    for (const char* hold : {"go", "go.held"}) remove(Path(hold).c_str());
  }
}

TEST_F(TerminalTest, TheBreakKeyWhileOutputIsStoppedWaitsForTheReportThenStops) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_EMULATOR();
  // The report that waited goes out, then "^C", and the run ends with 255:
  // where the key itself restarts the terminal's output (Ctrl-S), and where
  // the output was stopped as no key stops it, with no IXON, so that the
  // key does not start it again: there the key is told from a SIGINT that a
  // process sends, and waits until the output flows.
  WriteBigModule();
  std::vector<Step> restarted = OutputStoppedThenWaiting(0);
  restarted.back().keys = "\x03";
  const struct {
    const char* what;
    const char* before;  // shell commands before the run
    std::vector<Step> steps;
  } cases[] = {
      {"the key restarts the output", "", restarted},
      {"the key waits for the output",
       "stty -ixon; ",
       {{.file = "go.held", .flow = TCOOFF},
        {.until = Until::kOutputStopped, .release = "go"},
        {.until = Until::kAsleepInPoll, .keys = "\x03"},
        {.until = Until::kAsleepAgain, .flow = TCOON}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run = Shell(std::string(c.before) + HeldOnWrite("BIG.002", "go") + "exec " +
                                    KlonoCommand() + " BIG.MDL 1 255",
                                {.rows = 100, .steps = c.steps, .timeout_seconds = 20});
    EXPECT_EQ(run.status, 255);
    const std::vector<std::string> lines = AfterBanner(run.screen);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(LastLine(lines), "^C");
    EXPECT_EQ(ReportedCopiesComplete(lines, Read("BIG.MDL"), 1, "BIG") + 1, lines.size());
    EXPECT_TRUE(run.echo_after);
    ExpectTerminalColours(run);
    RemoveFilesBut("BIG.MDL");
  }
}

TEST_F(TerminalTest, TheLockIsTheTerminalsOwnWhereNoStandardDescriptorIsOnIt) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // Every opening of /dev/tty is one inode for all the terminals of the
  // system: a lock there would keep a run on another terminal from taking
  // its own. With no standard descriptor on the terminal, the run finds its
  // node by the number the terminal gives and locks that.
  const std::vector<std::string> emulator = Emulator();
  if (!emulator.empty() && emulator[0].find("qemu") != std::string::npos)
    GTEST_SKIP() << "qemu-user does not implement TIOCGDEV, by which the run learns its "
                    "terminal's number: there it locks /dev/tty, as where no node is found";
  WriteBigModule();
  int taken = -1;
  const RunResult run = Shell(
      HeldOnWrite("BIG.002", "go") + "exec " + KlonoCommand() + " BIG.MDL 1 3 </dev/null 2>err.txt",
      {.steps = {{.file = "go.held",
                  .check = [&](int master) { taken = TakeTerminalLock(master); },
                  .release = "go"}}});
  EXPECT_EQ(taken, EWOULDBLOCK) << "the terminal's own node is not locked";
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.echo_after);
}

TEST_F(TerminalTest, AStandardDescriptorOnAnotherTerminalsMasterIsNotTheConsole) {
  // A pseudo-terminal's master answers for its slave, which no process
  // has for its terminal: one on standard input, or on standard error too,
  // is passed over, and the lines go to the run's own terminal. (The shell
  // keeps the terminal open meanwhile: a terminal with none of its slave's
  // openings left hangs up for the test's reading.)
  Write("M.MDL", MakeModule({1}));
  for (const char* redirect : {"</dev/ptmx", "</dev/ptmx 2>/dev/ptmx"}) {
    SCOPED_TRACE(redirect);
    const RunResult run = Shell(KlonoCommand() + " M.MDL 1 2 " + redirect, {.timeout_seconds = 20});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        AfterBanner(run.screen),
        (std::vector<std::string>{"Generated file M.001", "Generated file M.002", "Finished"}));
    EXPECT_TRUE(run.echo_after);
    RemoveFilesBut("M.MDL");
  }
}

TEST_F(TerminalTest, ATakeThatFailsGivesTheLockBack) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_EMULATOR();
  // The user's modes cannot be read: the run goes on without taking the
  // terminal, and another run on it may take it meanwhile. Seen while the
  // run waits on a FIFO that nobody reads.
  Write("M.MDL", MakeModule(CountingOffsets(10000)));  // more than the FIFO takes
  const int reader = UnreadFifo("M.001");
  ASSERT_GE(reader, 0);
  int taken = -1;
  const RunResult run = Klono(
      {"M.MDL", "1", "2"},
      {.environment = FaultShim({"KLONO_FAULT_CALL=tcgetattr", "KLONO_FAULT_FILE=terminal",
                                 "KLONO_FAULT_TIMES=1", "KLONO_FAULT_LOG=" + Path("fault.log")}),
       .steps = {{.until = Until::kAsleepInPoll,
                  .check = [&](int master) { taken = TakeTerminalLock(master); },
                  .keys = "\x03"}},
       .timeout_seconds = 10});
  close(reader);
  EXPECT_EQ(Read("fault.log"), "fired\n");
  EXPECT_EQ(taken, 0) << "the lock is still held";
  EXPECT_EQ(run.status, 255);
}

TEST_F(TerminalTest, JobControlWhileTakingTheTerminalKeepsTheUsersModes) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // Ctrl-Z or SIGCONT as the run takes the terminal's lock, before it has
  // saved the user's modes: the handler must wait until the take is done,
  // or it takes the terminal in the middle of the run taking it, and the
  // run saves its own modes as the user's and leaves the terminal without
  // echo. (The run is alone in its session, so Ctrl-Z's stop itself does
  // not happen; what it gives back and takes again is the same.)
  Write("M.MDL", MakeModule({1}));
  for (const int signal : {SIGTSTP, SIGCONT}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string log = Path("fault.log");
    const RunResult run =
        Klono({"M.MDL", "1", "1"},
              {.environment = FaultShim(
                   {"KLONO_FAULT_CALL=flock", "KLONO_FAULT_FILE=terminal", "KLONO_FAULT_TIMES=1",
                    "KLONO_FAULT_RAISE=" + std::to_string(signal), "KLONO_FAULT_LOG=" + log})});
    EXPECT_EQ(Read("fault.log"), "fired\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.echo_after);
    EXPECT_TRUE(run.echoctl_after);
    RemoveFilesBut("M.MDL");
  }
}

TEST_F(TerminalTest, TheLineForThePromptIsInTheTerminalsColours) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // The run ends on the bottom line: its last line end scrolls in a line
  // filled with the run's background, which libvterm, like xterm, does.
  Write("M.MDL", MakeModule({1}));
  Write("P.MDL", MakeModule({1}) + "x");
  // A signal ends it held before copy 2, its first copy's line end on the
  // bottom line.
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;  // -1: killed by signal
    int rows;    // the run's last line end is on the bottom line
    int signal = 0;
  } cases[] = {{"complete run", {"M.MDL", "1", "3"}, 0, 5},
               {"usage text", {}, 0, 5},
               {"alert", {"M.MDL", "0", "1"}, 1, 5},
               {"run-time error", {"P.MDL", "1", "1"}, 100, 3},
               {"the system's break request", {"M.MDL", "1", "3"}, 255, 4, SIGTERM},
               {"a signal the run dies of", {"M.MDL", "1", "3"}, -1, 4, SIGUSR1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Valgrind takes the signals that end the run for itself.
    if (c.signal != 0 && UnderValgrind()) continue;
    RunOptions options{.rows = c.rows};
    if (c.signal != 0) {
      options.environment = HoldOnWrite("M.002", "go");
      options.steps = SignalWhileHeld(c.signal);
    }
    const RunResult run = Klono(c.args, options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.killed_by, c.status < 0 ? c.signal : 0);
    const int row = run.screen.cursor_row;
    ASSERT_EQ(row, c.rows - 1);
    for (int column = 0; column < run.screen.columns; ++column)
      ASSERT_EQ(run.screen.At(row, column).background, -1) << "column " << column;
    // The line above keeps the run's colours, where it holds text.
    if (!run.screen.Row(row - 1).empty()) {
      EXPECT_EQ(run.screen.At(row - 1, 0).background, 0);
    }
    RemoveFilesBut("M.MDL");
    Write("P.MDL", MakeModule({1}) + "x");
  }
}

// A script that starts two runs in the foreground of one terminal, A.MDL's
// and B.MDL's, each with redirect after it: the second begins while the
// first is held at its first write, with the run's modes, and ends after it.
std::string TwoRunsSideBySide(const std::string& redirect = "") {
  const std::string klono = KlonoCommand();
  return HeldOnWrite("A.001", "goA") + klono + " A.MDL 1 2" + redirect + " & a=$!; " +
         UntilHeld("goA") + HeldOnWrite("B.001", "goB") + klono + " B.MDL 1 2" + redirect +
         " & b=$!; " + UntilHeld("goB") + "touch goA; wait $a; touch goB; wait $b";
}

TEST_F(TerminalTest, ARunInTheBackgroundLeavesTheTerminalsModesAlone) {
  // Started in the background of a shell with job control, the run is not
  // in the terminal's foreground: it writes its lines but never sets the
  // terminal's modes, which would stop it (SIGTTOU) until it is brought to
  // the foreground.
  const std::string module = MakeModule({1, 2, 3});
  Write("M.MDL", module);
  const RunResult run =
      Shell("set -m; " + KlonoCommand() + " M.MDL 1 2 & wait $!; echo \"status $?\"",
            {.timeout_seconds = 30});
  EXPECT_EQ(run.out, "status 0\n");
  EXPECT_TRUE(Read("M.002") == Shifted(module, 2));
  EXPECT_TRUE(run.echo_after);
}

TEST_F(TerminalTest, TwoRunsOnOneTerminalLeaveItsModesAsTheyWere) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  Write("A.MDL", MakeModule({1, 2, 3}));
  Write("B.MDL", MakeModule({4, 5, 6}));
  const RunResult run = Shell(TwoRunsSideBySide(), {.timeout_seconds = 20});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Read("B.002"), Shifted(MakeModule({4, 5, 6}), 2));
  EXPECT_TRUE(run.echo_after);
  EXPECT_TRUE(run.echoctl_after);
}

TEST_F(TerminalTest, ARunContinuedBeforeItsShellTookTheTerminalBackGivesItsModesBack) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // Ctrl-Z while the run is held on copy 2; its job-control parent
  // continues it before taking the terminal back, so that it takes its
  // modes again, then puts it in the background and lets it go. Where the
  // parent puts no modes of its own, the run's end gives the user's back;
  // where it sets its own (echo and canonical input off, as a line editor
  // does), the run's end leaves them. Where SIGCONT was ignored when the run
  // began, the run takes its modes again all the same, once its stop is over.
  WriteBigModule();
  const struct {
    const char* what;
    const char* before;  // shell commands before the parent
    const char* parent;  // its option
    bool echo_after;
  } cases[] = {{"no modes of its own", "", "", true},
               {"modes of its own", "", "--own-modes ", false},
               {"SIGCONT ignored", "trap '' CONT; ", "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run =
        Shell(std::string(c.before) + HeldOnWrite("BIG.002", "go") + "exec " +
                  BuiltCommand(KLONO_JOB_PARENT) + " " + c.parent + "go " + KlonoCommand() +
                  " BIG.MDL 1 3",
              {.steps = {{.file = "go.held", .keys = "\x1a"}}, .timeout_seconds = 90});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.terminal.find("klono_job_parent:"), std::string::npos);
    EXPECT_EQ(run.echo_after, c.echo_after);
    EXPECT_TRUE(Read("BIG.003") == Shifted(Read("BIG.MDL"), 3));
    RemoveFilesBut("BIG.MDL");
  }
}

TEST_F(TerminalTest, ARunStoppedUnawaresTakesItsModesAgainWhenContinued) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_VALGRIND("valgrind changes when a signal meets the run");
  // SIGSTOP, which the run never sees, while it is held on copy 2's first
  // write; another program sets the terminal's modes (echo on) while it is
  // stopped; SIGCONT: by copy 2's second write the modes are the run's
  // again, and its end gives the user's back.
  WriteBigModule();
  bool echo_again = true;
  const auto ModesOf = [](int master) {
    struct termios modes {};
    tcgetattr(master, &modes);
    return modes;
  };
  const auto EchoFromOutside = [&](int master) {
    struct termios modes = ModesOf(master);
    modes.c_lflag |= ECHO | ECHOCTL;
    const int slave = OpenTerminal(master);
    ASSERT_GE(slave, 0);
    EXPECT_EQ(tcsetattr(slave, TCSANOW, &modes), 0);
    close(slave);
  };
  const RunResult run = Klono(
      {"BIG.MDL", "1", "3"},
      {.environment = HoldOnWrite("BIG.002", "go", 0, 2),
       .steps = {{.file = "go.held", .signal = SIGSTOP},
                 {.until = Until::kStopped,
                  .check = EchoFromOutside,
                  .signal = SIGCONT,
                  .release = "go"},
                 {.file = "go2.held",
                  .check = [&](int master) { echo_again = (ModesOf(master).c_lflag & ECHO) != 0; },
                  .release = "go2"}},
       .timeout_seconds = 30});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(echo_again) << "the modes set from outside stayed";
  EXPECT_TRUE(run.echo_after);
}

TEST_F(TerminalTest, ATerminalNamedAsTheModuleOrACopyNeverBecomesTheRunsOwn) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_EMULATOR();
  // A run that leads a session of its own and has no terminal opens one as
  // the module (which it then refuses) or as a copy (which takes the copy
  // as it is); the run is held while that terminal is open and the script
  // reads the run's terminal from /proc (tty_nr, 0 for none). Linux makes
  // no opening for writing alone a controlling terminal, so the copy's case
  // keeps its opening one for writing.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  Write("M.MDL", MakeModule({1, 2}));
  ASSERT_EQ(symlink(slave.c_str(), Path("M.001").c_str()), 0);
  const struct {
    const char* what;
    std::string module;
    std::vector<std::string> hold;
    int status;
  } cases[] = {
      {"the module", slave, {"KLONO_FAULT_CALL=close", "KLONO_FAULT_FILE=" + slave}, 1},
      {"a copy", "M.MDL", {"KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=M.001"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> hold = c.hold;
    hold.insert(hold.end(), {"KLONO_FAULT_TIMES=1", "KLONO_FAULT_HOLD=" + Path("go")});
    const RunResult run = Shell(ShellPrefix(FaultShim(hold)) + "setsid " + KlonoCommand() + " " +
                                    ShellQuote(c.module) + " 1 1 2>/dev/null & " + UntilHeld("go") +
                                    "cut -d' ' -f7 /proc/$!/stat >tty_nr; touch go; wait $!",
                                {.terminal = false, .timeout_seconds = 30});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(Read("tty_nr"), "0\n");
    remove(Path("go").c_str());
    remove(Path("go.held").c_str());
  }
  close(master);
}

TEST_F(TerminalTest, InAContainerTheConsoleIsTheRunsOwnTerminal) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // A container's devpts instance numbers its terminals from 0 too, and
  // without /proc, and with 0, 1 and 2 elsewhere, nothing says which node is
  // the run's terminal. The other instance's terminal with the run's number
  // is held open by other_terminal, which says what reached it: nothing may.
  KLONO_SKIP_UNDER_EMULATOR();
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a devpts instance and a /proc";
  if (Shell("exec unshare -m --propagation private true", {.terminal = false}).status != 0)
    GTEST_SKIP() << "a mount namespace with private propagation cannot be made here (unshare -m "
                    "--propagation private)";
  const std::string klono = KlonoCommand();
  const std::string quiet = " </dev/null >/dev/null 2>&1";
  const struct {
    const char* what;
    std::string run;
    std::vector<std::string> lines;  // the end of what the run's own terminal shows
  } cases[] = {
      {"one run",
       "exec " + klono + " A.MDL 1 2" + quiet,
       {"Generated file A.001", "Generated file A.002", "Finished"}},
      // The second begins while the first has the run's modes and ends
      // after it: the lock, on /dev/tty here, still keeps its hands off.
      {"two runs side by side",
       TwoRunsSideBySide(quiet),
       {"Generated file B.001", "Generated file B.002", "Finished"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("A.MDL", MakeModule({1, 2, 3}));
    Write("B.MDL", MakeModule({4, 5, 6}));
    Write("container.sh",
          "mount -t devpts -o newinstance,ptmxmode=666 devpts /dev/pts &&\n"
          "mount --bind /dev/pts/ptmx /dev/ptmx && mount -t tmpfs none /proc &&\n"
          "exec " +
              BuiltCommand(KLONO_OTHER_TERMINAL) + " \"$1\" sh run.sh\n");
    Write("run.sh", c.run + "\n");
    const RunResult run = Shell(
        "n=$(tty) && exec unshare -m --propagation private sh container.sh \"${n#/dev/pts/}\" >got",
        {.timeout_seconds = 20});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Read("got"), "");
    std::vector<std::string> lines = run.screen.Lines();
    ASSERT_GE(lines.size(), c.lines.size());
    lines.erase(lines.begin(), lines.end() - static_cast<long>(c.lines.size()));
    EXPECT_EQ(lines, c.lines);
    EXPECT_TRUE(run.echo_after);
    EXPECT_TRUE(run.echoctl_after);
    RemoveFilesBut();
  }
}

TEST_F(TerminalTest, UTF8IsKnownFromTheLocalesNameWhereItCannotBeLoaded) {
  // No such locale is installed anywhere: its name alone says UTF-8, as the
  // first of LC_ALL, LC_CTYPE and LANG that is set and not empty names it;
  // a static build on another machine meets every locale so.
  const struct {
    std::vector<std::string> environment;
    const char* shown;
  } cases[] = {
      {{"LANG=xx_YY.UTF-8"}, "caf\xc3\xa9.MDL"},
      {{"LC_CTYPE=xx_YY.utf8", "LANG=C"}, "caf\xc3\xa9.MDL"},
      {{"LC_ALL=", "LANG=xx_YY.UTF-8"}, "caf\xc3\xa9.MDL"},
      {{"LC_ALL=xx_YY", "LANG=xx_YY.UTF-8"}, "caf??.MDL"},
      {{"LC_ALL=xx_YY", "LC_CTYPE=xx_YY.UTF-8"}, "caf??.MDL"},
      {{"LC_ALL=xx_YY.UTF-8", "LC_CTYPE=xx_YY"}, "caf\xc3\xa9.MDL"},
      {{"LANG=xx_YY.ISO-8859-1"}, "caf??.MDL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.environment));
    const RunResult run = Klono({"caf\xc3\xa9.MDL", "1", "1"}, {.environment = c.environment});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.screen.Row(3), std::string("File not found (") + c.shown + ")");
  }
}

TEST_F(TerminalTest, NamesAreShownInTheUsersLocaleNeverObeyed) {
  KLONO_SKIP_WITHOUT_UTF8_LOCALE();
  const struct {
    std::string name;
    std::string utf8;  // shown with LANG=C.UTF-8
    std::string c;     // shown in the C locale (LANG unset, as under cron)
  } cases[] = {
      {"A\x1b[2JB\r", "A?[2JB?", "A?[2JB?"},
      {"X\xc2\x9b"
       "2J\xc2\x9b"
       "1;1HOWNED.MDL",
       "X?2J?1;1HOWNED.MDL", "X??2J??1;1HOWNED.MDL"},  // C1 CSI in UTF-8
      {"X\x9b"
       "2J\x9b"
       "1;1HOWNED.MDL",
       "X?2J?1;1HOWNED.MDL", "X?2J?1;1HOWNED.MDL"},  // C1 CSI as a byte
      {"caf\xc3\xa9\xff.MDL", "caf\xc3\xa9?.MDL", "caf???.MDL"},
      // Cyrillic El is 0xD0 0x9B, and 0x9B alone is CSI to an 8-bit terminal.
      {"\xd0\x9b"
       "2J\xd0\x9b"
       "1;1HX.MDL",
       "\xd0\x9b"
       "2J\xd0\x9b"
       "1;1HX.MDL",
       "??2J??1;1HX.MDL"},
      {"\xe6\x97\xa5\xe6\x9c\xac.MDL", "\xe6\x97\xa5\xe6\x9c\xac.MDL", "??????.MDL"},  // 日本
      {"\xce\xb1\xce\xb2\xd0\x96.MDL", "\xce\xb1\xce\xb2\xd0\x96.MDL",
       "??????.MDL"},  // Greek, Cyrillic
      {"\xed\x95\x9c\xea\xb8\x80.MDL", "\xed\x95\x9c\xea\xb8\x80.MDL", "??????.MDL"},  // Hangul
      {"\xd7\xa9\xd7\x9c.MDL", "\xd7\xa9\xd7\x9c.MDL", "????.MDL"},                    // Hebrew
      {"e\xcc\x81t\xc3\xa9.MDL", "e\xcc\x81t\xc3\xa9.MDL", "e??t??.MDL"},  // a combining accent
      {"a\xe2\x80\xae"
       "LDM.txt",
       "a?LDM.txt", "a???LDM.txt"},  // a right-to-left override is not obeyed
  };
  for (const auto& c : cases) {
    for (const bool utf8 : {true, false}) {
      const std::string& shown = utf8 ? c.utf8 : c.c;
      SCOPED_TRACE(shown + (utf8 ? " in C.UTF-8" : " in C"));
      RunOptions options;
      if (utf8) options.environment = {"LANG=C.UTF-8"};
      const RunResult run = Klono({c.name, "1", "1"}, options);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.screen.Row(1), Banner()[1]);
      EXPECT_EQ(run.screen.Row(3), "File not found (" + shown + ")");
      EXPECT_EQ(run.screen.cursor_row, 18);  // every cell counted as the screen counts it
    }
  }
}

TEST_F(TerminalTest, ALongNameOfWideCharactersWrapsAsTheScreenDrawsIt) {
  KLONO_SKIP_WITHOUT_UTF8_LOCALE();
  // "File not found (a" takes 17 columns and each 日 two: the 32nd would
  // start in the last column, so it starts the next line, as terminals draw
  // it, and the console's own count stays with the screen's.
  std::string name = "a";
  for (int i = 0; i < 50; ++i) name += "\xe6\x97\xa5";
  const RunResult run = Klono({name + ".MDL", "1", "1"}, {.environment = {"LANG=C.UTF-8"}});
  EXPECT_EQ(run.status, 1);
  std::string first = "File not found (a";
  std::string second;
  for (int i = 0; i < 31; ++i) first += "\xe6\x97\xa5";
  for (int i = 0; i < 19; ++i) second += "\xe6\x97\xa5";
  EXPECT_EQ(run.screen.Row(3), first);
  EXPECT_EQ(run.screen.At(3, 79).text, "");
  EXPECT_EQ(run.screen.Row(4), second + ".MDL)");
  EXPECT_EQ(run.screen.Row(5), "");  // the usage text's own empty line
  EXPECT_EQ(run.screen.Row(6), Usage()[1]);
  EXPECT_EQ(run.screen.cursor_row, 19);
}

TEST_F(TerminalTest, AMarkStaysWithItsCharacterWhereTheLineGoesOutInParts) {
  KLONO_SKIP_WITHOUT_UTF8_LOCALE();
  // The 128th character of the line is an e whose accent comes after it:
  // the console puts the first 128 on the screen there, and the accent must
  // not be taken for a character of its own.
  const std::string name = std::string(111, 'a') + "e\xcc\x81.MDL";
  const RunResult run = Klono({name, "1", "1"}, {.environment = {"LANG=C.UTF-8"}});
  EXPECT_EQ(run.screen.Row(3), "File not found (" + std::string(64, 'a'));
  EXPECT_EQ(run.screen.Row(4), std::string(47, 'a') + "e\xcc\x81.MDL)");
  EXPECT_EQ(run.screen.Row(5), "");
  EXPECT_EQ(run.screen.Row(6), Usage()[1]);
}

TEST_F(TerminalTest, ASignalBetweenTheWritesOfALineKeepsItsLastColumn) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_VALGRIND("valgrind takes the signals that end the run for itself");
  // The line's first 128 characters fill two rows of 64 exactly, and the run
  // dies of a signal before the rest goes out: the erase at its end would
  // take the character in the last column with it.
  const std::string name = std::string(112, 'a') + "bcd.MDL";
  const RunResult run =
      Klono({name, "1", "1"},
            {.columns = 64,
             .environment = FaultShim({"KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=terminal",
                                       "KLONO_FAULT_CONTAINING=bcd.MDL", "KLONO_FAULT_HOLD=go"}),
             .steps = {{.file = "go.held", .signal = SIGUSR1}}});
  EXPECT_EQ(run.killed_by, SIGUSR1);
  EXPECT_EQ(run.screen.Row(3), "File not found (" + std::string(48, 'a'));
  EXPECT_EQ(run.screen.Row(4), std::string(64, 'a'));
  // The terminal's own colours come back all the same (the cell the harness
  // writes after the run is no help here: the cursor waits in the last
  // column).
  const std::string end = "a\x1b[0m\x1b[0m";
  EXPECT_EQ(run.terminal.substr(run.terminal.size() - end.size()), end);
}

TEST_F(TerminalTest, ACharacterGoesOutWithItsMarksInOneWrite) {
  KLONO_SKIP_WITHOUT_UTF8_LOCALE();
  // An e with 600 accents is more than the console gathers for one write.
  // It shows 30 of them, Unicode's stream-safe limit, and nothing may come
  // between them and the e, not even an attribute at a write's end. A name
  // of many such characters, each with all the marks it shows, fills the
  // console's room for a write long before 128 characters: it is an alert
  // like any other, never the end of the program.
  std::string accents;
  for (int i = 0; i < 600; ++i) accents += "\xcc\x81";
  const std::string thirty = "e" + accents.substr(0, std::size_t{30} * 2);
  // Marks of four bytes (U+1D167, a combining tremolo), the most room a
  // character's marks can take.
  std::string tremolos;
  for (int i = 0; i < 30; ++i) tremolos += "\xf0\x9d\x85\xa7";
  std::string many;
  for (int i = 0; i < 40; ++i) many += "e" + tremolos;
  const struct {
    const char* what;
    std::string name;
    std::string shown;  // the name's last character as it is shown
    bool last;          // the marks end the name: no write may end among them
  } cases[] = {{"one", "e" + accents, thirty, true},
               {"after 100 others", std::string(100, 'a') + "e" + accents, thirty, true},
               {"40 of them", many, "e" + tremolos, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run = Klono({c.name, "1", "1"}, {.environment = {"LANG=C.UTF-8"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.killed_by, 0);
    EXPECT_NE(run.terminal.find(c.shown + ")"), std::string::npos);
    if (c.last) {
      EXPECT_EQ(run.terminal.find("\xcc\x81\x1b"), std::string::npos);
    }
    // No mark right after an escape sequence (each ends in "m" here).
    EXPECT_EQ(run.terminal.find("m\xcc\x81"), std::string::npos);
    EXPECT_EQ(run.terminal.find("m\xf0"), std::string::npos);
  }
}

TEST_F(TerminalTest, CopyNamesAreCutByCharactersInEveryLocale) {
  KLONO_SKIP_WITHOUT_UTF8_LOCALE();
  const struct {
    std::string module;
    std::string copy;
    std::string shown_in_c;
  } cases[] = {
      {"a\xc3\xa1\xc3\xa1\xc3\xa1\xc3\xa1.MDL", "a\xc3\xa1\xc3\xa1\xc3\xa1\xc3\xa1.001",
       "a????????.001"},  // aáááá
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.MDL",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.001",
       "????????????????.001"},  // nine é, eight kept
      {"LONGNAME1.MDL", "LONGNAME.001", "LONGNAME.001"},
  };
  for (const auto& c : cases) {
    for (const bool utf8 : {true, false}) {
      SCOPED_TRACE(c.copy + (utf8 ? " in C.UTF-8" : " in C"));
      Write(c.module, MakeModule({1}));
      RunOptions options;
      if (utf8) options.environment = {"LANG=C.UTF-8"};
      const RunResult run = Klono({c.module, "1", "1"}, options);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(Files(), (std::vector<std::string>{c.copy, c.module}));
      EXPECT_EQ(FirstLine(AfterBanner(run.screen)),
                "Generated file " + (utf8 ? c.copy : c.shown_in_c));
      RemoveFilesBut();
    }
  }
}

TEST_F(TerminalTest, NoColourWhereColourIsNotWanted) {
  const struct {
    std::string setting;
    bool colour;
  } cases[] = {
      {"NO_COLOR=1", false}, {"TERM=dumb", false}, {"NO_COLOR=", true}, {"TERM=xterm", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const RunResult run = Klono({"M.MDL", "0", "1"}, {.environment = {c.setting}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.terminal.find('\x1b') != std::string::npos, c.colour);
    EXPECT_EQ(FirstLine(AfterBanner(run.screen)), "Illegal offset value. Range 1-4000000000.");
    EXPECT_EQ(run.screen.Row(4), "");  // the alert on its own line as always
    EXPECT_EQ(run.screen.Row(5), Usage()[1]);
    // Nor when a signal ends the run held before copy 2, and the terminal is
    // put back from its handler.
    if (!WhyNoPreload().empty() || UnderValgrind()) continue;
    Write("M.MDL", MakeModule({1}));
    std::vector<std::string> environment = HoldOnWrite("M.002", "go");
    environment.push_back(c.setting);
    const RunResult killed =
        Klono({"M.MDL", "1", "2"}, {.environment = environment, .steps = SignalWhileHeld(SIGUSR1)});
    EXPECT_EQ(killed.killed_by, SIGUSR1);
    EXPECT_EQ(killed.terminal.find('\x1b') != std::string::npos, c.colour);
    RemoveFilesBut();
  }
}

}  // namespace
}  // namespace klono::test
