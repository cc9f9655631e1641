// Runs the real klono binary as a user would: on a pseudo-terminal of a set
// size (or with no controlling terminal at all), with stdout on a pipe, and
// reads the screen it leaves through a terminal emulator.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace klono::test {

struct Cell {
  std::string text;     // the character in the cell, "" for an empty cell
  int foreground = -1;  // ANSI palette index, -1 for the terminal's default
  int background = -1;
  bool bold = false;
  bool underline = false;
  bool reverse = false;
  int width = 1;              // 2 for the left half of a wide character
  bool continuation = false;  // the right half of a wide character
};

struct Screen {
  int rows = 0;
  int columns = 0;
  std::vector<std::vector<Cell>> cells;
  int cursor_row = 0;
  int cursor_column = 0;

  // The text of row r without trailing blanks; a wide character once; ""
  // for a row the screen does not have.
  std::string Row(int r) const;
  // All rows down to the last one that holds text.
  std::vector<std::string> Lines() const;
  // The cell at row r, column c; an empty one outside the screen.
  const Cell& At(int r, int c) const;
};

// The state of the run a step can wait for, read from interfaces that no
// kernel renames.
enum class Until {
  kNothing,
  kOutputStopped,       // the terminal takes no more output (Ctrl-S has taken effect)
  kAsleepInPoll,        // the run sleeps in ppoll: a write that waits for room
  kAsleepAgain,         // the run woke (a signal) since the step before acted, and sleeps
                        // in ppoll again
  kAsleepInWrite,       // the run sleeps in write: a blocking descriptor that takes no more
  kAsleepInWriteAgain,  // the run woke since the step before acted, and sleeps in write again
  kStopped,             // the run is stopped (SIGSTOP, Ctrl-Z): state T
  kKeysTaken,           // the terminal has taken the keys typed, which end in a line end: that
                        // line waits to be read (the terminal takes typed keys in a worker of
                        // its own, in its own time)
};

// One thing a test does during a run, field by field in the order it
// happens (designated initializers keep that order, so a step reads as it
// is taken): it waits until the screen output holds text (after where the
// previous step's text was found), file exists (the fault shim's
// HOLD.held: the run is held there) and the run is in state until; then it
// calls check, lowers the run's soft limits, types keys, sends signal,
// starts or stops the terminal's output (flow) and creates the file
// release (which lets a held run go). A wait that runs out fails the run
// with what it waited for and what it saw.
struct Step {
  std::string text;
  std::string file;  // relative to the run's directory
  Until until = Until::kNothing;
  std::function<void(int master)> check;       // looks at the run from outside: the pty's master
  std::vector<std::pair<int, rlim_t>> limits;  // resource, soft limit (prlimit)
  std::string keys;
  int signal = 0;
  int flow = -1;  // TCOOFF or TCOON, as tcflow takes them
  std::string release;
};

struct RunOptions {
  std::string binary;  // empty: klono
  std::vector<std::string> args;
  std::string directory = ".";
  int rows = 25;
  int columns = 80;
  int reported_columns = -1;     // the width the terminal reports, -1: columns
  bool terminal = true;          // false: a new session with no controlling terminal
  bool stderr_terminal = false;  // with terminal false: stderr on a pty all the same
  bool unprivileged = false;     // as root, run as uid/gid 65534; anyone else is already
                                 // a user whom file modes apply to
  std::vector<std::pair<int, rlim_t>> limits;
  std::vector<std::string> environment;  // NAME=VALUE, besides PATH
  // What the test does during the run, step by step; each once what it
  // waits for has come.
  std::vector<Step> steps;
  bool close_stdout = false;  // stdout is a pipe whose reader is gone
  std::string preamble;       // what the screen showed before the run, cursor after it
  // Open files of the test's own that the run gets as standard descriptors
  // ({the test's descriptor, the standard one}), with the flags the test
  // opened them with (O_NONBLOCK), in place of the pipes or the terminal.
  std::vector<std::pair<int, int>> descriptors;
  std::vector<int> closed;           // standard descriptors closed before exec
  std::vector<std::string> wrapper;  // a command the run is started under (strace ...)
  int umask = 022;
  int timeout_seconds = 120;
};

struct RunResult {
  int status = -1;  // exit status; -1 when the run was killed by a signal
  int killed_by = 0;
  std::string terminal;     // bytes the run wrote to its terminal
  std::string out;          // bytes on standard output
  std::string err;          // bytes on standard error
  bool echo_after = false;  // the terminal echoes again after the run
  bool echoctl_after = false;
  Screen screen;
  Cell after;  // the attributes a character written after the run would get
};

// Runs klono (or options.binary) to its end and returns what it left. Throws
// when the run does not end in time, or ends before every step was taken.
RunResult Run(const RunOptions& options);

// Path of the klono and klono-dump binaries under test (KLONO_TEST_BINARY,
// KLONO_TEST_DUMP_BINARY, else the build's own) and of the fault injection
// library.
std::string KlonoBinary();
std::string DumpBinary();
std::string FaultLibrary();
// Another opening of the terminal whose master is master (its slave),
// non-blocking; -1 where it cannot be made.
int OpenTerminal(int master);
// The emulator's words that go in front of the programs the project built
// (KLONO_TEST_EMULATOR, set by the cross lane); none on the build's own machine.
std::vector<std::string> Emulator();
// Drops root to uid and gid 65534 with no supplementary groups, in that
// order; false where it cannot (a user namespace, no CAP_SETUID).
bool DropToUnprivilegedUser();
// KLONO_TEST_LIBRARY_PATH: where the built programs find their libraries
// when the target's own loader runs them; "" where none is set.
std::string TestLibraryPath();
// TMPDIR, or /tmp where it is not set.
std::string TemporaryDirectory();

}  // namespace klono::test
