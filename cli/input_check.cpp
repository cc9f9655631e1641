// The input check opens and closes the module with no I/O check, taking the
// outcome with the read-and-clear instead: this is the one place where a
// failed file operation does not end the run.
#include "cli/input_check.h"

#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/banner.h"
#include "copies/run_records.h"
#include "formats/copy_names.h"
#include "system/io_error.h"

namespace klono {

bool InputModuleExists(const std::string& name) {
  FileBinding scratch;
  BindName(scratch, name);
  OpenExisting(scratch);
  CloseFile(scratch);
  const std::uint16_t error = ReadAndClearIOError();
  // Only an ordinary file holds records: a FIFO or a device would be read
  // as empty, or without end. A file whose mode lets nobody write it is
  // read-only for root too, who could open it all the same.
  return error == 0 && !name.empty() && scratch.regular && (scratch.permissions & 0222) != 0;
}

// The first copy name that leads to the module itself (the same name, a
// hard link or a symbolic link to it); "" for none.
std::string CopyNameOfTheModule() {
  const std::optional<FileIdentity> module = FileNamed(generator_arguments.input_module_name);
  if (!module) return "";
  const std::string base = BaseName(generator_arguments.input_module_name);
  for (unsigned k = 1; k <= generator_arguments.copy_count; ++k) {
    std::string name = CopyName(base, k);
    if (FileNamed(name) == module) return name;
  }
  return "";
}

// Whether no copy name is taken yet.
bool NoCopyNameExists() {
  const std::string base = BaseName(generator_arguments.input_module_name);
  for (unsigned k = 1; k <= generator_arguments.copy_count; ++k)
    if (NameTaken(CopyName(base, k))) return false;
  return true;
}

void InputCheck() {
  const std::string& name = generator_arguments.input_module_name;
  if (!InputModuleExists(name)) ExitWithAlert("File not found (" + name + ")");
  // Creating a copy that is the module itself would empty the module while
  // it is read: refused here, by name, before anything is touched.
  if (const std::string self = CopyNameOfTheModule(); !self.empty())
    ExitWithAlert("Input module would be overwritten (" + self + ")");
  copy_survey.none_exist = NoCopyNameExists();
  BindName(input_module_file, name);
}

}  // namespace klono
