// Files for the end-to-end tests: a scratch directory that always goes away,
// modules built record by record, and reading back what a run left.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

// A test of file modes runs as a user whom they apply to: anyone but root,
// or root dropped to uid 65534. Where root cannot drop (a user namespace,
// a container without CAP_SETUID) the test is skipped, with the reason.
#define KLONO_SKIP_UNLESS_MODES_APPLY() \
  if (const std::string why = ::klono::test::WhyModesDoNotApply(); !why.empty()) GTEST_SKIP() << why

// Runs under strace are skipped, with the reason, where strace is missing
// or would trace the emulator instead of the run.
#define KLONO_SKIP_WITHOUT_STRACE() \
  if (const std::string why = ::klono::test::WhyNoStrace(); !why.empty()) GTEST_SKIP() << why

// Runs that preload the fault shim are skipped, with the reason, where a
// preload does not reach klono (a static build).
#define KLONO_SKIP_WITHOUT_PRELOAD() \
  if (const std::string why = ::klono::test::WhyNoPreload(); !why.empty()) GTEST_SKIP() << why

// Runs under a seccomp filter (RefuseCall) are skipped, with the reason,
// where the kernel takes no filter, under an emulator, whose own calls the
// filter would refuse, and under valgrind, which needs them too.
#define KLONO_SKIP_WITHOUT_SECCOMP() \
  if (const std::string why = ::klono::test::WhyNoSeccomp(); !why.empty()) GTEST_SKIP() << why

// Runs in the C.UTF-8 locale are skipped, with the reason, where the C
// library has no such locale.
#define KLONO_SKIP_WITHOUT_UTF8_LOCALE() \
  if (!::klono::test::HasUtf8Locale())   \
  GTEST_SKIP() << "needs the C.UTF-8 locale, which this C library does not have"

// Tests that wait for the run to sleep in a call read the call's number from /proc,
// which under an emulator is the host's: skipped there, with the reason.
#define KLONO_SKIP_UNDER_EMULATOR()       \
  if (!::klono::test::Emulator().empty()) \
  GTEST_SKIP() << "waits for the run to sleep in a call, which /proc shows as the emulator's"

// Runs that valgrind cannot check are skipped in the valgrind lane
// (KLONO_TEST_WRAPPER names valgrind), with the reason why: the limits
// valgrind needs room under, breaks and signals whose timing valgrind
// changes or that land in its own code, runs under strace, closed standard
// descriptors, which valgrind needs too.
#define KLONO_SKIP_UNDER_VALGRIND(why) \
  if (::klono::test::UnderValgrind()) GTEST_SKIP() << "not under valgrind: " << (why)

// Whether this build carries a sanitizer's runtime, as the compiler tells
// it, however the flags were given: klono is built with the same flags.
#ifdef __has_feature
#define KLONO_HAS_FEATURE(x) __has_feature(x)
#else
#define KLONO_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) ||               \
    KLONO_HAS_FEATURE(address_sanitizer) || KLONO_HAS_FEATURE(thread_sanitizer) || \
    KLONO_HAS_FEATURE(memory_sanitizer)
#define KLONO_SANITIZED 1
#else
#define KLONO_SANITIZED 0
#endif

namespace klono::test {

// Whether the runs are made under valgrind.
bool UnderValgrind();
// Why file modes cannot be tested here, or "" when they can.
std::string WhyModesDoNotApply();

// Who runs a test of what klono makes of file modes: a user whom they apply
// to, or root, whom they do not keep from opening a file (klono goes by the
// mode all the same). The two runners of a table, each skipped with its
// reason where this machine cannot run as it.
struct Runner {
  const char* who;
  bool root;
};
inline constexpr Runner kRunners[] = {{"AUser", false}, {"Root", true}};
// Why the runs cannot be made as runner here, or "" when they can.
std::string WhyNotAs(const Runner& runner);
// The options of a run as runner.
RunOptions As(const Runner& runner);
// The runner's name, for the names of the tests, and as the test's
// parameter is printed (ctest's names carry it).
std::string RunnerName(const ::testing::TestParamInfo<Runner>& info);
void PrintTo(const Runner& runner, std::ostream* out);
// Why runs under strace cannot be made here, or "" when they can.
std::string WhyNoStrace();
// Why the fault shim cannot be preloaded into klono, or "" when it can.
std::string WhyNoPreload();
// Why runs under a seccomp filter cannot be made here, or "" when they can.
std::string WhyNoSeccomp();
// Whether the C.UTF-8 locale is there.
bool HasUtf8Locale();

// The bytes of the file at path, "" where there is none.
std::string ReadFile(const std::string& path);

// A record whose bytes other than the offset are derived from seed, so that a
// copy that moved or mixed up any byte shows it.
std::string MakeRecord(int seed, std::int32_t offset);
std::string MakeModule(const std::vector<std::int32_t>& offsets);
// The offsets 0, step, 2 step, ... of count records: a module of many
// records, each different, whose copies are easy to check.
std::vector<std::int32_t> CountingOffsets(std::size_t count, std::int32_t step = 1);

// Whether copy holds whole records only, each as expected has it: what any
// stop may leave of the copy being written.
::testing::AssertionResult WholeRecordsOf(const std::string& copy, const std::string& expected);
std::int32_t OffsetOf(const std::string& module, std::size_t record);

// The expected copy k of module: every offset moved by delta, nothing else.
std::string Shifted(const std::string& module, std::int64_t delta);

class KlonoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Makes a FIFO in the run's directory and opens a reader of it that
  // never reads, filled first where full, so that a write to it waits at
  // once. The reader's descriptor; -1 where either fails.
  int UnreadFifo(const std::string& name, bool full = false) const;
  // Makes a socket file in the scratch directory, bound by a child that
  // works there, so that no scratch directory's path is too long for a
  // socket's address; false where it cannot.
  bool MakeSocket(const std::string& name) const;
  // The names in the scratch directory, sorted.
  std::vector<std::string> Files() const;
  // Removes every file of the scratch directory but keep ("" for none).
  void RemoveFilesBut(const std::string& keep = "") const;

