// One version and one year everywhere: the program's answer to --version
// and its banner come from the CMake project (as the manual pages do, made
// from the same variable); the examples of the README and HACKING.md, the
// Debian changelog and the RPM recipe are written by hand, and must show the
// same.
#include <regex>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

using VersionTest = KlonoTest;

// The version the program answers with: "klono 1.2.3" gives "1.2.3".
std::string AnsweredVersion(const RunResult& run, const std::string& program) {
  const std::string prefix = program + " ";
  if (run.out.rfind(prefix, 0) != 0 || run.out.back() != '\n') return "(" + run.out + ")";
  return run.out.substr(prefix.size(), run.out.size() - prefix.size() - 1);
}

TEST_F(VersionTest, TheReadmeAndHackingShowTheProgramsVersionAndYear) {
  const RunResult klono = Klono({"--version"}, {.terminal = false});
  const std::string version = AnsweredVersion(klono, "klono");
  EXPECT_EQ(version, KLONO_PACKAGE_VERSION);

  // The banner's year, and every version each document's examples show:
  // "KLONO 1.2.3 (2026)", "klono_1.2.3-1.dsc", "klono-1.2.3.tar.gz".
  const RunResult banner = Klono({});
  ASSERT_GE(banner.screen.Lines().size(), 2u);
  const std::string shown = banner.screen.Lines()[1];
  std::smatch year;
  ASSERT_TRUE(std::regex_search(shown, year, std::regex(R"(\((\d{4})\))"))) << shown;
  const std::regex mentions(R"((KLONO|klono)[ _-](\d+\.\d+\.\d+)( \((\d{4})\))?)");
  for (const char* document : {KLONO_README, KLONO_HACKING}) {
    SCOPED_TRACE(document);
    const std::string text = ReadFile(document);
    int seen = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), mentions);
         it != std::sregex_iterator(); ++it, ++seen) {
      EXPECT_EQ((*it)[2].str(), version) << it->str();
      if ((*it)[4].matched) {
        EXPECT_EQ((*it)[4].str(), year[1].str()) << it->str();
      }
    }
    EXPECT_GT(seen, 0) << "it shows no version";
  }
}

TEST_F(VersionTest, ThePackagesAreOfTheProjectsVersion) {
  // The Debian changelog's newest entry, "klono (1.2.3-1) ...", and the
  // RPM recipe's Version and its newest %changelog entry's "- 1.2.3-1". The
  // source tarball leaves debian/ out: unpacked from it, the RPM recipe alone.
  const std::string spec = ReadFile(KLONO_RPM_SPEC);
  std::smatch version;
  ASSERT_TRUE(std::regex_search(spec, version, std::regex(R"(\nVersion:\s+(\S+))")));
  EXPECT_EQ(version[1].str(), KLONO_PACKAGE_VERSION);
  std::smatch entry;
  ASSERT_TRUE(
      std::regex_search(spec, entry, std::regex(R"(%changelog\n\*[^\n]* - ([^-\n]+)-\d+\n)")));
  EXPECT_EQ(entry[1].str(), KLONO_PACKAGE_VERSION);
  if (access(KLONO_DEBIAN_CHANGELOG, F_OK) != 0)
    GTEST_SKIP() << "no debian/ here, as in the source tarball: the RPM recipe alone is checked";
  const std::string changelog = ReadFile(KLONO_DEBIAN_CHANGELOG);
  std::smatch debian;
  ASSERT_TRUE(std::regex_search(changelog, debian, std::regex(R"(^klono \(([^-)]+)-\d+\))")))
      << changelog.substr(0, 80);
  EXPECT_EQ(debian[1].str(), KLONO_PACKAGE_VERSION);
}

}  // namespace
}  // namespace klono::test
