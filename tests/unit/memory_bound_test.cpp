// What the memory bound reads of /proc: the machine's available memory and
// the run's memory control group.
#include <gtest/gtest.h>

#include "system/memory_bound.h"

namespace klono {
namespace {

// An available amount of zero is an answer and differs from no answer, which a text without the
// line, with a malformed number or with a unit other than kB gives. The first case, 20480000000
// bytes, needs more than 32 bits.
TEST(MemoryBound, MemAvailableIsReadInBytes) {
  const struct {
    const char* meminfo;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"MemTotal:       24000000 kB\nMemFree:  100 kB\nMemAvailable:   20000000 kB\n",
       std::uint64_t{20000000} * 1024},
      {"MemAvailable: 0 kB\n", 0},
      {"MemTotal:       24000000 kB\n", std::nullopt},  // a kernel before 3.14
      {"MemAvailable:   12x kB\n", std::nullopt},
      {"MemAvailable:   12 MB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MemAvailable(c.meminfo), c.bytes) << c.meminfo;
}

// Each line reads hierarchy:controllers:path. A line whose controllers include memory wins over
// the "0::" line, and memory may be one of several, as in "cpu,memory". Without either line there
// is no group.
TEST(MemoryBound, TheMemoryGroupIsV1sControllerElseV2s) {
  const struct {
    const char* cgroup;
    std::optional<std::string> path;
    bool v2;
  } cases[] = {
      {"12:pids:/a\n4:memory:/process_api/e5fd\n0::/\n", "/process_api/e5fd", false},
      {"3:cpu,memory:/x/y\n", "/x/y", false},
      {"0::/user.slice/user-1000.slice/session-2.scope\n",
       "/user.slice/user-1000.slice/session-2.scope", true},
      {"0::/\n", "/", true},
      {"1:name=systemd:/\n", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const std::optional<CgroupPath> group = MemoryCgroup(c.cgroup);
    // Stops the test on a mismatch, so below this a group found means that c.path holds a value to
    // compare.
    ASSERT_EQ(group.has_value(), c.path.has_value()) << c.cgroup;
    if (group) {
      EXPECT_EQ(group->path, *c.path) << c.cgroup;
      EXPECT_EQ(group->v2, c.v2) << c.cgroup;
    }
  }
}

}  // namespace
}  // namespace klono
