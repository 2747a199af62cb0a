#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/git_project.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

class RemoveCli : public GitProject {
 protected:
  std::string manifest_text() const { return read_file(project() / "kivo.toml"); }
};

TEST_F(RemoveCli, AnUnknownNameFailsAndLeavesTheManifestAlone) {
  set_up_package();
  const std::string before = manifest_text();
  RunResult text = kivo({"remove", "nope"});
  EXPECT_EQ(text.exit_code, 3);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "error: source error: nope: dependency `nope` not found in kivo.toml\n");
  RunResult json = kivo({"remove", "nope", "--json"});
  EXPECT_EQ(json.exit_code, 3);
  EXPECT_EQ(json.out,
            "{\"error\":{\"code\":\"command_failed\",\"message\":\"source error: nope: dependency `nope` not found in "
            "kivo.toml\"}}\n");
  EXPECT_EQ(manifest_text(), before);
}

TEST_F(RemoveCli, APackageOnTheRemovedHookSchemaHaltsAfterTheRemovalIsSaved) {
  std::string url = publish("pkg", package_files());
  std::string legacy = publish("legacy", {{"kivo.toml", "[package]\nname = \"legacy\"\nversion = \"1.0.0\"\n"},
                                          {"hooks/notify/hook.toml", "events = [\"PreToolUse\"]\nmatcher = \"Bash\"\n"
                                                                     "action = \"run\"\npath = \"notify.sh\"\n"},
                                          {"hooks/notify/notify.sh", "#!/bin/sh\n"}});
  write_manifest(url, {".claude"}, "^1.0", "\n[dependencies.legacy]\nurl = \"" + legacy + "\"\n");

  RunResult r = kivo({"remove", "pkg"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("  recovery halted before materialization\n"
                                "  persisted removal of direct dependency `pkg` in kivo.toml\n"
                                "  blocked by legacy@1.0.0 (hooks: notify)\n"))
      << r.err;
  EXPECT_NE(r.err.find("  then run `kivo sync`\n"), std::string::npos) << r.err;
  EXPECT_EQ(manifest_text().find("[dependencies.pkg]"), std::string::npos) << manifest_text();
  EXPECT_NE(manifest_text().find("legacy"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/hooks"));
}

}  // namespace
}  // namespace kivo::test
