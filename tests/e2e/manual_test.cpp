// The reference in klono(1) against the program: the alerts it lists are
// the ones runs show, and its exit statuses the ones runs end with. (Its
// table of locations is checked by the fault sweep, its error numbers by
// the unit tests.)
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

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

constexpr const char* kPages[] = {KLONO_MANUAL, KLONO_DUMP_MANUAL};

// Every cross-reference of both pages names its page first, then the
// section: groff 1.24 drops the words of one that does not ("Xr ( flock 2"
// loses "(flock(2)", with a warning), which older groff and mandoc render
// whole, so this is checked on the source wherever the suite runs.
TEST_F(ManualTest, EachCrossReferenceNamesItsPageFirst) {
  const std::regex name("[A-Za-z0-9_][A-Za-z0-9_.+-]*");
  const std::regex section("[1-9][a-z]*");
  for (const char* page : kPages) {
    std::ifstream manual(page);
    int number = 0;
    for (std::string line; std::getline(manual, line);) {
      ++number;
      if (line.rfind('.', 0) != 0) continue;
      std::istringstream in(line.substr(1));
      const std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "Xr") continue;
        EXPECT_TRUE(i + 2 < words.size() && std::regex_match(words[i + 1], name) &&
                    std::regex_match(words[i + 2], section))
            << page << ":" << number << ": " << line;
      }
    }
  }
}

// Each page as a renderer of this machine shows it (command, then the page's
// path): nothing on standard error, with its standard output thrown away.
class ManualRendering : public ManualTest {
 protected:
  void ExpectNoWordFrom(const std::string& command) const {
    for (const char* page : kPages) {
      SCOPED_TRACE(page);
      const RunResult run =
          Shell(command + " " + ShellQuote(page) + " 2>&1 >/dev/null", {.terminal = false});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, "");
    }
  }
};

TEST_F(ManualRendering, ManShowsEachPageWithoutAWarning) {
  if (access("/usr/bin/man", X_OK) != 0)
    GTEST_SKIP() << "needs man (Debian packages man-db and groff-base), which is not installed";
  ExpectNoWordFrom("MANWIDTH=80 man -l");
}

TEST_F(ManualRendering, MandocFindsNothingToWarnOfInEachPage) {
  if (access("/usr/bin/mandoc", X_OK) != 0)
    GTEST_SKIP() << "needs mandoc (Debian package mandoc), which is not installed";
  ExpectNoWordFrom("mandoc -T lint -W warning");
}

}  // namespace
}  // namespace klono::test
