// The reference in klono(1) against the program: the alerts it lists are
// the ones runs show, and its exit statuses the ones runs end with. (Its
// table of locations is checked by the fault sweep, its error numbers by
// the unit tests.)
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

using ManualTest = KlonoTest;

// The ".It" lines of the list that follows the manual's line first, as
// text: "File not found ( Ns Ar filename )" reads "File not found (filename)".
std::set<std::string> ListInTheManual(const std::string& first) {
  std::ifstream manual(KLONO_MANUAL);
  std::set<std::string> items;
  bool in_list = false;
  for (std::string line; std::getline(manual, line);) {
    if (line == first) in_list = true;
    if (in_list && line == ".El") break;
    if (!in_list || line.rfind(".It ", 0) != 0) continue;
    // Its words but the macros, joined as the page shows them.
    std::string item;
    std::istringstream words(line.substr(4));
    for (std::string word; words >> word;) {
      if (word == "Ns" || word == "Ar") continue;
      if (!item.empty() && item.back() != '(' && word != ")") item += ' ';
      item += word;
    }
    items.insert(item);
  }
  return items;
}

TEST_F(ManualTest, ItsAlertsAreTheOnesRunsShow) {
  Write("M.MDL", MakeModule({1, 2}));
  Write("M.002", "");
  const struct {
    std::vector<std::string> args;
    std::string name;         // the name the alert shows
    std::string placeholder;  // what the manual writes for it
  } runs[] = {{{"M.MDL", "0", "1"}, "", ""},
              {{"M.MDL", "1", "256"}, "", ""},
              {{"NONE.MDL", "1", "1"}, "NONE.MDL", "filename"},
              {{"M.002", "1", "3"}, "M.002", "copy"}};
  std::set<std::string> shown;
  for (const auto& r : runs) {
    const RunResult run = Klono(r.args);
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = AfterBanner(run.screen);
    ASSERT_FALSE(lines.empty());
    const std::string& alert = lines[0];
    const std::size_t name = r.name.empty() ? alert.size() : alert.find(r.name);
    ASSERT_NE(name, std::string::npos) << alert;
    shown.insert(alert.substr(0, name) + r.placeholder +
                 alert.substr(std::min(alert.size(), name + r.name.size())));
  }
  EXPECT_EQ(ListInTheManual(".Ss Alerts"), shown);
}

TEST_F(ManualTest, ItsExitStatusesAreTheOnesRunsEndWith) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  const std::string module = MakeModule(CountingOffsets(400000));
  Write("M.MDL", module);
  std::set<std::string> ended;
  const auto End = [&](int status) {
    ended.insert(status > 1 && status < 255 ? "other" : std::to_string(status));
  };
  End(Klono({"M.MDL", "1", "2"}).status);
  End(Klono({"M.MDL", "1"}).status);
  End(Klono({"M.MDL", "1", "2"},
            {.environment = HoldOnWrite("M.002", "go"), .steps = SignalWhileHeld(SIGTERM)})
          .status);
  End(Klono({"M.MDL", "2000000000", "2"}).status);  // an offset's overflow, error 215
  EXPECT_EQ(ListInTheManual(".Sh EXIT STATUS"), ended);
}

}  // namespace
}  // namespace klono::test
