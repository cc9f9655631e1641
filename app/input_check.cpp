// The input check opens and closes the module with no I/O check, taking the
// outcome with the read-and-clear instead: this is the one place where a
// failed file operation does not end the run.
#include "app/input_check.h"

#include <sys/stat.h>

#include "app/arguments.h"
#include "app/banner.h"
#include "fatal/io_error.h"
#include "module/copy_generation.h"
#include "module/copy_names.h"

namespace klono {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creating a copy that is the module itself would empty the module while it
// is read. Every existing copy name is compared by device and inode, after
// symbolic links, so the same name, a hard link and a symbolic link are all
// caught before anything is created.
void RefuseSelfCopy() {
  const GeneratorArguments& arguments = generator_arguments;
  struct stat input {};
  if (stat(arguments.input_module_name.c_str(), &input) != 0) return;
  const std::string base = BaseName(arguments.input_module_name);
  for (unsigned k = 1; k <= arguments.copy_count; ++k) {
    const std::string name = CopyName(base, k);
    struct stat copy {};
    if (stat(name.c_str(), &copy) == 0 && SameFile(copy, input))
      ExitWithAlert("Input module would be overwritten (" + name + ")");
  }
}

}  // namespace

bool InputModuleExists(const std::string& name) {
  FileBinding scratch;
  BindName(scratch, name);
  OpenExisting(scratch);
  CloseFile(scratch);
  const std::uint16_t error = ReadAndClearIOError();
  return error == 0 && !name.empty();
}

void InputCheck() {
  const std::string& name = generator_arguments.input_module_name;
  if (!InputModuleExists(name)) ExitWithAlert("File not found (" + name + ")");
  RefuseSelfCopy();
  BindName(input_module_file, name);
}

}  // namespace klono
