// Scratch directories and module files for the end-to-end tests.
#include "tests/e2e/fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <locale.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "version.h"

namespace klono::test {

// Builds the modules, scratch directory and run settings of the end-to-end tests, and checks what
// a run leaves behind. A module is a string of 26-byte records with a little-endian offset in
// bytes 21 to 24, and building, reading back and shifting all rely on that layout. KlonoTest keeps
// its directory in dir_, which SetUp must set before the other methods build paths or start runs
// there. The Why functions return a reason to skip, or an empty string. The rest composes
// environments, wrappers, shell text and terminal steps that fail or hold a run at a chosen call.
std::string MakeRecord(int seed, std::int32_t offset) {
  std::string record(26, '\0');
  // Seed 1 gives 32, 39, 46 and so on. The sum is cut to 8 bits, so seeds 256 apart give the same
  // filler.
  for (int i = 0; i < 21; ++i) record[i] = static_cast<char>((seed * 31 + i * 7 + 1) & 0xFF);
  const auto bits = static_cast<std::uint32_t>(offset);
  // Lowest byte first: offset 258 is stored as 2, 1, 0, 0. Shifting the unsigned copy keeps
  // negative offsets well defined.
  for (int i = 0; i < 4; ++i) record[21 + i] = static_cast<char>(bits >> (8 * i));
  record[25] = static_cast<char>(0xF0 ^ seed);
  return record;
}

::testing::AssertionResult WholeRecordsOf(const std::string& copy, const std::string& expected) {
  // An empty copy passes, since a run may stop before its first record. 52 bytes are two records,
  // while 53 fail here.
  if (copy.size() % 26 != 0)
    return ::testing::AssertionFailure() << "a record in part: " << copy.size() << " bytes";
  if (copy.size() > expected.size() || expected.compare(0, copy.size(), copy) != 0)
    return ::testing::AssertionFailure()
           << "not the first " << copy.size() / 26 << " records of the copy";
  return ::testing::AssertionSuccess();
}

std::vector<std::int32_t> CountingOffsets(std::size_t count, std::int32_t step) {
  std::vector<std::int32_t> offsets(count);
  // The product is made in 32 bits, so (count - 1) * step must fit in an int32.
  for (std::size_t i = 0; i < count; ++i) offsets[i] = static_cast<std::int32_t>(i) * step;
  return offsets;
}

std::string MakeModule(const std::vector<std::int32_t>& offsets) {
  std::string module;
  // The record's index is its seed, so records 0 and 256 differ in their offsets alone.
  for (std::size_t i = 0; i < offsets.size(); ++i)
    module += MakeRecord(static_cast<int>(i), offsets[i]);
  return module;
}

// The record must lie wholly within module, as the index is not checked. Record 2 starts at byte
// 52, so its offset is read from bytes 73 to 76.
std::int32_t OffsetOf(const std::string& module, std::size_t record) {
  std::uint32_t bits = 0;
  // Without the step through unsigned char, a byte of 0x80 or more could be sign-extended and set
  // all the higher bits.
  for (int i = 0; i < 4; ++i)
    bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(module[record * 26 + 21 + i]))
            << (8 * i);
  return static_cast<std::int32_t>(bits);
}

std::string Shifted(const std::string& module, std::int64_t delta) {
  std::string copy = module;
  // Bytes after the last whole record stay as they are.
  for (std::size_t r = 0; r + 26 <= copy.size(); r += 26) {
    // The sum is made in 64 bits and then cut to 32, so it wraps instead of overflowing:
    // 2147483647 moved by 1 reads back as -2147483648.
    const auto bits = static_cast<std::uint32_t>(OffsetOf(module, r / 26) + delta);
    for (int i = 0; i < 4; ++i) copy[r + 21 + i] = static_cast<char>(bits >> (8 * i));
  }
  return copy;
}

std::string WhyNotAs(const Runner& runner) {
  if (!runner.root) return WhyModesDoNotApply();
  return geteuid() == 0 ? "" : "root's own access to a file is what is tested";
}

RunOptions As(const Runner& runner) { return {.unprivileged = !runner.root}; }

std::string RunnerName(const ::testing::TestParamInfo<Runner>& info) { return info.param.who; }

void PrintTo(const Runner& runner, std::ostream* out) { *out << runner.who; }

