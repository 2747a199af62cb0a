/*
 * Drives the three maintenance commands through the real program and checks exit codes, printed
 * lines, the manifests, the lock and the installed files. The override tests use a package
 * published over git and a local folder that replaces it. The upgrade tests tag releases on a
 * remote, sync, add further tags and upgrade. The repair tests damage project state, show that a
 * plain sync refuses it, then repair and look at what was rebuilt or kept.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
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
    // The local version holds the agent `patched` instead of the published files, so the names in
    // the store tell which of the two was installed.
    write_file(tmp() / "legacy-dev/agents/patched.md", "---\nname: patched\ndescription: Patched\n---\nBody.\n");
  }

  // A remote `pkg` tagged with each of `tags` in turn.
  std::string tagged_package(const std::vector<std::string>& tags) {
    // A later call in the same test carries on with the same remote, so new releases appear behind
    // the URL that the manifest already holds.
    GitRemote& r = remote("pkg");
    for (const std::string& tag : tags) {
      std::map<std::string, std::string> files = package_files();
      // The tag goes into the skill's text, so an installed copy shows its release: `v1.3.0` gives
      // "Release v1.3.0.".
      files["skills/review/SKILL.md"] = "---\nname: review\ndescription: How to review\n---\nRelease " + tag + ".\n";
      r.commit(files, "release " + tag);
      r.tag(tag);
    }
    return r.url();
  }
};

TEST_F(MaintenanceCli, OverrideRecordsTheLocalPathOnly) {
  set_up_legacy();
  // Taken before the command, to show that an override is written to `kivo.local.toml` and leaves
  // the shared manifest as it was.
  std::string manifest = manifest_text();
  RunResult r = kivo({"override", "legacy", "--path", "../legacy-dev"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the start is compared, since the lines of the sync follow.
  EXPECT_TRUE(r.out.starts_with("  \u2713 override `legacy` \u2192 ../legacy-dev\n")) << r.out;
  EXPECT_EQ(read_file(project() / "kivo.local.toml"), "[overrides.legacy]\npath = \"../legacy-dev\"\n");
  EXPECT_EQ(manifest_text(), manifest);
  EXPECT_TRUE(stdfs::exists(project() / ".kivo/agents/patched.md"));
  // The override takes the place of the git version and is not merged with it, so the published
  // agent must be absent.
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/agents/reviewer.md"));

  // Typed in a sub-folder, the path is stored as the sync reads it: from the root.
  write_file(tmp() / "legacy-next/agents/next.md", "---\nname: next\ndescription: Next\n---\nBody.\n");
  stdfs::create_directories(project() / "docs");
  RunOptions below = options();
  below.cwd = project() / "docs";
  // From `docs`, `../../legacy-next` climbs to the project and then to its parent. Seen from the
  // project root the same folder is `../legacy-next`, which is the form expected in the file.
  RunResult sub = run_kivo({"--json", "override", "legacy", "--path", "../../legacy-next"}, below);
  ASSERT_EQ(sub.exit_code, 0) << sub.err;
  EXPECT_EQ(nlohmann::json::parse(sub.out)["ok"], true) << sub.out;
  EXPECT_EQ(read_file(project() / "kivo.local.toml"), "[overrides.legacy]\npath = \"../legacy-next\"\n");
  EXPECT_TRUE(stdfs::exists(project() / ".kivo/agents/next.md"));

  // A name the project does not depend on.
  RunResult unknown = kivo({"override", "nope", "--path", "../legacy-dev"});
  EXPECT_EQ(unknown.exit_code, 3);
  EXPECT_EQ(unknown.err, "error: source error: nope: dependency `nope` not found in the resolved project graph\n");
  // The refused name adds no entry, and the earlier override is kept as it was.
  EXPECT_EQ(read_file(project() / "kivo.local.toml"), "[overrides.legacy]\npath = \"../legacy-next\"\n");
}

// The override is saved first and the sync halts afterwards, so the command fails with the new
// entry already on disk. The user has to be told both: that nothing was installed, and that the
// override was persisted.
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
  // The halt comes before anything is materialized, so neither the store's agents nor a lock may
  // appear.
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/agents"));
  EXPECT_FALSE(stdfs::exists(project() / "kivo.lock"));

  // The same halt again, now as JSON: the report is still a parseable document on stdout, with
  // `ok` false and the blocking package named, while the exit code stays 2.
  RunResult json = kivo({"--json", "override", "legacy", "--path", "../legacy-dev"});
  EXPECT_EQ(json.exit_code, 2);
  nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["recovery_halt"]["blockers"][0]["package"], "legacy");
}

// `^1.2` admits `v1.2.0` but not `v2.0.0`, so only `--bump` can reach the newer tag. The manifest
// then holds the exact tag and no new caret range.
TEST_F(MaintenanceCli, UpgradeBumpsAConstraintThatNoLongerAdmitsTheNewestTag) {
  std::string url = tagged_package({"v1.2.0", "v2.0.0"});
  write_manifest(url, {".agents"}, "^1.2");
  // One unknown name refuses the whole command, even next to a known one, and naming it twice
  // still gives a single error line: stderr is compared in full.
  RunResult unknown = kivo({"upgrade", "nope", "pkg", "nope"});
  EXPECT_EQ(unknown.exit_code, 3);
  EXPECT_EQ(unknown.err, "error: source error: nope: dependency `nope` not found in kivo.toml\n");

  // Naming a dependency twice is accepted, here and in the plain upgrade of the next test.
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

// Both new tags are above the locked `v1.2.0`, but `^1.2` only reaches `v1.3.0`; `v2.0.0` is there
// to show that the upgrade stays within the constraint.
TEST_F(MaintenanceCli, UpgradeMovesTheLockWithinTheConstraint) {
  std::string url = tagged_package({"v1.2.0"});
  write_manifest(url, {".agents"}, "^1.2");
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  EXPECT_NE(read_file(project() / "kivo.lock").find("version = \"v1.2.0\"\n"), std::string::npos);
  // Tagged only after the first sync, so the lock still says `v1.2.0` when the upgrade starts.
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
  // Moving the lock is no reason to write the manifest, so its old timestamp must survive.
  EXPECT_EQ(mtime_of(project() / "kivo.toml"), mtime);
}

// An upgrade meets a target copy the user edited as it meets an edit in
// the store: replaced by the new release, with a warning naming it.
TEST_F(MaintenanceCli, UpgradeNamesTheEditedTargetCopiesItReplaces) {
  std::string url = tagged_package({"v1.2.0"});
  write_manifest(url, {".agents", ".claude"}, "^1.2");
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  // Two kinds of edit, one per target: a managed file with changed text, and an extra file inside
  // the skill's folder. Both count as local modifications.
  write_file(project() / ".claude/skills/review/SKILL.md", "mine\n");
  write_file(project() / ".agents/skills/review/notes.md", "my notes\n");
  tagged_package({"v1.3.0"});

  RunResult r = kivo({"upgrade"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* target : {".agents", ".claude"}) {
    EXPECT_NE(r.err.find(std::string("  warning: target `") + target +
                         "` item `skills/review` has local modifications \u2014 overwriting with the copy from "
                         "`.kivo`\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_NE(read_file(project() / ".claude/skills/review/SKILL.md").find("Release v1.3.0."), std::string::npos);
  // The skill's folder is replaced as a whole, so a file the release does not have disappears with
  // it; the warning is what tells the user.
  EXPECT_FALSE(stdfs::exists(project() / ".agents/skills/review/notes.md"));
  // The store's copy, which nobody edited, is replaced without a word.
  EXPECT_EQ(r.err.find("skill `review` has local modifications"), std::string::npos) << r.err;
}

TEST_F(MaintenanceCli, RepairRebuildsACorruptLock) {
  set_up_package({".agents"});
  write_file(project() / "kivo.lock", "this is = not [a lock\n");
  // A plain sync does not rebuild a lock it cannot parse; it stops and points to `repair`.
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

  // The first repair left a valid lock, so it has to be damaged again for the JSON run.
  write_file(project() / "kivo.lock", "this is = not [a lock\n");
  RunResult json = kivo({"--json", "repair"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // The first newline is also the last character, so the whole report is a single line.
  ASSERT_EQ(json.out.find('\n'), json.out.size() - 1) << json.out;
  nlohmann::json report = nlohmann::json::parse(json.out);
  bool rebuilt = false;
  // The rebuild may be reported among other diagnostics, so every entry is searched for the code.
  for (const nlohmann::json& d : report["diagnostics"]) {
    rebuilt = rebuilt || d["code"] == "corrupt-lock-rebuild";
  }
  EXPECT_TRUE(rebuilt) << json.out;
}

// State no sync can get past: the error names what is broken, `repair`
// mends it (keeping an unreadable lock beside the new one) and the next
// sync is clean. Nothing here is ever opened in a way that could block.
TEST_F(MaintenanceCli, RepairMendsBrokenStateThatStopsEverySync) {
  set_up_package({".claude"});
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  // What a sync of a healthy project prints besides its report.
  const RunResult healthy = kivo({"sync"});
  ASSERT_EQ(healthy.exit_code, 0) << healthy.err;
  const stdfs::path lock = project() / "kivo.lock";
  const stdfs::path kept = project() / "kivo.lock.corrupt";
  const stdfs::path staging = project() / ".kivo/staging";
  const stdfs::path cache = project() / ".kivo/cache";
  // The length is given because the text holds a zero byte. Built from the bare literal, the
  // string would end there, after 6 bytes instead of 12.
  const std::string bytes("\x89PNG\xff\xfe\x00\x01 = [", 12);
  const std::string corrupt = "error: lock error: lock file corrupt: ";
  const std::string hint = "hint: run `kivo repair` to rebuild from kivo.toml + dependencies\n";
  const std::string repair_it = ": not a folder; run `kivo repair` to replace it\n";
  // `make` breaks the project, `error` is the complete stderr of the sync that follows, and
  // `mended` checks what is particular to the case after the repair. The functions capture the
  // paths by reference and run in the loop below.
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
    std::function<void()> mended;
  };
  auto fifo = [](const stdfs::path& path) {
    // `mkfifo` fails on a path that exists, so the healthy file or folder is cleared first.
    stdfs::remove_all(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };
  auto file = [](const stdfs::path& path) {
    stdfs::remove_all(path);
    write_file(path, "not a folder\n");
  };
  // The broken lock must be kept as the kind of entry it was, next to a newly written one. Asking
  // for the status does not open the entry, so a FIFO cannot block the test, and `symlink_status`
  // would report a link as a link.
  auto kept_as = [&](stdfs::file_type type) {
    EXPECT_EQ(stdfs::symlink_status(kept).type(), type);
    EXPECT_TRUE(read_file(lock).starts_with("version = 3\n"));
  };
  const Case cases[] = {
      {"kivo.lock of random bytes", [&] { write_file(lock, bytes); },
       corrupt + "failed to parse " + lock.string() + ": not UTF-8 text\n" + hint,
       [&] {
         kept_as(stdfs::file_type::regular);
         EXPECT_EQ(read_file(kept), bytes);
       }},
      {"kivo.lock as a directory", [&] { stdfs::remove(lock); stdfs::create_directories(lock / "inside"); },
       corrupt + lock.string() + " is a directory\n" + hint, [&] { kept_as(stdfs::file_type::directory); }},
      {"kivo.lock as a FIFO", [&] { fifo(lock); },
       corrupt + "unsupported filesystem entry: " + lock.string() + "\n" + hint,
       [&] { kept_as(stdfs::file_type::fifo); }},
      {".kivo/staging as a file", [&] { file(staging); },
       "error: create staging directory failed for " + staging.string() + repair_it,
       [&] { EXPECT_TRUE(stdfs::is_directory(staging)); }},
      {".kivo/cache as a FIFO", [&] { fifo(cache); },
       "error: create cache directory failed for " + cache.string() + repair_it,
       [&] { EXPECT_TRUE(stdfs::is_directory(cache)); }},
  };
  // Every case goes through the same order: break, failing sync, repair, sync again. Each one
  // starts from the project the previous repair left, so a repair that mends only part of the
  // state would also upset the cases after it.
  for (const Case& c : cases) {
    c.make();
    RunResult sync = kivo({"sync"});
    EXPECT_EQ(sync.err, c.error) << c.what;
    EXPECT_NE(sync.exit_code, 0) << c.what;

    RunResult repair = kivo({"repair"});
    EXPECT_EQ(repair.exit_code, 0) << c.what << ": " << repair.err;
    EXPECT_TRUE(stdfs::exists(project() / ".claude/skills/review/SKILL.md")) << c.what;
    c.mended();

    RunResult again = kivo({"sync"});
    EXPECT_EQ(again.exit_code, 0) << c.what << ": " << again.err;
    // Compared with the healthy run and not with an empty string, so messages that a normal sync
    // prints are allowed and anything left over from the damage is not.
    EXPECT_EQ(again.err, healthy.err) << c.what;
    // Frees the name for the next case. Otherwise its lock would be kept as `kivo.lock.corrupt.1`,
    // and `kept_as` would look at the older copy.
    stdfs::remove_all(kept);
  }

  // A repair finds the next free name and replaces no earlier copy.
  write_file(kept, "kept before\n");
  write_file(lock, bytes);
  RunResult json = kivo({"--json", "repair"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(read_file(kept), "kept before\n");
  EXPECT_EQ(read_file(project() / "kivo.lock.corrupt.1"), bytes);
  std::vector<std::string> codes;
  const nlohmann::json report = nlohmann::json::parse(json.out);
  for (const nlohmann::json& d : report["diagnostics"]) {
    // The refresh of the models cache is no part of the repair and is left out, so that the
    // remaining codes can be compared exactly and in order.
    if (d["code"] != "models-cache-refresh") {
      codes.push_back(d["code"]);
    }
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"corrupt-lock-rebuild", "corrupt-lock-kept"})) << json.out;

  // `.kivo` itself holds the installed items: a file there is named, and
  // left for its owner to move, by repair too.
  stdfs::remove_all(project() / ".kivo");
  write_file(project() / ".kivo", "a file\n");
  // Both commands must give the same error, which lacks the hint to run `repair` that the staging
  // and cache folders get, as `repair` does not replace this one.
  for (const char* command : {"sync", "repair"}) {
    RunResult run = kivo({command});
    EXPECT_NE(run.exit_code, 0) << command;
    EXPECT_NE(run.err.find("error: create kivo directory failed for " + (project() / ".kivo").string() +
                           ": not a folder\n"),
              std::string::npos)
        << command << ": " << run.err;
  }
  EXPECT_EQ(read_file(project() / ".kivo"), "a file\n");
}

}  // namespace
}  // namespace kivo::test
