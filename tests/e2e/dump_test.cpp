// klono-dump end to end: one module, two side by side, and its errors.
#include "tests/e2e/fixture.h"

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
  EXPECT_EQ(lines[1].substr(21, 6), "  01 0");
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
}

}  // namespace
}  // namespace klono::test
