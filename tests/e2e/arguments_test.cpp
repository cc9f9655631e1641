// The argument intake end to end: the count, both numbers over the table of
// number texts (tests/number_examples.h), the order of the alerts and their
// screen.
#include <optional>

#include "tests/e2e/fixture.h"
#include "tests/number_examples.h"
#include "version.h"

namespace klono::test {
namespace {

constexpr const char* kOffsetAlert = "Illegal offset value. Range 1-4000000000.";
constexpr const char* kQuantityAlert = "Illegal quantity value. Range 1-255.";

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using ArgumentsTest = KlonoTest;

TEST_F(ArgumentsTest, NoArgumentsShowsTheUsageAsHelp) {
  const RunResult run = Klono({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.screen.Lines(), Concat(Banner(), Usage()));
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(Files().empty());
  // Everything is light grey on black, set as those colours, never bold.
  for (int r = 0; r < 17; ++r)
    for (int c = 0; c < static_cast<int>(run.screen.Row(r).size()); ++c) {
      const Cell& cell = run.screen.At(r, c);
      EXPECT_EQ(cell.foreground, 7) << r << "," << c;
      EXPECT_EQ(cell.background, 0) << r << "," << c;
      EXPECT_FALSE(cell.bold);
    }
}

TEST_F(ArgumentsTest, HelpAndVersionGoToStandardOutput) {
  std::string usage;
  for (const std::string& line : Usage()) usage += line + "\n";
  const struct {
    std::string flag;
    std::string out;
  } cases[] = {{"--help", usage}, {"-h", usage}, {"--version", "klono " KLONO_VERSION "\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    const RunResult run = Klono({c.flag});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.terminal, "");  // no banner: the answer is all there is
  }
  // Among other arguments they are what the positions make them.
  const RunResult two = Klono({"--help", "1"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.screen.Lines(), Concat(Banner(), Usage()));
  const RunResult three = Klono({"--help", "1", "1"});
  EXPECT_EQ(three.status, 1);
  EXPECT_EQ(three.screen.Row(3), "File not found (--help)");
  EXPECT_EQ(three.out, "");
}

TEST_F(ArgumentsTest, HelpAndVersionThatDoNotGoOutFail) {
  // A full device takes nothing: the answer is lost, and the status says so.
  for (const char* flag : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(flag);
    const RunResult run =
        Shell("exec " + KlonoCommand() + " " + flag + " >/dev/full", {.terminal = false});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "klono: write error: No space left on device\n");
  }
  // A closed standard output takes nothing either, though the run fills
  // descriptor 1 with /dev/null before anything else.
  for (const char* flag : {"--help", "--version"}) {
    SCOPED_TRACE(flag);
    const RunResult closed =
        Shell("exec " + KlonoCommand() + " " + flag + " >&-", {.terminal = false});
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "klono: write error: Bad file descriptor\n");
  }
  // A reader that has gone ends the run by SIGPIPE, as it ends cat: the
  // FIFO's only reader is closed before the run starts.
  const RunResult gone =
      Shell("mkfifo P && exec 3<>P 4>P 3<&- && " + KlonoCommand() + " --help >&4; echo $?",
            {.terminal = false});
  EXPECT_EQ(gone.out, "141\n");
}

TEST_F(ArgumentsTest, AnyOtherCountIsRefusedWithTheUsageAlone) {
  Write("M.MDL", MakeModule({1}));
  const std::vector<std::vector<std::string>> counts = {
      {"M.MDL"}, {"M.MDL", "1"}, {"M.MDL", "1", "1", "1"}, {""}, {"", ""}, {"", "", "", ""},
  };
  for (const auto& args : counts) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    const RunResult run = Klono(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.screen.Lines(), Concat(Banner(), Usage()));
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"M.MDL"});
}

TEST_F(ArgumentsTest, EmptyArgumentsAreArguments) {
  // Three arguments, two of them empty: the count passes, the offset fails.
  const RunResult run = Klono({"M.MDL", "", ""});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(AfterBanner(run.screen), Concat({kOffsetAlert}, Usage()));
}

TEST_F(ArgumentsTest, EveryNumberTextAsTheOffsetStep) {
  const std::string module = MakeModule({0, -7});
  Write("M.MDL", module);
  for (const NumberExample& e : kNumberExamples) {
    SCOPED_TRACE("offset \"" + e.text + "\"");
    const RunResult run = Klono({"M.MDL", e.text, "1"});
    if (e.value && *e.value >= 1) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(AfterBanner(run.screen),
                (std::vector<std::string>{"Generated file M.001", "Finished"}));
      EXPECT_EQ(Read("M.001"), Shifted(module, *e.value));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(AfterBanner(run.screen), Concat({kOffsetAlert}, Usage()));
      EXPECT_FALSE(Exists("M.001"));
    }
    EXPECT_EQ(run.out, "");
    remove(Path("M.001").c_str());
  }
}

