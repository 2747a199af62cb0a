/*
 * Drives the apply step at three depths in a temporary project: a bare list of actions through
 * `apply_actions`, one file through `install_item`, and a whole plan under a file lock through
 * `apply_canonical`. The fixture stages upstream content next to the store, in `staged`, and
 * builds planned items that point to it with their checksums. Tests then compare the files, the
 * records returned and the recovery journal. Building an item writes to disk, so a snapshot of the
 * whole project has to be taken after the items exist.
 */
#include "sync/apply.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs/file_lock.hpp"
#include "hash/checksum.hpp"
#include "hash/sha256.hpp"
#include "platform/crash_point.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "sync/recovery/journal.hpp"

// The canonical apply over a real store: what each action does on disk,
// what it records, and what is refused before anything is written.
namespace kivo::sync {
namespace {

namespace stdfs = std::filesystem;

std::string sum_of(std::string_view bytes) { return hash::sha256_hex(bytes).value(); }
types::DestPath dest(const std::string& text) { return types::DestPath::create(text).value(); }

class ApplyTest : public ::testing::Test {
 protected:
  // Just the store's root is made, which leaves room for a test to put a link where `agents` would
  // be.
  void SetUp() override { stdfs::create_directories(root() / ".kivo"); }

  Diagnostics diagnostics;

  const stdfs::path& root() const { return m_tmp.path(); }
  stdfs::path store(const std::string& relative) const { return root() / ".kivo" / relative; }
  stdfs::path staged(const std::string& relative, std::string_view text) const {
    stdfs::path path = root() / "staged" / relative;
    test::write_file(path, text);
    return path;
  }

  // With `content` unset the install takes its bytes from the staged file, which is written here.
  PlannedItem agent(const std::string& name, const std::string& text) const {
    return PlannedItem{.name = name,
                       .kind = types::ItemKind::Agent,
                       .source = "pkg",
                       .staged_path = staged("agents/" + name + ".md", text),
                       .dest = dest("agents/" + name + ".md"),
                       .source_checksum = sum_of(text),
                       .content = std::nullopt};
  }

  // The staged folder is named after the item alone, so two items of one name would share it. The
  // checksum covers the folder as it is now; files a test adds later don't change it.
  PlannedItem folder_item(types::ItemKind kind, const std::string& name, const std::string& dest_text) const {
    stdfs::path staged_path = root() / "staged" / name;
    test::write_file(staged_path / "SKILL.md", "skill " + name);
    return PlannedItem{.name = name,
                       .kind = kind,
                       .source = "pkg",
                       .staged_path = staged_path,
                       .dest = dest(dest_text),
                       .source_checksum = hash::hash_dir(staged_path, {}).value(),
                       .content = std::nullopt};
  }

  static SyncAction removal(const std::string& dest_text, types::ItemKind kind) {
    return SyncAction{SyncAction::Remove{OrphanRecord{dest(dest_text), "pkg", std::nullopt, "s", "i", kind}}};
  }

  // A lock of its own for each plan: a plan kept alive keeps its lock.
  fs::FileLock next_lock() const {
    // Static, so the number goes on rising from test to test and no lock path comes up twice in a
    // process.
    static int serial = 0;
    return fs::lock_exclusive(root() / "locks" / std::to_string(++serial)).value();
  }

  // A plan holding `actions` under a real file lock, as the stage driver has it.
  SyncPlan plan_of(std::vector<SyncAction> actions) const {
    PreparedSync prepared{config::Config{},        config::LocalConfig{}, config::EffectiveConfig{},
                          lock::LockFile::empty(), {},                    next_lock(),
                          {},                      {},                    0,
                          {},                      {},                    {}};
    // Moving hands the lock to the plan, so it stays held after this method returns.
    SyncPlan plan{std::move(prepared), {}, {}, std::move(actions), {}};
    return plan;
  }