  // Counts the "Generated file" lines that lines begins with, copy 1 on,
  // and checks that each copy so reported is complete: module with every
  // offset moved by step times its number. Returns how many there are.
  int ReportedCopiesComplete(const std::vector<std::string>& lines, const std::string& module,
                             std::int64_t step, const std::string& base) const;

  // Runs klono in the scratch directory with these arguments.
  RunResult Klono(const std::vector<std::string>& args, RunOptions options = {}) const;

  // Runs script with /bin/sh in the scratch directory, as a user's script
  // runs klono: redirections, runs side by side.
  RunResult Shell(const std::string& script, RunOptions options = {}) const;

  std::string dir_;
};

// A wrapper under which strace fails the system calls calls ("ftruncate",
// "unlink,unlinkat") on path, by its name or a descriptor opened under it,
// with error, at the calls that when counts (strace's when=, "2..4" say;
// strace counts each system call of calls apart), and writes its trace to
// log, where InjectedCalls finds what it failed.
std::vector<std::string> StraceFault(const std::string& path, const std::string& calls,
                                     const std::string& error, const std::string& when,
                                     const std::string& log);
// How many calls the trace at log shows failed by strace.
int InjectedCalls(const std::string& log);
// Every system call the C library's fstat() may make, as StraceFault's
// calls: newfstatat up to glibc 2.38, fstat from 2.39, fstat64 or statx on
// 32-bit processors; a sanitizer's runtime may make its own. A name strace
// does not know here is passed over.
inline constexpr const char* kFstatCalls = "fstat,?fstat64,newfstatat,?fstatat64,?statx";
// ftruncate()'s: ftruncate64 on 32-bit processors.
inline constexpr const char* kFtruncateCalls = "ftruncate,?ftruncate64";

// A wrapper under which every call of syscall (fstatfs, rt_sigaction,
// rt_sigprocmask) is refused with error, by a seccomp filter, in the run
// and in what it starts; "rt_sigaction=N" refuses only the setting of
// signal N's action.
std::vector<std::string> RefuseCall(const std::string& syscall, int error);

// The environment that preloads the fault injector with these settings
// (KLONO_FAULT_CALL=read and the like; see fault_shim.c).
std::vector<std::string> FaultShim(const std::vector<std::string>& settings);
// The fault shim's environment under which /dev/null does not open
// (EMFILE), each refusal logged in log.
std::vector<std::string> NullDoesNotOpen(const std::string& log);

// The environment under which klono is held just before its write number
// skip + 1 to copy, until the file go exists; it makes go.held once it is
// held. With times 2, the write after it is held too, on go2 (go2.held).
std::vector<std::string> HoldOnWrite(const std::string& copy, const std::string& go, int skip = 0,
                                     int times = 1);
// Settings (NAME=VALUE) as a shell command's prefix ("NAME='VALUE' ... ").
std::string ShellPrefix(const std::vector<std::string>& settings);
// HoldOnWrite as such a prefix.
std::string HeldOnWrite(const std::string& copy, const std::string& go, int skip = 0,
                        int times = 1);

// Words for a script: text quoted for sh, whatever it holds; the klono
// binary's path so quoted; the shell loop that waits until a run is held on
// go ("until [ -e go.held ] ...; "), which gives up when the run started
// last in the background has ended, or after a minute: the script then
// says so on standard error, stops that run and ends with status 125.
std::string ShellQuote(const std::string& text);
// Each of words so quoted, a blank after each.
std::string ShellWords(const std::vector<std::string>& words);
std::string KlonoCommand();
// A program the project built, as a script runs it: behind the emulator
// where there is one, quoted.
std::string BuiltCommand(const std::string& binary);
std::string UntilHeld(const std::string& go);

// The steps that type keys and a line end once the run is held on go
// (HoldOnWrite), and let it go once the terminal has taken them, so that
// they meet the run held there however late the terminal takes them.
std::vector<Step> KeysWhileHeld(const std::string& keys, const std::string& go = "go");
// The step that sends signal once the run is held on go, then lets it go.
std::vector<Step> SignalWhileHeld(int signal);

// The steps that stop the terminal's output (Ctrl-S) while the run is held
// on go (HoldOnWrite), let it go once the output is seen stopped, and send
// signal once the run is seen waiting for the terminal.
std::vector<Step> OutputStoppedThenWaiting(int signal);

// The name of copy k of a module whose base name is base: "M", 12 gives "M.012".
std::string CopyName(const std::string& base, int k);

// The screen lines a run shows before its own output: the banner.
std::vector<std::string> Banner();
// The usage text, line by line.
std::vector<std::string> Usage();
// Lines from to the end of the screen's text.
std::vector<std::string> Tail(const Screen& screen, std::size_t from);
// The screen's lines after the banner: what the run wrote of its own.
std::vector<std::string> AfterBanner(const Screen& screen);
// The first and the last of lines, "(no line)" where there is none, so that
// a run that wrote nothing fails a comparison rather than the test program.
std::string FirstLine(const std::vector<std::string>& lines);
std::string LastLine(const std::vector<std::string>& lines);

}  // namespace klono::test
