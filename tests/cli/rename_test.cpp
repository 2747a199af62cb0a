#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/git_project.hpp"
#include "cli/installed_project.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

class RenameCli : public GitProject {
 protected:
  std::string manifest_text() const { return read_file(project() / "kivo.toml"); }
};

TEST_F(RenameCli, RefusalsComeBeforeAnythingIsWritten) {
  set_up_package();
  // The lock a sync of the package would leave, plus an item of the project
  // itself and one only pending deletion.
  InstalledProject installed(project());
  installed.agent("pkg", "coder", "---\nname: coder\n---\n", "1.0.0", {".claude"});
  installed.agent("_self", "own", "---\nname: own\n---\n", std::nullopt);
  installed.agent("pkg", "gone", "---\nname: gone\n---\n");
  installed.lock().items.find("agent/gone")->outputs[0].state = lock::OutputState::pending_deletion();
  installed.write_lock();
  const std::string manifest = manifest_text();
  const std::string lock_before = read_file(project() / "kivo.lock");

  struct Case {
    std::string from;
    std::string to;
    std::string message;  // after "error: source error: "
  };
  const std::vector<Case> cases = {
      {"../agents/coder.md", "agents/helper.md",
       "rename: invalid path `../agents/coder.md`: destination path cannot escape target root: ../agents/coder.md"},
      {"/agents/coder.md", "agents/helper.md",
       "rename: invalid path `/agents/coder.md`: destination path must be relative, got absolute value: "
       "/agents/coder.md"},
      {"", "agents/helper.md", "rename: invalid path ``: destination path cannot be empty"},
      {"", "", "rename: invalid path ``: destination path cannot be empty"},
      {"agents/coder.md", "agents/../../helper.md",
       "rename: invalid destination path `agents/../../helper.md`: destination path cannot escape target root: "
       "agents/../../helper.md"},
      {"agents/coder.md", "C:\\helper.md",
       "rename: invalid destination path `C:\\helper.md`: destination path must be relative, got absolute value: "
       "C:\\helper.md"},
      {"agents/coder.md", "", "rename: invalid destination path ``: destination path cannot be empty"},
      {"agents/nope.md", "agents/helper.md", "rename: `agents/nope.md` is not a managed item"},
      {"agents/gone.md", "agents/helper.md", "rename: `agents/gone.md` is not a managed item"},
      // The project's own package is no dependency of the manifest.
      {"agents/own.md", "agents/mine.md", "_self: dependency `_self` not found in kivo.toml"},
  };
  for (const Case& c : cases) {
    RunResult r = kivo({"rename", c.from, c.to});
    EXPECT_EQ(r.exit_code, 3) << c.from << " -> " << c.to;
    EXPECT_EQ(r.out, "") << c.from;
    EXPECT_EQ(r.err, "error: source error: " + c.message + "\n") << c.from << " -> " << c.to;
  }
  EXPECT_EQ(manifest_text(), manifest);
  EXPECT_EQ(read_file(project() / "kivo.lock"), lock_before);

  stdfs::remove(project() / "kivo.lock");
  stdfs::remove(project() / ".kivo/sync.lock");  // the `_self` case reached the sync
  RunResult unlocked = kivo({"rename", "agents/coder.md", "agents/helper.md"});
  EXPECT_EQ(unlocked.exit_code, 3);
  EXPECT_EQ(unlocked.err, "error: source error: rename: `agents/coder.md` is not a managed item\n");
  EXPECT_EQ(manifest_text(), manifest);
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/sync.lock"));
}

}  // namespace
}  // namespace kivo::test
