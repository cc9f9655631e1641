// The input check opens and closes the module with no I/O check, taking the
// outcome with the read-and-clear instead: a module that cannot be opened is
// refused with an alert, not ended as a run-time error.
#include "cli/input_check.h"

#include <optional>
#include <string>

#include "cli/banner.h"
#include "copies/run_records.h"
#include "formats/copy_names.h"
#include "system/io_error.h"

namespace klono {
namespace {

// Whether name opens as an existing ordinary file for reading and writing,
// with a mode that lets someone write it. Leaves no file open and no error
// pending.
bool InputModuleExists(const std::string& name) {
  // The empty name names no file (open would fail with ENOENT): refused
  // before any call is made with it.
  if (name.empty()) return false;
  FileBinding scratch;
  BindName(scratch, name);
  OpenExisting(scratch);
  CloseFile(scratch);
  const std::uint16_t error = ReadAndClearIOError();
  // Only an ordinary file holds records: a FIFO or a device would be read
  // as empty, or without end. A file whose mode lets nobody write it is
  // read-only for root too, who could open it all the same.
  return error == 0 && scratch.regular && (scratch.permissions & 0222) != 0;
}

}  // namespace

void InputCheck() {
  const std::string& name = generator_arguments.input_module_name;
  if (!InputModuleExists(name)) ExitWithAlert("File not found (" + name + ")");
  // Creating a copy that is the module itself would empty the module while
  // it is read: refused here, by name (the same name, a hard link or a
  // symbolic link to it), before anything is touched. Two stats that fail
  // tell nothing of one file.
  const std::optional<FileIdentity> module = FileNamed(name);
  const std::string base = BaseName(name);
  bool none_taken = true;
  for (unsigned k = 1; k <= generator_arguments.copy_count; ++k) {
    const std::string copy = CopyName(base, k);
    if (module && FileNamed(copy) == module)
      ExitWithAlert("Input module would be overwritten (" + copy + ")");
    if (NameTaken(copy)) none_taken = false;
  }
  no_copy_name_existed = none_taken;
  BindName(input_module_file, name);
}

}  // namespace klono
