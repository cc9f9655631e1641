// What ctest shows of the tests that skip: after the run, each with the
// reason it gave (cmake/skip_reasons.sh, run by ctest as the build's
// CTestCustom.cmake asks), and only those of the run that has just ended.
#include <string>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

using SkipReasonsTest = KlonoTest;

TEST_F(SkipReasonsTest, EachRunShowsItsOwnSkippedTestsWithTheirReasons) {
  KLONO_SKIP_UNDER_VALGRIND("a run of ctest, not of klono");
  // A folder of ctest's own, as the build's: one test that skips as a
  // GoogleTest case does, and the script after the run.
  Write("CTestCustom.cmake", std::string(R"(set(CTEST_CUSTOM_POST_TEST "\")") + KLONO_SKIP_REASONS +
                                 R"(\" \")" + dir_ + R"(\"")" + ")\n");
  // Two runs, each with a reason of its own: the second shows its own, not
  // the one before's (CMake 4's ctest names the log of the current run
  // apart from the last run's).
  for (const std::string& reason :
       {std::string("the reason of the first run"), std::string("the reason of the second run")}) {
    SCOPED_TRACE(reason);
    Write(
        "CTestTestfile.cmake",
        R"(add_test(Skips "/bin/sh" "-c" "printf '[ RUN      ] Suite.Case\\nx.cpp:1: Skipped\\n)" +
            reason + R"(\\n'; exit 77"))" + "\n" +
            "set_tests_properties(Skips PROPERTIES SKIP_RETURN_CODE 77)\n");
    const RunResult run = Shell(ShellQuote(KLONO_CTEST) + " 2>&1", {.terminal = false});
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string shown = "skipped: Suite.Case: " + reason + "\n";
    EXPECT_NE(run.out.find(shown), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("skipped: "), run.out.rfind("skipped: ")) << run.out;
  }
}

}  // namespace
}  // namespace klono::test