std::string WhyModesDoNotApply() {
  if (geteuid() != 0) return "";
  // The user root drops to must reach the scratch folders and run klono:
  // a TMPDIR or a checkout closed to others keeps it out.
  const std::string scratch = TemporaryDirectory();
  const std::string klono = KlonoBinary();
  // The drop is tried in a child, so that the test process stays root. The child answers by exit
  // status: 0 when all works, 1 when it cannot drop, 2 when a path is closed to it.
  const pid_t child = fork();
  if (child == 0) {
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    if (!DropToUnprivilegedUser()) _exit(1);
    _exit(access(scratch.c_str(), X_OK) == 0 && access(klono.c_str(), X_OK) == 0 ? 0 : 2);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return "";
    if (WEXITSTATUS(status) == 2)
      return "uid 65534, whom root drops to, cannot reach TMPDIR (" + scratch + ") or run klono (" +
             klono + "): a folder on the way is closed to others";
  }
  // A failed fork and a child ended by a signal come here too, along with status 1.
  return "root cannot drop to uid 65534 here (a user namespace or no CAP_SETUID), and root "
         "ignores file modes";
}

std::string WhyNoStrace() {
  if (!Emulator().empty()) return "strace would trace the emulator, not the run";
  // PATH is not searched: a strace installed elsewhere counts as missing.
  for (const char* dir : {"/usr/bin", "/bin"})
    if (access((std::string(dir) + "/strace").c_str(), X_OK) == 0) return "";
  return "needs strace (Debian package strace), which is not installed";
}

std::string WhyNoPreload() {
  // Asked once: whether the shim's constructor runs in klono.
  static const std::string why = [] {
    const std::string base = TemporaryDirectory() + "/klono-preload-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return std::string("no scratch directory for the probe");
    const std::string probe = std::string(name.data()) + "/loaded";
    RunOptions options;
    options.args = {"--version"};
    options.terminal = false;
    options.environment = FaultShim({"KLONO_FAULT_PROBE=" + probe});
    // The result of the run is not looked at; the probe file alone tells whether the shim was
    // loaded.
    Run(options);
    const bool loaded = access(probe.c_str(), F_OK) == 0;
    // The file goes first, because rmdir takes only an empty directory.
    remove(probe.c_str());
    rmdir(name.data());
    return loaded ? std::string()
                  : "preloads the fault shim, which does not reach this klono (a static build)";
  }();
  return why;
}

std::string WhyNoSeccomp() {
  if (!Emulator().empty()) return "a seccomp filter would refuse the emulator's own calls";
  if (UnderValgrind()) return "a seccomp filter would refuse valgrind's own calls";
  // The emulator and valgrind are ruled out before this trial, since /bin/true runs here without
  // either and would not show their trouble. ShellWords ends with a blank, so the command can
  // follow directly.
  if (std::system((ShellWords(RefuseCall("fstatfs", EIO)) + "/bin/true").c_str()) != 0)
    return "this kernel takes no seccomp filter";
  return "";
}

bool UnderValgrind() {
  const char* wrapper = getenv("KLONO_TEST_WRAPPER");
  return wrapper != nullptr && std::string(wrapper).find("valgrind") != std::string::npos;
}

bool HasUtf8Locale() {
  // newlocale only makes a locale object; the locale of the test process stays unchanged.
  const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) return false;
  freelocale(utf8);
  return true;
}

void KlonoTest::SetUp() {
  std::string name = TemporaryDirectory() + "/klono-test-XXXXXX";
  // mkdtemp fills in the name in place at the same length. If it fails, the assertion returns with
  // dir_ still empty, and the walk in TearDown then finds nothing to remove.
  ASSERT_NE(mkdtemp(name.data()), nullptr) << name << ": " << std::strerror(errno);
  dir_ = name;
  // Open to the unprivileged runs, or they would fail on the directory
  // rather than on the file under test.
  chmod(dir_.c_str(), 0777);
}

