// The memory bound. A module is held in anonymous memory, which the kernel
// cannot give back under pressure as it gives back the page cache: so the
// bound leaves three quarters of what the run may use to the page cache of
// the copies it writes and to everything else.
#include "system/memory_bound.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "system/retry.h"

namespace klono {
namespace {

// The text of a small file of /proc or /sys, or nothing.
std::optional<std::string> Contents(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n =
        Uninterrupted(Interrupted::kAlwaysAgain, [&] { return read(fd, buffer, sizeof buffer); });
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

std::optional<std::uint64_t> Number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The room left in the group at directory, or nothing where it has no
// limit ("max", or files that are not there, as at the root).
std::optional<std::uint64_t> RoomIn(const std::string& directory, bool v2) {
  const auto limit = Contents(directory + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
  const auto usage = Contents(directory + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
  if (!limit || !usage) return std::nullopt;
  const auto l = Number(*limit);
  const auto u = Number(*usage);
  if (!l || !u) return std::nullopt;  // "max": no limit here
  return *l > *u ? *l - *u : 0;
}

// The least room left in the groups from path up to the root of the
// hierarchy mounted at root, room where none is less.
std::uint64_t LeastRoomUpFrom(const std::string& root, std::string path, bool v2,
                              std::uint64_t room) {
  for (;;) {
    if (const auto left = RoomIn(root + path, v2)) room = std::min(room, *left);
    const std::size_t slash = path.rfind('/');
    if (path.empty() || path == "/" || slash == std::string::npos) return room;
    path.resize(slash);
  }
}

}  // namespace

std::optional<std::uint64_t> MemAvailable(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  const std::size_t at = meminfo.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = meminfo.substr(at + kKey.size());
  rest = rest.substr(0, rest.find('\n'));
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.size() < 3 || rest.substr(rest.size() - 3) != " kB") return std::nullopt;
  const auto kib = Number(rest.substr(0, rest.size() - 3));
  if (!kib) return std::nullopt;
  return *kib * 1024;
}

std::optional<CgroupPath> MemoryCgroup(std::string_view text) {
  std::optional<CgroupPath> v2;
  while (!text.empty()) {
    const std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    // hierarchy-ID:controller-list:path
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (controllers.empty() && line.substr(0, first) == "0") {
      v2 = CgroupPath{path, true};
      continue;
    }
    for (std::string_view list = controllers; !list.empty();) {
      const std::string_view name = list.substr(0, list.find(','));
      if (name == "memory") return CgroupPath{path, false};
      list.remove_prefix(std::min(list.size(), name.size() + 1));
    }
  }
  return v2;
}

std::uint64_t HoldBound() {
  const auto meminfo = Contents("/proc/meminfo");
  const auto available = meminfo ? MemAvailable(*meminfo) : std::nullopt;
  if (!available) return 0;
  std::uint64_t room = *available;
  const auto cgroups = Contents("/proc/self/cgroup");
  const auto group = cgroups ? MemoryCgroup(*cgroups) : std::nullopt;
  // Every group from the run's up to the root limits it; v2 is mounted at
  // /sys/fs/cgroup, or beside v1 at /sys/fs/cgroup/unified.
  if (group && group->v2) {
    room = LeastRoomUpFrom("/sys/fs/cgroup", group->path, true, room);
    room = LeastRoomUpFrom("/sys/fs/cgroup/unified", group->path, true, room);
  } else if (group) {
    room = LeastRoomUpFrom("/sys/fs/cgroup/memory", group->path, false, room);
  }
  return std::min(kHoldLimit, room / 4);
}

}  // namespace klono
