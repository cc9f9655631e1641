// Files the user did not name as a copy are never written, emptied or
// overwritten: the module on a closed standard descriptor, a copy name that
// leads to the module past a failed stat, copies that lead to each other,
// and new copies that would show a private module to everyone.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

using FileSafetyTest = KlonoTest;

constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

// Why sshfs cannot be mounted here, or "" where it can be tried.
std::string WhyNoSshfs() {
  if (access("/usr/bin/sshfs", X_OK) != 0 || access(kSftpServer, X_OK) != 0)
    return "needs sshfs and openssh-sftp-server (Debian packages), which are not installed";
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return "needs /dev/fuse open to this user, which it is not";
  return "";
}

// A directory mounted over sshfs for the life of the object, through
// sftp-server run as sshfs's ssh command: no network, no ssh. The command is
// found on PATH by its name, since sshfs splits ssh_command at spaces.
class SshfsMount {
 public:
  SshfsMount(const std::string& source, const std::string& mount_point,
             const std::string& options = "")
      : mount_point_(mount_point) {
    const std::string bin = source + "/../bin";
    mkdir(bin.c_str(), 0777);
    const std::string server = bin + "/klono-test-sftp";
    FILE* script = std::fopen(server.c_str(), "w");
    if (script == nullptr) return;
    std::fprintf(script, "#!/bin/sh\nexec %s\n", kSftpServer);
    std::fclose(script);
    chmod(server.c_str(), 0755);
    const char* path = std::getenv("PATH");
    const std::string command =
        "PATH=" + ShellQuote(bin + ":" + (path ? path : "/usr/bin:/bin")) +
        " sshfs -o ssh_command=klono-test-sftp" + (options.empty() ? "" : " -o " + options) +
        " localhost:" + ShellQuote(source) + " " + ShellQuote(mount_point) + " 2>&1";
    FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) return;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, output) != nullptr) error_ += buffer;
    mounted_ = pclose(output) == 0;
  }
  ~SshfsMount() {
    if (!mounted_) return;
    const std::string target = ShellQuote(mount_point_);
    if (std::system(("fusermount3 -u " + target + " 2>/dev/null || umount " + target).c_str()) != 0)
      ADD_FAILURE() << "could not unmount " << mount_point_;
  }
  SshfsMount(const SshfsMount&) = delete;
  SshfsMount& operator=(const SshfsMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string mount_point_;
  bool mounted_ = false;
  std::string error_;
};

TEST_F(FileSafetyTest, ClosedStandardDescriptorsNeverReachTheModule) {
  KLONO_SKIP_UNDER_VALGRIND("valgrind needs the standard descriptors itself");
  const std::string module = MakeModule({1, 2, 3});
  struct Case {
    std::vector<int> closed;
    bool terminal;
    bool fail;  // a directory in M.002's place ends the run with its message
    int status;
  };
  const Case cases[] = {
      {{2}, false, false, 0},   // the console's lines would go into the module
      {{1}, false, true, 5},    // the run-time error message would
      {{0, 1}, true, true, 5},  // /dev/tty takes 0, the module 1
      {{0, 1, 2}, false, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.closed) + (c.terminal ? " on a terminal" : ""));
    Write("M.MDL", module);
    if (c.fail) {
      ASSERT_EQ(mkdir(Path("M.002").c_str(), 0777), 0);
    }
    const RunResult run = Klono({"M.MDL", "10", "3"}, {.terminal = c.terminal, .closed = c.closed});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(Read("M.MDL"), module);
    EXPECT_EQ(Read("M.001"), Shifted(module, 10));
    if (!c.fail) {
      EXPECT_EQ(Read("M.003"), Shifted(module, 30));
    }
    EXPECT_EQ(run.terminal.find("Runtime error"), std::string::npos);
    RemoveFilesBut();
  }
}

// The environment under which the first stat of name by its name fails with
// error, and each failure is logged to log.
std::vector<std::string> FirstStatFails(const std::string& name, int error,
                                        const std::string& log) {
  return FaultShim({"KLONO_FAULT_CALL=stat", "KLONO_FAULT_FILE=" + name,
                    "KLONO_FAULT_ERRNO=" + std::to_string(error), "KLONO_FAULT_TIMES=1",
                    "KLONO_FAULT_LOG=" + log});
}

