/*
 * Checks how three inputs, the planned items, the records in the lock and the files on disk,
 * become a status for each output and then an action. The fixture fills them separately, as
 * m_desired, m_lock and a .kivo folder in a temporary directory, so a test can make any two
 * disagree. scan stops at the statuses, while check goes through the whole divergence check and
 * also collects its warnings. Those warnings pile up in one member, so a test that checks
 * repeatedly clears it before each round.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/file_lock.hpp"
#include "hash/checksum.hpp"
#include "hash/sha256.hpp"
#include "hash/tree_snapshot.hpp"
#include "lock/lock_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "sync/divergence.hpp"
#include "support/diagnostic_texts.hpp"

namespace kivo::sync {
namespace {

namespace stdfs = std::filesystem;
using types::ItemKind;

types::DestPath dest_of(std::string_view text) { return types::DestPath::create(text).value(); }

std::string sha(std::string_view text) { return hash::sha256_hex(text).value(); }

// The variant index of each status or action, in order.
template <class T>
std::vector<std::size_t> indexes(const std::vector<T>& values) {
  // Compares only which alternative is held, not its contents; the fields of actions have a test
  // of their own.
  std::vector<std::size_t> out;
  for (const T& value : values) {
    out.push_back(value.value.index());
  }
  return out;
}

// The enumerators stand for positions in the status and action variants, so both lists must keep
// the order of the alternatives. They are unscoped so that they convert to the std::size_t that
// indexes returns. NotInstalled and Install are both 0, so the type does not keep the two lists
// apart.
enum Status : std::size_t { NotInstalled, Outdated, Current, Conflict, Orphaned, LocallyModified };
enum Action : std::size_t { Install, Overwrite, Skip, Remove, KeepLocal };

class DivergenceTest : public ::testing::Test {
 protected:
  stdfs::path canonical() const { return m_tmp.path() / ".kivo"; }

  // A staged agent holding `text`, planned at agents/{name}.md.
  PlannedItem agent(const std::string& name, std::string_view text, std::string source = "acme") {
    // The source is part of the path, so agents of the same name from two sources do not overwrite
    // each other.
    stdfs::path staged = m_tmp.path() / "staged" / source / (name + ".md");
    test::write_file(staged, text);
    return PlannedItem{name, ItemKind::Agent, std::move(source), staged, dest_of("agents/" + name + ".md"), sha(text),
                       std::nullopt, false};
  }
  void on_disk(const std::string& dest, std::string_view text) { test::write_file(canonical() / dest, text); }

  // Records an installed ".kivo" output of an item of `source`.
  void record(ItemKind kind, const std::string& name, const std::string& dest, std::string source_checksum,
              std::string installed, std::string source = "acme") {
    // The two checksums answer different questions: source_checksum against the plan shows whether
    // upstream changed, the installed one against the disk shows whether the user did. Tests of
    // plain agents give both the same value.
    lock::LockedItemV2 item;
    item.source = std::move(source);
    item.kind = kind;
    item.version = "1.0.0";
    item.source_checksum = std::move(source_checksum);
    item.outputs.push_back({".kivo", dest_of(dest), types::OutputState::installed(std::move(installed))});
    // Keyed by kind and name, so recording the same item again replaces the earlier record instead
    // of adding to it.
    m_lock.items.insert_or_assign(lock::item_key(kind, name), std::move(item));
  }
  void record_agent(const std::string& name, std::string_view text, std::string source = "acme") {
    record(ItemKind::Agent, name, "agents/" + name + ".md", sha(text), sha(text), std::move(source));
  }

  void plan(PlannedItem item) {
    // The key is copied out first because the item is moved in the same call that uses the key.
    std::string key = item.dest.str();
    m_desired.insert_or_assign(std::move(key), std::move(item));
  }

  std::vector<DiskLockStatus> scan(bool force) {
    auto statuses = scan_disk_against_lock(canonical(), m_lock, m_desired, force);
    EXPECT_TRUE(statuses) << statuses.error().message();
    // A failed scan has already been reported above; the empty list merely lets the caller's
    // comparison go on.
    return statuses ? *statuses : std::vector<DiskLockStatus>{};
  }

  // A skill at `dest` holding SKILL.md with `text`, planned, recorded as
  // installed and installed so.
  // With `linked`, a link to SKILL.md beside it.
  void current_skill(const std::string& name, const std::string& dest, std::string_view text, bool linked = false) {
    stdfs::path staged = m_tmp.path() / "staged" / name;
    test::write_file(staged / "SKILL.md", text);
    on_disk(dest + "/SKILL.md", text);
    // Both links are made before the hash is taken, so the recorded checksum covers them. Their
    // relative target resolves to the SKILL.md beside each.
    if (linked) {
      stdfs::create_symlink("SKILL.md", staged / "alias.md");
      stdfs::create_symlink("SKILL.md", canonical() / dest / "alias.md");
    }
    std::string checksum = hash::hash_dir(staged, {}).value();
    plan(PlannedItem{name, ItemKind::Skill, "acme", staged, dest_of(dest), checksum, std::nullopt, false});
    record(ItemKind::Skill, name, dest, checksum, checksum);
  }

  // The plan a real check gives over the desired map.
  std::optional<SyncPlan> checked_plan(bool force) {
    // The plan has to own a held lock, so a real one is taken on a file in the temporary folder,
    // outside .kivo, and moved into it.
    auto sync_lock = fs::lock_exclusive(m_tmp.path() / "sync.lock");
    EXPECT_TRUE(sync_lock);
    SyncPlan planned{PreparedSync{{}, {}, {}, m_lock, {}, std::move(sync_lock).value(), {}, {}, 0, {}, {}, {}}, m_desired, {},
                     {}, {}};
    SyncOptions options;
    options.force = force;
    auto checked = check_disk_lock_divergence(config::ProjectContext{m_tmp.path(), false}, std::move(planned), options,
                                              diagnostics);
    EXPECT_TRUE(checked) << checked.error().message();
    return checked ? std::optional<SyncPlan>(std::move(checked).value()) : std::nullopt;
  }

  // The actions of a real check over the desired map, with its warnings.
  std::vector<SyncAction> check(bool force) {
    std::optional<SyncPlan> checked = checked_plan(force);
    return checked ? std::move(checked->actions) : std::vector<SyncAction>{};
  }

  std::vector<std::string> codes() const { return test::codes_of(diagnostics); }

  lock::LockFile m_lock;
  PlannedItems m_desired;
  Diagnostics diagnostics;

 private:
  test::TempDir m_tmp;
};

// One output per row: what upstream did, what the disk holds, and what
// the scan and the derivation make of it with and without `--force`.
TEST_F(DivergenceTest, EachRowOfTheDecisionTable) {
  // recorded_source is the owner named in the lock, while every row is planned from acme; a
  // different name there means that the item moved to another source.
  struct Row {
    const char* name;
    bool upstream_changed;
    std::optional<const char*> disk;  // none: deleted by the user
    const char* recorded_source;
    Status status;
    Status forced_status;
    Action action;
    Action forced_action;
  };
  // A conflict listed before a local edit: its warning still comes second.
  const std::vector<Row> rows = {
      {"both", true, "edit", "acme", Conflict, Conflict, Overwrite, Overwrite},
      {"untouched", false, "old", "acme", Current, Current, Skip, Skip},
      {"edited", false, "edit", "acme", LocallyModified, LocallyModified, KeepLocal, Overwrite},
      {"deleted", false, std::nullopt, "acme", NotInstalled, NotInstalled, Install, Install},
      {"moved", false, "old", "beta", Outdated, Outdated, Overwrite, Overwrite},
      {"updated", true, "old", "acme", Outdated, Outdated, Overwrite, Overwrite},
      {"gone-updated", true, std::nullopt, "acme", Outdated, Outdated, Overwrite, Overwrite},
      // Already holds the planned content, as after a run stopped before its lock write.
      {"half-written", true, "new", "acme", Outdated, Outdated, Overwrite, Overwrite},
  };
  // The lock always records the text old, so each row differs only in plan, disk and owner. For
  // the row named both, the plan holds new and the disk edit, neither matching the record, which
  // makes a conflict. For edited, plan and record agree and only the disk differs.
  for (const Row& row : rows) {
    std::string name = row.name;
    plan(agent(name, row.upstream_changed ? "new" : "old"));
    record_agent(name, "old", row.recorded_source);
    if (row.disk) {
      on_disk("agents/" + name + ".md", *row.disk);
    }
  }
  // Recorded but never planned, so it is an orphan. No file is written for it, and it is still
  // reported and removed.
  record_agent("unplanned", "x");
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "with --force" : "without --force");
    diagnostics.clear();
    std::vector<std::size_t> want_status;
    std::vector<std::size_t> want_action;
    for (const Row& row : rows) {
      want_status.push_back(force ? row.forced_status : row.status);
      want_action.push_back(force ? row.forced_action : row.action);
    }
    // Orphans come after all planned outputs, which keep the order they were planned in; the rows
    // are deliberately not alphabetical, so sorting would show.
    want_status.push_back(Orphaned);
    want_action.push_back(Remove);
    EXPECT_EQ(indexes(scan(force)), want_status);
    EXPECT_EQ(indexes(check(force)), want_action);
    std::vector<std::string> warned;
    if (!force) {
      // Only two of the rows warn, the conflict and the kept edit. Under force the same rows are
      // overwritten silently.
      warned = {"disk-lock-divergent", "conflict-overwrite"};
    }
    EXPECT_EQ(codes(), warned);
  }
}

TEST_F(DivergenceTest, ActionsCarryWhatTheLaterStagesNeed) {
  plan(agent("kept", "old"));
  record_agent("kept", "old");
  on_disk("agents/kept.md", "old");
  plan(agent("local", "old"));
  record_agent("local", "old");
  on_disk("agents/local.md", "edit");
  // Nothing is on disk for this skill, so its checksums need not be real. They differ from each
  // other so that swapping the two in the orphan record would be caught.
  record(ItemKind::Skill, "gone", "skills/gone", "sha256:src", "sha256:inst");
  std::vector<SyncAction> actions = check(false);
  ASSERT_EQ(actions.size(), 3u);
  // std::get throws when the action is of another kind, so each of these lines checks the kind as
  // well as the fields.
  EXPECT_EQ(std::get<SyncAction::Skip>(actions[0].value),
            (SyncAction::Skip{sha("old"), "kept", ItemKind::Agent, dest_of("agents/kept.md"), "acme"}));
  EXPECT_EQ(std::get<SyncAction::KeepLocal>(actions[1].value),
            (SyncAction::KeepLocal{"local", ItemKind::Agent, dest_of("agents/local.md"), "acme"}));
  // The version is the one that record gives every item; all the rest of the orphan's data comes
  // from the lock too, as there is no planned item to take it from.
  EXPECT_EQ(std::get<SyncAction::Remove>(actions[2].value).record,
            (OrphanRecord{dest_of("skills/gone"), "acme", "1.0.0", "sha256:src", "sha256:inst", ItemKind::Skill}));
  EXPECT_EQ(applied_action_kind(actions[0]), AppliedActionKind::Skip);
  EXPECT_EQ(applied_action_kind(actions[1]), AppliedActionKind::KeepLocal);
  EXPECT_EQ(applied_action_kind(actions[2]), AppliedActionKind::Remove);
  EXPECT_EQ(action_dest(actions[2]).str(), "skills/gone");
}

TEST_F(DivergenceTest, AnEmptyLockInstallsEverythingWhateverTheDiskHolds) {
  plan(agent("a", "new"));
  // The lock has no record of this file, so its differing text is not taken for a local edit: it
  // gets a plain install and no warning.
  on_disk("agents/a.md", "something else");
  EXPECT_EQ(indexes(check(false)), (std::vector<std::size_t>{Install}));
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(DivergenceTest, APendingDeletionIsNeitherOwnerNorOrphan) {
  plan(agent("a", "old"));
  on_disk("agents/a.md", "old");
  lock::LockedItemV2 item;
  item.source = "acme";
  item.source_checksum = sha("old");
  // The planned text is already on disk, yet a record waiting for deletion does not count as an
  // installation, so the status is NotInstalled rather than Current.
  item.outputs.push_back({".kivo", dest_of("agents/a.md"), types::OutputState::pending_deletion()});
  // Not planned, but also not reported as an orphan, because its deletion is already pending.
  item.outputs.push_back({".kivo", dest_of("agents/b.md"), types::OutputState::pending_deletion()});
  // Installed and unplanned, but under another root than the .kivo folder being scanned, so it
  // adds no status either.
  item.outputs.push_back({".claude", dest_of("agents/c.md"), types::OutputState::installed(sha("old"))});
  m_lock.items.insert_or_assign("agent/a", std::move(item));
  EXPECT_EQ(indexes(scan(false)), (std::vector<std::size_t>{NotInstalled}));
}

TEST_F(DivergenceTest, AContentOverrideDivergesOnlyUnderForce) {
  PlannedItem item = agent("a", "source text");
  item.content = "overridden text";
  plan(item);
  // The record keeps the source's checksum and that of the overridden text actually installed. The
  // plain scan finds the disk equal to the installed one and says Current. With force the same
  // files count as modified, as the disk does not hold the source text, and are written again
  // although nobody edited them.
  record(ItemKind::Agent, "a", "agents/a.md", sha("source text"), sha("overridden text"));
  on_disk("agents/a.md", "overridden text");
  EXPECT_EQ(indexes(scan(false)), (std::vector<std::size_t>{Current}));
  EXPECT_EQ(indexes(scan(true)), (std::vector<std::size_t>{LocallyModified}));
  EXPECT_EQ(indexes(check(true)), (std::vector<std::size_t>{Overwrite}));
}

TEST_F(DivergenceTest, ABootstrapDocumentIsComparedThroughItsDirectory) {
  // Tests cannot reach the fixture's private temporary folder, so they get to it as the parent of
  // the .kivo folder.
  stdfs::path staged = canonical().parent_path() / "staged/boot";
  test::write_file(staged / "BOOTSTRAP.md", "boot");
  // The checksum is that of the folder, although the destination names the file inside it.
  std::string checksum = hash::hash_dir(staged, {}).value();
  plan(PlannedItem{"boot", ItemKind::BootstrapDoc, "acme", staged, dest_of("bootstrap/boot/BOOTSTRAP.md"), checksum,
                   std::nullopt, false});
  record(ItemKind::BootstrapDoc, "boot", "bootstrap/boot/BOOTSTRAP.md", checksum, checksum);
  on_disk("bootstrap/boot/BOOTSTRAP.md", "boot");
  EXPECT_EQ(indexes(scan(false)), (std::vector<std::size_t>{Current}));
  // The document itself is unchanged; only the new neighbour alters the folder's hash and with it
  // the status.
  on_disk("bootstrap/boot/notes.md", "added beside it");
  EXPECT_EQ(indexes(scan(false)), (std::vector<std::size_t>{LocallyModified}));
}

TEST_F(DivergenceTest, AnUnreadableEntryInAPresentOutputStopsTheCheck) {
  stdfs::path staged = canonical().parent_path() / "staged/tool";
  test::write_file(staged / "SKILL.md", "skill");
  std::string checksum = hash::hash_dir(staged, {}).value();
  plan(PlannedItem{"tool", ItemKind::Skill, "acme", staged, dest_of("skills/tool"), checksum, std::nullopt, false});
  record(ItemKind::Skill, "tool", "skills/tool", checksum, checksum);
  on_disk("skills/tool/SKILL.md", "skill");
  // A named pipe is neither file, folder nor link, so the tree cannot be hashed. The skill is
  // otherwise current, which leaves the pipe as the sole cause of the error.
  ASSERT_EQ(::mkfifo((canonical() / "skills/tool/pipe").c_str(), 0600), 0);
  // Called directly because the fixture's scan treats an error as a test failure, and here the
  // error is what is wanted.
  auto statuses = scan_disk_against_lock(canonical(), m_lock, m_desired, false);
  ASSERT_FALSE(statuses);
  EXPECT_TRUE(statuses.error().is<AppError::Io>()) << statuses.error().message();
}

// A store large enough to be hashed side by side gives each item its own
// status in the plan's order, and of two unreadable items the first in
// that order names the failure.
TEST_F(DivergenceTest, ALargeStoreIsJudgedItemByItemInOrder) {
  std::vector<std::size_t> expected;
  for (int i = 0; i < 600; ++i) {
    const std::string name = fmt::format("agent{:03}", i);
    plan(agent(name, "text"));
    // Of the 600 agents, 12 are edited (7, 57, up to 557), 12 are neither recorded nor on disk
    // (30, 80, up to 580) and the other 576 are current. The odd ones are spread out, so a result
    // landing in the wrong place breaks the comparison.
    if (i % 50 == 7) {
      record_agent(name, "text");
      on_disk("agents/" + name + ".md", "edited");
      expected.push_back(LocallyModified);
    } else if (i % 50 == 30) {
      expected.push_back(NotInstalled);
    } else {
      record_agent(name, "text");
      on_disk("agents/" + name + ".md", "text");
      expected.push_back(Current);
    }
  }
  EXPECT_EQ(indexes(scan(false)), expected);

  // A folder and a dangling link fail with their own errors.
  auto fail_as = [&](int i, bool folder) {
    const stdfs::path file = canonical() / fmt::format("agents/agent{:03}.md", i);
    // Clears whatever is there, a file in the first round and a folder or link in the second; for
    // a link, only the link itself is removed.
    stdfs::remove_all(file);
    if (folder) {
      stdfs::create_directories(file);
    } else {
      stdfs::create_symlink("nowhere.md", file);
    }
  };
  // Swapping the two failures ties the reported error to the position: agent 320 must be named
  // both times, whichever kind of failure it has.
  for (bool folder_first : {true, false}) {
    // Both numbers belong to agents that are recorded and on disk (320 % 50 is 20, 581 % 50 is
    // 31), so the scan has to read them.
    fail_as(320, folder_first);
    fail_as(581, !folder_first);
    auto statuses = scan_disk_against_lock(canonical(), m_lock, m_desired, false);
    ASSERT_FALSE(statuses);
    EXPECT_NE(statuses.error().message().find(folder_first ? "Is a directory" : "No such file"), std::string::npos)
        << statuses.error().message();
  }
}

// The walk that hashes a current skill in the store also gives the digest
// of its tree that compiling it reads, handed on only for a skill nothing
// else of the run is written in or around, and only for a plain tree.
TEST_F(DivergenceTest, ACurrentSkillHandsOnItsTreeDigestWhenNothingIsWrittenInOrAroundIt) {
  current_skill("tool", "skills/tool", "tool");
  current_skill("linked", "skills/linked", "linked", true);
  current_skill("outer", "skills/outer", "outer");
  // Read only to build the next item, before that item is inserted, since inserting into the map
  // may invalidate the reference.
  const PlannedItem& tool = *m_desired.find("skills/tool");
  // Planned inside skills/outer but not recorded, so it will be installed there. That write is
  // what bars outer from handing on its digest, although outer itself is current.
  plan(PlannedItem{"inner", ItemKind::Skill, "acme", tool.staged_path, dest_of("skills/outer/inner"),
                   tool.source_checksum, std::nullopt, false});
  current_skill("around", "nested/around/skill", "around");
  // An orphan whose folder encloses the current skill nested/around/skill, so its removal touches
  // the surroundings of that skill.
  record(ItemKind::Skill, "gone", "nested/around", sha("x"), sha("x"));
  plan(agent("a", "text"));
  record_agent("a", "text");
  on_disk("agents/a.md", "text");

  EXPECT_EQ(indexes(scan(false)),
            (std::vector<std::size_t>{Current, Current, Current, NotInstalled, Current, Current, Orphaned}));
  std::optional<SyncPlan> checked = checked_plan(false);
  ASSERT_TRUE(checked);
  // The expected digest is computed here from the store itself, independently of the one the check
  // hands on.
  std::optional<hash::PathTree> tree = *hash::tree_snapshot(canonical() / "skills/tool");
  ASSERT_TRUE(tree);
  // Equality of the whole map also proves the absences: linked holds a link, outer and around have
  // changes in or around them, inner is not installed yet, and a is an agent.
  EXPECT_EQ(checked->store_tree_digests,
            (std::map<stdfs::path, hash::Digest>{{canonical() / "skills/tool", *hash::path_tree_digest(*tree)}}));
}

TEST_F(DivergenceTest, TheDivergenceHintsFollowTheLauncher) {
  plan(agent("a", "old"));
  record_agent("a", "old");
  on_disk("agents/a.md", "edit");
  // The variable is set in both rounds, so the first also shows that a value of 0 counts as not
  // managed.
  for (auto [managed, prefix] : {std::pair{"0", ""}, std::pair{"1", "halvoran "}}) {
    test::ScopedEnv env("HALVORAN_MANAGED", managed);
    diagnostics.clear();
    check(false);
    ASSERT_EQ(diagnostics.size(), 1u);
    // The prefix has to appear before both suggested commands, since either may be copied and run
    // on its own.
    EXPECT_EQ(diagnostics[0].message, std::string("agents/a.md diverged from kivo.lock checksum; preserving local "
                                                  "content (run `") +
                                          prefix + "kivo sync --force` or `" + prefix + "kivo repair` to reset)");
    EXPECT_EQ(diagnostics[0].level, DiagnosticLevel::Warning);
    EXPECT_FALSE(diagnostics[0].category);
    EXPECT_FALSE(diagnostics[0].context);
  }
}

TEST_F(DivergenceTest, TheConflictWarningNamesTheItem) {
  plan(agent("a", "new"));
  record_agent("a", "old");
  // Disk, record and plan hold three different texts, so both the user and upstream have changed
  // the agent.
  on_disk("agents/a.md", "edit");
  check(false);
  // A conflict gives this one warning only, without the one for a preserved local edit beside it.
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].message, "agent `a` has local modifications — overwriting with upstream");
}

}  // namespace
}  // namespace kivo::sync
