// The copies end to end: three records in three copies, names, sizes across
// several chunks, empty and odd inputs, and what the screen and stdout show.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/copy_name_examples.h"
#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

using CopiesTest = KlonoTest;

TEST_F(CopiesTest, ThreeRecordsInThreeCopies) {
  const std::string module = MakeModule({0, 500, -20});
  Write("TEST.MDL", module);
  const RunResult run = Klono({"TEST.MDL", "100", "3"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      Tail(run.screen, 0),
      (std::vector<std::string>{"", Banner()[1], "", "Generated file TEST.001",
                                "Generated file TEST.002", "Generated file TEST.003", "Finished"}));
  const std::vector<std::vector<std::int32_t>> offsets = {
      {100, 600, 80}, {200, 700, 180}, {300, 800, 280}};
  for (int k = 1; k <= 3; ++k) {
    const std::string copy = Read(CopyName("TEST", k));
    ASSERT_EQ(copy.size(), module.size());
    for (std::size_t r = 0; r < 3; ++r) EXPECT_EQ(OffsetOf(copy, r), offsets[k - 1][r]);
    EXPECT_EQ(copy, Shifted(module, 100LL * k));
  }
  EXPECT_EQ(Read("TEST.001").substr(2 * 26 + 21, 4), std::string("\x50\0\0\0", 4));
  EXPECT_EQ(Read("TEST.MDL"), module);
  EXPECT_EQ(Files(), (std::vector<std::string>{"TEST.001", "TEST.002", "TEST.003", "TEST.MDL"}));
  // The reports are in the normal attribute, light grey on black.
  for (int r = 3; r <= 6; ++r)
    for (int c = 0; c < static_cast<int>(run.screen.Row(r).size()); ++c) {
      EXPECT_EQ(run.screen.At(r, c).foreground, 7);
      EXPECT_EQ(run.screen.At(r, c).background, 0);
    }
}

TEST_F(CopiesTest, ModulesOfSeveralChunks) {
  // Copies move 1 MiB at a time. Sizes around the first chunk's end (the
  // last record inside it, the one across it with only its tail left for
  // the next chunk), a few chunks, and 13 MiB, where a chunk's end falls on
  // a record's end, alone and with records after it.
  const std::size_t block = (std::size_t{1} << 20) / 26;
  const std::size_t thirteen_mib = (std::size_t{13} << 20) / 26;
  for (std::size_t records :
       {block - 1, block, block + 1, 3 * block + 17, thirteen_mib, thirteen_mib + 3}) {
    SCOPED_TRACE(std::to_string(records) + " records");
    std::vector<std::int32_t> offsets(records);
    for (std::size_t i = 0; i < records; ++i)
      offsets[i] = static_cast<std::int32_t>(i * 2654435761u) / 4;
    const std::string module = MakeModule(offsets);
    Write("BIG.MDL", module);
    const RunResult run = Klono({"BIG.MDL", "$10000", "2"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Read("BIG.001") == Shifted(module, 0x10000));
    EXPECT_TRUE(Read("BIG.002") == Shifted(module, 0x20000));
  }
}

TEST_F(CopiesTest, ReadsThatComeBackShortAreReadOn) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // A file system that hands back less than a read asks for (network, FUSE):
  // caps below a record, not a divisor of it, a record's multiple, and just
  // under a block, over modules that end inside and on the edge of a block.
  const std::size_t block = (std::size_t{1} << 20) / 26;
  for (std::size_t records : {std::size_t{1}, std::size_t{1000}, block, 2 * block + 5}) {
    std::vector<std::int32_t> offsets(records);
    for (std::size_t i = 0; i < records; ++i) offsets[i] = static_cast<std::int32_t>(i * 7);
    const std::string module = MakeModule(offsets);
    Write("M.MDL", module);
    for (const char* cap : {"7", "1000", "26000", "1048575"}) {
      SCOPED_TRACE(std::to_string(records) + " records, reads of at most " + cap + " bytes");
      const RunResult run = Klono(
          {"M.MDL", "3", "2"},
          {.environment =
               FaultShim({"KLONO_FAULT_FILE=M.MDL", std::string("KLONO_FAULT_READ_CAP=") + cap,
                          "KLONO_FAULT_LOG=" + Path("fault.log")})});
      // A read asks for the rest of the module, 1 MiB at the most.
      const bool cut = std::min(module.size(), std::size_t{1} << 20) > std::stoul(cap);
      EXPECT_EQ(Read("fault.log"), cut ? "capped\n" : "") << "the shim did not cut the reads";
      remove(Path("fault.log").c_str());
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(Read("M.001") == Shifted(module, 3)) << Read("M.001").size();
      EXPECT_TRUE(Read("M.002") == Shifted(module, 6)) << Read("M.002").size();
      RemoveFilesBut("M.MDL");
    }
  }
}

TEST_F(CopiesTest, NamesOfTheCopies) {
  // Each name of the shared table that a run can be given inside the scratch
  // directory: not an absolute one, not the empty one (which is refused).
  // A name that climbs out of its directory is run from sub.
  for (const char* dir : {"sub", "SUB.DIR", "modules"})
    ASSERT_EQ(mkdir(Path(dir).c_str(), 0777), 0);
  const std::string module = MakeModule({5});
  // The names are shown as they are in a UTF-8 locale; the copies' names
  // are the same in every locale.
  const bool utf8 = HasUtf8Locale();
  for (const CopyNameExample& c : kCopyNameExamples) {
    if (c.module.empty() || c.module[0] == '/') continue;
    SCOPED_TRACE(c.module);
    const std::string from = c.module.rfind("../", 0) == 0 ? "sub" : ".";
    const std::string first_shown = c.first_shown.empty() ? c.first_copy : c.first_shown;
    std::string second_shown = first_shown;
    second_shown.back() = '2';
    const std::string input = from + "/" + c.module;
    const std::string first = from + "/" + c.first_copy;
    std::string second = first;
    second.back() = '2';
    Write(input, module);
    RunOptions options;
    if (utf8) options.environment = {"LANG=C.UTF-8"};
    const RunResult run = Shell(
        "cd " + from + " && exec " + KlonoCommand() + " " + ShellQuote(c.module) + " 1 2", options);
    EXPECT_EQ(run.status, 0);
    if (utf8) {
      EXPECT_EQ(AfterBanner(run.screen),
                (std::vector<std::string>{"Generated file " + first_shown,
                                          "Generated file " + second_shown, "Finished"}));
    }
    EXPECT_EQ(Read(first), Shifted(module, 1));
    EXPECT_EQ(Read(second), Shifted(module, 2));
    remove(Path(first).c_str());
    remove(Path(second).c_str());
    remove(Path(input).c_str());
  }
}

TEST_F(CopiesTest, TwoHundredFiftyFiveCopies) {
  const std::string module = MakeModule({0, -1000000});
  Write("M.MDL", module);
  const RunResult run = Klono({"M.MDL", "1000", "$FF"}, {.rows = 300});
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> lines = AfterBanner(run.screen);
  ASSERT_EQ(lines.size(), 256u);
  for (const int k : {1, 9, 10, 99, 100, 255}) {
    const std::string name = CopyName("M", k);
    EXPECT_EQ(lines[static_cast<std::size_t>(k - 1)], "Generated file " + name);
    EXPECT_EQ(Read(name), Shifted(module, 1000LL * k)) << name;
  }
  EXPECT_EQ(Files().size(), 256u);
}

TEST_F(CopiesTest, EmptyModuleGivesEmptyCopies) {
  Write("E.MDL", "");
  // An existing copy is emptied whole, with no record to write over what
  // an emptying left.
  Write("E.002", std::string(100, 'x'));
  // No offset is worked out, so even a step that would overflow is fine.
  const RunResult run = Klono({"E.MDL", "2147483647", "3"});
  EXPECT_EQ(run.status, 0);
  for (const char* name : {"E.001", "E.002", "E.003"}) {
    EXPECT_TRUE(Exists(name));
    EXPECT_EQ(Read(name), "");
  }
  EXPECT_EQ(LastLine(AfterBanner(run.screen)), "Finished");
}

TEST_F(CopiesTest, ExistingCopiesAreEmptiedAndWrittenAnew) {
  const std::string module = MakeModule({10, 20});
  Write("M.MDL", module);
  Write("M.002", std::string(1000, 'x'));
  const RunResult run = Klono({"M.MDL", "5", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Read("M.002"), Shifted(module, 10));
}

TEST_F(CopiesTest, OffsetsReachTheTopOfTheRange) {
  const std::string module = MakeModule({2147483547, -2147483647 - 1, -20});
  Write("M.MDL", module);
  const RunResult run = Klono({"M.MDL", "100", "1"});
  EXPECT_EQ(run.status, 0);
  const std::string copy = Read("M.001");
  EXPECT_EQ(copy.substr(21, 4), "\xFF\xFF\xFF\x7F");
  EXPECT_EQ(OffsetOf(copy, 1), -2147483647 - 1 + 100);
  EXPECT_EQ(OffsetOf(copy, 2), 80);
}

TEST_F(CopiesTest, EachCopyIsMadeFromTheModuleAsItIsWhenTheCopyBegins) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // Another program changes the module while copy 2 is held at its first
  // write: copy 2 holds whole records, each the module's as it was or as it
  // is then, and copy 3 is the module as it is then, however its size and
  // times came out. Over two chunks, so that the change meets a copy under
  // way: where the module has not shrunk below the first chunk, copy 2 ends
  // where the module ends when its second chunk is read.
  const std::string module = MakeModule(CountingOffsets(50000));
  const std::string other = MakeModule(CountingOffsets(50000, 3));
  const struct {
    const char* what;
    std::string change;  // run while copy 2 is held
    std::string after;   // the module then
    bool to_its_end;     // copy 2 is as long as the module then
  } cases[] = {
      {"other bytes, the same size", "cp other.MDL M.MDL", other, true},
      {"cut on a record", "truncate -s 26000 M.MDL", module.substr(0, 26000), false},
      {"grown by a record", "head -c 26 other.MDL >>M.MDL", module + other.substr(0, 26), true},
  };
  Write("other.MDL", other);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("M.MDL", module);
    const RunResult run = Shell(HeldOnWrite("M.002", "go") + KlonoCommand() + " M.MDL 10 3 & " +
                                    UntilHeld("go") + c.change + " && touch go; wait $!",
                                {.timeout_seconds = 30});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Read("M.001") == Shifted(module, 10));
    const std::string second = Read("M.002");
    ASSERT_EQ(second.size() % 26, 0u);
    const std::string before = Shifted(module, 20);
    const std::string now = Shifted(c.after, 20);
    if (c.to_its_end) {
      EXPECT_EQ(second.size(), now.size());
    }
    for (std::size_t at = 0; at < second.size(); at += 26) {
      const std::string record = second.substr(at, 26);
      ASSERT_TRUE(record == before.substr(at, 26) ||
                  record == now.substr(std::min(at, now.size()), 26))
          << "record " << at / 26 << " of copy 2 is neither the module's before nor after";
    }
    EXPECT_TRUE(Read("M.003") == Shifted(c.after, 30));
    RemoveFilesBut("other.MDL");
  }
}