TEST_F(FileSafetyTest, ACopyThatIsTheModuleIsRefusedEvenWhenItsStatFails) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  const std::string module = MakeModule({1, 2, 3});
  Write("M.MDL", module);
  ASSERT_EQ(link(Path("M.MDL").c_str(), Path("M.001").c_str()), 0);

  // The first stat of M.001 fails, as a flaky disk would: the check before
  // the run cannot see it; the one at creation can.
  const RunResult failed =
      Klono({"M.MDL", "10", "2"}, {.environment = FirstStatFails("M.001", EIO, Path("failed"))});
  EXPECT_EQ(ReadFile(Path("failed")), "fired\n");
  EXPECT_EQ(failed.out, "Runtime error 005 at 0001:0002.\r\n");
  EXPECT_EQ(failed.status, 5);
  EXPECT_EQ(Read("M.MDL"), module);
  EXPECT_FALSE(Exists("M.002"));

  // An interrupted stat is made again, and the alert comes before anything.
  const RunResult interrupted = Klono(
      {"M.MDL", "10", "2"}, {.environment = FirstStatFails("M.001", EINTR, Path("interrupted"))});
  EXPECT_EQ(ReadFile(Path("interrupted")), "fired\n");
  EXPECT_EQ(interrupted.status, 1);
  const std::vector<std::string> lines = interrupted.screen.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Input module would be overwritten (M.001)"),
            lines.end());
  EXPECT_EQ(Read("M.MDL"), module);
}

TEST_F(FileSafetyTest, AFailedStatOfTheModuleIsNoCopyThatIsTheModule) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // The stat of the module by its name (the input check looks at the open
  // module with fstat) fails, as a flaky disk would, and so would the stat
  // of every copy name, which does not exist: two stats that fail tell
  // nothing of one file, and the run goes on.
  const std::string module = MakeModule({1, 2, 3});
  Write("M.MDL", module);
  const RunResult run =
      Klono({"M.MDL", "10", "2"}, {.environment = FirstStatFails("M.MDL", EIO, Path("failed"))});
  EXPECT_EQ(ReadFile(Path("failed")), "fired\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Read("M.002"), Shifted(module, 20));
}

TEST_F(FileSafetyTest, ACopyLinkedToAnEarlierCopyIsRefusedBeforeItEmptiesIt) {
  const std::string module = MakeModule({1, 2, 3});
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    Write("M.MDL", module);
    if (hard) {
      Write("M.001", "old");
      ASSERT_EQ(link(Path("M.001").c_str(), Path("M.002").c_str()), 0);
    } else {
      ASSERT_EQ(symlink("M.001", Path("M.002").c_str()), 0);
    }
    const RunResult run = Klono({"M.MDL", "10", "3"});
    EXPECT_EQ(run.out, "Runtime error 005 at 0002:0002.\r\n");
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(AfterBanner(run.screen), std::vector<std::string>{"Generated file M.001"});
    EXPECT_EQ(Read("M.001"), Shifted(module, 10));  // what its report promised
    EXPECT_FALSE(Exists("M.003"));
    RemoveFilesBut();
  }
}

