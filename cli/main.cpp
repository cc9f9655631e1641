// The driver: the stages of a run in their fixed order. Each stage returns
// or ends the program itself; between them the driver checks only what a
// stage leaves for it (the standard descriptors, the signals' set-up).
#include "cli/arguments.h"
#include "cli/banner.h"
#include "cli/input_check.h"
#include "copies/copy_generation.h"
#include "screen/console.h"
#include "stops/io_check.h"
#include "stops/stop.h"
#include "system/breaks.h"
#include "system/output_guard.h"
#include "system/standard_descriptors.h"

int main(int argc, char** argv) {
  using namespace klono;
  // Before anything is opened, so that no file takes descriptor 0, 1 or 2.
  const ClosedDescriptors closed = FillStandardDescriptors();
  if (!closed.filled) PlainStop(kStatusRefused);
  command_line.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Request request = ReadRequest();
  if (request != Request::kRun) AnswerRequest(request, closed.output);
  // Where the module named first may be behind standard output or standard
  // error, what klono writes there goes nowhere: the module is never
  // written, whatever the argument intake makes of the rest.
  if (!command_line.empty() && !KeepOutputsOff(command_line[0])) PlainStop(kStatusRefused);
  InstallHandlers();
  IOCheck(kSiteSignals);
  ConsoleStart();
  IOCheck(kSiteSignals);
  SetBackground(kBlack);
  SetForeground(kLightGrey);
  WriteBanner();
  ArgumentIntake();
  InputCheck();
  CopyGeneration();
  PlainStop(kStatusDone);
}
