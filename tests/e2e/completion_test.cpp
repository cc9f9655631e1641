// Completion for klono and klono-dump in bash, zsh and fish, each run in the
// scratch directory: bash's sourced into a real bash as bash-completion
// loads it, zsh's through the completion system of an interactive zsh on a
// terminal, fish's through fish's own completer.
#include <sys/stat.h>
#include <unistd.h>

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

  // The files of the other shells' cases.
  void WriteFilesToComplete() const {
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0777), 0);
    for (const char* name : {"TEST.MDL", "TAIL.MDL", "-dash.MDL", "A B.MDL", "sub/IN.MDL"})
      Write(name, "");
  }
};

using Offers = std::vector<std::string>;

std::vector<std::string> Sorted(std::vector<std::string> offers) {
  std::sort(offers.begin(), offers.end());
  return offers;
}

// The offers of an interactive zsh for line, as the completion system makes
// them for Tab (each as it would be put on the line: quoted, and without
// the directory already typed), caught on their way to the screen. The
// zsh's start-up file and what it writes are hidden files, which no
// completion offers.
class ZshCompletion : public CompletionTest {
 protected:
  void SetUp() override {
    CompletionTest::SetUp();
    KLONO_SKIP_UNDER_VALGRIND("the completion runs no program of ours");
    if (access("/usr/bin/zsh", X_OK) != 0) GTEST_SKIP() << "zsh is not installed";
    ASSERT_EQ(mkdir(Path(".zsh").c_str(), 0777), 0);
    Write(".zsh/.zshrc", "fpath=(" + ShellQuote(KLONO_ZSH_COMPLETION_DIR) + R"( $fpath)
autoload -Uz compinit && compinit -u -D
_klono_capture() {
  local -a offered
  compadd() {
    # A call that only asks (-O, -A) or shows (-D) adds nothing to catch.
    if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi
    local -a o
    builtin compadd -O o "$@"
    offered+=("${o[@]}")
    builtin compadd "$@"
  }
  _main_complete
  unfunction compadd
  print -rn -- "${(pj:\0:)offered}" >.offers
  : >.offers.done
}
zle -C capture complete-word _klono_capture
bindkey '^I' capture
PS1='ready> '
)");
  }

  Offers Complete(const std::string& line) {
    remove(Path(".offers").c_str());
    remove(Path(".offers.done").c_str());
    const RunResult run = klono::test::Run({.binary = "/usr/bin/zsh",
                                            .args = {"-i"},
                                            .directory = dir_,
                                            .environment = {"ZDOTDIR=" + Path(".zsh")},
                                            .steps = {{.text = "ready> ", .keys = line + "\t"},
                                                      {.file = ".offers.done",
                                                       .keys = "\x15"
                                                               "exit\r"}},
                                            .timeout_seconds = 20});
    EXPECT_EQ(run.status, 0);
    Offers offered;
    std::istringstream offers(Read(".offers"));
    for (std::string offer; std::getline(offers, offer, '\0');)
      if (!offer.empty()) offered.push_back(offer);
    return Sorted(offered);
  }
};

// What fish's completer offers for line (complete -C), each offer without
// its description.
class FishCompletion : public CompletionTest {
 protected:
  void SetUp() override {
    CompletionTest::SetUp();
    KLONO_SKIP_UNDER_VALGRIND("the completion runs no program of ours");
    if (access("/usr/bin/fish", X_OK) != 0) GTEST_SKIP() << "fish is not installed";
  }

  Offers Complete(const std::string& line) const {
    const RunResult run =
        klono::test::Run({.binary = "/usr/bin/fish",
                          .args = {"--no-config", "-c", "source $argv[1]; and complete -C $argv[2]",
                                   KLONO_FISH_COMPLETION, line},
                          .directory = dir_,
                          .terminal = false});
    EXPECT_EQ(run.status, 0) << run.err;
    Offers offered;
    std::istringstream offers(run.out);
    for (std::string offer; std::getline(offers, offer);)
      offered.push_back(offer.substr(0, offer.find('\t')));
    return Sorted(offered);
  }
};

// What bash offers, in the other shells: options, modules and the files
// klono-dump takes, nothing for the numbers or past a whole command line.
// A directory is offered as each shell shows it, and a name as each puts it
// on the line.
struct ShellCase {
  const char* line;
  Offers zsh;
  Offers fish;
};
const ShellCase kOtherShells[] = {
    {"klono T", {"TAIL.MDL", "TEST.MDL"}, {"TAIL.MDL", "TEST.MDL"}},
    {"klono ",
     {"-dash.MDL", "A\\ B.MDL", "TAIL.MDL", "TEST.MDL", "sub"},
     {"-dash.MDL", "A B.MDL", "TAIL.MDL", "TEST.MDL", "sub/"}},
    {"klono sub/", {"IN.MDL"}, {"sub/IN.MDL"}},
    {"klono -",
     {"--help", "--version", "-dash.MDL", "-h"},
     {"--help", "--version", "-dash.MDL", "-h"}},
    {"klono TEST.MDL ", {}, {}},
    {"klono TEST.MDL 1 ", {}, {}},
    {"klono-dump -",
     {"--help", "--shift", "--version", "-dash.MDL", "-h"},
     {"--help", "--shift", "--version", "-dash.MDL", "-h"}},
    {"klono-dump TEST.MDL TA", {"TAIL.MDL"}, {"TAIL.MDL"}},
    {"klono-dump --shift ", {}, {}},
    {"klono-dump --shift 100 TE", {"TEST.MDL"}, {"TEST.MDL"}},
    {"klono-dump --shift 100 TEST.MDL TA", {"TAIL.MDL"}, {"TAIL.MDL"}},
    {"klono-dump TEST.MDL TAIL.MDL ", {}, {}},
    {"klono-dump --shift 100 TEST.MDL TAIL.MDL ", {}, {}},
    {"klono-dump --help ", {}, {}},
};

TEST_F(ZshCompletion, OffersWhatBashOffers) {
  WriteFilesToComplete();
  for (const ShellCase& c : kOtherShells) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Complete(c.line), c.zsh);
  }
}

TEST_F(FishCompletion, OffersWhatBashOffers) {
  WriteFilesToComplete();
  for (const ShellCase& c : kOtherShells) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Complete(c.line), c.fish);
  }
}

}  // namespace
}  // namespace klono::test