// The scratch directory's src/ mounted at mnt/ over sshfs for the test;
// skipped, with the reason, where it cannot be.
class SshfsTest : public KlonoTest {
 protected:
  void SetUp() override {
    KlonoTest::SetUp();
    if (const std::string why = WhyNoSshfs(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(mkdir(Path("src").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(Path("mnt").c_str(), 0777), 0);
    Mount("");
  }
  // Where removed, the old name is gone (the fault stands for a file that
  // another program made in its place, which the injection does not make).
  void ExpectRefusedWith(const std::vector<std::string>& wrapper, const char* out,
                         bool removed = false);
  // Mounts src/ at mnt/ again, with options given to sshfs's -o.
  void Mount(const std::string& options) {
    mount_.reset();
    mount_.emplace(Path("src"), Path("mnt"), options);
    if (!mount_->mounted()) GTEST_SKIP() << "sshfs could not mount here: " << mount_->error();
  }
  void TearDown() override {
    mount_.reset();
    KlonoTest::TearDown();
  }

 private:
  std::optional<SshfsMount> mount_;
};

TEST_F(SshfsTest, AnExistingFileIsReplacedNeverWrittenThrough) {
  // sshfs gives every name an inode number of its own and keeps each name's
  // attributes (and, with kernel_cache, its bytes) for a while: a hard link
  // under a copy's name looks like another file, whatever it is. Such a
  // name is removed and the copy made as a new file, so that the file it
  // named keeps its bytes under every other name. Each case has names of
  // its own (A.MDL, B.MDL, ...), so that none meets what sshfs keeps of
  // another's.
  const std::string module = MakeModule(CountingOffsets(5000));  // past the first blocks
  const std::string stat_link = "stat mnt/$m.002 >/dev/null && ";
  const std::string old = std::string(200000, 'o');
  const struct {
    const char* what;
    std::string module;    // src/$m.MDL before the preparation
    std::string prepare;   // commands run in the scratch directory before the run, with $m set
    const char* other;     // a file src/$m.002 is a hard link to, "" for none
    const char* redirect;  // after klono's command, in mnt/
  } cases[] = {
      {"a hard link to the module", module, "", ".MDL", ""},
      {"a link whose size is stale: the module grew", module,
       stat_link + "head -c 26 mnt/$m.MDL >>mnt/$m.MDL", ".MDL", ""},
      {"a link whose size is stale: the module was cut", module,
       stat_link + "truncate -s 520 mnt/$m.MDL", ".MDL", ""},
      {"a link whose size is stale: 0 while the module was empty", "",
       stat_link + "cat whole.MDL >mnt/$m.MDL", ".MDL", ""},
      {"a hard link to an earlier copy of the run", module, "", ".001", ""},
      {"a hard link to the log on standard output", module, "", ".log", " >>$m.log"},
      {"a hard link to the file on standard input", module, "", ".in", " <$m.in"},
      {"a duplicate of the module", module, "cp src/$m.MDL src/$m.002", "", ""},
      {"copy 2 of an earlier run", module, "", "", ""},
  };
  Write("whole.MDL", module);
  char base = 'A';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string m(1, base++);
    const std::string src = "src/" + m;
    Write(src + ".MDL", c.module);
    const std::string other = src + c.other;
    if (*c.other != '\0') {
      if (other != src + ".MDL") Write(other, old);
      ASSERT_EQ(link(Path(other).c_str(), Path(src + ".002").c_str()), 0);
    } else {
      Write(src + ".002", Shifted(c.module, 20));
    }
    if (!c.prepare.empty()) {
      ASSERT_EQ(Shell("m=" + m + "; " + c.prepare, {.terminal = false}).status, 0);
    }
    const std::string before = Read(src + ".MDL");
    std::string command = "cd mnt && m=" + m + " && exec ";
    command += KlonoCommand() + " " + m + ".MDL 10 3" + c.redirect;
    const RunResult run = Shell(command);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Read(src + ".MDL") == before);
    EXPECT_TRUE(Read(src + ".001") == Shifted(before, 10));
    EXPECT_TRUE(Read(src + ".002") == Shifted(before, 20));
    EXPECT_TRUE(Read(src + ".003") == Shifted(before, 30));
    if (*c.other != '\0' && other != src + ".MDL" && other != src + ".001") {
      EXPECT_TRUE(Read(other) == old) << other << " was written through";
    }
  }
}

TEST_F(SshfsTest, EachReplacedCopyGivesBackTheOpeningItWasLookedAtThrough) {
  KLONO_SKIP_UNDER_VALGRIND("valgrind needs room under the limits itself");
  KLONO_SKIP_UNDER_EMULATOR();
  // Three standard descriptors, the terminal, the module and the copy: an
  // opening of the old file kept past its removal would leave the new copy
  // no descriptor.
  const std::string module = MakeModule({1, 2, 3});
  Write("src/M.MDL", module);
  for (int k = 1; k <= 5; ++k) Write("src/" + CopyName("M", k), "old");
  const RunResult run = Shell("cd mnt && ulimit -n 6 && exec " + KlonoCommand() + " M.MDL 10 5");
  EXPECT_EQ(run.status, 0) << run.out;
  for (int k = 1; k <= 5; ++k)
    EXPECT_TRUE(Read("src/" + CopyName("M", k)) == Shifted(module, 10LL * k)) << k;
}

TEST_F(SshfsTest, AModuleChangedOnTheServerGivesTheNextCopiesItsNewBytes) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // sshfs keeps each name's attributes for a while and has no change time:
  // nothing it says of the module tells that it changed. The module is
  // changed on the server (in src/, not through the mount) while the run
  // is held at creating copy 2: at the same size with its modification time
  // put back, and through a hard link. Copies 2 and 3 are the new bytes.
  const std::string module = MakeModule(CountingOffsets(2000));
  const std::string other = MakeModule(CountingOffsets(2000, 3));
  Write("other.MDL", other);
  const struct {
    const char* what;
    std::string prepare;  // before the run
    std::string change;   // while it is held
  } cases[] = {
      {"its modification time put back", "touch -d @1000000000 src/M.MDL",
       "cp other.MDL src/M.MDL && touch -d @1000000000 src/M.MDL"},
      {"through a hard link", "ln src/M.MDL src/L.MDL", "cp other.MDL src/L.MDL"},
  };
  const std::string hold =
      ShellPrefix(FaultShim({"KLONO_FAULT_CALL=open", "KLONO_FAULT_FILE=M.002",
                             "KLONO_FAULT_TIMES=1", "KLONO_FAULT_HOLD=" + Path("go")}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("src/M.MDL", module);
    ASSERT_EQ(Shell(c.prepare, {.terminal = false}).status, 0);
    const RunResult run =
        Shell("(cd mnt && " + hold + "exec " + KlonoCommand() + " M.MDL 10 3) & " +
                  UntilHeld("go") + c.change + " && touch go; wait $!",
              {.timeout_seconds = 60});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Read("src/M.001") == Shifted(module, 10));
    EXPECT_TRUE(Read("src/M.002") == Shifted(other, 20));
    EXPECT_TRUE(Read("src/M.003") == Shifted(other, 30));
    for (const char* name : {"src/M.001", "src/M.002", "src/M.003", "src/L.MDL", "go", "go.held"})
      remove(Path(name).c_str());
  }
}