void KlonoTest::TearDown() {
  // FTW_DEPTH visits the contents before their directory, which must be empty to be removed.
  // FTW_PHYS keeps the walk from following symbolic links out of the scratch directory. A remove
  // that fails ends the walk.
  nftw(
      dir_.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

void KlonoTest::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(Path(name), std::ios::binary) << bytes;
}

// A missing file and an empty one both give "", so a test that must tell them apart needs Exists
// as well.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string KlonoTest::Read(const std::string& name) const { return ReadFile(Path(name)); }

bool KlonoTest::Exists(const std::string& name) const {
  struct stat status;
  // lstat looks at the name itself, so a symbolic link counts even when its target is gone.
  return lstat(Path(name).c_str(), &status) == 0;
}

std::vector<std::string> KlonoTest::Files() const {
  std::vector<std::string> names;
  DIR* d = opendir(dir_.c_str());
  while (dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  // readdir gives names in no set order; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

void KlonoTest::RemoveFilesBut(const std::string& keep) const {
  // Files returns a finished list, so removing entries does not disturb a directory read in
  // progress. A subdirectory that is not empty stays.
  for (const std::string& name : Files())
    if (name != keep) remove(Path(name).c_str());
}

std::vector<std::string> RefuseCall(const std::string& syscall, int error) {
  return {KLONO_REFUSE_CALL, syscall, std::to_string(error), "--"};
}

std::vector<std::string> StraceFault(const std::string& path, const std::string& calls,
                                     const std::string& error, const std::string& when,
                                     const std::string& log) {
  // The trace goes to log by -o and so stays out of the run's standard error. With calls
  // "unlink,unlinkat", error "EIO" and when "2", the last word is
  // "inject=unlink,unlinkat:error=EIO:when=2".
  return {"strace",
          "-f",
          "-qq",
          "-o",
          log,
          "-P",
          path,
          "-e",
          "trace=" + calls,
          "-e",
          "inject=" + calls + ":error=" + error + ":when=" + when};
}

int InjectedCalls(const std::string& log) {
  std::istringstream trace(ReadFile(log));
  int injected = 0;
  for (std::string line; std::getline(trace, line);)
    if (line.ends_with(" (INJECTED)")) ++injected;
  return injected;
}

int KlonoTest::ReportedCopiesComplete(const std::vector<std::string>& lines,
                                      const std::string& module, std::int64_t step,
                                      const std::string& base) const {
  int reported = 0;
  // Counting stops at the first line that is not the next copy in order: lines for copies 1 and 3
  // give 1.
  while (reported < static_cast<int>(lines.size()) &&
         lines[reported] == "Generated file " + CopyName(base, reported + 1))
    ++reported;
  // With step 5, copy 3 must equal module moved by 15. Comparing inside EXPECT_TRUE makes a
  // failure name the copy instead of printing its bytes.
  for (int k = 1; k <= reported; ++k)
    EXPECT_TRUE(Read(CopyName(base, k)) == Shifted(module, step * k)) << "reported copy " << k;
  return reported;
}

std::vector<std::string> FaultShim(const std::vector<std::string>& settings) {
  // The loader splits LD_PRELOAD at spaces, so the shim is named alone and
  // found by the library path, which may hold any but a colon.
  const std::string library = FaultLibrary();
  // The library's path must contain a slash: /b/lib/x.so is split into the directory /b/lib and
  // the name x.so.
  const std::size_t slash = library.rfind('/');
  const std::string libraries = TestLibraryPath();
  // The colon is added only when more directories follow, as the loader takes an empty entry for
  // the current directory.
  std::vector<std::string> environment{
      "LD_LIBRARY_PATH=" + library.substr(0, slash) + (libraries.empty() ? "" : ":" + libraries),
      "LD_PRELOAD=" + library.substr(slash + 1)};
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

std::vector<std::string> NullDoesNotOpen(const std::string& log) {
  return FaultShim({"KLONO_FAULT_CALL=open", "KLONO_FAULT_FILE=/dev/null", "KLONO_FAULT_ERRNO=24",
                    "KLONO_FAULT_LOG=" + log});
}

std::vector<std::string> HoldOnWrite(const std::string& copy, const std::string& go, int skip,
                                     int times) {
  return FaultShim({"KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=" + copy,
                    "KLONO_FAULT_SKIP=" + std::to_string(skip),
                    "KLONO_FAULT_TIMES=" + std::to_string(times), "KLONO_FAULT_HOLD=" + go});
}

std::string ShellPrefix(const std::vector<std::string>& settings) {
  std::string prefix;
  for (const std::string& setting : settings) {
    // The split is at the first equals sign, so the value may hold others. The name stays
    // unquoted, since the shell would not take a quoted one as an assignment: "A=b c" becomes A='b
    // c' and a blank.
    const std::size_t equals = setting.find('=');
    prefix += setting.substr(0, equals + 1) + ShellQuote(setting.substr(equals + 1)) + " ";
  }
  return prefix;
}

std::string HeldOnWrite(const std::string& copy, const std::string& go, int skip, int times) {
  return ShellPrefix(HoldOnWrite(copy, go, skip, times));
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so the text is closed, an escaped quote
  // added and the text reopened: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ShellWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) (text += ShellQuote(word)) += ' ';
  return text;
}

std::string BuiltCommand(const std::string& binary) {
  // Without an emulator ShellWords gives "", which leaves just the quoted binary.
  return ShellWords(Emulator()) + ShellQuote(binary);
}

std::string KlonoCommand() { return BuiltCommand(KlonoBinary()); }

// Gives up when the run it waits for (the last one started in the
// background) has ended without being held, or after a minute, so that a
// run that never gets there fails the test rather than hanging it.
std::string UntilHeld(const std::string& go) {
  // The run must be the last one put in the background, as $! names it, and go is not quoted here,
  // so it must be a plain name. 6000 sleeps of 0.01 seconds make the minute. The file is tested
  // once more after the loop, because that, not the way the loop ended, decides whether the run
  // was held.
  return "i=0; until [ -e " + go +
         ".held ]; do kill -0 $! 2>/dev/null && [ $i -lt 6000 ] || break; i=$((i + 1)); "
         "sleep 0.01; done; [ -e " +
         go + ".held ] || { echo 'the run was never held at " + go +
         "' >&2; kill $! 2>/dev/null; exit 125; }; ";
}

std::vector<Step> KeysWhileHeld(const std::string& keys, const std::string& go) {
  return {{.file = go + ".held", .keys = keys + "\n"}, {.until = Until::kKeysTaken, .release = go}};
}

std::vector<Step> SignalWhileHeld(int signal) {
  // The name is fixed, so the run must have been set up to be held on "go".
  return {{.file = "go.held", .signal = signal, .release = "go"}};
}

std::vector<Step> OutputStoppedThenWaiting(int signal) {
  return {{.file = "go.held", .keys = "\x13"},
          {.until = Until::kOutputStopped, .release = "go"},
          {.until = Until::kAsleepInPoll, .signal = signal}};
}

std::string CopyName(const std::string& base, int k) {
  char digits[16];
  // Three digits are a minimum: 7 gives .007 and 1000 gives .1000. The buffer has room for any
  // int.
  std::snprintf(digits, sizeof digits, ".%03d", k);
  return base + digits;
}

bool KlonoTest::MakeSocket(const std::string& name) const {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // One byte is kept for the terminating zero, which the zeroed address already holds.
  if (name.size() >= sizeof address.sun_path) return false;
  name.copy(address.sun_path, name.size());
  // The child changes directory in place of the test process, whose own working directory stays
  // put. The socket's file outlasts the child that bound it.
  const pid_t child = fork();
  if (child == 0) {
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    _exit(chdir(dir_.c_str()) == 0 && sock >= 0 &&
                  bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
              ? 0
              : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

int KlonoTest::UnreadFifo(const std::string& name, bool full) const {
  if (mkfifo(Path(name).c_str(), 0666) != 0) return -1;
  // Open for writing as well, to fill it, and so that opening it for
  // writing alone does not wait for a reader.
  const int reader = open(Path(name).c_str(), (full ? O_RDWR : O_RDONLY) | O_NONBLOCK);
  const std::string fill(4096, 'x');
  while (full && reader >= 0 && write(reader, fill.data(), fill.size()) > 0) {
  }
  return reader;
}

RunResult KlonoTest::Shell(const std::string& script, RunOptions options) const {
  options.binary = "/bin/sh";
  options.args = {"-c", script};
  options.directory = dir_;
  // The name is qualified because ::testing::Test has a Run of its own, which would be found
  // first.
  return klono::test::Run(options);
}

RunResult KlonoTest::Klono(const std::vector<std::string>& args, RunOptions options) const {
  options.args = args;
  options.directory = dir_;
  return klono::test::Run(options);
}

std::vector<std::string> Banner() {
  return {"", "KLONO " KLONO_VERSION " (" KLONO_YEAR ") by the KLONO developers", ""};
}

std::vector<std::string> Usage() {
  return {
      "",
      "This program is used to generate QORV modules from an existing module",
      "Usage:",
      "    KLONO filename offset quantity",
      "",
      "Where:",
      "filename = name of input QORV module file to be used as",
      "    a base for generating more QORV modules.  The filename",
      "    should end in .MDL",
      "offset = value to add to each offset in the input module",
      "    when generating more modules. Range 1-4000000000  :-)",
      "quantity = number of new modules to generate. Range 1-255.",
      "",
      "All parameters are required.",
  };
}

std::vector<std::string> Tail(const Screen& screen, std::size_t from) {
  const std::vector<std::string> lines = screen.Lines();
  // Starting past the end would form an invalid iterator, so a screen shorter than the banner
  // gives an empty list.
  if (from >= lines.size()) return {};
  return {lines.begin() + static_cast<long>(from), lines.end()};
}

std::vector<std::string> AfterBanner(const Screen& screen) { return Tail(screen, Banner().size()); }

std::string FirstLine(const std::vector<std::string>& lines) {
  return lines.empty() ? "(no line)" : lines.front();
}

std::string LastLine(const std::vector<std::string>& lines) {
  return lines.empty() ? "(no line)" : lines.back();
}

}  // namespace klono::test
