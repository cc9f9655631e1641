// The input check: modules that cannot be opened, and runs that would
// overwrite their own input, are refused before any file is touched.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "tests/e2e/fixture.h"

namespace klono::test {
namespace {

class InputCheckTest : public KlonoTest {
 protected:
  // A refused run: the alert after the banner, the usage text, status 1.
  void ExpectRefused(const RunResult& run, const std::string& alert) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    std::vector<std::string> expected{alert};
    for (const std::string& line : Usage()) expected.push_back(line);
    EXPECT_EQ(AfterBanner(run.screen), expected);
  }
};

TEST_F(InputCheckTest, MissingModule) {
  const RunResult run = Klono({"NoSuch.MDL", "1", "3"});
  ExpectRefused(run, "File not found (NoSuch.MDL)");
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(run.screen.At(3, 0).background, 1);
}

// A module must open for reading and writing: a user whom its mode keeps
// from either is refused, and so is root where its mode lets nobody write it
// (root could open it all the same); one write bit, anyone's, lets root take
// it.
class ModuleModesTest : public InputCheckTest, public ::testing::WithParamInterface<Runner> {};

TEST_P(ModuleModesTest, RefusedWhereTheModeKeepsItFromBeingWritten) {
  if (const std::string why = WhyNotAs(GetParam()); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* what;
    mode_t mode;  // 0777 for the directory
    bool refused_to_user;
    bool refused_to_root;
  } cases[] = {
      {"a directory", 0777, true, true}, {"mode 0444", 0444, true, true},
      {"mode 0400", 0400, true, true},   {"mode 0000", 0000, true, true},
      {"mode 0222", 0222, true, false},  {"mode 0204", 0204, true, false},
      {"mode 0020", 0020, true, false},  {"mode 0002", 0002, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "a directory") {
      ASSERT_EQ(mkdir(Path("M.MDL").c_str(), c.mode), 0);
    } else {
      Write("M.MDL", MakeModule({1}));
      chmod(Path("M.MDL").c_str(), c.mode);
    }
    const RunResult run = Klono({"M.MDL", "1", "1"}, As(GetParam()));
    if (GetParam().root ? c.refused_to_root : c.refused_to_user) {
      ExpectRefused(run, "File not found (M.MDL)");
      EXPECT_EQ(Files(), std::vector<std::string>{"M.MDL"});
    } else {
      EXPECT_EQ(run.status, 0);
    }
    RemoveFilesBut();
  }
}

INSTANTIATE_TEST_SUITE_P(Runners, ModuleModesTest, ::testing::ValuesIn(kRunners), RunnerName);

TEST_F(InputCheckTest, ModulesThatAreNotOrdinaryFiles) {
  // A FIFO with records waiting in it, a device (made here where the user
  // may make one: a copy of /dev/zero's number), a name that leads to a
  // device, a socket: none is a module, and nothing is created for any. All
  // inside the scratch directory, so that a run that went wrong writes no
  // copy anywhere else.
  ASSERT_EQ(mkfifo(Path("F.MDL").c_str(), 0666), 0);
  const int fifo = open(Path("F.MDL").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  const std::string records = MakeModule(std::vector<std::int32_t>(100, 1));
  ASSERT_EQ(write(fifo, records.data(), records.size()), static_cast<ssize_t>(records.size()));
  ASSERT_EQ(symlink("/dev/zero", Path("Z.MDL").c_str()), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = Path("S.MDL");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<std::string> names = {"F.MDL", "Z.MDL", "S.MDL"};
  if (mknod(Path("D.MDL").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) names.push_back("D.MDL");
  std::vector<std::string> files = names;
  std::sort(files.begin(), files.end());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const RunResult run = Klono({name, "1", "2"}, {.timeout_seconds = 20});
    ExpectRefused(run, "File not found (" + name + ")");
    EXPECT_EQ(Files(), files);
  }
  close(sock);
  close(fifo);
}

TEST_F(InputCheckTest, AModuleTheCheckCannotOpenLookAtOrCloseIsRefused) {
  KLONO_SKIP_WITHOUT_PRELOAD();
  // A file whose opening fails anywhere is no module the run can rely on,
  // its close included.
  for (const char* call : {"open", "fstat", "close"}) {
    SCOPED_TRACE(call);
    Write("M.MDL", MakeModule({1, 2}));
    const RunResult run =
        Klono({"M.MDL", "1", "2"},
              {.environment =
                   FaultShim({std::string("KLONO_FAULT_CALL=") + call, "KLONO_FAULT_FILE=M.MDL",
                              "KLONO_FAULT_ERRNO=5", "KLONO_FAULT_LOG=" + Path("fault.log")})});
    EXPECT_EQ(Read("fault.log"), "fired\n");
    ExpectRefused(run, "File not found (M.MDL)");
    EXPECT_EQ(Files(), (std::vector<std::string>{"M.MDL", "fault.log"}));
    RemoveFilesBut();
  }
}

TEST_F(InputCheckTest, EmptyName) {
  ExpectRefused(Klono({"", "1", "1"}), "File not found ()");
  EXPECT_TRUE(Files().empty());
}

TEST_F(InputCheckTest, ALongNameIsOpenedWhole) {
  // Over 255 bytes: a cut name would name another file.
  const std::string dir = std::string(120, 'd');
  ASSERT_EQ(mkdir(Path(dir).c_str(), 0777), 0);
  ASSERT_EQ(mkdir(Path(dir + "/" + std::string(120, 'e')).c_str(), 0777), 0);
  const std::string name = dir + "/" + std::string(120, 'e') + "/" + std::string(40, 'f') + ".MDL";
  ASSERT_GT(name.size(), 255u);
  const std::string module = MakeModule({3, 4});
  Write(name, module);
  const RunResult run = Klono({name, "2", "1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Read("dddddddd.001"), Shifted(module, 2));

  // Missing, the whole name is in the alert, across screen lines.
  const std::string missing = name.substr(0, name.size() - 5) + "X.MDL";
  const RunResult refused = Klono({missing, "2", "1"}, {.rows = 30});
  EXPECT_EQ(refused.status, 1);
  const std::string alert = "File not found (" + missing + ")";
  std::string shown;
  int row = 3;
  for (; shown.size() < alert.size() && row < refused.screen.rows; ++row)
    shown += refused.screen.Row(row);
  EXPECT_EQ(shown, alert);
  EXPECT_EQ(refused.screen.Row(row), "");
  EXPECT_EQ(refused.screen.Row(row + 1), Usage()[1]);
}

TEST_F(InputCheckTest, AnAlertAsWideAsTheScreen) {
  const std::string name = std::string(59, 'N') + ".MDL";  // 63 characters
  const RunResult run = Klono({name, "1", "1"});
  EXPECT_EQ(run.screen.Row(3), "File not found (" + name + ")");
  EXPECT_EQ(run.screen.Row(3).size(), 80u);
  EXPECT_EQ(run.screen.Row(4), "");  // the skipped line
  EXPECT_EQ(run.screen.Row(5), "");  // the usage text's own empty line
  EXPECT_EQ(run.screen.Row(6), Usage()[1]);
}

TEST_F(InputCheckTest, AModuleThatIsOneOfItsOwnCopies) {
  const std::string module = MakeModule({1, 2, 3});
  struct Case {
    std::string input;
    std::string link;  // made beside the module: "" none, else the copy name
    bool hard;
    std::string count;
    std::string copy;  // the copy that would be the module
  };
  const Case cases[] = {
      {"TEST.002", "", false, "2", "TEST.002"},
      {"M.MDL", "M.001", true, "1", "M.001"},
      {"M.MDL", "M.003", false, "5", "M.003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.copy);
    Write(c.input, module);
    if (!c.link.empty()) {
      if (c.hard)
        ASSERT_EQ(link(Path(c.input).c_str(), Path(c.link).c_str()), 0);
      else
        ASSERT_EQ(symlink(c.input.c_str(), Path(c.link).c_str()), 0);
    }
    const std::vector<std::string> before = Files();
    const RunResult run = Klono({c.input, "1", c.count});
    ExpectRefused(run, "Input module would be overwritten (" + c.copy + ")");
    EXPECT_EQ(Read(c.input), module);
    EXPECT_EQ(Files(), before);  // nothing created, nothing emptied
    RemoveFilesBut();
  }
}

TEST_F(InputCheckTest, ACopyCountBelowTheSelfCopyIsFine) {
  const std::string module = MakeModule({1});
  Write("TEST.002", module);
  const RunResult run = Klono({"TEST.002", "1", "1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Read("TEST.001"), Shifted(module, 1));
  EXPECT_EQ(Read("TEST.002"), module);
}

}  // namespace
}  // namespace klono::test