TEST_F(SshfsTest, WithTheKernelsCacheOfBytesTheModuleKeepsItsOwn) {
  // kernel_cache keeps the bytes read through a name: a link to the module,
  // read once, still reads as the module did after the module is rewritten
  // through its own name. Nothing read through a cache decides anything:
  // the link's name is replaced, the module stays what it is now.
  Mount("kernel_cache");
  const std::string module = MakeModule(CountingOffsets(945));  // 24,570 bytes
  const std::string other = MakeModule(CountingOffsets(945, 7));
  Write("src/G.MDL", module);
  ASSERT_EQ(link(Path("src/G.MDL").c_str(), Path("src/G.001").c_str()), 0);
  Write("other.MDL", other);
  ASSERT_EQ(
      Shell("cat mnt/G.001 >/dev/null && cat other.MDL >mnt/G.MDL", {.terminal = false}).status, 0);
  const RunResult run = Shell("cd mnt && exec " + KlonoCommand() + " G.MDL 1 1");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(Read("src/G.MDL") == other);
  EXPECT_TRUE(Read("src/G.001") == Shifted(other, 1));
}

// A copy made over a hard link to the module M.MDL whose replacement is
// refused by the failure that wrapper makes: the copy is refused with that
// call's error, out, and neither the module nor the link is touched.
void SshfsTest::ExpectRefusedWith(const std::vector<std::string>& wrapper, const char* out,
                                  bool removed) {
  const std::string module = MakeModule({1, 2, 3});
  Write("src/M.MDL", module);
  ASSERT_EQ(link(Path("src/M.MDL").c_str(), Path("src/M.002").c_str()), 0);
  const RunResult run =
      Shell("cd mnt && exec " + KlonoCommand() + " M.MDL 10 3", {.wrapper = wrapper});
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.status, static_cast<unsigned char>(std::stoi(std::string(out).substr(14, 3))));
  EXPECT_EQ(Read("src/M.MDL"), module);
  EXPECT_EQ(Exists("src/M.002"), !removed);
  if (!removed) {
    EXPECT_EQ(Read("src/M.002"), module);
  }
  EXPECT_EQ(Read("src/M.001"), Shifted(module, 10));
  EXPECT_FALSE(Exists("src/M.003"));
}

