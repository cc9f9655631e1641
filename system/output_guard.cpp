// The guard of the standard outputs. What each one reaches is looked at
// once, at the start: a descriptor keeps its file until /dev/null replaces
// it. The module's name is looked at again before each write, since another
// program may move a file there at any moment: a write to such a file
// between that look and the write is the one the guard cannot keep off.
#include "system/output_guard.h"

#include <unistd.h>

#include <optional>

#include "system/standard_descriptors.h"

namespace klono {
namespace {

std::string module_name;
// What standard output and standard error reached at the start, where that
// was kept: an ordinary file, or something else that no name can become.
FileLook kept_output;
FileLook kept_error;

FileLook& Kept(int fd) { return fd == STDOUT_FILENO ? kept_output : kept_error; }

// Puts /dev/null on fd where what it was found to reach may be module;
// false where /dev/null cannot be put there.
bool KeptOff(int fd, const FileLook& module) {
  if (Reaches(Kept(fd), module) == Reach::kNo) return true;
  Kept(fd) = {};
  return PutNullOn(fd);
}

}  // namespace

bool KeepOutputsOff(const std::string& name) {
  module_name = name;
  // The name is looked at only where an output is an ordinary file, or
  // cannot be looked at.
  std::optional<FileLook> module;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    Kept(fd) = LookAtDescriptor(fd);
    if (Kept(fd).found == FileLook::Found::kFile && !Kept(fd).ordinary) continue;
    if (!module) module = LookAtName(name);
    if (!KeptOff(fd, *module)) return false;
  }
  return true;
}

bool KeepOutputOff(int fd) {
  if ((fd != STDOUT_FILENO && fd != STDERR_FILENO) || !Kept(fd).ordinary) return true;
  return KeptOff(fd, LookAtName(module_name));
}

}  // namespace klono