 private:
  test::TempDir m_tmp;
};

TEST_F(ApplyTest, EachActionDoesItsOwnWorkAndRecordsIt) {
  test::write_file(store("agents/old.md"), "old");
  test::write_file(store("bootstrap/intro/BOOTSTRAP.md"), "intro");
  // A second file in the folder shows that removing the doc takes the whole folder.
  test::write_file(store("bootstrap/intro/more.md"), "more");
  test::write_file(store("bootstrap/BOOTSTRAP.md"), "flat");
  test::write_file(store("agents/kept.md"), "mine");
  PlannedItem fresh = agent("fresh", "fresh text");
  PlannedItem rewritten = agent("old", "upstream");
  // Set content wins over the staged file, so the two checksums part: the item's source checksum
  // stays that of `upstream`, the installed one is that of `rewritten`.
  rewritten.content = "rewritten";
  PlannedItem root_skill = folder_item(types::ItemKind::Skill, "whole", "skills/whole");
  test::write_file(std::filesystem::path(root_skill.staged_path) / ".git/HEAD", "ref");
  test::write_file(std::filesystem::path(root_skill.staged_path) / "kivo.toml", "[package]");
  // Leaves `.git` and `kivo.toml` out of the copy. The hook below doesn't set this and keeps its
  // `.git`.
  root_skill.exclude_reserved = true;
  PlannedItem hook = folder_item(types::ItemKind::Hook, "guard", "hooks/claude/guard");
  test::write_file(std::filesystem::path(hook.staged_path) / ".git/HEAD", "ref");
  // The destination names a file, but the unit installed is the folder around it: the staged
  // `SKILL.md` ends up as `bootstrap/guide/SKILL.md`.
  PlannedItem doc = folder_item(types::ItemKind::BootstrapDoc, "guide", "bootstrap/guide/BOOTSTRAP.md");

  // The flat `bootstrap/BOOTSTRAP.md` is removed after the guide is installed, and must not take
  // the `bootstrap` folder with it. The last removal names a file that doesn't exist, which is no
  // error.
  std::vector<SyncAction> actions = {
      SyncAction{SyncAction::Install{fresh}},
      SyncAction{SyncAction::Overwrite{rewritten}},
      SyncAction{SyncAction::Install{root_skill}},
      SyncAction{SyncAction::Install{hook}},
      SyncAction{SyncAction::Install{doc}},
      SyncAction{SyncAction::Skip{"sha256:recorded", "same", types::ItemKind::Agent, dest("agents/same.md"), "pkg"}},
      SyncAction{SyncAction::KeepLocal{"kept", types::ItemKind::Agent, dest("agents/kept.md"), "pkg"}},
      removal("bootstrap/intro/BOOTSTRAP.md", types::ItemKind::BootstrapDoc),
      removal("bootstrap/BOOTSTRAP.md", types::ItemKind::BootstrapDoc),
      removal("agents/gone.md", types::ItemKind::Agent),
  };
  Result<std::vector<AppliedAction>> applied = apply_actions(root() / ".kivo", actions, SyncOptions{});
  ASSERT_TRUE(applied) << applied.error().message();
  // Every action yields a record, skips included, at the same index, which the checks below rely
  // on.
  ASSERT_EQ(applied->size(), actions.size());

  EXPECT_EQ(test::read_file(store("agents/fresh.md")), "fresh text");
  EXPECT_EQ(test::read_file(store("agents/old.md")), "rewritten");
  EXPECT_EQ(test::names_in(store("skills/whole")), std::vector<std::string>{"SKILL.md"});
  EXPECT_EQ(test::names_in(store("hooks/claude/guard")), (std::vector<std::string>{".git", "SKILL.md"}));
  EXPECT_EQ(test::read_file(store("bootstrap/guide/SKILL.md")), "skill guide");
  EXPECT_EQ(test::read_file(store("agents/kept.md")), "mine");
  EXPECT_FALSE(stdfs::exists(store("bootstrap/intro")));
  EXPECT_FALSE(stdfs::exists(store("bootstrap/BOOTSTRAP.md")));
  EXPECT_TRUE(stdfs::exists(store("bootstrap/guide")));

  const std::vector<AppliedAction>& records = *applied;
  EXPECT_EQ(records[0], (AppliedAction{"fresh", types::ItemKind::Agent, "agents/fresh.md", "pkg", sum_of("fresh text"),
                                       sum_of("fresh text"), AppliedActionKind::Install}));
  EXPECT_EQ(records[1].installed_checksum, sum_of("rewritten"));
  EXPECT_EQ(records[1].action, AppliedActionKind::Overwrite);
  // For a folder the installed checksum equals a hash of what lies in the store, without the files
  // left out of the copy.
  EXPECT_EQ(records[2].installed_checksum, hash::hash_dir(store("skills/whole"), {}).value());
  EXPECT_EQ(records[4].installed_checksum, hash::hash_dir(store("bootstrap/guide"), {}).value());
  // A skipped item passes on the checksum recorded earlier as its installed one and has no source
  // checksum.
  EXPECT_EQ(records[5], (AppliedAction{"same", types::ItemKind::Agent, "agents/same.md", "pkg", std::nullopt,
                                       "sha256:recorded", AppliedActionKind::Skip}));
  EXPECT_EQ(records[6].action, AppliedActionKind::KeepLocal);
  // The name is taken from the folder in the destination, as nothing else in the removal spells
  // it. Both checksums are unset.
  EXPECT_EQ(records[7], (AppliedAction{"intro", types::ItemKind::BootstrapDoc, "bootstrap/intro/BOOTSTRAP.md", "pkg",
                                       std::nullopt, std::nullopt, AppliedActionKind::Remove}));
  EXPECT_EQ(records[9].action, AppliedActionKind::Remove);

  // The same walk as a dry run records installs without a checksum and
  // touches nothing.
  std::vector<std::string> before = test::tree_of(root());
  SyncOptions dry;
  dry.diff = true;
  Result<std::vector<AppliedAction>> planned = apply_actions(root() / ".kivo", actions, dry);
  ASSERT_TRUE(planned);
  EXPECT_EQ((*planned)[0].installed_checksum, std::nullopt);
  // This checksum comes from the action and not from the disk, so a dry run has it too.
  EXPECT_EQ((*planned)[5].installed_checksum, "sha256:recorded");
  EXPECT_EQ(test::tree_of(root()), before);
}

TEST_F(ApplyTest, AFileChangedBeforeItsReadBackFailsTheInstall) {
  if (!platform::k_crash_points_enabled) {
    GTEST_SKIP() << "built without crash points";
  }
  PlannedItem item = agent("a", "planned");
  stdfs::path target = store("agents/a.md");
  // The hook runs between the write and the read-back, so the file no longer matches the checksum
  // of `planned` when it is hashed again.
  platform::set_crash_point_hook([&](std::string_view point) {
    if (point == "file-written") {
      test::write_file(target, "changed meanwhile");
    }
  });
  Result<std::string> installed = install_item(item, target);
  // The hook refers to a local of this test, so it is cleared before an assertion can return and
  // leave it set for later tests.
  platform::set_crash_point_hook({});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(),
            "I/O operation failed for <unknown>: post-write verification failed for " + target.string() +
                ": expected " + sum_of("planned") + ", got " + sum_of("changed meanwhile"));
}

TEST_F(ApplyTest, TheStageRefusesBeforeWritingAndADryRunWritesNothing) {
  test::write_file(root() / "kivo.toml", "[dependencies]\n");
  std::vector<std::string> before = test::tree_of(root() / ".kivo");
  SyncRequest dry;
  dry.options.diff = true;

  PlannedItem reserved = agent("x", "x");
  // Such a destination is refused in a dry run as well; the request here has `diff` set.
  reserved.dest = dest("Pending-Canonical.json");
  Result<CanonicalApplied> refused =
      apply_canonical(root(), plan_of({SyncAction{SyncAction::Install{reserved}}}), dry, diagnostics);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("overlaps reserved recovery state"), std::string::npos);

