// Where the console's lines go and how they sit on the screen.
#include <regex>
#include <sstream>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

using ConsoleTest = KlonoTest;

TEST_F(ConsoleTest, ALongLineGoesOutAtMost128CharactersAWrite) {
  // The break key is looked at each time 128 characters of a line are on
  // the screen: a line goes out in writes of 128 characters, whatever
  // escape sequences and line ends come with them. The alert for a
  // missing module of a 255-character name is 272 characters long.
  KLONO_SKIP_UNDER_VALGRIND("a run under strace");
  KLONO_SKIP_WITHOUT_STRACE();
  const std::string name(255, 'n');
  const RunResult run = Klono(
      {name, "1", "1"},
      {.wrapper = {"strace", "-f", "-qq", "-o", Path("trace"), "-e", "trace=write", "-s", "4096"}});
  EXPECT_EQ(run.status, 1);
  // Each write in the alert's colours, as strace shows it: its characters
  // less the escape sequences and line ends.
  std::vector<std::size_t> shown;
  std::istringstream trace(Read("trace"));
  const std::regex sequences(R"(\\33\[[0-9;]*[mK]|\\r\\n)");
  for (std::string line; std::getline(trace, line);) {
    const std::size_t start = line.find("\"\\33[0;97;41m");
    if (line.find("write(") == std::string::npos || start == std::string::npos) continue;
    const std::string text = line.substr(start + 1, line.rfind('"') - start - 1);
    shown.push_back(std::regex_replace(text, sequences, "").size());
  }
  EXPECT_EQ(shown, (std::vector<std::size_t>{128, 128, 16}));
}

TEST_F(ConsoleTest, ATerminalThatReportsNoWidthIsTakenAs80Columns) {
  // The screen is 100 columns wide, the terminal says 0: the alert of 272
  // characters is broken into lines of 80, as the console counts them.
  const RunResult run =
      Klono({std::string(255, 'n'), "1", "1"}, {.columns = 100, .reported_columns = 0});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = run.screen.Lines();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[3], "File not found (" + std::string(64, 'n'));
  EXPECT_EQ(lines[4], std::string(80, 'n'));
  EXPECT_EQ(lines[5], std::string(80, 'n'));
  EXPECT_EQ(lines[6], std::string(31, 'n') + ")");
}

TEST_F(ConsoleTest, WithoutATerminalTheLinesGoToStderrPlain) {
  Write("M.MDL", MakeModule({1, 2}));
  const RunResult run = Klono({"M.MDL", "1", "2"}, {.terminal = false});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "\n" + Banner()[1] + "\n\nGenerated file M.001\nGenerated file M.002\nFinished\n");
  EXPECT_EQ(Read("M.002"), Shifted(MakeModule({1, 2}), 2));

  const RunResult refused = Klono({"M.MDL", "0", "2"}, {.terminal = false});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.find('\x1b'), std::string::npos);
  EXPECT_NE(refused.err.find("\n\nIllegal offset value. Range 1-4000000000.\n\nThis program"),
            std::string::npos);
}

TEST_F(ConsoleTest, WithoutAControllingTerminalAStderrTerminalGetsColour) {
  const RunResult run = Klono({"M.MDL", "0", "1"}, {.terminal = false, .stderr_terminal = true});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.screen.Row(3), "Illegal offset value. Range 1-4000000000.");
  EXPECT_EQ(run.screen.At(3, 0).background, 1);
}

// The row on which the offset alert begins.
int AlertRow(const Screen& screen) {
  for (int r = 0; r < screen.rows; ++r)
    if (screen.Row(r).rfind("Illegal", 0) == 0) return r;
  return -1;
}

TEST_F(ConsoleTest, ALineAsWideAsTheScreenIsFollowedByAnEmptyOne) {
  // The offset alert is 41 characters: on a 41-column screen it fills its
  // line, the cursor wraps at once, and the line end makes one more line.
  const RunResult run = Klono({"M.MDL", "0", "1"}, {.rows = 60, .columns = 41});
  const int r = AlertRow(run.screen);
  ASSERT_GE(r, 0);
  EXPECT_EQ(run.screen.Row(r), "Illegal offset value. Range 1-4000000000.");
  EXPECT_EQ(run.screen.Row(r + 1), "");
  EXPECT_EQ(run.screen.Row(r + 2), "");  // the usage text's own empty line
  EXPECT_EQ(run.screen.Row(r + 3), Usage()[1].substr(0, 41));
  // The 42-character identification line above it wrapped onto a second row.
  EXPECT_EQ(run.screen.Row(1) + run.screen.Row(2), Banner()[1]);
}

TEST_F(ConsoleTest, LongerLinesWrap) {
  const RunResult run = Klono({"M.MDL", "0", "1"}, {.rows = 80, .columns = 20});
  const int r = AlertRow(run.screen);
  ASSERT_GE(r, 0);
  EXPECT_EQ(run.screen.Row(r), "Illegal offset value");
  EXPECT_EQ(run.screen.Row(r + 1), ". Range 1-4000000000");
  EXPECT_EQ(run.screen.Row(r + 2), ".");
  EXPECT_EQ(run.screen.At(r + 2, 0).background, 1);
  EXPECT_EQ(run.screen.Row(r + 3), "");
}

TEST_F(ConsoleTest, ACharacterAsWideAsTheScreenIsShown) {
  KLONO_SKIP_WITHOUT_UTF8_LOCALE();
  // A character that fills every column of the screen is shown, on a line
  // of its own; only one wider than the screen is a "?". The alert's "("
  // ends a line, which the console ends itself (the terminal turns its
  // "\r\n" into "\r\r\n"), then comes the name's first character.
  const std::string wide = "\xe6\x97\xa5";  // 日, two columns
  const struct {
    int columns;
    std::string name;
    std::string shown;
  } cases[] = {{1, "n.MDL", "n"}, {2, wide + ".MDL", wide}, {1, wide + ".MDL", "?"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, " + c.name);
    const RunResult run =
        Klono({c.name, "1", "1"}, {.columns = c.columns, .environment = {"LANG=C.UTF-8"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.terminal.find("(\r\r\n" + c.shown + "\r\r\n."), std::string::npos);
  }
}

TEST_F(ConsoleTest, TheScreenIsNeverCleared) {
  const RunResult run = Klono({}, {.preamble = "what was there\r\n"});
  EXPECT_EQ(run.screen.Row(0), "what was there");
  EXPECT_EQ(run.screen.Row(2), Banner()[1]);
  // Erase the display, home the cursor, reset the terminal.
  for (const char* clearing : {"\033[2J", "\033[H", "\033c", "\033[m"})
    EXPECT_EQ(run.terminal.find(clearing), std::string::npos) << clearing + 1;
  // The run ends in the terminal's own colours, with the line where the
  // prompt will go erased in them, once.
  ASSERT_GT(run.terminal.size(), 7u);
  EXPECT_EQ(run.terminal.substr(run.terminal.size() - 7), "\033[0m\033[K");
  EXPECT_EQ(run.terminal.find("\033[K"), run.terminal.size() - 3);
}

}  // namespace
}  // namespace klono::test