TEST_F(CopiesTest, AModuleSwappedForWhatHoldsNoRecordsStopsTheRun) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // While copy 1 is held at its first write the module's name is given to
  // something that is no ordinary file, which opens (a FIFO, a device) or
  // does not (a directory, a socket): copy 2 is neither made nor reported,
  // and the run stops as if the module had vanished.
  const std::string module = MakeModule({1, 2, 3});
  ASSERT_TRUE(MakeSocket("S.SOCK"));
  const struct {
    const char* what;
    const char* change;
  } cases[] = {
      {"a FIFO", "mkfifo M.MDL"},
      {"a link to a device", "ln -s /dev/zero M.MDL"},
      {"a directory", "mkdir M.MDL"},
      {"a socket", "ln S.SOCK M.MDL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("M.MDL", module);
    const RunResult run =
        Shell(HeldOnWrite("M.001", "go") + KlonoCommand() + " M.MDL 10 3 & " + UntilHeld("go") +
                  "mv M.MDL old.MDL && " + c.change + " && touch go; wait $!",
              {.timeout_seconds = 30});
    EXPECT_EQ(run.out, "Runtime error 002 at 0002:0001.\r\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Read("M.001") == Shifted(module, 10));
    EXPECT_FALSE(Exists("M.002"));
    EXPECT_EQ(run.terminal.find("M.002"), std::string::npos);
    EXPECT_EQ(Read("old.MDL"), module);
    RemoveFilesBut("S.SOCK");
  }
}

TEST_F(CopiesTest, AModuleChangedThroughASharedMappingGivesTheNextCopiesItsNewBytes) {
  // Writes through a shared mapping whose pages are already dirty move
  // neither the modification nor the change time: nothing but the bytes
  // themselves tells that the module changed. Copy 1 goes into a FIFO that
  // its reader drains only once the run waits in it; the module is
  // rewritten through the mapping then, and copies 2 and 3 are made of the
  // new bytes.
  const std::string module = MakeModule(std::vector<std::int32_t>(4000, 0));  // 104,000 bytes
  Write("M.MDL", module);
  const int fd = open(Path("M.MDL").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* mapped = mmap(nullptr, module.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* bytes = static_cast<unsigned char*>(mapped);
  // Dirtied before the run, each page written with what it holds.
  for (std::size_t at = 0; at < module.size(); at += 4096) bytes[at] = module[at];
  ASSERT_EQ(mkfifo(Path("M.001").c_str(), 0666), 0);
  const int reader = open(Path("M.001").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string first;
  std::thread drain([&] {
    // The run waits once the pipe is full; a run that never fills it
    // fails the test rather than hanging it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    for (int queued = 0; queued < capacity && std::chrono::steady_clock::now() < give_up;
         ioctl(reader, FIONREAD, &queued))
      std::this_thread::yield();
    std::memset(bytes, 0x11, module.size());
    fcntl(reader, F_SETFL, 0);
    char buffer[65536];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) first.append(buffer, n);
  });
  const RunResult run = Klono({"M.MDL", "1000", "3"}, {.timeout_seconds = 30});
  drain.join();
  close(reader);
  const std::string changed(static_cast<const char*>(mapped), module.size());
  munmap(mapped, module.size());
  close(fd);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(first == Shifted(module, 1000));
  EXPECT_TRUE(Read("M.002") == Shifted(changed, 2000));
  EXPECT_TRUE(Read("M.003") == Shifted(changed, 3000));
}

// A memory control group of the run's own, limited to limit bytes, for the
// life of the object: its directory, or "" where none can be made (no
// root, no memory controller to write).
class MemoryGroup {
 public:
  explicit MemoryGroup(std::uint64_t limit) {
    std::ifstream cgroups("/proc/self/cgroup");
    std::string v1;
    std::string v2;
    for (std::string line; std::getline(cgroups, line);) {
      const std::size_t first = line.find(':');
      const std::size_t second = line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      if (controllers.find("memory") != std::string::npos)
        v1 = "/sys/fs/cgroup/memory" + line.substr(second + 1);
      if (line.rfind("0::", 0) == 0) v2 = "/sys/fs/cgroup" + line.substr(second + 1);
    }
    for (const auto& [parent, file] :
         {std::pair{v1, "memory.limit_in_bytes"}, std::pair{v2, "memory.max"}}) {
      if (parent.empty()) continue;
      const std::string dir = parent + "/klono-test-" + std::to_string(getpid());
      if (mkdir(dir.c_str(), 0755) != 0) continue;
      std::ofstream(dir + "/" + file) << limit;
      std::ifstream check(dir + "/" + file);
      std::uint64_t set = 0;
      if (check >> set && set <= limit + 4096) {
        dir_ = dir;
        return;
      }
      rmdir(dir.c_str());
    }
  }
  ~MemoryGroup() {
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

TEST_F(CopiesTest, UnderAMemoryLimitFarBelowTheModuleTheCopiesAreExact) {
  // The run's memory stays fixed whatever the module's size: a limit far
  // below the module never has the kernel kill it with a copy cut.
  KLONO_SKIP_UNDER_VALGRIND("valgrind's own memory would not fit the limit");
  // The kernel's own loader (i386 here) is part of the run; qemu-user is not.
  const std::vector<std::string> emulator = Emulator();
  if (!emulator.empty() && emulator[0].find("/ld-linux") == std::string::npos)
    GTEST_SKIP() << "qemu-user's own memory would not fit the limit";
  if (KLONO_SANITIZED) GTEST_SKIP() << "the sanitizers' own memory would not fit the limit";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a memory control group";
  const MemoryGroup group(std::uint64_t{8} << 20);
  if (group.dir().empty()) GTEST_SKIP() << "no memory control group can be made here";
  const std::string module = MakeModule(CountingOffsets(800000));  // 20.8 MB
  Write("M.MDL", module);
  const RunResult run = Shell("echo $$ >" + ShellQuote(group.dir() + "/cgroup.procs") +
                                  " && exec " + KlonoCommand() + " M.MDL 7 2",
                              {.timeout_seconds = 60});
  EXPECT_EQ(run.killed_by, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Read("M.001") == Shifted(module, 7));
  EXPECT_TRUE(Read("M.002") == Shifted(module, 14));
}

TEST_F(CopiesTest, ModulesPastFourGiB) {
  // A 32-bit build needs 64-bit file offsets for this, and positions that do
  // not wrap at 4 GiB. The module is a hole but for its last record, so the
  // copy is read back against a block of zero records each moved by 7.
  constexpr std::uint64_t kRecords = 206488813;  // 5 GiB and 18 bytes
  constexpr std::uint64_t kSize = kRecords * 26;
  if (getenv("KLONO_TEST_BIG") == nullptr)
    GTEST_SKIP() << "writes and reads back 5 GiB: set KLONO_TEST_BIG=1 (the cross lane does for "
                    "its 32-bit builds)";
  struct statvfs room {};
  ASSERT_EQ(statvfs(dir_.c_str(), &room), 0);
  if (static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize < kSize + (std::uint64_t{1} << 30))
    GTEST_SKIP() << "needs 6 GiB free in the temporary directory (TMPDIR) for a copy past 4 GiB";
  const std::string last = MakeRecord(9, 1000);
  {
    const int fd = open(Path("BIG.MDL").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, last.data(), 26, static_cast<off_t>(kSize - 26)), 26);
    ASSERT_EQ(close(fd), 0);
  }
  const RunResult run = Klono({"BIG.MDL", "7", "1"}, {.timeout_seconds = 280});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(AfterBanner(run.screen),
            (std::vector<std::string>{"Generated file BIG.001", "Finished"}));
  const int fd = open(Path("BIG.001").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), kSize);
  const std::string zero(26, '\0');
  const std::string block = [&] {
    std::string records;
    for (int i = 0; i < 40330; ++i) records += Shifted(zero, 7);  // 1 MiB and 4 bytes
    return records;
  }();
  std::string got(block.size(), '\0');
  std::uint64_t at = 0;
  bool same = true;
  while (same && at + block.size() <= kSize - 26) {
    same = pread(fd, got.data(), got.size(), static_cast<off_t>(at)) ==
               static_cast<ssize_t>(got.size()) &&
           std::memcmp(got.data(), block.data(), got.size()) == 0;
    at += block.size();
  }
  EXPECT_TRUE(same) << "the copy differs in the block at " << at - block.size();
  const std::uint64_t rest = kSize - 26 - at;
  got.resize(rest + 26);
  ASSERT_EQ(pread(fd, got.data(), got.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(got.size()));
  EXPECT_TRUE(got == block.substr(0, rest) + Shifted(last, 7));
  close(fd);
}

}  // namespace
}  // namespace klono::test
