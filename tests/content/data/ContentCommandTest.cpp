// `hunt content check`: every error of an assets folder listed, the exit status, usage errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "content/ContentCommand.h"

namespace {

namespace fs = std::filesystem;

class ContentCommandTest : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder. The subfolders are made here because an ofstream does not create missing directories.
  ContentCommandTest() : dir(fs::temp_directory_path() / ("hunt-content-" + std::to_string(::getpid()))) {
    fs::create_directories(dir / "scenes" / "Field");
    fs::create_directories(dir / "templates");
  }
  ~ContentCommandTest() override { fs::remove_all(dir); }
  // The temporary stream closes at the end of the statement, so the text is on disk before run()
  // reads it.
  void write(const std::string& path, const std::string& text) { std::ofstream(dir / path) << text; }
  // Both streams are emptied first, so assertions see the output of the latest call alone.
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return content::RunContentCommand(args, out, err);
  }
  fs::path dir;
  std::ostringstream out, err;
};

// The bad size and layer are wrong in themselves, while "Nowhere" fails as a reference to an
// object; all three must be reported in one run. The errors go to err, the summary line to out.
TEST_F(ContentCommandTest, ListsEveryErrorOfParsingAndBuildingAndFails) {
  write("scenes/Field/10-a.json", R"({"buildIndex": 0, "objects": [
      {"name": "A", "components": [{"type": "BoxCollider", "fields": {"size": "big"}}]},
      {"name": "B", "components": [{"type": "Toggle", "fields": {"graphic": {"ref": "Nowhere"}}}]}]})");
  write("templates/T.json", R"({"root": {"layer": "Nope"}})");
  EXPECT_EQ(run({"check", "--assets", dir.string()}), 1);
  const std::string e = err.str();
  EXPECT_NE(e.find("scenes/Field/10-a.json: A: BoxCollider.size: expects Vector3, got string \"big\"\n"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("scenes/Field/10-a.json: B: Toggle.graphic: no object \"Nowhere\"\n"), std::string::npos) << e;
  EXPECT_NE(e.find("templates/T.json: T: layer: no layer named \"Nope\""), std::string::npos) << e;
  EXPECT_EQ(out.str(), "1 scene, 1 template: 3 data errors\n");
}

TEST_F(ContentCommandTest, PassesOnCleanContent) {
  write("scenes/Field/10-a.json", R"({"buildIndex": 0, "objects": [{"name": "A", "children": [{"template": "T"}]}]})");
  write("templates/T.json", R"({"root": {"components": [{"type": "SphereCollider", "fields": {"radius": 2}}]}})");
  EXPECT_EQ(run({"check", "--assets", dir.string()}), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str(), "1 scene, 1 template: 0 data errors\n");
}

TEST_F(ContentCommandTest, UsageErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{{{}, "expected: check"},
                                         {{"verify"}, "unknown command 'verify'"},
                                         {{"check", "--assets"}, "--assets needs a folder"},
                                         {{"check", "--fast"}, "unknown option '--fast'"},
                                         {{"check", "extra"}, "unexpected argument 'extra'"}}) {
    EXPECT_EQ(run(c.args), 2) << c.message;
    EXPECT_NE(err.str().find(std::string("hunt content: ") + c.message + "\n"), std::string::npos) << err.str();
  }
  // A well-formed command naming a folder that was never created gives 1, not the 2 of a usage
  // error.
  EXPECT_EQ(run({"check", "--assets", (dir / "missing").string()}), 1);
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(out.str().find("usage: hunt content check"), std::string::npos);
}

}  // namespace
