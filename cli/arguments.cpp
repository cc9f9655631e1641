// Argument intake: count, then the three texts, then the offset step, then
// the copy count; the first fault found is the one reported.
#include "cli/arguments.h"

#include "cli/banner.h"
#include "formats/number.h"
#include "stops/stop.h"

namespace klono {

Request ReadRequest() {
  if (command_line.size() != 1) return Request::kRun;
  if (command_line[0] == "--help" || command_line[0] == "-h") return Request::kHelp;
  if (command_line[0] == "--version") return Request::kVersion;
  return Request::kRun;
}

void ArgumentIntake() {
  generator_arguments = GeneratorArguments{};
  std::string offset_text;
  std::string count_text;

  if (command_line.size() != 3) ExitWithUsage(command_line.empty() ? kStatusDone : kStatusRefused);

  // The name reaches the file system whole: a name cut short could open or
  // create another file than the one the user named.
  generator_arguments.input_module_name = command_line[0];
  offset_text = command_line[1].substr(0, kNumberTextLimit);
  count_text = command_line[2].substr(0, kNumberTextLimit);

  const NumberConversion offset = ConvertNumber(offset_text);
  if (offset.error_position != 0 || offset.value < 1) ExitWithAlert(kOffsetAlert);
  generator_arguments.offset_step = offset.value;

  const NumberConversion count = ConvertNumber(count_text);
  if (count.error_position != 0 || count.value < 1 || count.value > 255)
    ExitWithAlert(kQuantityAlert);
  generator_arguments.copy_count = static_cast<std::uint8_t>(count.value);
}

}  // namespace klono