TEST_F(SshfsTest, AFailedLookAtTheFileSystemRefusesTheCopy) {
  KLONO_SKIP_WITHOUT_SECCOMP();
  // Numbered as a failed creation is.
  const struct {
    int error;
    const char* out;
  } cases[] = {{ENOSYS, "Runtime error 162 at 0002:0002.\r\n"},
               {EIO, "Runtime error 160 at 0002:0002.\r\n"},
               {ENOSPC, "Runtime error 005 at 0002:0002.\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    ExpectRefusedWith(RefuseCall("fstatfs", c.error), c.out);
    for (const char* name : {"src/M.001", "src/M.002"}) remove(Path(name).c_str());
  }
}

TEST_F(SshfsTest, AFailedRemovalOfTheOldNameRefusesTheCopy) {
  KLONO_SKIP_UNDER_VALGRIND("a run under strace");
  KLONO_SKIP_WITHOUT_STRACE();
  ExpectRefusedWith(StraceFault("M.002", "unlink,unlinkat", "EIO", "1", Path("trace")),
                    "Runtime error 160 at 0002:0002.\r\n");
  EXPECT_EQ(InjectedCalls(Path("trace")), 1);
}

TEST_F(SshfsTest, ANameMadeAgainBeforeTheCopyIsCreatedRefusesIt) {
  KLONO_SKIP_UNDER_VALGRIND("a run under strace");
  KLONO_SKIP_WITHOUT_STRACE();
  // Another program makes the name again between its removal and the new
  // file's creation: the copy is refused, as an existing name is
  // everywhere, and what is there now is left alone.
  // The name's third opening there is the new file's.
  ExpectRefusedWith(StraceFault("M.002", "openat", "EEXIST", "3", Path("trace")),
                    "Runtime error 005 at 0002:0002.\r\n", true);
  EXPECT_EQ(InjectedCalls(Path("trace")), 1);
}

TEST_F(FileSafetyTest, AnExistingCopyThatCannotBeEmptiedIsLeftAsItWas) {
  KLONO_SKIP_UNDER_VALGRIND("a run under strace");
  KLONO_SKIP_WITHOUT_STRACE();
  // Written over without being emptied, the old file's tail would stay
  // behind the new copy's records.
  const std::string module = MakeModule({1, 2, 3});
  Write("M.MDL", module);
  const std::string old(1000, 'x');
  Write("M.002", old);
  const RunResult run =
      Klono({"M.MDL", "10", "3"},
            {.wrapper = StraceFault(Path("M.002"), kFtruncateCalls, "EIO", "1", Path("trace"))});
  EXPECT_EQ(InjectedCalls(Path("trace")), 1);
  EXPECT_EQ(run.out, "Runtime error 160 at 0002:0002.\r\n");
  EXPECT_EQ(run.status, 160);
  EXPECT_EQ(Read("M.002"), old);
  EXPECT_EQ(Read("M.001"), Shifted(module, 10));
  EXPECT_FALSE(Exists("M.003"));
}

TEST_F(FileSafetyTest, WhereInodeNumbersTellADuplicateOfTheModuleIsACopyToWriteOver) {
  // Only where the file system cannot tell two names apart are the bytes
  // compared: a duplicate is a file like any other.
  const std::string module = MakeModule({1, 2, 3});
  Write("M.MDL", module);
  Write("M.002", module);
  const RunResult run = Klono({"M.MDL", "10", "3"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Read("M.002"), Shifted(module, 20));
  EXPECT_EQ(Read("M.MDL"), module);
}

TEST_F(FileSafetyTest, AFifoWithoutAReaderFailsAtOnceAndADeviceTakesCopies) {
  const std::string module = MakeModule({1, 2});
  Write("M.MDL", module);
  ASSERT_EQ(mkfifo(Path("M.002").c_str(), 0666), 0);
  const RunResult run = Klono({"M.MDL", "10", "3"}, {.timeout_seconds = 10});
  EXPECT_EQ(run.out, "Runtime error 152 at 0002:0002.\r\n");
  EXPECT_EQ(run.status, 152);
  EXPECT_EQ(Read("M.001"), Shifted(module, 10));

  RemoveFilesBut("M.MDL");
  ASSERT_EQ(symlink("/dev/null", Path("M.001").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", Path("M.002").c_str()), 0);
  const RunResult devices = Klono({"M.MDL", "10", "3"});
  EXPECT_EQ(devices.status, 0);
  EXPECT_EQ(Read("M.003"), Shifted(module, 30));
}

TEST_F(FileSafetyTest, AFifoOrADeviceTakesItsCopyWhateverLockItHas) {
  // Only an ordinary file is locked: a lock that anyone holds on a FIFO, or
  // on a device such as /dev/null, refuses no copy. The device is made here
  // where the user may make one (/dev/null's number), so that the lock held
  // is on this test's node alone.
  const std::string module = MakeModule({1, 2});
  Write("M.MDL", module);
  ASSERT_EQ(mkfifo(Path("M.001").c_str(), 0666), 0);
  const int fifo = open(Path("M.001").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(flock(fifo, LOCK_EX), 0);
  int device = -1;
  if (mknod(Path("M.002").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    device = open(Path("M.002").c_str(), O_RDWR);
    ASSERT_GE(device, 0);
    ASSERT_EQ(flock(device, LOCK_EX), 0);
  }
  const RunResult run = Klono({"M.MDL", "10", "3"});
  EXPECT_EQ(run.status, 0) << run.out;
  std::string got(module.size() + 1, '\0');
  EXPECT_EQ(read(fifo, got.data(), got.size()), static_cast<ssize_t>(module.size()));
  got.resize(module.size());
  EXPECT_EQ(got, Shifted(module, 10));
  EXPECT_EQ(Read("M.003"), Shifted(module, 30));
  close(fifo);
  if (device >= 0) close(device);
}

TEST_F(FileSafetyTest, AStandardDescriptorOnACopysFileIsNeverWrittenAsACopy) {
  const std::string module = MakeModule({1, 2, 3});
  const std::string message1 = "Runtime error 005 at 0001:0002.\r\n";
  const std::string message2 = "Runtime error 005 at 0002:0002.\r\n";
  struct Case {
    std::string redirection;  // as a script writes it
    std::string file;         // the copy's file the redirection opens, "old" before the run
    std::string begins;       // what that file begins with after the run
    const std::string* message;
    bool terminal;         // without one, the console's lines go to standard error
    bool message_in_file;  // standard output is that file
  };
  const Case cases[] = {
      {"2>>M.002", "M.002", "old", &message2, false, false},
      {"2>M.002", "M.002", "", &message2, false, false},
      {">M.002", "M.002", message2, &message2, false, true},
      {">>M.001", "M.001", "old" + message1, &message1, true, true},
      {"<M.001", "M.001", "old", &message1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirection);
    Write("M.MDL", module);
    Write(c.file, "old");
    // In the way of the next copy, so that a run that took the file as a
    // copy would write its message over it.
    ASSERT_EQ(mkdir(Path(c.file == "M.001" ? "M.002" : "M.003").c_str(), 0777), 0);
    const RunResult run =
        Shell("exec " + KlonoCommand() + " M.MDL 100 3 " + c.redirection, {.terminal = c.terminal});
    EXPECT_EQ(run.status, 5);
    const std::string left = Read(c.file);
    EXPECT_EQ(c.message_in_file ? left.substr(left.size() - c.message->size()) : run.out,
              *c.message);
    EXPECT_EQ(left.substr(0, c.begins.size()), c.begins);
    for (int k = 1; k <= 3; ++k)
      EXPECT_EQ(left.find(Shifted(module, 100LL * k).substr(0, 26)), std::string::npos) << k;
    const std::string& screen = c.terminal ? run.terminal : run.err;
    EXPECT_EQ(screen.find("Generated file " + c.file), std::string::npos);
    EXPECT_EQ(Read("M.MDL"), module);
    RemoveFilesBut();
  }
}

TEST_F(FileSafetyTest, AStandardOutputAppendedToTheModuleNeverReachesIt) {
  // Without a terminal the console's lines go to standard error, and the
  // run-time error message always goes to standard output: where either is
  // the module, under its own name or a hard link's, nothing goes there.
  const std::string module = MakeModule({1, 2, 3, 4});
  const struct {
    const char* redirection;
    std::int64_t step;
    const char* count;  // "" for none: the usage text
    bool terminal;
    int status;
    int copies;  // complete ones
  } cases[] = {
      {"2>>M.MDL", 1000, "2", false, 0, 2},       {"2>>L.MDL", 1000, "2", false, 0, 2},
      {">>M.MDL", 2000000000, "2", true, 215, 1}, {">>M.MDL 2>&1", 2000000000, "2", false, 215, 1},
      {"2>>M.MDL", 1000, "", false, 1, 0},
  };
  for (const auto& c : cases) {
    const std::string arguments = "M.MDL " + std::to_string(c.step) + " " + c.count;
    SCOPED_TRACE(arguments + " " + c.redirection);
    Write("M.MDL", module);
    ASSERT_EQ(link(Path("M.MDL").c_str(), Path("L.MDL").c_str()), 0);
    const RunResult run = Shell("exec " + KlonoCommand() + " " + arguments + " " + c.redirection,
                                {.terminal = c.terminal});
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(Read("M.MDL") == module);
    for (int k = 1; k <= c.copies; ++k)
      EXPECT_TRUE(Read(CopyName("M", k)) == Shifted(module, c.step * k)) << k;
    RemoveFilesBut();
  }
}

TEST_F(FileSafetyTest, WhereNullCannotTakeAStreamsPlaceTheRunIsRefused) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_VALGRIND("valgrind needs the standard descriptors itself");
  // /dev/null does not open to take the place of standard error on the
  // module, or of a closed standard output, which the module would take
  // and the run-time error message go into: the run is refused before its
  // first line, and the module is not written.
  const std::string module = MakeModule({1, 2});
  for (const char* redirection : {"1000 2 2>>M.MDL", "2000000000 2 >&-"}) {
    SCOPED_TRACE(redirection);
    Write("M.MDL", module);
    const RunResult run =
        Shell("exec " + KlonoCommand() + " M.MDL " + redirection,
              {.terminal = false, .environment = NullDoesNotOpen(Path("fault.log"))});
    EXPECT_EQ(Read("fault.log"), "fired\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Read("M.MDL") == module);
    EXPECT_FALSE(Exists("M.001"));
    RemoveFilesBut();
  }
}

TEST_F(FileSafetyTest, TwoRunsOnOneCopyNameNeverMixTheirRecords) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // X.MDL and X.DAT share the base name X. The first run is held between
  // creating X.001 and locking it; the second finds the name there, writes
  // its longer copy into it whole and lets it go. The first then writes
  // its own: X.001 is the first run's copy alone, as if the runs had gone
  // one after the other.
  const std::string mdl = MakeModule({1, 2, 3, 4});
  const std::string dat = MakeModule(CountingOffsets(8, 7));
  Write("X.MDL", mdl);
  Write("X.DAT", dat);
  const std::string klono = KlonoCommand();
  const RunResult run =
      Shell(ShellPrefix(FaultShim({"KLONO_FAULT_CALL=flock", "KLONO_FAULT_FILE=X.001",
                                   "KLONO_FAULT_TIMES=1", "KLONO_FAULT_HOLD=" + Path("go")})) +
                klono + " X.MDL 1000 1 2>one.log & " + UntilHeld("go") + klono +
                " X.DAT 1000 1 2>two.log; echo $? >two.status; touch go; wait $!",
            {.terminal = false});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Read("two.status"), "0\n");
  EXPECT_TRUE(Read("X.001") == Shifted(mdl, 1000));
  EXPECT_EQ(Read("X.MDL"), mdl);
  EXPECT_EQ(Read("X.DAT"), dat);
}

TEST_F(FileSafetyTest, ANameTakenSinceTheCheckIsRefusedWhereNoCopyNameExisted) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // M.002 is made while copy 1 is held. Where no copy name existed at the
  // check it is refused, untouched; M.000 is no copy's name and changes
  // nothing. Where one did (M.003), it is written over as any existing one.
  const std::string module = MakeModule({1, 2, 3});
  const struct {
    const char* before;  // made before the run, "" for none
    int status;
    bool kept;
  } cases[] = {{"", 5, true}, {"M.000", 5, true}, {"M.003", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.before ? c.before : "nothing");
    Write("M.MDL", module);
    if (*c.before) Write(c.before, "before");
    const RunResult run = Shell(HeldOnWrite("M.001", "go") + KlonoCommand() + " M.MDL 10 3 & " +
                                    UntilHeld("go") + "echo old >M.002 && touch go; wait $!",
                                {.timeout_seconds = 30});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.kept ? "Runtime error 005 at 0002:0002.\r\n" : "");
    EXPECT_EQ(Read("M.002"), c.kept ? "old\n" : Shifted(module, 20));
    RemoveFilesBut();
  }
}

TEST_F(FileSafetyTest, ACopyThatAnotherRunIsWritingIsNeverTouched) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // M.MDL and M.XYZ share the base name M. The first run is held in the
  // middle of writing M.001 while the second runs over the same copies.
  std::vector<std::int32_t> offsets = CountingOffsets(160000);
  const std::string mdl = MakeModule(offsets);
  std::reverse(offsets.begin(), offsets.end());
  const std::string xyz = MakeModule(offsets);
  Write("M.MDL", mdl);
  Write("M.XYZ", xyz);
  for (int k = 1; k <= 3; ++k) Write(CopyName("M", k), "old");
  const std::string klono = KlonoCommand();
  const RunResult run =
      Shell(HeldOnWrite("M.001", "go", 1) + klono + " M.MDL 1 3 2>one.log & " + UntilHeld("go") +
                klono + " M.XYZ 2 3 >two.out 2>two.log; echo $? >two.status; touch go; wait $!",
            {.terminal = false});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Read("two.status"), "5\n");
  EXPECT_EQ(Read("two.out"), "Runtime error 005 at 0001:0002.\r\n");
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(Read(CopyName("M", k)) == Shifted(mdl, k)) << k;
  EXPECT_EQ(Read("M.MDL"), mdl);
  EXPECT_EQ(Read("M.XYZ"), xyz);
}

