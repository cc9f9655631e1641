// Bash completion for klono and klono-dump, sourced into a real bash in the
// scratch directory, as bash-completion loads it.
#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

class CompletionTest : public KlonoTest {
 protected:
  // What bash offers for the words of a command line as typed, the last
  // being the one completed: each offer whole, a newline in it included.
  std::vector<std::string> Complete(const std::vector<std::string>& words) const {
    const std::string function = words[0] == "klono" ? "_klono" : "_klono_dump";
    const std::string script = "source " + ShellQuote(KLONO_COMPLETION) + " && COMP_WORDS=(" +
                               ShellWords(words) +
                               ") && COMP_CWORD=" + std::to_string(words.size() - 1) + " && " +
                               function + " && printf '%s\\0' \"${COMPREPLY[@]}\"";
    const RunResult run = klono::test::Run({.binary = "/bin/bash",
                                            .args = {"--norc", "--noprofile", "-c", script},
                                            .directory = dir_,
                                            .terminal = false});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> offered;
    std::istringstream offers(run.out);
    for (std::string offer; std::getline(offers, offer, '\0');)
      if (!offer.empty()) offered.push_back(offer);
    std::sort(offered.begin(), offered.end());
    return offered;
  }
};

using Offers = std::vector<std::string>;

TEST_F(CompletionTest, KlonosFirstWordIsAModuleByItsNameAsTyped) {
  Write("TEST.MDL", "");
  Write("TAIL.MDL", "");
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0777), 0);
  Write("sub/IN.MDL", "");
  Write("-dash.MDL", "");
  Write("NEW\nLINE.MDL", "");
  Write("A B'C.MDL", "");
  const struct {
    std::vector<std::string> words;
    Offers offers;
  } cases[] = {
      {{"klono", "T"}, {"TAIL.MDL", "TEST.MDL"}},  // never "./TEST.MDL"
      {{"klono", "TE"}, {"TEST.MDL"}},
      {{"klono", ""}, {"-dash.MDL", "A B'C.MDL", "NEW\nLINE.MDL", "TAIL.MDL", "TEST.MDL", "sub"}},
      {{"klono", "sub/"}, {"sub/IN.MDL"}},
      {{"klono", "--h"}, {"--help"}},
      // A module may begin with a dash.
      {{"klono", "-"}, {"--help", "--version", "-dash.MDL", "-h"}},
      {{"klono", "-d"}, {"-dash.MDL"}},
      // One name, newline and all, not two that do not exist.
      {{"klono", "NE"}, {"NEW\nLINE.MDL"}},
      // The word as the shell reads it: quotes and backslashes are not part
      // of the name, and a "*" is a "*".
      {{"klono", "A\\ B\\'"}, {"A B'C.MDL"}},
      {{"klono", "\"A B'"}, {"A B'C.MDL"}},
      {{"klono", "'A B'\\'"}, {"A B'C.MDL"}},
      {{"klono", "T*"}, {}},
      {{"klono", "TEST.MDL", ""}, {}},       // the step
      {{"klono", "TEST.MDL", "1", ""}, {}},  // the count
      {{"klono", "TEST.MDL", "1", "T"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back() + " as word " + std::to_string(c.words.size() - 1));
    EXPECT_EQ(Complete(c.words), c.offers);
  }
}

TEST_F(CompletionTest, KlonoDumpCompletesItsOptionsAndFiles) {
  Write("TEST.MDL", "");
  Write("TEST.001", "");
  Write("-dash.MDL", "");
  const struct {
    std::vector<std::string> words;
    Offers offers;
  } cases[] = {
      {{"klono-dump", "--s"}, {"--shift"}},
      {{"klono-dump", "-"}, {"--help", "--shift", "--version", "-dash.MDL", "-h"}},
      {{"klono-dump", "TEST."}, {"TEST.001", "TEST.MDL"}},
      {{"klono-dump", "TEST.MDL", "TEST.0"}, {"TEST.001"}},
      {{"klono-dump", "--shift", ""}, {}},  // the step
      {{"klono-dump", "--shift", "100", "TEST.M"}, {"TEST.MDL"}},
      {{"klono-dump", "--shift", "100", "TEST.MDL", "TEST.0"}, {"TEST.001"}},
      {{"klono-dump", "--shift", "100", "-"}, {"-dash.MDL"}},
      // Past the files it takes, any word is a wrong usage: nothing.
      {{"klono-dump", "TEST.MDL", "TEST.001", ""}, {}},
      {{"klono-dump", "--shift", "100", "TEST.MDL", "TEST.001", ""}, {}},
      {{"klono-dump", "--help", ""}, {}},
      {{"klono-dump", "--version", "T"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back() + " as word " + std::to_string(c.words.size() - 1));
    EXPECT_EQ(Complete(c.words), c.offers);
  }
}

}  // namespace
}  // namespace klono::test