  Result<CanonicalApplied> preview =
      apply_canonical(root(), plan_of({SyncAction{SyncAction::Install{agent("a", "a")}}}), dry, diagnostics);
  ASSERT_TRUE(preview) << preview.error().message();
  ASSERT_EQ(preview->applied.size(), 1U);
  EXPECT_EQ(preview->applied[0].installed_checksum, std::nullopt);
  EXPECT_EQ(test::tree_of(root() / ".kivo"), before);
  EXPECT_EQ(test::read_file(root() / "kivo.toml"), "[dependencies]\n");

  // A link on the way to a written output fails the dry run and the real one alike.
  test::TempDir outside;
  // `agents` now leads out of the store, so a write to `agents/a.md` would land in `outside`.
  stdfs::create_directory_symlink(outside.path(), store("agents"));
  for (bool dry_run : {true, false}) {
    SyncRequest request;
    request.options.diff = dry_run;
    Result<CanonicalApplied> linked =
        apply_canonical(root(), plan_of({SyncAction{SyncAction::Install{agent("a", "a")}}}), request, diagnostics);
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().message().find("refusing symlink at " + store("agents").string()), std::string::npos);
    EXPECT_TRUE(stdfs::is_empty(outside.path()));
    // The refusal has to come before the journal is written, or the journal would announce writes
    // that did not take place.
    EXPECT_FALSE(stdfs::exists(recovery::journal_path(root())));
  }
}

