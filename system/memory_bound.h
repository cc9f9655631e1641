// How many bytes of a module the run may hold in memory between copies:
// never so many that the machine, or the control group the run is in,
// would have to kill it for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace klono {

// The most the run holds whatever the machine has.
inline constexpr std::uint64_t kHoldLimit = std::uint64_t{64} << 20;

// A quarter of the memory the run may still use, at most kHoldLimit: the
// tightest of the machine's available memory (/proc/meminfo) and the room
// left under the memory limit of every control group above the run (v1
// memory.limit_in_bytes less memory.usage_in_bytes, v2 memory.max less
// memory.current). 0, so that nothing is held, where /proc cannot be read.
std::uint64_t HoldBound();

// MemAvailable from the text of /proc/meminfo, in bytes.
std::optional<std::uint64_t> MemAvailable(std::string_view meminfo);

// The run's memory control group from the text of /proc/self/cgroup: the
// v1 memory controller's path where there is one, else the v2 path;
// nothing for neither.
struct CgroupPath {
  std::string path;
  bool v2 = false;
};
std::optional<CgroupPath> MemoryCgroup(std::string_view proc_self_cgroup);

}  // namespace klono