TEST_F(FileSafetyTest, NoCopyKeepsTheRoomReservedForItAfterAStop) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_VALGRIND("its signals land in valgrind's own code");
  // Where the file system reserves nothing, no block could be left over
  // and the test would pass whatever the run did.
  {
    const int probe = open(Path("probe").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(probe, 0);
    struct stat reserved {};
    const bool reserves = fallocate(probe, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0 &&
                          fstat(probe, &reserved) == 0 && reserved.st_blocks * 512 >= (1 << 20);
    close(probe);
    remove(Path("probe").c_str());
    if (!reserves) GTEST_SKIP() << "the file system here reserves no room (fallocate)";
  }
  // Big enough that each copy's room is reserved before it is written.
  std::vector<std::int32_t> offsets = CountingOffsets(400000);
  offsets[10] = 2147483647;  // copy 1 ends at record 11 with error 215
  const std::string overflowing = MakeModule(offsets);
  offsets[10] = 10;
  const std::string module = MakeModule(offsets);
  struct Case {
    const char* what;
    const std::string* module;
    RunOptions options;
    int status;     // -1: killed by
    int killed_by;  // this signal
    const char* copies = "255";
  };
  const Case cases[] = {
      {"offset overflow", &overflowing, {}, 215, 0},
      {"SIGTERM",
       &module,
       {.environment = HoldOnWrite("M.003", "go"), .steps = SignalWhileHeld(SIGTERM)},
       255,
       0},
      {"SIGHUP",
       &module,
       {.environment = HoldOnWrite("M.002", "go"), .steps = SignalWhileHeld(SIGHUP)},
       255,
       0},
      {"SIGUSR1",
       &module,
       {.environment = HoldOnWrite("M.003", "go"), .steps = SignalWhileHeld(SIGUSR1)},
       -1,
       SIGUSR1},
      {"break key, then a full disk",
       &module,
       {.limits = {{RLIMIT_FSIZE, 5000000}},
        .environment =
            FaultShim({"KLONO_FAULT_CALL=write", "KLONO_FAULT_FILE=M.001", "KLONO_FAULT_RAISE=2",
                       "KLONO_FAULT_TIMES=1", "KLONO_FAULT_LOG=" + Path("fault.log")})},
       255,
       0},
      // Another program cuts the module to an eighth, on a record, as its
      // second read is made: the copy ends there, short of its room.
      {"the module cut short during the copy",
       &module,
       {.environment =
            FaultShim({"KLONO_FAULT_CALL=read", "KLONO_FAULT_FILE=M.MDL", "KLONO_FAULT_SKIP=1",
                       "KLONO_FAULT_TIMES=1", "KLONO_FAULT_TRUNCATE=" + std::to_string(50000 * 26),
                       "KLONO_FAULT_LOG=" + Path("fault.log")})},
       0,
       0,
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("M.MDL", *c.module);
    const RunResult run = Klono({"M.MDL", "1", c.copies}, c.options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.killed_by, c.killed_by);
    // The shim's cases: it fired (or held the run), so the stop came where meant.
    if (!c.options.environment.empty()) {
      EXPECT_TRUE(Exists("fault.log") || Exists("go.held")) << "the fault shim did not fire";
    }
    remove(Path("fault.log").c_str());
    // st_blocks counts the file system's own blocks for a file's map too
    // (ext4's extent tree, for a file in many pieces on a busy disk): a
    // little is allowed for them. The room a stop would leave is the rest
    // of the module's 10 MB, megabytes.
    constexpr off_t kMapBlocks = 64 << 10;
    for (const std::string& name : Files()) {
      struct stat status {};
      ASSERT_EQ(stat(Path(name).c_str(), &status), 0);
      const off_t rounded =
          (status.st_size + status.st_blksize - 1) / status.st_blksize * status.st_blksize;
      EXPECT_LE(status.st_blocks * 512, rounded + kMapBlocks)
          << name << " of " << status.st_size << " bytes";
      EXPECT_EQ(status.st_size % 26, 0) << name;
    }
    RemoveFilesBut();
  }
}

TEST_F(FileSafetyTest, ASymbolicLinkThatLeadsNowhereIsNotFollowedIntoANewFile) {
  const std::string module = MakeModule({1, 2});
  Write("M.MDL", module);
  ASSERT_EQ(symlink("nowhere", Path("M.002").c_str()), 0);
  const RunResult run = Klono({"M.MDL", "10", "3"}, {.timeout_seconds = 10});
  EXPECT_EQ(run.out, "Runtime error 003 at 0002:0002.\r\n");
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(Read("M.001"), Shifted(module, 10));
  EXPECT_FALSE(Exists("nowhere"));
  EXPECT_FALSE(Exists("M.003"));
}

TEST_F(FileSafetyTest, AFifoWithAReaderTakesTheWholeCopy) {
  // The copy is written without blocking, waiting for room as the reader
  // drains the pipe: far more than a pipe holds, over chunks.
  const std::string module = MakeModule(CountingOffsets(100000));
  Write("M.MDL", module);
  ASSERT_EQ(mkfifo(Path("M.001").c_str(), 0666), 0);
  // The reader holds the FIFO open before klono opens it: opened for reading
  // and writing, which does not wait for a partner, it reads exactly one
  // copy's bytes.
  const std::string script = "exec 3<>M.001; head -c " + std::to_string(module.size()) +
                             " <&3 >got & exec 3<&-; " + KlonoCommand() +
                             " M.MDL 3 2; status=$?; wait; exit $status";
  const RunResult run = Shell(script, {.terminal = false, .timeout_seconds = 20});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Read("got") == Shifted(module, 3)) << Read("got").size();
  EXPECT_TRUE(Read("M.002") == Shifted(module, 6));
}

TEST_F(FileSafetyTest, NewCopiesTakeTheModulesPermissionsExistingOnesKeepTheirOwn) {
  struct Case {
    mode_t module;
    int umask;
    mode_t copy;
  };
  // No copy carries the module's set-user-ID, set-group-ID or sticky bit.
  const Case cases[] = {{0600, 022, 0600}, {0640, 022, 0640},  {0666, 027, 0640},
                        {0755, 022, 0755}, {07755, 022, 0755}, {06644, 0, 0644}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.module) + " umask " + std::to_string(c.umask));
    Write("M.MDL", MakeModule({1}));
    chmod(Path("M.MDL").c_str(), c.module);
    Write("M.002", "old");
    chmod(Path("M.002").c_str(), 0604);
    const RunResult run = Klono({"M.MDL", "10", "2"}, {.umask = c.umask});
    EXPECT_EQ(run.status, 0);
    struct stat created {};
    struct stat existing {};
    ASSERT_EQ(stat(Path("M.001").c_str(), &created), 0);
    ASSERT_EQ(stat(Path("M.002").c_str(), &existing), 0);
    EXPECT_EQ(created.st_mode & 07777, c.copy);
    EXPECT_EQ(existing.st_mode & 07777, 0604u);
    RemoveFilesBut();
  }
}

}  // namespace
}  // namespace klono::test
