// The driver: the stages of a run in their fixed order. Each stage returns
// or ends the run itself, so nothing is tested between them.
#include "app/arguments.h"
#include "app/banner.h"
#include "app/console.h"
#include "app/input_check.h"
#include "app/standard_descriptors.h"
#include "fatal/breaks.h"
#include "fatal/io_error.h"
#include "fatal/stop.h"
#include "module/copy_generation.h"

int main(int argc, char** argv) {
  using namespace klono;
  const bool output_closed = OpenStandardDescriptors();
  command_line.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Request request = ReadRequest();
  if (request != Request::kRun) AnswerInformationRequest(request, output_closed);
  InstallFailureHandling();
  IOCheck(kSiteSignals);
  ConsoleStart();
  IOCheck(kSiteSignals);
  SetBackground(kBlack);
  SetForeground(kLightGrey);
  WriteBanner();
  ArgumentIntake();
  const CopySurvey survey = InputCheck();
  CopyGeneration(survey);
  PlainStop(kStatusDone);
}
