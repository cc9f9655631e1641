// klono-dump end to end: one module, two side by side, and its errors.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/fixture.h"
#include "version.h"

namespace klono::test {
namespace {

class DumpTest : public KlonoTest {
 protected:
  // Runs klono-dump with no terminal, under wrapper where one is given.
  RunResult Dump(const std::vector<std::string>& args,
                 const std::vector<std::string>& wrapper = {}) const {
    return Klono(args, {.binary = DumpBinary(), .terminal = false, .wrapper = wrapper});
  }
};

TEST_F(DumpTest, ShowsEachRecord) {
  Write("M.MDL", MakeModule({0, 500, -20}));
  const RunResult run = Dump({"M.MDL"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines;
  // The condition sets end before the body reads it. Text after the last newline would be dropped,
  // so the count below is of finished lines: a header and three records, with no summary for a
  // single module.
  for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(run.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 21), "  record       offset");
  // The first 21 characters are the record number right-aligned in 8 columns and the offset in 13,
  // so the next column starts at position 21.
  EXPECT_EQ(lines[3].substr(0, 21), "       3          -20");
  EXPECT_EQ(lines[1].substr(21, 6), "  0108");
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(DumpTest, ReadsStandardInputForADash) {
  const std::string module = MakeModule({0, 500});
  Write("M.MDL", module);
  Write("M.001", Shifted(module, 100));
  // "-" is standard input; the harness gives the run /dev/null there.
  const RunResult empty = Dump({"-"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out.find('\n'), empty.out.size() - 1);  // the header alone
  // Standard input is empty here, so both records of M.MDL have no partner. That counts as a
  // difference, status 1, and not as trouble.
  const RunResult differ = Dump({"M.MDL", "-"});
  EXPECT_EQ(differ.status, 1);
  EXPECT_NE(differ.out.find("record\n"), std::string::npos);
  const RunResult twice = Dump({"-", "-"});
  EXPECT_EQ(twice.status, 2);
  // rfind with position 0 matches at the start only, which makes this a prefix test: more text may
  // follow the first line.
  EXPECT_EQ(twice.err.rfind("klono-dump: standard input can be read as one of the files only\n", 0),
            0u)
      << twice.err;
}

TEST_F(DumpTest, HelpAndVersion) {
  for (const char* flag : {"--help", "-h"}) {
    const RunResult help = Dump({flag});
    EXPECT_EQ(help.status, 0);
    // Everything the synopsis of the manual page says.
    for (const char* part : {"usage: klono-dump MODULE", "FIRST SECOND", "--shift N MODULE COPY",
                             "--help | -h | --version", "A file named - is standard input",
                             "Exit status: 0", "1 they differ", "2 trouble"})
      EXPECT_NE(help.out.find(part), std::string::npos) << part;
    EXPECT_EQ(help.err, "");
  }
  const RunResult version = Dump({"--version"});
  EXPECT_EQ(version.status, 0);
  // The literals are joined at compile time, so KLONO_VERSION has to be a macro that expands to a
  // string literal.
  EXPECT_EQ(version.out, "klono-dump " KLONO_VERSION "\n");
}

TEST_F(DumpTest, HelpAndVersionToAHungUpTerminalFail) {
  // A terminal whose other side is gone takes no line: every write fails
  // (EIO), mid-text for the usage, which goes out a line at a time.
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  close(master);
  for (const char* flag : {"--help", "--version"}) {
    SCOPED_TRACE(flag);
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // As a script runs it, behind the emulator where there is one.
    const std::string libraries = TestLibraryPath();
    std::string command;
    if (!libraries.empty()) command = "LD_LIBRARY_PATH=" + ShellQuote(libraries) + " ";
    command += "exec " + BuiltCommand(DumpBinary()) + " " + flag;
    std::string shell = "/bin/sh";
    std::string option = "-c";
    char* argv[] = {shell.data(), option.data(), command.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
      said.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(said, "klono-dump: write error: Input/output error\n");
  }
  close(slave);
}

TEST_F(DumpTest, ComparesACopyWithItsModule) {
  const std::string module = MakeModule({0, 500, -20});
  Write("M.MDL", module);
  Write("M.001", Shifted(module, 100));
  const RunResult differ = Dump({"M.MDL", "M.001"});
  EXPECT_EQ(differ.status, 1);
  // The row holds the record, both offsets, their difference and what differs: -20 moved by 100 is
  // 80.
  EXPECT_NE(differ.out.find("       3          -20           80          100  offset\n"),
            std::string::npos);
  // One line at the end says what the table shows.
  EXPECT_EQ(differ.out.substr(differ.out.rfind('\n', differ.out.size() - 2) + 1),
            "3 records compared, 3 differ, every offset moved by 100\n");
  const RunResult same = Dump({"M.MDL", "M.MDL"});
  EXPECT_EQ(same.status, 0);
  // Rows for equal records are still printed, but with nothing after the difference, so no line
  // may end in "offset". The header must not end so either.
  EXPECT_EQ(same.out.find("offset\n"), std::string::npos);
  EXPECT_NE(same.out.find("3 records compared, the same\n"), std::string::npos);
  std::string uneven = Shifted(module, 100);
  // Byte 21 of a record is the low byte of its offset. Record 2 held 600, or 0x258; with the low
  // byte set to 1 it holds 0x201, or 513. It has moved by 13 while the others moved by 100.
  uneven[26 + 21] = 1;
  Write("U.MDL", uneven);
  EXPECT_NE(Dump({"M.MDL", "U.MDL"}).out.find("3 differ, the offsets moved by different amounts\n"),
            std::string::npos);
  // 52 bytes are two whole records. The third is missing from the copy and is counted among the 3
  // that differ.
  Write("S.MDL", Shifted(module, 100).substr(0, 52));
  EXPECT_NE(Dump({"M.MDL", "S.MDL"}).out.find("3 differ, not in the offsets alone\n"),
            std::string::npos);
}

TEST_F(DumpTest, ChecksThatACopyIsItsModuleMovedByTheStep) {
  const std::string module = MakeModule({0, 500, -20});
  Write("M.MDL", module);
  std::string other_bytes = Shifted(module, 100);
  other_bytes[26 + 3] ^= 1;
  std::string one_offset = Shifted(module, 100);
  one_offset[2 * 26 + 21] ^= 1;
  const struct {
    const char* what;
    std::string copy;
    std::string step;
    int status;
    std::string says;
  } cases[] = {
      {"the copy", Shifted(module, 100), "100", 0, "C.MDL: 3 records, every offset moved by 100\n"},
      {"the step in hexadecimal", Shifted(module, 100), "$64", 0,
       "C.MDL: 3 records, every offset moved by 100\n"},
      {"another step", Shifted(module, 200), "100", 1,
       "C.MDL: record 1: offset 200, expected 100 (moved by 200)\n"},
      {"one offset", one_offset, "100", 1,
       "C.MDL: record 3: offset 81, expected 80 (moved by 101)\n"},
      {"other bytes", other_bytes, "100", 1,
       "C.MDL: record 2: bytes other than the offset differ\n"},
      {"cut short", Shifted(module, 100).substr(0, 52), "100", 1,
       "C.MDL: cut short: 2 records, the module has more\n"},
      {"cut short to one record", Shifted(module, 100).substr(0, 26), "100", 1,
       "C.MDL: cut short: 1 record, the module has more\n"},
      {"longer", Shifted(module + module.substr(0, 26), 100), "100", 1,
       "C.MDL: record 4: past the end of the module\n"},
      {"the module itself", module, "100", 1,
       "C.MDL: record 1: offset 0, expected 100 (moved by 0)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("C.MDL", c.copy);
    const RunResult run = Dump({"--shift", c.step, "M.MDL", "C.MDL"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.says);
    EXPECT_EQ(run.err, "");
  }
  // Trouble: a partial record, a missing file, a step that is no number.
  Write("P.MDL", Shifted(module, 1) + "x");
  EXPECT_EQ(Dump({"--shift", "1", "M.MDL", "P.MDL"}).status, 2);
  EXPECT_EQ(Dump({"--shift", "1", "M.MDL", "NONE.MDL"}).status, 2);
  const RunResult bad = Dump({"--shift", "1x", "M.MDL", "C.MDL"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("klono-dump: not a step: 1x\n", 0), 0u) << bad.err;
  // Short of its arguments or past them, --shift is a usage error; with
  // nothing after it, even where a file has that name, it is still the
  // option.
  Write("--shift", module);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--shift"},
                                               {"--shift", "1", "M.MDL"},
                                               {"--shift", "1", "M.MDL", "C.MDL", "C.MDL"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult usage = Dump(args);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.err.rfind("klono-dump: --shift takes a step, a module and a copy\n", 0), 0u)
        << usage.err;
  }
}

TEST_F(DumpTest, ChecksCopiesThatKlonoMade) {
  // Three steps of 1000 add 3000, and 2147480647 + 3000 = 2147483647, the top of the signed 32-bit
  // range. A larger offset would overflow in copy 3.
  const std::string module = MakeModule({0, 2147480647, -20});  // the largest offset in copy 3
  Write("M.MDL", module);
  // $3E8 is 1000 in hexadecimal, the same step the checks below give in decimal.
  ASSERT_EQ(Klono({"M.MDL", "$3E8", "3"}).status, 0);
  for (int k = 1; k <= 3; ++k) {
    // Copy k is measured from the module, not from the copy before it, so its step is 1000 * k.
    const RunResult run = Dump({"--shift", std::to_string(1000 * k), "M.MDL", CopyName("M", k)});
    EXPECT_EQ(run.status, 0) << run.out;
  }
  // M.002 was moved by 2000, so a step of 1000 must be refused.
  EXPECT_EQ(Dump({"--shift", "1000", "M.MDL", "M.002"}).status, 1);
}

TEST_F(DumpTest, WriteErrorsAreReported) {
  Write("M.MDL", MakeModule({0, 500, -20}));
  for (const char* command :
       {"M.MDL", "M.MDL M.MDL", "--shift 0 M.MDL M.MDL", "--version", "--help"}) {
    SCOPED_TRACE(command);
    const RunResult run = Shell(
        "exec " + BuiltCommand(DumpBinary()) + " " + command + " >/dev/full", {.terminal = false});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "klono-dump: write error: No space left on device\n");
  }
}

TEST_F(DumpTest, Errors) {
  Write("P.MDL", MakeModule({1}) + "abc");
  const RunResult partial = Dump({"P.MDL"});
  EXPECT_EQ(partial.status, 2);
  EXPECT_EQ(partial.err, "klono-dump: P.MDL: trailing partial record of 3 bytes after record 1\n");
  const RunResult missing = Dump({"NONE.MDL"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "klono-dump: NONE.MDL: No such file or directory\n");
  EXPECT_EQ(Dump({}).status, 2);

  // Reported before any table is begun, for either module.
  ASSERT_EQ(mkdir(Path("DIR.MDL").c_str(), 0777), 0);
  Write("M.MDL", MakeModule({1}));
  // The failing file is the last argument in each case, so args.back() is the name the message
  // must carry. The first element spells out its type because the loop cannot deduce one from bare
  // braces.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"DIR.MDL"}, {"M.MDL", "DIR.MDL"}, {"M.MDL", "NONE.MDL"}}) {
    SCOPED_TRACE(args.back());
    const RunResult run = Dump(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("klono-dump: " + args.back() + ": ", 0), 0u) << run.err;
  }
}

TEST_F(DumpTest, AFailedLookAtWhatAFileIsIsReported) {
  KLONO_SKIP_WITHOUT_STRACE();
  // fstat of the opened module fails: a directory would not be told from a
  // file, so the module is reported and nothing shown.
  Write("M.MDL", MakeModule({1, 2}));
  const RunResult run =
      Dump({"M.MDL"}, StraceFault(Path("M.MDL"), kFstatCalls, "EIO", "1", Path("trace")));
  EXPECT_EQ(InjectedCalls(Path("trace")), 1);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "klono-dump: M.MDL: Input/output error\n");
}

TEST_F(DumpTest, AComparisonEndsWhereAFileFailsOrEndsInsideARecord) {
  const std::string module = MakeModule({0, 500, -20});
  Write("M.MDL", module);
  // 30 bytes are one whole record and 4 bytes of the next, hence the count in the messages below.
  Write("P.MDL", module.substr(0, 30));
  const std::string first_row = "       1            0            0            0\n";
  // The partial module is tried on either side, and the error names it both times. /proc/self/mem
  // can be opened but fails on the first read, so there the header is out already and no row
  // follows.
  const struct {
    std::vector<std::string> args;
    std::string rows;  // after the header
    std::string err;
  } cases[] = {
      {{"M.MDL", "P.MDL"},
       first_row,
       "klono-dump: P.MDL: trailing partial record of 4 bytes after record 1\n"},
      {{"P.MDL", "M.MDL"},
       first_row,
       "klono-dump: P.MDL: trailing partial record of 4 bytes after record 1\n"},
      {{"M.MDL", "/proc/self/mem"}, "", "klono-dump: /proc/self/mem: Input/output error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult run = Dump(c.args);
    EXPECT_EQ(run.status, 2);
    // The rows the files both give, then the error: no row for records
    // that are not known, and no summary of a table cut short.
    ASSERT_NE(run.out.find('\n'), std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(run.out.find('\n') + 1), c.rows);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(DumpTest, AClosedOrWriteOnlyStandardDescriptorIsNoFile) {
  KLONO_SKIP_UNDER_VALGRIND("valgrind needs the standard descriptors itself");
  // Records all alike, so that a module read twice in turns, once by its
  // name and once as "-", would look like its own copy.
  const std::string module(std::size_t{4} * 26, '\0');
  Write("Z.MDL", module);
  Write("Z.003", Shifted(module, 3000));
  const std::string bad_input = "klono-dump: -: Bad file descriptor\n";
  const std::string bad_output = "klono-dump: write error: Bad file descriptor\n";
  // The field closed is the descriptor the run starts without: 0 for standard input, 1 for
  // standard output. Standard error stays open, so the message can be checked.
  const struct {
    std::vector<std::string> args;
    int closed;
    std::string err;
  } cases[] = {
      {{"--shift", "0", "Z.MDL", "-"}, 0, bad_input},
      {{"--shift", "3000", "-", "Z.003"}, 0, bad_input},
      {{"-", "Z.003"}, 0, bad_input},
      {{"-"}, 0, bad_input},
      {{"Z.MDL"}, 1, bad_output},
      {{"--version"}, 1, bad_output},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " with " + std::to_string(c.closed) +
                 " closed");
    RunOptions options{.binary = DumpBinary(), .terminal = false, .closed = {c.closed}};
    const RunResult run = Klono(c.args, options);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");  // reported before any table is begun
    EXPECT_EQ(run.err, c.err);
  }
  // Standard input open for writing only.
  const RunResult write_only =
      Shell("exec " + BuiltCommand(DumpBinary()) + " - 0>W", {.terminal = false});
  // The redirection 0>W leaves descriptor 0 open but not readable, and reading it fails with the
  // same error as a closed one.
  EXPECT_EQ(write_only.status, 2);
  EXPECT_EQ(write_only.out, "");
  EXPECT_EQ(write_only.err, bad_input);
  // Closed, it takes no file a name opens.
  const RunResult named = Klono({"--shift", "3000", "Z.MDL", "Z.003"},
                                {.binary = DumpBinary(), .terminal = false, .closed = {0}});
  // A closed standard input is an error only when "-" asks for it; two named files compare as
  // usual.
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out, "Z.003: 4 records, every offset moved by 3000\n");
}

TEST_F(DumpTest, AClosedStandardDescriptorThatCannotBeFilledRefusesTheRun) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_VALGRIND("valgrind needs the standard descriptors itself");
  // /dev/null does not open to take its place: a module opened there would
  // be read again as "-", or take what is written to the stream.
  Write("M.MDL", MakeModule({1, 2}));
  for (const int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    const RunResult run = Klono({"M.MDL"}, {.binary = DumpBinary(),
                                            .terminal = false,
                                            .environment = NullDoesNotOpen(Path("fault.log")),
                                            .closed = {closed}});
    EXPECT_EQ(Read("fault.log"), "fired\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    remove(Path("fault.log").c_str());
  }
}

TEST_F(DumpTest, NamesOnATerminalAreShownNotObeyed) {
  // A name that sets the window title and clears the screen when written as
  // it is. On the terminal every control character of it is a "?"; to a
  // pipe it goes as it is, for the script that reads it.
  const std::string hostile = "X\x1b]0;title\a\x1b[2J.002";
  const std::string shown = "X?]0;title??[2J.002";
  const std::string module = MakeModule({0, 500});
  Write("M.MDL", module);
  Write(hostile, module);
  const std::string dump = "exec " + BuiltCommand(DumpBinary());
  const RunResult on_terminal = Shell(dump + " --shift 0 M.MDL X* >/dev/tty");
  EXPECT_EQ(on_terminal.status, 0);
  EXPECT_EQ(on_terminal.screen.Row(0), shown + ": 2 records, every offset moved by 0");
  EXPECT_EQ(on_terminal.terminal.find('\x1b'), std::string::npos);
  // Each stream as it is: the other one on the terminal.
  const RunResult to_pipe = Shell(dump + " --shift 0 M.MDL X*");
  EXPECT_EQ(to_pipe.out, hostile + ": 2 records, every offset moved by 0\n");

  // The same for the messages on standard error, and for the step.
  for (const char* args : {"'no-such\x1b[2J'", "--shift '1\x1b[2J' M.MDL M.MDL"}) {
    SCOPED_TRACE(args);
    const RunResult complaint = Shell(dump + " " + args + " 2>/dev/tty");
    EXPECT_EQ(complaint.status, 2);
    EXPECT_EQ(complaint.terminal.find('\x1b'), std::string::npos);
    EXPECT_NE(complaint.screen.Row(0).find("?[2J"), std::string::npos) << complaint.screen.Row(0);
    const RunResult piped = Shell(dump + " " + args + " 2>&1 >/dev/tty");
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.err, "");
    EXPECT_NE(piped.out.find("\x1b[2J"), std::string::npos) << piped.out;
  }
}

}  // namespace
}  // namespace klono::test
