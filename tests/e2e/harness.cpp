// The pseudo-terminal runner and the libvterm screen.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace klono::test {
namespace {

int Colour(const VTermColor& colour) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return -2;
}

Screen ReadScreen(const std::string& bytes, int rows, int columns) {
  VTerm* vt = vterm_new(rows, columns);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, bytes.data(), bytes.size());
  Screen result;
  result.rows = rows;
  result.columns = columns;
  result.cells.assign(rows, std::vector<Cell>(columns));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      Cell& out = result.cells[r][c];
      // libvterm marks the right half of a wide character with -1.
      out.continuation = cell.chars[0] == static_cast<uint32_t>(-1);
      out.width = static_cast<unsigned char>(cell.width);
      for (int i = 0; !out.continuation && i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0;
           ++i) {
        const uint32_t ch = cell.chars[i];
        if (ch < 0x80) {
          out.text += static_cast<char>(ch);
        } else if (ch < 0x800) {
          out.text += static_cast<char>(0xC0 | ch >> 6);
          out.text += static_cast<char>(0x80 | (ch & 0x3F));
        } else if (ch < 0x10000) {
          out.text += static_cast<char>(0xE0 | ch >> 12);
          out.text += static_cast<char>(0x80 | (ch >> 6 & 0x3F));
          out.text += static_cast<char>(0x80 | (ch & 0x3F));
        } else {
          out.text += static_cast<char>(0xF0 | ch >> 18);
          out.text += static_cast<char>(0x80 | (ch >> 12 & 0x3F));
          out.text += static_cast<char>(0x80 | (ch >> 6 & 0x3F));
          out.text += static_cast<char>(0x80 | (ch & 0x3F));
        }
      }
      out.foreground = Colour(cell.fg);
      out.background = Colour(cell.bg);
      out.bold = cell.attrs.bold != 0;
      out.underline = cell.attrs.underline != 0;
      out.reverse = cell.attrs.reverse != 0;
    }
  }
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
  result.cursor_row = cursor.row;
  result.cursor_column = cursor.col;
  vterm_free(vt);
  return result;
}

[[noreturn]] void ChildFails(const char* what) {
  const std::string text = std::string("harness: ") + what + ": " + std::strerror(errno) + "\n";
  (void)!write(STDERR_FILENO, text.data(), text.size());
  _exit(127);
}

