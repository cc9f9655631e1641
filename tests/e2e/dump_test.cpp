// klono-dump end to end: one module, two side by side, and its errors.
#include <sys/stat.h>

#include "tests/e2e/fixture.h"
#include "version.h"

namespace klono::test {
namespace {

class DumpTest : public KlonoTest {
 protected:
  RunResult Dump(const std::vector<std::string>& args) const {
    RunOptions options;
    options.binary = KLONO_DUMP_BINARY;
    options.terminal = false;
    return Klono(args, options);
  }
};

TEST_F(DumpTest, ShowsEachRecord) {
  Write("M.MDL", MakeModule({0, 500, -20}));
  const RunResult run = Dump({"M.MDL"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(run.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 21), "  record       offset");
  EXPECT_EQ(lines[3].substr(0, 21), "       3          -20");
  EXPECT_EQ(lines[1].substr(21, 6), "  0108");
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(DumpTest, ReadsStandardInputForADash) {
  const std::string module = MakeModule({0, 500});
  Write("M.MDL", module);
  Write("M.001", Shifted(module, 100));
  // "-" is standard input; the harness gives the run /dev/null there.
  const RunResult empty = Dump({"-"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out.find('\n'), empty.out.size() - 1);  // the header alone
  const RunResult differ = Dump({"M.MDL", "-"});
  EXPECT_EQ(differ.status, 1);
  EXPECT_NE(differ.out.find("record\n"), std::string::npos);
  EXPECT_EQ(Dump({"-", "-"}).status, 2);
}

TEST_F(DumpTest, HelpAndVersion) {
  for (const char* flag : {"--help", "-h"}) {
    const RunResult help = Dump({flag});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, "usage: klono-dump MODULE [OTHER-MODULE]\n");
    EXPECT_EQ(help.err, "");
  }
  const RunResult version = Dump({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "klono-dump " KLONO_VERSION "\n");
}

TEST_F(DumpTest, ComparesACopyWithItsModule) {
  const std::string module = MakeModule({0, 500, -20});
  Write("M.MDL", module);
  Write("M.001", Shifted(module, 100));
  const RunResult differ = Dump({"M.MDL", "M.001"});
  EXPECT_EQ(differ.status, 1);
  EXPECT_NE(differ.out.find("       3          -20           80          100  offset\n"),
            std::string::npos);
  const RunResult same = Dump({"M.MDL", "M.MDL"});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out.find("offset\n"), std::string::npos);
}

TEST_F(DumpTest, Errors) {
  Write("P.MDL", MakeModule({1}) + "abc");
  const RunResult partial = Dump({"P.MDL"});
  EXPECT_EQ(partial.status, 2);
  EXPECT_EQ(partial.err, "klono-dump: P.MDL: trailing partial record of 3 bytes after record 1\n");
  const RunResult missing = Dump({"NONE.MDL"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "klono-dump: NONE.MDL: No such file or directory\n");
  EXPECT_EQ(Dump({}).status, 2);

  // Reported before any table is begun, for either module.
  ASSERT_EQ(mkdir(Path("DIR.MDL").c_str(), 0777), 0);
  Write("M.MDL", MakeModule({1}));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"DIR.MDL"}, {"M.MDL", "DIR.MDL"}, {"M.MDL", "NONE.MDL"}}) {
    SCOPED_TRACE(args.back());
    const RunResult run = Dump(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("klono-dump: " + args.back() + ": ", 0), 0u) << run.err;
  }
}

}  // namespace
}  // namespace klono::test
