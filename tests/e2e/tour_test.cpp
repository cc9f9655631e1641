// The README's short tour, typed as it stands: each "$ " line is a command,
// the lines after it what the terminal shows, "..." any lines at all.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

using TourTest = KlonoTest;

// The tour's blocks, from its heading to the next, as the lines of one
// terminal session.
std::vector<std::string> TourLines() {
  std::ifstream readme(KLONO_README);
  std::vector<std::string> lines;
  bool in_tour = false;
  bool in_block = false;
  for (std::string line; std::getline(readme, line);) {
    if (in_tour && line.rfind("## ", 0) == 0) break;
    if (line == "## A short tour") in_tour = true;
    if (!in_tour) continue;
    if (line.rfind("```", 0) == 0) {
      in_block = !in_block;
      continue;
    }
    if (in_block) lines.push_back(line);
  }
  return lines;
}

// Whether shown matches expected, where "..." stands for any lines.
bool Matches(const std::vector<std::string>& shown, std::size_t s,
             const std::vector<std::string>& expected, std::size_t e) {
  if (e == expected.size()) return s == shown.size();
  if (expected[e] == "...") {
    for (std::size_t skip = s; skip <= shown.size(); ++skip)
      if (Matches(shown, skip, expected, e + 1)) return true;
    return false;
  }
  return s < shown.size() && shown[s] == expected[e] && Matches(shown, s + 1, expected, e + 1);
}

TEST_F(TourTest, RunsAsTheReadmeShowsIt) {
  KLONO_SKIP_UNDER_EMULATOR();
  KLONO_SKIP_UNDER_VALGRIND("the tour runs klono by its PATH, out of valgrind's reach");
  const std::vector<std::string> expected = TourLines();
  ASSERT_GT(expected.size(), 20u) << "no tour found in " << KLONO_README;
  // The checkout as the tour finds it after the first command: the
  // programs in build-demo/, the example module in examples/.
  ASSERT_EQ(mkdir(Path("build-demo").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(Path("examples").c_str(), 0777), 0);
  ASSERT_EQ(symlink(KlonoBinary().c_str(), Path("build-demo/klono").c_str()), 0);
  ASSERT_EQ(symlink(DumpBinary().c_str(), Path("build-demo/klono-dump").c_str()), 0);
  Write("examples/DEMO.MDL", ReadFile(KLONO_DEMO_MODULE));
  // Each command shown after its prompt, then run, its output on the
  // terminal as a user's is.
  // The tour's mktemp -d makes its folder inside the test's own.
  ASSERT_EQ(mkdir(Path("tmp").c_str(), 0777), 0);
  std::string script =
      "exec >/dev/tty 2>&1\nTMPDIR=" + ShellQuote(Path("tmp")) + "; export TMPDIR\n";
  for (const std::string& line : expected) {
    if (line.rfind("$ ", 0) != 0) continue;
    script += "printf '%s\\n' " + ShellQuote(line) + "\n" + line.substr(2) + "\n";
  }
  const RunResult run = Shell(script, {.rows = 100, .columns = 80, .timeout_seconds = 30});
  const std::vector<std::string> shown = run.screen.Lines();
  EXPECT_TRUE(Matches(shown, 0, expected, 0))
      << "the terminal shows:\n"
      << ::testing::PrintToString(shown) << "\nthe README:\n"
      << ::testing::PrintToString(expected);
}

}  // namespace
}  // namespace klono::test