// Words split at spaces, as a command line's.
std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text;; ++p) {
    if (*p == ' ' || *p == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words;
}

// Whether path is one of the programs the project built, which run under the
// emulator where there is one.
bool Built(const std::string& path) { return path == KlonoBinary() || path == DumpBinary(); }

// A directory for files that uid 65534 must run: the temporary directory
// where programs may run from it, else the first of /var/tmp and /dev/shm
// that allows it.
std::string ExecutableTemporaryDirectory() {
  for (const std::string& dir :
       {TemporaryDirectory(), std::string("/var/tmp"), std::string("/dev/shm")}) {
    struct statvfs status {};
    if (statvfs(dir.c_str(), &status) == 0 && (status.f_flag & ST_NOEXEC) == 0 &&
        access(dir.c_str(), W_OK) == 0)
      return dir;
  }
  throw std::runtime_error("no temporary directory allows programs to run from it");
}

// An unprivileged run may not reach the build tree (a clone under a home
// directory of mode 0700): it runs a copy of the binary from a temporary
// directory instead.
class ReachableBinary {
 public:
  explicit ReachableBinary(const RunOptions& options) {
    path_ = options.binary.empty() ? KlonoBinary() : options.binary;
    if (!options.unprivileged || geteuid() != 0) return;
    std::string dir = ExecutableTemporaryDirectory() + "/klono-bin-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = dir;
    chmod(dir.c_str(), 0755);
    const std::string copy = dir_ + "/" + path_.substr(path_.rfind('/') + 1);
    std::ifstream in(path_, std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
    chmod(copy.c_str(), 0755);
    path_ = copy;
  }
  ~ReachableBinary() {
    if (dir_.empty()) return;
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  ReachableBinary(const ReachableBinary&) = delete;
  ReachableBinary& operator=(const ReachableBinary&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string dir_;
};

void StartChild(const RunOptions& options, const std::string& binary, bool built, int out_write,
                int err_write) {
  // Every run starts as from a fresh shell, whatever the test runner was
  // started with (nohup, a background job of a script, a blocked signal):
  // default dispositions and nothing blocked.
  for (int number = 1; number < NSIG; ++number)
    if (number != SIGKILL && number != SIGSTOP) signal(number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(out_write, STDOUT_FILENO) < 0) ChildFails("dup2");
  if (err_write >= 0 && dup2(err_write, STDERR_FILENO) < 0) ChildFails("dup2");
  for (const auto& [given, standard] : options.descriptors)
    if (dup2(given, standard) < 0) ChildFails("dup2");
  // Nothing the test runner left open reaches the run.
  close_range(3, ~0u, 0);
  umask(static_cast<mode_t>(options.umask));
  if (chdir(options.directory.c_str()) != 0) ChildFails("chdir");
  for (const auto& [resource, value] : options.limits) {
    const struct rlimit limit { value, value };
    if (setrlimit(resource, &limit) != 0) ChildFails("setrlimit");
  }
  // A user other than root is already one whom modes apply to.
  if (options.unprivileged && geteuid() == 0 && !DropToUnprivilegedUser())
    ChildFails("dropping privileges");
  // KLONO_TEST_WRAPPER runs every binary under a checker, valgrind for one;
  // the emulator goes in front of the programs built for another processor.
  std::vector<std::string> args;
  if (const char* wrapper = getenv("KLONO_TEST_WRAPPER")) args = Words(wrapper);
  args.insert(args.end(), options.wrapper.begin(), options.wrapper.end());
  if (built) {
    const std::vector<std::string> emulator = Emulator();
    args.insert(args.end(), emulator.begin(), emulator.end());
  }
  args.push_back(binary);
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{"PATH=/usr/bin:/bin"};
  // A sanitizer build reports through these; pass them on so that a report
  // shows in the run's exit status.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  // Where the programs built for another processor find their libraries
  // when that processor's loader runs them (the cross lane's i386).
  const std::string libraries = TestLibraryPath();
  if (!libraries.empty() && std::none_of(env.begin(), env.end(), [](const std::string& entry) {
        return entry.rfind("LD_LIBRARY_PATH=", 0) == 0;
      }))
    env.push_back("LD_LIBRARY_PATH=" + libraries);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  for (int fd : options.closed) close(fd);
  execvpe(argv[0], argv.data(), envp.data());
  ChildFails("execve");
}

// A test runner started with standard descriptors closed would otherwise
// get its pipes on them, where the child's dup2 is a no-op that leaves them
// closed on exec: they are opened on /dev/null, once.
bool FillStandardDescriptors() {
  for (int fd = open("/dev/null", O_RDWR); fd >= 0; fd = open("/dev/null", O_RDWR)) {
    if (fd > STDERR_FILENO) {
      close(fd);
      return true;
    }
  }
  return false;
}

// The first line of a file of /proc, "" when it cannot be read.
std::string ProcLine(pid_t pid, const char* file) {
  std::string line;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/" + file), line);
  return line;
}

// The state letter of /proc/PID/stat (field 3, after the command's name in
// parentheses), '?' when it cannot be read.
char RunState(pid_t pid) {
  const std::string stat = ProcLine(pid, "stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : '?';
}

// The number of the call the run sleeps in (state S), -1 where it sleeps in
// none: /proc/PID/syscall starts with the number of the call the task is in
// (the numbers of <sys/syscall.h>, which differ by architecture but not by
// kernel version).
long CallAsleepIn(pid_t pid, std::string& seen) {
  const std::string call = ProcLine(pid, "syscall");
  const char state = RunState(pid);
  seen = "syscall \"" + call + "\", state " + state;
  long number = -1;
  if (state != 'S' || std::sscanf(call.c_str(), "%ld", &number) != 1) return -1;
  return number;
}

bool IsPoll(long number) {
#ifdef SYS_ppoll
  if (number == SYS_ppoll) return true;
#endif
#ifdef SYS_ppoll_time64
  if (number == SYS_ppoll_time64) return true;
#endif
  return false;
}

// Whether the terminal whose master is master takes no more output: a pty's
// slave polls as not writable while its output is stopped.
bool OutputStopped(int master, std::string& seen) {
  const int slave = OpenTerminal(master);
  if (slave < 0) {
    seen = std::string("the terminal's slave cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct pollfd room {
    slave, POLLOUT, 0
  };
  const int ready = poll(&room, 1, 0);
  close(slave);
  seen = ready == 0 ? "output stopped" : "output flowing";
  return ready == 0;
}

// Whether the terminal whose master is master has taken what was typed
// into it up to a line end: a whole line waits to be read (TIOCINQ on the
// slave counts the bytes of whole lines where input is canonical).
bool KeysTaken(int master, std::string& seen) {
  const int slave = OpenTerminal(master);
  int waiting = 0;
  if (slave < 0 || ioctl(slave, TIOCINQ, &waiting) != 0) {
    seen = std::string("the terminal's input cannot be counted: ") + std::strerror(errno);
    if (slave >= 0) close(slave);
    return false;
  }
  close(slave);
  seen = std::to_string(waiting) + " bytes of whole lines waiting";
  return waiting > 0;
}

// How often the run has gone to sleep so far (voluntary_ctxt_switches of
// /proc/PID/status): a run woken by a signal that sleeps again counts one more.
long Sleeps(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

// Stops or starts the terminal's output as Ctrl-S and Ctrl-Q do, but as no
// key does: a break key does not start it again.
void Flow(int master, int action) {
  const int slave = OpenTerminal(master);
  if (slave < 0 || tcflow(slave, action) != 0) throw std::runtime_error("tcflow");
  close(slave);
}

// What until waits for, in words.
const char* StateDescribed(Until until) {
  switch (until) {
    case Until::kNothing:
      return "";
    case Until::kOutputStopped:
      return " the terminal's output stopped";
    case Until::kAsleepInPoll:
      return " the run asleep in ppoll";
    case Until::kAsleepAgain:
      return " the run woken and asleep in ppoll again";
    case Until::kAsleepInWrite:
      return " the run asleep in write";
    case Until::kAsleepInWriteAgain:
      return " the run woken and asleep in write again";
    case Until::kStopped:
      return " the run stopped";
    case Until::kKeysTaken:
      return " the keys taken by the terminal";
  }
  return "";
}

std::string Describe(const Step& step) {
  std::string what;
  if (!step.text.empty()) what += " the text \"" + step.text + "\"";
  if (!step.file.empty()) what += " the file " + step.file;
  return what + StateDescribed(step.until);
}

}  // namespace

std::string Screen::Row(int r) const {
  if (r < 0 || static_cast<std::size_t>(r) >= cells.size()) return "";
  std::string text;
  for (const Cell& cell : cells[static_cast<std::size_t>(r)])
    if (!cell.continuation) text += cell.text.empty() ? " " : cell.text;
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

const Cell& Screen::At(int r, int c) const {
  static const Cell outside;
  if (r < 0 || c < 0 || static_cast<std::size_t>(r) >= cells.size() ||
      static_cast<std::size_t>(c) >= cells[static_cast<std::size_t>(r)].size())
    return outside;
  return cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
}

std::vector<std::string> Screen::Lines() const {
  std::vector<std::string> lines;
  for (int r = 0; r < rows; ++r) lines.push_back(Row(r));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

namespace {

// A run under way: the child, the pty's master (or -1) and the outputs
// still open, each with the string it fills.
struct Source {
  int fd;
  std::string* sink;
};
struct LiveRun {
  pid_t child = -1;
  int master = -1;
  std::vector<Source> sources;
  RunResult result;
  bool exited = false;
  int wait_status = 0;
};

// Where the run is in its steps.
struct StepProgress {
  std::size_t step = 0;      // the next step to take
  bool text_seen = false;    // its text has come
  std::size_t searched = 0;  // where the next step's text is looked for
  std::string seen;          // what its wait saw last, for the message
  long sleeps = -1;          // the run's voluntary switches as the step before acted
};

// What the run's screen received: the terminal, or standard error on a pty.
const std::string& ScreenBytes(const RunOptions& options, const LiveRun& run) {
  return options.terminal ? run.result.terminal : run.result.err;
}

// What a failure shows of the screen output: its end.
std::string ScreenTail(const std::string& screen_bytes) {
  return "the screen output ends with: " +
         screen_bytes.substr(screen_bytes.size() > 400 ? screen_bytes.size() - 400 : 0);
}

// Why a step was not taken, for the run's failure.
std::runtime_error StepNotTaken(const RunOptions& options, const LiveRun& run,
                                const StepProgress& progress, const char* how) {
  return std::runtime_error("the run's step " + std::to_string(progress.step + 1) + how + ":" +
                            Describe(options.steps[progress.step]) + " (last seen: " +
                            (progress.text_seen ? progress.seen : "not the text") + "); " +
                            ScreenTail(ScreenBytes(options, run)));
}

// Starts the run of binary (which must stay there until the run ends): its
// outputs on pipes and, as options say, a pty.
void StartRun(const RunOptions& options, const ReachableBinary& binary, LiveRun& run) {
  static const bool standard_descriptors_open = FillStandardDescriptors();
  (void)standard_descriptors_open;
  const bool built = Built(options.binary.empty() ? KlonoBinary() : options.binary);
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const bool pty = options.terminal || options.stderr_terminal;
  if (!pty && pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.reported_columns >= 0 ? options.reported_columns
                                                                          : options.columns);
  if (options.terminal) {
    run.child = forkpty(&run.master, nullptr, nullptr, &size);
    if (run.child == 0) StartChild(options, binary.path(), built, out_pipe[1], -1);
  } else {
    int slave = -1;
    if (pty && openpty(&run.master, &slave, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty");
    run.child = fork();
    if (run.child == 0) {
      if (setsid() < 0) ChildFails("setsid");
      const int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, STDIN_FILENO);
      StartChild(options, binary.path(), built, out_pipe[1], pty ? slave : err_pipe[1]);
    }
    if (slave >= 0) close(slave);
  }
  if (run.child < 0) throw std::runtime_error("fork");
  close(out_pipe[1]);
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  if (options.close_stdout) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  RunResult& result = run.result;
  if (run.master >= 0)
    run.sources.push_back({run.master, options.terminal ? &result.terminal : &result.err});
  if (out_pipe[0] >= 0) run.sources.push_back({out_pipe[0], &result.out});
  if (err_pipe[0] >= 0) run.sources.push_back({err_pipe[0], &result.err});
}

// Reads what the outputs have; an output that ends is closed and dropped.
// Returns what poll returned: 0 when nothing came within the wait.
int ReadOutputs(LiveRun& run, bool soon) {
  std::vector<pollfd> fds;
  for (const Source& source : run.sources) fds.push_back({source.fd, POLLIN, 0});
  const int ready = poll(fds.data(), fds.size(), soon ? 2 : 50);
  if (ready < 0 && errno != EINTR) throw std::runtime_error("poll");
  for (std::size_t i = fds.size(); i-- > 0;) {
    if (fds[i].revents == 0) continue;
    char buffer[65536];
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      run.sources[i].sink->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      if (fds[i].fd != run.master) close(fds[i].fd);
      run.sources.erase(run.sources.begin() + static_cast<long>(i));
    }
  }
  return ready;
}

// Whether the run is in the state until names; what it is in goes to the
// progress, for the message of a wait that runs out.
bool InState(Until until, const LiveRun& run, StepProgress& progress) {
  std::string& seen = progress.seen;
  switch (until) {
    case Until::kNothing:
      return true;
    case Until::kOutputStopped:
      return OutputStopped(run.master, seen);
    case Until::kAsleepInPoll:
      return IsPoll(CallAsleepIn(run.child, seen));
    case Until::kAsleepAgain:
      if (!IsPoll(CallAsleepIn(run.child, seen))) return false;
      if (Sleeps(run.child) > progress.sleeps) return true;
      seen = "no wake since the step before";
      return false;
    case Until::kAsleepInWrite:
      return CallAsleepIn(run.child, seen) == SYS_write;
    case Until::kAsleepInWriteAgain:
      if (CallAsleepIn(run.child, seen) != SYS_write) return false;
      if (Sleeps(run.child) > progress.sleeps) return true;
      seen = "no wake since the step before";
      return false;
    case Until::kStopped:
      seen = std::string("state ") + RunState(run.child);
      return RunState(run.child) == 'T';
    case Until::kKeysTaken:
      return KeysTaken(run.master, seen);
  }
  return false;
}

// Takes every step whose text, file and state have come, in order.

void TakeReadySteps(const RunOptions& options, LiveRun& run, StepProgress& progress) {
  const auto InDirectory = [&](const std::string& name) {
    return name[0] == '/' ? name : options.directory + "/" + name;
  };
  while (progress.step < options.steps.size() && !run.exited) {
    const Step& next = options.steps[progress.step];
    if (!progress.text_seen) {
      const std::size_t at = ScreenBytes(options, run).find(next.text, progress.searched);
      if (at == std::string::npos) break;
      progress.searched = at + next.text.size();
      progress.text_seen = true;
    }
    struct stat held;
    if (!next.file.empty() && stat(InDirectory(next.file).c_str(), &held) != 0) {
      progress.seen = next.file + " does not exist";
      break;
    }
    if (!InState(next.until, run, progress)) break;
    progress.sleeps = Sleeps(run.child);
    if (next.check) next.check(run.master);
    for (const auto& [resource, value] : next.limits) {
      struct rlimit limit {};
      if (prlimit(run.child, static_cast<__rlimit_resource>(resource), nullptr, &limit) != 0)
        throw std::runtime_error("prlimit");
      limit.rlim_cur = value;
      if (prlimit(run.child, static_cast<__rlimit_resource>(resource), &limit, nullptr) != 0)
        throw std::runtime_error("prlimit");
    }
    if (!next.keys.empty()) (void)!write(run.master, next.keys.data(), next.keys.size());
    if (next.signal != 0) kill(run.child, next.signal);
    if (next.flow >= 0) Flow(run.master, next.flow);
    if (!next.release.empty())
      close(open(InDirectory(next.release).c_str(), O_WRONLY | O_CREAT, 0666));
    ++progress.step;
    progress.text_seen = false;
    progress.seen.clear();
  }
}

// After the run has ended: what it wrote last may still wait unread, in a
// pipe (written between the last poll that found nothing and the run's
// end) or in the pty's buffer for the kernel's worker, where poll does not
// see it; a read takes the worker's part first. Non-blocking, for an output
// that something else still holds open. Then the outputs are closed and the
// terminal's modes read.
void DrainAndClose(LiveRun& run) {
  for (const Source& source : run.sources) {
    fcntl(source.fd, F_SETFL, fcntl(source.fd, F_GETFL) | O_NONBLOCK);
    char buffer[65536];
    ssize_t n;
    while ((n = read(source.fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) source.sink->append(buffer, static_cast<std::size_t>(n));
  }
  for (const Source& source : run.sources)
    if (source.fd != run.master) close(source.fd);
  if (run.master >= 0) {
    struct termios modes {};
    if (tcgetattr(run.master, &modes) == 0) {
      run.result.echo_after = (modes.c_lflag & ECHO) != 0;
      run.result.echoctl_after = (modes.c_lflag & ECHOCTL) != 0;
    }
    close(run.master);
  }
}

}  // namespace

// Starts the run, reads its outputs and takes its steps until it ends or
// the deadline passes, then collects what it left.
RunResult Run(const RunOptions& options) {
  const ReachableBinary binary(options);
  LiveRun run;
  StartRun(options, binary, run);
  StepProgress progress;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  while (!run.sources.empty()) {
    // A step that waits for a state is checked often; output wakes the loop anyway.
    const int ready = ReadOutputs(run, progress.step < options.steps.size() && progress.text_seen);
    TakeReadySteps(options, run, progress);
    // A child that ended while something else holds the pty open.
    if (!run.exited && waitpid(run.child, &run.wait_status, WNOHANG) == run.child)
      run.exited = true;
    if (run.exited && ready == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(run.child, SIGKILL);
      for (const Source& source : run.sources) close(source.fd);
      waitpid(run.child, &run.wait_status, 0);
      if (progress.step < options.steps.size())
        throw StepNotTaken(options, run, progress, " waited in vain for");
      throw std::runtime_error("klono did not finish in time; " +
                               ScreenTail(ScreenBytes(options, run)));
    }
  }
  if (!run.exited) waitpid(run.child, &run.wait_status, 0);
  DrainAndClose(run);
  if (progress.step < options.steps.size())
    throw StepNotTaken(options, run, progress, " was still waiting when the run ended, for");
  RunResult& result = run.result;
  if (WIFEXITED(run.wait_status)) result.status = WEXITSTATUS(run.wait_status);
  if (WIFSIGNALED(run.wait_status)) result.killed_by = WTERMSIG(run.wait_status);
  const std::string& screen_bytes = ScreenBytes(options, run);
  result.screen = ReadScreen(options.preamble + screen_bytes, options.rows, options.columns);
  const Screen next =
      ReadScreen(options.preamble + screen_bytes + "Z", options.rows, options.columns);
  result.after = next.At(result.screen.cursor_row, result.screen.cursor_column);
  return result;
}

namespace {

// The program the environment variable names, where it names one; else the
// one this build made.
std::string BinaryFrom(const char* variable, const char* built) {
  const char* other = getenv(variable);
  return other != nullptr && *other != '\0' ? other : built;
}

}  // namespace

// KLONO_TEST_BINARY runs the suite against another build, an older one say;
// KLONO_TEST_DUMP_BINARY does the same for klono-dump.
std::string KlonoBinary() { return BinaryFrom("KLONO_TEST_BINARY", KLONO_BINARY); }
std::string DumpBinary() { return BinaryFrom("KLONO_TEST_DUMP_BINARY", KLONO_DUMP_BINARY); }
std::string FaultLibrary() { return KLONO_FAULT_LIBRARY; }

bool DropToUnprivilegedUser() {
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

int OpenTerminal(int master) {
  const char* name = ptsname(master);
  return name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
}

std::vector<std::string> Emulator() {
  const char* emulator = getenv("KLONO_TEST_EMULATOR");
  return emulator != nullptr ? Words(emulator) : std::vector<std::string>{};
}

std::string TestLibraryPath() {
  const char* path = getenv("KLONO_TEST_LIBRARY_PATH");
  return path != nullptr ? path : "";
}

std::string TemporaryDirectory() {
  const char* dir = getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace klono::test