TEST_F(ArgumentsTest, EveryNumberTextAsTheCopyCount) {
  Write("M.MDL", "");  // empty copies: 255 of them cost nothing
  for (const NumberExample& e : kNumberExamples) {
    SCOPED_TRACE("quantity \"" + e.text + "\"");
    const RunResult run = Klono({"M.MDL", "1", e.text}, {.rows = 300});
    const std::vector<std::string> files = Files();
    if (e.value && *e.value >= 1 && *e.value <= 255) {
      EXPECT_EQ(run.status, 0);
      ASSERT_EQ(files.size(), static_cast<std::size_t>(*e.value) + 1);
      EXPECT_EQ(files.back(), "M.MDL");
      EXPECT_EQ(files[files.size() - 2], CopyName("M", *e.value));
      EXPECT_EQ(LastLine(AfterBanner(run.screen)), "Finished");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(AfterBanner(run.screen), Concat({kQuantityAlert}, Usage()));
      EXPECT_EQ(files, std::vector<std::string>{"M.MDL"});
    }
    RemoveFilesBut("M.MDL");
  }
}

TEST_F(ArgumentsTest, OnlyTheFirstFaultIsReported) {
  // Both numbers refused: the offset alert alone. A refused number with a
  // missing module: the number's alert, not the module's.
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
      {{"M.MDL", "0", "0"}, kOffsetAlert},
      {{"NOPE.MDL", "x", "1"}, kOffsetAlert},
      {{"NOPE.MDL", "1", "256"}, kQuantityAlert},
  };
  Write("M.MDL", MakeModule({1}));
  for (const auto& [args, alert] : cases) {
    const RunResult run = Klono(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(AfterBanner(run.screen), Concat({alert}, Usage()));
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"M.MDL"});
}

TEST_F(ArgumentsTest, NumberTextsAreCutTo255Bytes) {
  Write("M.MDL", MakeModule({1}));
  // 300 zeros and a 5 read as 0; 254 blanks and a 7 read as 7, and a blank
  // and an 8 after the cut are never seen.
  const RunResult zero = Klono({"M.MDL", "1", std::string(300, '0') + "5"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(FirstLine(Tail(zero.screen, 3)), kQuantityAlert);

  const RunResult seven = Klono({"M.MDL", std::string(254, ' ') + "7" + " 8", "1"}, {.rows = 25});
  EXPECT_EQ(seven.status, 0);
  EXPECT_EQ(Read("M.001"), Shifted(MakeModule({1}), 7));
}

TEST_F(ArgumentsTest, AlertIsWhiteOnRedAndOnlyItsCharacters) {
  const RunResult run = Klono({"M.MDL", "0", "1"});
  const Screen& s = run.screen;
  ASSERT_EQ(s.Row(3), kOffsetAlert);
  const int width = static_cast<int>(std::string(kOffsetAlert).size());
  for (int c = 0; c < width; ++c) {
    EXPECT_EQ(s.At(3, c).foreground, 15);
    EXPECT_EQ(s.At(3, c).background, 1);  // ANSI red
    EXPECT_FALSE(s.At(3, c).bold);
  }
  // No bar behind it: the rest of the row and the line below are not red.
  for (int c = width; c < s.columns; ++c) EXPECT_NE(s.At(3, c).background, 1);
  for (int c = 0; c < s.columns; ++c) EXPECT_NE(s.At(4, c).background, 1);
  // The usage after it is light grey on black again.
  EXPECT_EQ(s.At(5, 0).foreground, 7);
  EXPECT_EQ(s.At(5, 0).background, 0);
  EXPECT_FALSE(s.At(5, 0).bold);
}

TEST_F(ArgumentsTest, AlertOnTheLastLineLeavesABar) {
  // With the cursor on the screen's last line, ending the alert scrolls the
  // screen in the alert colours: the usage's empty first line is a red bar.
  const RunResult run = Klono({"M.MDL", "0", "1"}, {.preamble = std::string(24, '\n')});
  const Screen& s = run.screen;
  // The alert, then the bar, then 13 more usage lines and the cursor's line.
  ASSERT_EQ(s.Row(9), kOffsetAlert);
  for (int c = 0; c < s.columns; ++c) {
    EXPECT_EQ(s.At(10, c).background, 1) << c;
    EXPECT_NE(s.At(11, c).background, 1) << c;
  }
  for (int c = 41; c < s.columns; ++c) EXPECT_EQ(s.At(9, c).background, 0) << c;
  EXPECT_EQ(s.Row(11), Usage()[1]);
}

}  // namespace
}  // namespace klono::test
