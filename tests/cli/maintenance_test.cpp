#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "git_project.hpp"

// `override`, `upgrade` and `repair`: one sync each, with its own lines.
namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

class MaintenanceCli : public GitProject {
 protected:
  std::string manifest_text() const { return read_file(project() / "kivo.toml"); }

  // A project depending on `legacy` over git, and a local folder holding
  // another version of it.
  void set_up_legacy() {
    std::string url = publish("legacy", package_files());
    write_file(project() / "kivo.toml",
               "[dependencies.legacy]\nurl = \"" + url + "\"\n\n[settings]\ntargets = [\".agents\"]\n");
    write_file(tmp() / "legacy-dev/agents/patched.md", "---\nname: patched\ndescription: Patched\n---\nBody.\n");
  }

  // A remote `pkg` tagged with each of `tags` in turn.
  std::string tagged_package(const std::vector<std::string>& tags) {
    GitRemote& r = remote("pkg");
    for (const std::string& tag : tags) {
      std::map<std::string, std::string> files = package_files();
      files["skills/review/SKILL.md"] = "---\nname: review\ndescription: How to review\n---\nRelease " + tag + ".\n";
      r.commit(files, "release " + tag);
      r.tag(tag);
    }
    return r.url();
  }
};

TEST_F(MaintenanceCli, OverrideRecordsTheLocalPathOnly) {
  set_up_legacy();
  std::string manifest = manifest_text();
  RunResult r = kivo({"override", "legacy", "--path", "../legacy-dev"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("  \u2713 override `legacy` \u2192 ../legacy-dev\n")) << r.out;
  EXPECT_EQ(read_file(project() / "kivo.local.toml"), "[overrides.legacy]\npath = \"../legacy-dev\"\n");
  EXPECT_EQ(manifest_text(), manifest);
  EXPECT_TRUE(stdfs::exists(project() / ".kivo/agents/patched.md"));
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/agents/reviewer.md"));

  // Typed in a sub-folder, the path is stored as the sync reads it: from the root.
  write_file(tmp() / "legacy-next/agents/next.md", "---\nname: next\ndescription: Next\n---\nBody.\n");
  stdfs::create_directories(project() / "docs");
  RunOptions below = options();
  below.cwd = project() / "docs";
  RunResult sub = run_kivo({"--json", "override", "legacy", "--path", "../../legacy-next"}, below);
  ASSERT_EQ(sub.exit_code, 0) << sub.err;
  EXPECT_EQ(nlohmann::json::parse(sub.out)["ok"], true) << sub.out;
  EXPECT_EQ(read_file(project() / "kivo.local.toml"), "[overrides.legacy]\npath = \"../legacy-next\"\n");
  EXPECT_TRUE(stdfs::exists(project() / ".kivo/agents/next.md"));

  // A name the project does not depend on.
  RunResult unknown = kivo({"override", "nope", "--path", "../legacy-dev"});
  EXPECT_EQ(unknown.exit_code, 3);
  EXPECT_EQ(unknown.err, "error: source error: nope: dependency `nope` not found in the resolved project graph\n");
  EXPECT_EQ(read_file(project() / "kivo.local.toml"), "[overrides.legacy]\npath = \"../legacy-next\"\n");
}

TEST_F(MaintenanceCli, AnOverrideThatHaltsPrintsNoSuccessLine) {
  set_up_legacy();
  // The local version still uses the removed hook schema.
  write_file(tmp() / "legacy-dev/hooks/guard/hook.toml", "events = [\"PreToolUse\"]\n");
  RunResult r = kivo({"override", "legacy", "--path", "../legacy-dev"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out.find("override `legacy`"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("  recovery halted before materialization\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("persisted override for `legacy` to `../legacy-dev` in kivo.local.toml"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(project() / "kivo.local.toml"), "[overrides.legacy]\npath = \"../legacy-dev\"\n");
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/agents"));
  EXPECT_FALSE(stdfs::exists(project() / "kivo.lock"));

  RunResult json = kivo({"--json", "override", "legacy", "--path", "../legacy-dev"});
  EXPECT_EQ(json.exit_code, 2);
  nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["recovery_halt"]["blockers"][0]["package"], "legacy");
}

TEST_F(MaintenanceCli, UpgradeBumpsAConstraintThatNoLongerAdmitsTheNewestTag) {
  std::string url = tagged_package({"v1.2.0", "v2.0.0"});
  write_manifest(url, {".agents"}, "^1.2");
  RunResult unknown = kivo({"upgrade", "nope", "pkg", "nope"});
  EXPECT_EQ(unknown.exit_code, 3);
  EXPECT_EQ(unknown.err, "error: source error: nope: dependency `nope` not found in kivo.toml\n");

  RunResult bump = kivo({"upgrade", "--bump", "pkg", "pkg"});
  ASSERT_EQ(bump.exit_code, 0) << bump.err;
  EXPECT_TRUE(bump.out.starts_with("  bumped dependency `pkg`: ^1.2 -> v2.0.0\n")) << bump.out;
  EXPECT_NE(manifest_text().find("version = \"v2.0.0\"\n"), std::string::npos) << manifest_text();
  EXPECT_EQ(read_file(project() / ".kivo/skills/review/SKILL.md"),
            "---\nname: review\ndescription: How to review\n---\nRelease v2.0.0.\n");

  // Nothing left to bump: no line, and the manifest keeps its bytes.
  set_old_mtime(project() / "kivo.toml");
  long long mtime = mtime_of(project() / "kivo.toml");
  RunResult again = kivo({"upgrade", "--bump"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out.find("bumped"), std::string::npos) << again.out;
  EXPECT_EQ(mtime_of(project() / "kivo.toml"), mtime);
}

TEST_F(MaintenanceCli, UpgradeMovesTheLockWithinTheConstraint) {
  std::string url = tagged_package({"v1.2.0"});
  write_manifest(url, {".agents"}, "^1.2");
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  EXPECT_NE(read_file(project() / "kivo.lock").find("version = \"v1.2.0\"\n"), std::string::npos);
  tagged_package({"v1.3.0", "v2.0.0"});
  set_old_mtime(project() / "kivo.toml");
  long long mtime = mtime_of(project() / "kivo.toml");

  RunResult r = kivo({"upgrade", "pkg", "pkg"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("bumped"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  ~ skills/review (skill)\n"), std::string::npos) << r.out;
  std::string lock = read_file(project() / "kivo.lock");
  EXPECT_NE(lock.find("version = \"v1.3.0\"\n"), std::string::npos) << lock;
  EXPECT_EQ(read_file(project() / ".agents/skills/review/SKILL.md"),
            "---\nname: review\ndescription: How to review\n---\nRelease v1.3.0.\n");
  EXPECT_EQ(mtime_of(project() / "kivo.toml"), mtime);
}

TEST_F(MaintenanceCli, RepairRebuildsACorruptLock) {
  set_up_package({".agents"});
  write_file(project() / "kivo.lock", "this is = not [a lock\n");
  RunResult plain = kivo({"sync"});
  EXPECT_EQ(plain.exit_code, 2);
  EXPECT_TRUE(plain.err.starts_with("error: lock error: lock file corrupt: ")) << plain.err;
  EXPECT_NE(plain.err.find("\nhint: run `kivo repair` to rebuild from kivo.toml + dependencies\n"), std::string::npos);

  RunResult r = kivo({"repair"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("  repairing \u2014 re-syncing from dependencies...\n")) << r.out;
  EXPECT_NE(r.err.find("  warning: "), std::string::npos) << r.err;
  EXPECT_TRUE(stdfs::exists(project() / ".agents/agents/reviewer.md"));
  EXPECT_TRUE(read_file(project() / "kivo.lock").starts_with("version = 3\n")) << read_file(project() / "kivo.lock");

  write_file(project() / "kivo.lock", "this is = not [a lock\n");
  RunResult json = kivo({"--json", "repair"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  ASSERT_EQ(json.out.find('\n'), json.out.size() - 1) << json.out;
  nlohmann::json report = nlohmann::json::parse(json.out);
  bool rebuilt = false;
  for (const nlohmann::json& d : report["diagnostics"]) {
    rebuilt = rebuilt || d["code"] == "corrupt-lock-rebuild";
  }
  EXPECT_TRUE(rebuilt) << json.out;

  // A lock that cannot be read at all is no corrupt lock: repair fails too.
  stdfs::remove(project() / "kivo.lock");
  stdfs::create_directory(project() / "kivo.lock");
  RunResult unreadable = kivo({"repair"});
  EXPECT_EQ(unreadable.exit_code, 2);
  EXPECT_TRUE(unreadable.err.starts_with("error: lock error: ")) << unreadable.err;
  EXPECT_EQ(unreadable.err.find("lock file corrupt"), std::string::npos) << unreadable.err;
}

}  // namespace
}  // namespace kivo::test
