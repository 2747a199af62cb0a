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

TEST_F(RemoveCli, TheEntryAndItsContentGo) {
  std::string url = publish("pkg", package_files());
  std::string tools = publish("tools", {{"kivo.toml", "[package]\nname = \"tools\"\nversion = \"1.0.0\"\n"},
                                        {"skills/fmt/SKILL.md", "---\nname: fmt\ndescription: Formats\n---\n"}});
  write_manifest(url, {".agents", ".claude"}, "^1.0", "\n[dependencies.tools]\nurl = \"" + tools + "\"\n");
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  ASSERT_TRUE(stdfs::exists(project() / ".claude/skills/fmt/SKILL.md"));

  // In JSON only the report.
  RunResult json = kivo({"remove", "tools", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\"diagnostics\":")) << json.out;
  EXPECT_NE(json.out.find("\"ok\":true"), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find("removed dependency"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/skills/fmt"));
  EXPECT_FALSE(stdfs::exists(project() / ".claude/skills/fmt"));
  EXPECT_TRUE(stdfs::exists(project() / ".claude/skills/review/SKILL.md"));

  RunResult text = kivo({"remove", "pkg"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("  removed dependency `pkg`\n")) << text.out;
  EXPECT_NE(text.out.find("agents/reviewer.md (agent)"), std::string::npos) << text.out;
  EXPECT_EQ(text.err.find("\u2139"), std::string::npos) << text.err;
  EXPECT_EQ(manifest_text().find("pkg"), std::string::npos) << manifest_text();
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/agents/reviewer.md"));
  EXPECT_FALSE(stdfs::exists(project() / ".agents/skills/review"));
  EXPECT_FALSE(stdfs::exists(project() / ".claude/skills/review"));
  EXPECT_EQ(read_file(project() / "kivo.lock").find("reviewer"), std::string::npos);
}

TEST_F(RemoveCli, AFailedTargetCopyFailsTheRemoval) {
  std::string url = publish("pkg", package_files());
  std::string tools = publish("tools", {{"kivo.toml", "[package]\nname = \"tools\"\nversion = \"1.0.0\"\n"},
                                        {"skills/fmt/SKILL.md", "---\nname: fmt\ndescription: Formats\n---\n"}});
  write_manifest(url, {".claude"}, "^1.0", "\n[dependencies.tools]\nurl = \"" + tools + "\"\n");
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  stdfs::remove_all(project() / ".claude");
  write_file(project() / ".claude", "a file where a target belongs\n");

  RunResult r = kivo({"remove", "tools", "--json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos) << r.out;
  EXPECT_EQ(manifest_text().find("[dependencies.tools]"), std::string::npos);
}

}  // namespace
}  // namespace kivo::test