TEST_F(ApplyTest, ARealRunClearsCrashDebrisAndJournalsItsWrites) {
  test::TempDir outside;
  test::write_file(outside.path() / "keep.md", "outside");
  // Debris is known by its name: `.tmp` and six characters, so `.tmpAb12Cd` goes while
  // `.tmpTooLong1`, with eight, stays.
  test::write_file(store("agents/.tmpAb12Cd"), "half");
  test::write_file(store(".tmpZZ99zz"), "half journal");
  test::write_file(store("skills/.s.old/SKILL.md"), "old skill");
  test::write_file(store("skills/.tmpQ1w2E3/SKILL.md"), "new skill");
  // The link goes, but not what it points to: `keep.md` in `outside` must survive.
  stdfs::create_directory_symlink(outside.path(), store("skills/.tmpLinked"));
  test::write_file(root() / ".tmpKivo12", "half manifest");
  stdfs::create_directory(root() / ".tmpAbcdef");  // not a file: the user's
  test::write_file(store("agents/.tmpTooLong1"), "not ours");

  PlannedItem skill = folder_item(types::ItemKind::Skill, "s", "skills/s");
  Result<CanonicalApplied> done = apply_canonical(
      root(), plan_of({SyncAction{SyncAction::Install{agent("a", "a")}}, SyncAction{SyncAction::Install{skill}}}),
      SyncRequest{}, diagnostics);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(test::names_in(store("agents")), (std::vector<std::string>{".tmpTooLong1", "a.md"}));
  EXPECT_EQ(test::names_in(store("skills")), std::vector<std::string>{"s"});
  EXPECT_EQ(test::read_file(outside.path() / "keep.md"), "outside");
  EXPECT_FALSE(stdfs::exists(root() / ".tmpKivo12"));
  EXPECT_TRUE(stdfs::is_directory(root() / ".tmpAbcdef"));
  EXPECT_FALSE(stdfs::exists(store(".tmpZZ99zz")));

  // The first `value` unwraps the result, the second the optional: the journal is still there
  // after the apply has succeeded.
  recovery::WriteIntent journal = recovery::read_intent(root()).value().value();
  ASSERT_EQ(journal.outputs.size(), 2U);
  EXPECT_EQ(journal.outputs.at("agents/a.md").front().installed_checksum, sum_of("a"));
  EXPECT_EQ(journal.outputs.at("skills/s").front().installed_checksum, done->applied[1].installed_checksum);
}

}  // namespace
}  // namespace kivo::sync
