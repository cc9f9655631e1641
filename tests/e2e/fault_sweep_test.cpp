// The fault sweep: a run of three copies of a module of a few blocks, with
// each of its file calls failed in turn, the Nth open, read, write, close,
// lock or size query, and each run checked for what must hold whatever fails.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

// One kind of call failed with one error, the checks such a fault can stop
// at (the location's second half), each the operation right after the
// call, and the error number each gives, as the manual's tables have them:
// the same errno is a read fault on opening the module and a write fault
// on creating a copy.
struct Sweep {
  const char* call;
  int error;
  std::map<unsigned, unsigned> sites;  // site, error number; none: the run goes on to its end
};

const Sweep kSweeps[] = {
    // The module's opening for a copy, and a copy's creation.
    {"open", EIO, {{0x0001, 161}, {0x0002, 160}}},
    {"open", ENOSPC, {{0x0001, 162}, {0x0002, 5}}},
    {"open", EINTR, {}},
    // The opening learns the module's size; the end test asks it again
    // between chunks.
    {"fstat", EIO, {{0x0001, 161}, {0x0003, 161}}},
    {"fstat", EINTR, {}},
    {"read", EIO, {{0x0004, 161}}},
    {"read", EINTR, {}},
    {"write", EIO, {{0x0006, 160}}},
    {"write", ENOSPC, {{0x0006, 101}}},
    {"write", EINTR, {}},
    // A copy's close; the module's, closed before it is opened again for
    // the next copy, and at the end.
    {"close", EIO, {{0x0001, 160}, {0x0007, 160}, {0x0008, 160}}},
    {"close", EINTR, {}},
    // A copy locked by another run; a file system that cannot lock.
    {"flock", EWOULDBLOCK, {{0x0002, 5}}},
    {"flock", ENOLCK, {}},
    // A new copy's size asked once it is locked.
    {"lseek", EIO, {{0x0002, 160}}},
};

class FaultSweepTest : public KlonoTest, public ::testing::WithParamInterface<Sweep> {
 protected:
  // What holds after any fault; returns false when the fault never fired,
  // that is, N is past the run's last call of that kind.
  bool RunAndCheck(const std::string& call, int err, int n) {
    const std::string log = Path("sweep.log");
    remove(log.c_str());
    const RunResult run =
        Klono({"M.MDL", "7", "3"},
              {.environment = FaultShim({"KLONO_FAULT_CALL=" + call, "KLONO_FAULT_FILE=*",
                                         "KLONO_FAULT_ERRNO=" + std::to_string(err),
                                         "KLONO_FAULT_SKIP=" + std::to_string(n),
                                         "KLONO_FAULT_TIMES=1", "KLONO_FAULT_LOG=" + log}),
               .timeout_seconds = 20});
    const bool fired = Exists("sweep.log");
    remove(log.c_str());

    EXPECT_TRUE(Read("M.MDL") == module_) << "the module changed";
    const std::vector<std::string> lines = AfterBanner(run.screen);
    const int reported = ReportedCopiesComplete(lines, module_, 7, "M");

    if (err == EINTR || err == ENOLCK || !fired) {
      EXPECT_EQ(run.status, 0) << "an interrupted call is made again, and a copy that cannot be "
                                  "locked is written all the same";
    }
    if (err == EWOULDBLOCK && fired) {
      EXPECT_EQ(run.status, 5) << "a copy another run holds is refused";
    }
    if (run.status == 0) {
      EXPECT_EQ(reported, 3);
      EXPECT_EQ(lines.size(), 4u);
      EXPECT_EQ(run.out, "");
    } else if (run.status == 1) {
      EXPECT_EQ(Files(), std::vector<std::string>{"M.MDL"}) << "a refused run writes nothing";
      EXPECT_EQ(run.out, "");
    } else {
      unsigned number = 0;
      unsigned segment = 0;
      unsigned site = 0;
      EXPECT_EQ(
          std::sscanf(run.out.c_str(), "Runtime error %3u at %4X:%4X", &number, &segment, &site), 3)
          << run.out;
      EXPECT_EQ(static_cast<int>(number), run.status);
      const auto [seen, first] = sites_.emplace(site, number);
      EXPECT_EQ(seen->second, number) << "two numbers at one site";
      // The copy being written holds whole records of its own, and none comes later.
      if (reported < 3 && Exists(CopyName("M", reported + 1))) {
        EXPECT_TRUE(WholeRecordsOf(Read(CopyName("M", reported + 1)),
                                   Shifted(module_, 7LL * (reported + 1))));
      }
      for (int k = reported + 2; k <= 3; ++k) EXPECT_FALSE(Exists(CopyName("M", k))) << k;
    }
    RemoveFilesBut("M.MDL");
    return fired;
  }

  std::string module_;
  // The location's second half of every run-time error seen, and its number.
  std::map<unsigned, unsigned> sites_;
};

// The checks the manual's table of locations lists: its ".It 000N Ta" lines.
std::set<unsigned> SitesInTheManual() {
  std::ifstream manual(KLONO_MANUAL);
  std::set<unsigned> sites;
  for (std::string line; std::getline(manual, line);) {
    unsigned site = 0;
    if (std::sscanf(line.c_str(), ".It %4X Ta", &site) == 1 && line.size() > 8 &&
        line.compare(8, 3, " Ta") == 0)
      sites.insert(site);
  }
  return sites;
}

// Each call of the kind failed in turn, the Nth open, read, write, close or
// size query, each run in a process of its own, until the run makes no
// such call any more: every run stops at one of the sites of its kind.
TEST_P(FaultSweepTest, EveryCallFailedInTurn) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  KLONO_SKIP_UNDER_VALGRIND("a few hundred runs, each far slower under valgrind");
  // Two and a half blocks of 1 MiB: several reads, writes and size queries
  // per copy.
  module_ = MakeModule(CountingOffsets(100000, 5));
  Write("M.MDL", module_);
  const Sweep& sweep = GetParam();
  int n = 0;
  for (;; ++n) {
    SCOPED_TRACE(std::string(sweep.call) + " number " + std::to_string(n + 1) + " fails with " +
                 std::strerror(sweep.error));
    if (!RunAndCheck(sweep.call, sweep.error, n)) break;
    ASSERT_LT(n, 200) << "the fault never stops firing";
  }
  EXPECT_GT(n, 0) << sweep.call << " was never called";
  EXPECT_EQ(sites_, sweep.sites);
}

// As the test's parameter is printed, which ctest's names carry.
void PrintTo(const Sweep& sweep, std::ostream* out) {
  *out << sweep.call << ' ' << strerrorname_np(sweep.error);
}

std::string SweepName(const ::testing::TestParamInfo<Sweep>& info) {
  std::string name = std::string(info.param.call) + "_";
  for (const char c : std::string(strerrorname_np(info.param.error)))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Calls, FaultSweepTest, ::testing::ValuesIn(kSweeps), SweepName);

TEST(FaultSweepSites, AreTheManualsLocations) {
  // Every check a failed file call can stop at is in the manual, and the
  // manual lists no other but the offset's adjustment (0005, an overflow,
  // not a call) and the set-up of the signals' handling (0000, not a file
  // call: terminal_test.cpp reaches it).
  std::set<unsigned> swept;
  for (const Sweep& sweep : kSweeps)
    for (const auto& [site, number] : sweep.sites) swept.insert(site);
  std::set<unsigned> listed = SitesInTheManual();
  EXPECT_EQ(listed.erase(0x0005), 1u);
  EXPECT_EQ(listed.erase(0x0000), 1u);
  EXPECT_EQ(listed, swept);
}

}  // namespace
}  // namespace klono::test
