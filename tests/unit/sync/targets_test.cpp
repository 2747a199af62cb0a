/*
 * Checks the copying of applied items from the `.kivo` store into target folders such as `.agents`
 * and `.claude`, with the lock deciding whether a file there may be replaced or removed.
 * `CopyTree` holds one project: tests fill the store and the targets, build actions from the
 * stored files, enter claims in the lock, and then `run` calls `sync_targets`. The outcome lists
 * what was recorded, counted and removed, while warnings go to the shared report. `run` does not
 * put its results into the lock, so a test that needs a claim enters it before the next run. Later
 * tests cover links leading outside the project, remains of interrupted writes, and the
 * `apply_targets` entry above the copy.
 */
#include "sync/targets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hash/checksum.hpp"
#include "hash/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "unit/lock/lock_builders.hpp"
#include "support/diagnostic_texts.hpp"

namespace kivo::sync::target_copy_test {
namespace {

namespace fs = std::filesystem;
using types::AppliedAction;
using types::AppliedActionKind;
using types::ItemKind;
using types::TargetSyncOutcome;
using Texts = std::vector<std::string>;

const char* const k_agent = "---\nname: rev\ndescription: Reviews.\n---\nReview it.\n";
const char* const k_skill = "---\nname: demo\ndescription: Demo skill.\n---\nBase body.\n";
// The body differs from the base skill's, so finding `Claude body.` in a target proves that the
// variant was compiled in and not the base text copied.
const char* const k_claude_variant = "Claude body.\n";

// A project folder with a canonical store, a lock, and the report of the
// last copy into its targets.
class CopyTree {
 public:
  const fs::path& root() const { return m_dir.path(); }
  fs::path at(std::string_view rel) const { return m_dir.path() / rel; }

  void store(const std::string& rel, std::string_view text) const { test::write_file(at(".kivo/" + rel), text); }
  void put(const std::string& rel, std::string_view text) const { test::write_file(at(rel), text); }
  std::string read(const std::string& rel) const { return test::read_file(at(rel)); }
  bool exists(const std::string& rel) const {
    std::error_code ec;
    // The link itself is examined, not what it points to, so a dangling link counts as present and
    // a test can tell whether the link was deleted.
    return fs::exists(fs::symlink_status(at(rel), ec));
  }

  // The store's usual items: an agent, a skill with a Claude variant, an
  // MCP server file and a bootstrap document.
  void store_items() const {
    store("agents/rev.md", k_agent);
    store("skills/demo/SKILL.md", k_skill);
    store("skills/demo/reference/notes.md", "Notes.\n");
    store("skills/demo/variants/claude/SKILL.md", k_claude_variant);
    store("mcp/srv", "{\"command\": \"srv\"}\n");
    store("bootstrap/doc/BOOTSTRAP.md", "Boot.\n");
  }

  // The checksum of the store's copy of `dest`, hashed as `kind`.
  std::string canonical_checksum(std::string_view dest, ItemKind kind) const {
    return hash::hash_path(at(".kivo/" + std::string(dest)), kind).value();
  }
  std::string checksum_of(const std::string& rel, ItemKind kind) const {
    return hash::hash_path(at(rel), kind).value();
  }

  // An action of `kind` whose installed checksum is that of the store's copy.
  AppliedAction action(AppliedActionKind act, ItemKind kind, const std::string& name, const std::string& dest) const {
    // Stays empty for removals, for bootstrap documents and for items not in the store. The store
    // must therefore be filled before actions are built, or an install carries no checksum.
    std::optional<std::string> installed;
    if (act != AppliedActionKind::Remove && kind != ItemKind::BootstrapDoc && exists(".kivo/" + dest)) {
      installed = canonical_checksum(dest, kind);
    }
    return lock::testing::applied(act, kind, name, dest, "pkg", "sha256:src", installed);
  }

  // One lock output at (`target`, `dest`) under an item of its own.
  void record(const std::string& target, const std::string& dest, lock::OutputState state) {
    lock::OutputRecord output{target, *types::DestPath::create(dest), std::move(state)};
    // The key joins target and destination, so one path can be recorded in several targets without
    // one replacing the other, and recording it again replaces the old state. The kind is `Skill`
    // even when a test claims an agent or an MCP file, so expectations cannot rest on the recorded
    // kind.
    lock.items.insert_or_assign(target + "|" + dest,
                                lock::testing::locked("pkg", ItemKind::Skill, std::nullopt, "sha256:src", {output}));
  }
  void claim(const std::string& target, const std::string& dest, std::string checksum) {
    record(target, dest, lock::OutputState::installed(std::move(checksum)));
  }

  std::vector<TargetSyncOutcome> run(const Texts& targets, const std::vector<AppliedAction>& actions,
                                     bool force = false, bool link_hint = false,
                                     const std::map<std::string, std::set<std::string>>* stage_owned = nullptr) {
    // Starts a fresh report, so `codes()` and `message_of()` describe the latest run alone. The
    // lock is carried over from call to call as the test left it.
    report = compiler::LoweringReport{};
    TargetSyncContext context{stage_owned, lock, force, link_hint};
    return sync_targets(root(), at(".kivo"), targets, actions, context, report);
  }

  Texts codes() const { return test::codes_of(report.diagnostics); }
  std::string message_of(std::string_view code) const { return test::message_of(report.diagnostics, code); }

  lock::LockFile lock;
  compiler::LoweringReport report;

 private:
  test::TempDir m_dir;
};

Texts dests_of(const TargetSyncOutcome& outcome) {
  Texts out;
  for (const types::TargetOutput& output : outcome.outputs) {
    out.push_back(output.dest_path);
  }
  return out;
}

std::string checksum_in(const TargetSyncOutcome& outcome, std::string_view dest) {
  for (const types::TargetOutput& output : outcome.outputs) {
    if (output.dest_path == dest) {
      return output.checksum;
    }
  }
  // This text matches no checksum, so a missing output fails the comparison with a readable value.
  return "not recorded";
}

// Call this after `store_items()`, since `action` hashes the stored files. Outputs are expected in
// this same order of agent, skill and MCP file; the bootstrap document yields none.
std::vector<AppliedAction> installs_of_store_items(const CopyTree& tree) {
  return {tree.action(AppliedActionKind::Install, ItemKind::Agent, "rev", "agents/rev.md"),
          tree.action(AppliedActionKind::Install, ItemKind::Skill, "demo", "skills/demo"),
          tree.action(AppliedActionKind::Install, ItemKind::McpServer, "srv", "mcp/srv"),
          tree.action(AppliedActionKind::Install, ItemKind::BootstrapDoc, "doc", "bootstrap/doc/BOOTSTRAP.md")};
}

TEST(TargetCopyTest, EachKindOfTargetReceivesWhatItPlaces) {
  CopyTree tree;
  tree.store_items();
  std::vector<TargetSyncOutcome> outcomes = tree.run({".agents", ".claude", ".notes"}, installs_of_store_items(tree));
  ASSERT_EQ(outcomes.size(), 3u);

  // `.agents` and a folder no adapter serves take agents and copy skills
  // whole; a harness target takes no agent files and gets each skill
  // compiled for its harness. Bootstrap documents go nowhere.
  const Texts whole = {"agents/",
                       "agents/rev.md",
                       "mcp/",
                       "mcp/srv",
                       "skills/",
                       "skills/demo/",
                       "skills/demo/SKILL.md",
                       "skills/demo/reference/",
                       "skills/demo/reference/notes.md",
                       "skills/demo/variants/",
                       "skills/demo/variants/claude/",
                       "skills/demo/variants/claude/SKILL.md"};
  // The compiled form has no `agents/` folder and no `variants/` folder: the matching variant has
  // been worked into `SKILL.md`, while the reference notes are copied along.
  const Texts compiled = {"mcp/",
                          "mcp/srv",
                          "skills/",
                          "skills/demo/",
                          "skills/demo/SKILL.md",
                          "skills/demo/reference/",
                          "skills/demo/reference/notes.md"};
  struct Row {
    const char* target;
    Texts tree;
    Texts outputs;
  };
  const std::vector<Row> rows = {
      {".agents", whole, {"agents/rev.md", "skills/demo", "mcp/srv"}},
      {".claude", compiled, {"skills/demo", "mcp/srv"}},
      {".notes", whole, {"agents/rev.md", "skills/demo", "mcp/srv"}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].target);
    const TargetSyncOutcome& outcome = outcomes[i];
    EXPECT_EQ(outcome.target, rows[i].target);
    EXPECT_EQ(test::tree_of(tree.at(rows[i].target)), rows[i].tree);
    EXPECT_EQ(dests_of(outcome), rows[i].outputs);
    EXPECT_EQ(outcome.synced, rows[i].outputs.size());
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_TRUE(outcome.removed_paths.empty());
    for (const types::TargetOutput& output : outcome.outputs) {
      // The skill is hashed as a folder and the rest as single files, for which `Agent` serves
      // here, even for the MCP file.
      ItemKind kind = output.dest_path == "skills/demo" ? ItemKind::Skill : ItemKind::Agent;
      // The recorded checksum must be that of the copy as it stands in the target. For `.claude`
      // this differs from the store's checksum, because the skill was compiled on the way.
      EXPECT_EQ(output.checksum, tree.checksum_of(std::string(rows[i].target) + "/" + output.dest_path, kind))
          << output.dest_path;
    }
  }
  EXPECT_NE(tree.read(".claude/skills/demo/SKILL.md").find("Claude body."), std::string::npos);
  EXPECT_EQ(tree.read(".agents/skills/demo/SKILL.md"), k_skill);
  EXPECT_TRUE(tree.codes().empty()) << ::testing::PrintToString(tree.codes());
}

// The target segment of the store path picks the target and is dropped there: `hooks/claude/fmt`
// arrives as `.claude/hooks/fmt`. `hooks/fmt` names no target and is copied to neither.
TEST(TargetCopyTest, AHookLandsOnlyInTheTargetItIsScopedTo) {
  CopyTree tree;
  tree.store("hooks/claude/fmt/hook.toml", "[hook]\n");
  tree.store("hooks/fmt/hook.toml", "[hook]\n");
  std::vector<TargetSyncOutcome> outcomes = tree.run(
      {".claude", ".codex"}, {tree.action(AppliedActionKind::Install, ItemKind::Hook, "fmt", "hooks/claude/fmt"),
                              tree.action(AppliedActionKind::Install, ItemKind::Hook, "fmt", "hooks/fmt")});
  EXPECT_EQ(test::tree_of(tree.at(".claude")), (Texts{"hooks/", "hooks/fmt/", "hooks/fmt/hook.toml"}));
  EXPECT_EQ(dests_of(outcomes[0]), Texts{"hooks/fmt"});
  EXPECT_EQ(outcomes[0].synced, 1u);
  EXPECT_EQ(test::tree_of(tree.at(".codex")), Texts{});
  EXPECT_TRUE(outcomes[1].outputs.empty());

  // Its copy is claimed, swept and removed under its place in the target.
  tree.claim(".claude", "hooks/fmt", tree.checksum_of(".claude/hooks/fmt", ItemKind::Hook));
  // The action still speaks of the store path `hooks/claude/fmt`, while the lock has `hooks/fmt`.
  // The removal finds its claim by applying the same translation as the copy, and the deletion
  // counts once.
  outcomes = tree.run({".claude"}, {tree.action(AppliedActionKind::Remove, ItemKind::Hook, "fmt", "hooks/claude/fmt")});
  EXPECT_FALSE(tree.exists(".claude/hooks/fmt"));
  EXPECT_EQ(outcomes[0].removed, 1u);
}

// Where the copy already stands before an unchanged action is copied.
enum class OnDisk { Missing, Same, Edited };
// What the lock says about that place.
enum class Claim { None, Canonical, EditedContent, Tombstone };

// `rewritten` also holds for a copy that already had the store's content, so `synced` is what
// tells a real write from a mere confirmation. `recorded` says whether the outcome lists the file,
// which a preserved edit is not.
struct UnchangedCase {
  const char* label;
  const char* target;
  OnDisk disk;
  Claim claim;
  bool force;
  bool rewritten;  // the copy holds the store's content afterwards
  bool recorded;
  std::uint64_t synced;
  Texts codes;
};

// With an unchanged action, a file counts as edited when it matches neither the store nor the
// lock's claim. Such a file is kept and left out of the outputs unless the run is forced.
TEST(TargetCopyTest, AnUnchangedFileIsRewrittenOnlyWhenNoEditCanBeLost) {
  // A file equal to the store is recorded without a write, claimed or not. One that differs from
  // the store but equals the lock's checksum is an old copy and is replaced. Anything else is
  // kept, with a warning in the shared target and silently in the harness target. Force replaces
  // it and adds an adoption warning when no claim existed; a tombstone gives the same results as
  // no claim.
  const std::vector<UnchangedCase> cases = {
      {"missing copy", ".agents", OnDisk::Missing, Claim::None, false, true, true, 1, {}},
      {"claimed and in place", ".agents", OnDisk::Same, Claim::Canonical, false, true, true, 0, {}},
      {"claimed, edited, shared target",
       ".agents",
       OnDisk::Edited,
       Claim::Canonical,
       false,
       false,
       false,
       0,
       {"target-divergent"}},
      {"claimed, edited, harness target", ".claude", OnDisk::Edited, Claim::Canonical, false, false, false, 0, {}},
      {"claimed, edited, forced", ".agents", OnDisk::Edited, Claim::Canonical, true, true, true, 1, {}},
      {"claimed, edited, forced, harness target", ".claude", OnDisk::Edited, Claim::Canonical, true, true, true, 1, {}},
      {"unclaimed, edited, shared target",
       ".agents",
       OnDisk::Edited,
       Claim::None,
       false,
       false,
       false,
       0,
       {"target-unmanaged-collision"}},
      {"unclaimed, edited, harness target", ".claude", OnDisk::Edited, Claim::None, false, false, false, 0, {}},
      {"unclaimed, edited, forced",
       ".agents",
       OnDisk::Edited,
       Claim::None,
       true,
       true,
       true,
       1,
       {"target-unmanaged-adopted"}},
      // Left by a sync killed before it wrote its lock.
      {"unclaimed, in place, shared target", ".agents", OnDisk::Same, Claim::None, false, true, true, 0, {}},
      {"unclaimed, in place, harness target", ".claude", OnDisk::Same, Claim::None, false, true, true, 0, {}},
      {"lock records the old content", ".agents", OnDisk::Edited, Claim::EditedContent, false, true, true, 1, {}},
      {"tombstone, edited",
       ".agents",
       OnDisk::Edited,
       Claim::Tombstone,
       false,
       false,
       false,
       0,
       {"target-unmanaged-collision"}},
      {"tombstone, in place", ".agents", OnDisk::Same, Claim::Tombstone, false, true, true, 0, {}},
  };
  const std::string canonical = "{\"command\": \"srv\"}\n";
  const std::string edited = "{\"command\": \"mine\"}\n";
  for (const UnchangedCase& c : cases) {
    SCOPED_TRACE(c.label);
    CopyTree tree;
    tree.store("mcp/srv", canonical);
    const std::string copy = std::string(c.target) + "/mcp/srv";
    if (c.disk != OnDisk::Missing) {
      tree.put(copy, c.disk == OnDisk::Same ? canonical : edited);
    }
    switch (c.claim) {
      case Claim::None:
        break;
      case Claim::Canonical:
        // The claim is the store's checksum, so an edited copy differs from both the lock and the
        // store and is recognised as the user's change.
        tree.claim(c.target, "mcp/srv", tree.canonical_checksum("mcp/srv", ItemKind::McpServer));
        break;
      case Claim::EditedContent:
        // The claim matches the edited text on disk, so that text is what an earlier sync left
        // there and no user change is lost by replacing it.
        tree.claim(c.target, "mcp/srv", hash::sha256_hex(edited).value());
        break;
      case Claim::Tombstone:
        tree.record(c.target, "mcp/srv", lock::OutputState::pending_deletion());
        break;
    }
    std::vector<TargetSyncOutcome> outcomes =
        tree.run({c.target}, {tree.action(AppliedActionKind::Skip, ItemKind::McpServer, "srv", "mcp/srv")}, c.force);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(tree.read(copy), c.rewritten ? canonical : edited);
    EXPECT_EQ(dests_of(outcomes[0]), c.recorded ? Texts{"mcp/srv"} : Texts{});
    EXPECT_EQ(outcomes[0].synced, c.synced);
    EXPECT_TRUE(outcomes[0].errors.empty()) << ::testing::PrintToString(outcomes[0].errors);
    EXPECT_EQ(tree.codes(), c.codes);
  }
}

TEST(TargetCopyTest, DivergenceAndCollisionMessagesNameTheTargetAndTheFix) {
  CopyTree tree;
  tree.store("mcp/srv", "store\n");
  tree.put(".agents/mcp/srv", "mine\n");
  // The lock claims the store's content while the disk holds `mine`, which makes this a
  // divergence. The agent file further down has no claim at all and is therefore a collision.
  tree.claim(".agents", "mcp/srv", tree.canonical_checksum("mcp/srv", ItemKind::McpServer));
  tree.run({".agents"}, {tree.action(AppliedActionKind::Skip, ItemKind::McpServer, "srv", "mcp/srv")});
  EXPECT_EQ(tree.message_of("target-divergent"),
            "target `.agents` item `mcp/srv` diverged from `.kivo` (preserved local content; run `kivo sync --force` "
            "or `kivo repair` to reset)");

  tree.put(".agents/agents/rev.md", "hand-written\n");
  tree.store("agents/rev.md", k_agent);
  // The last argument turns on the link hint, which makes the collision message suggest `kivo link
  // .agents --force`.
  tree.run({".agents"}, {tree.action(AppliedActionKind::Install, ItemKind::Agent, "rev", "agents/rev.md")}, false,
           true);
  EXPECT_NE(tree.message_of("target-unmanaged-collision").find("kivo link .agents --force"), std::string::npos)
      << tree.message_of("target-unmanaged-collision");
}

struct ClaimCase {
  const char* label;
  Claim claim;
  bool identical;  // the unclaimed file already holds what the sync writes
  bool force;
  bool written;
  bool recorded;
  std::uint64_t synced;
  Texts codes;
};

// Unlike an unchanged action, an install replaces a claimed copy even when it was edited since,
// and says so with `conflict-overwrite` unless forced. Without a claim it gives way to existing
// content, except under force or when that content is already what it would write.
TEST(TargetCopyTest, AnInstallWritesOverOnlyWhatTheLockClaimsOrWhatItWouldWriteAnyway) {
  const std::vector<ClaimCase> cases = {
      {"claimed", Claim::Canonical, false, false, true, true, 1, {}},
      {"claimed, edited since", Claim::EditedContent, false, false, true, true, 1, {"conflict-overwrite"}},
      {"claimed, edited since, forced", Claim::EditedContent, false, true, true, true, 1, {}},
      {"unclaimed", Claim::None, false, false, false, false, 0, {"target-unmanaged-collision"}},
      {"unclaimed but identical", Claim::None, true, false, true, true, 0, {}},
      {"unclaimed, forced", Claim::None, false, true, true, true, 1, {"target-unmanaged-adopted"}},
      {"tombstone", Claim::Tombstone, false, false, false, false, 0, {"target-unmanaged-collision"}},
  };
  for (const ClaimCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A file target and a compiled skill in a harness target.
    CopyTree tree;
    tree.store_items();
    tree.put(".agents/agents/rev.md", "hand-written\n");
    tree.put(".claude/skills/demo/SKILL.md", "hand-written\n");
    if (c.identical) {
      // The compiled skill's exact bytes are not known to the test, so a second project is synced
      // first and its results are taken as the identical files.
      CopyTree scratch;
      scratch.store_items();
      scratch.run({".agents", ".claude"}, installs_of_store_items(scratch));
      tree.put(".agents/agents/rev.md", scratch.read(".agents/agents/rev.md"));
      // The hand-written folder goes first because `fs::copy` reports an error when a destination
      // file exists and no overwrite option is given.
      fs::remove_all(tree.at(".claude/skills/demo"));
      fs::copy(scratch.at(".claude/skills/demo"), tree.at(".claude/skills/demo"), fs::copy_options::recursive);
    }
    for (const char* target : {".agents", ".claude"}) {
      std::string dest = std::string(target) == ".agents" ? "agents/rev.md" : "skills/demo";
      // Claimed as it stands, or with other content than the user's since.
      if (c.claim == Claim::Canonical) {
        // Here the claim is the checksum of whatever stands in the target, unlike the table above,
        // where it is that of the store's copy. The hand-written file thus passes for an untouched
        // earlier copy.
        tree.claim(target, dest, hash::installed_checksum(tree.at(std::string(target) + "/" + dest)).value());
      } else if (c.claim == Claim::EditedContent) {
        // A checksum that no content has, so the copy looks changed since it was recorded.
        tree.claim(target, dest, "sha256:whatever");
      } else if (c.claim == Claim::Tombstone) {
        tree.record(target, dest, lock::OutputState::pending_deletion());
      }
    }
    struct Place {
      const char* target;
      const char* copy;  // the file that shows whether it was written
      AppliedAction action;
      // Text that the sync writes and the hand-written file lacks. In the identical case it is
      // there beforehand, so a `synced` of zero carries the proof instead.
      const char* written_marker;
    };
    const std::vector<Place> places = {
        {".agents", ".agents/agents/rev.md",
         tree.action(AppliedActionKind::Install, ItemKind::Agent, "rev", "agents/rev.md"), "Review it."},
        {".claude", ".claude/skills/demo/SKILL.md",
         tree.action(AppliedActionKind::Overwrite, ItemKind::Skill, "demo", "skills/demo"), "Claude body."},
    };
    // Targets are run one at a time, so the codes expected by the case are checked for each place
    // separately. The skill uses an overwrite action and the agent an install, and the same
    // results are required of both.
    for (const Place& place : places) {
      SCOPED_TRACE(place.target);
      const std::string before = tree.read(place.copy);
      std::vector<TargetSyncOutcome> outcomes = tree.run({place.target}, {place.action}, c.force);
      ASSERT_EQ(outcomes.size(), 1u);
      if (c.written) {
        EXPECT_NE(tree.read(place.copy).find(place.written_marker), std::string::npos);
      } else {
        EXPECT_EQ(tree.read(place.copy), before);
      }
      EXPECT_EQ(dests_of(outcomes[0]), c.recorded ? Texts{place.action.dest_path} : Texts{});
      EXPECT_EQ(outcomes[0].synced, c.synced);
      EXPECT_EQ(tree.codes(), c.codes);
    }
  }
}

TEST(TargetCopyTest, ACopyKilledBeforeItsLockWasWrittenIsTakenUpWithoutCollisions) {
  CopyTree tree;
  tree.store_items();
  tree.store("hooks/claude/fmt/hook.toml", "[hook]\n");
  std::vector<AppliedAction> installs = installs_of_store_items(tree);
  installs.push_back(tree.action(AppliedActionKind::Install, ItemKind::Hook, "fmt", "hooks/claude/fmt"));
  const Texts targets = {".agents", ".claude", ".codex", ".notes"};
  // The lock is empty here and stays so, which leaves the targets full of copies that nothing
  // claims.
  std::vector<TargetSyncOutcome> first = tree.run(targets, installs);
  ASSERT_TRUE(tree.codes().empty()) << ::testing::PrintToString(tree.codes());

  // The lock never learnt of the copies; the next sync copies the same store
  // again, once as installs (a journal replay) and once as unchanged actions.
  for (AppliedActionKind act : {AppliedActionKind::Install, AppliedActionKind::Skip}) {
    std::vector<AppliedAction> again = installs;
    for (AppliedAction& action : again) {
      // Changes just the kind of action; checksums and paths remain those of the first run.
      action.action = act;
    }
    std::vector<TargetSyncOutcome> second = tree.run(targets, again);
    EXPECT_TRUE(tree.codes().empty()) << ::testing::PrintToString(tree.codes());
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
      SCOPED_TRACE(first[i].target);
      // Equal outputs mean that a lock written after the second run would hold the same checksums
      // as one written after the first. Nothing is counted as synced, because no content differed.
      EXPECT_EQ(second[i].outputs, first[i].outputs);
      EXPECT_EQ(second[i].synced, 0u);
    }
  }
}

TEST(TargetCopyTest, AnUnchangedSkillProjectionIsConfirmedOrRepaired) {
  CopyTree tree;
  tree.store_items();
  const AppliedAction skill = tree.action(AppliedActionKind::Install, ItemKind::Skill, "demo", "skills/demo");
  const Texts harness_targets = {".claude", ".codex", ".cursor", ".opencode", ".pi"};
  std::vector<TargetSyncOutcome> outcomes = tree.run(harness_targets, {skill});
  for (const TargetSyncOutcome& outcome : outcomes) {
    // Claims the checksum the run reported, which is that of the compiled skill. With the store's
    // checksum, the compiled folders would look edited in the next run.
    tree.claim(outcome.target, "skills/demo", checksum_in(outcome, "skills/demo"));
  }

  AppliedAction unchanged = skill;
  unchanged.action = AppliedActionKind::Skip;
  const long long stamp = test::mtime_of(tree.at(".claude/skills/demo/SKILL.md"));
  // The file is given an old time so that a rewrite would show; two writes close together might
  // otherwise carry the same time. The assertion below confirms that the time did change.
  test::set_old_mtime(tree.at(".claude/skills/demo/SKILL.md"));
  const long long old_stamp = test::mtime_of(tree.at(".claude/skills/demo/SKILL.md"));
  ASSERT_NE(stamp, old_stamp);
  outcomes = tree.run(harness_targets, {unchanged});
  for (const TargetSyncOutcome& outcome : outcomes) {
    SCOPED_TRACE(outcome.target);
    EXPECT_EQ(outcome.synced, 0u);
    // What doctor and `list --status` hash: the folder as written.
    EXPECT_EQ(checksum_in(outcome, "skills/demo"), tree.checksum_of(outcome.target + "/skills/demo", ItemKind::Skill));
  }
  // The old time survived, so the confirmed skill was left alone and not rewritten with equal
  // bytes.
  EXPECT_EQ(test::mtime_of(tree.at(".claude/skills/demo/SKILL.md")), old_stamp);
  EXPECT_TRUE(tree.codes().empty());

  // A compiled skill that is claimed gets restored even by an unchanged action without force. A
  // plain file in the same situation is preserved, as the table for unchanged files shows.
  tree.put(".claude/skills/demo/SKILL.md", "edited\n");
  outcomes = tree.run({".claude"}, {unchanged});
  EXPECT_EQ(outcomes[0].synced, 1u);
  EXPECT_NE(tree.read(".claude/skills/demo/SKILL.md").find("Claude body."), std::string::npos);
  EXPECT_EQ(checksum_in(outcomes[0], "skills/demo"), tree.checksum_of(".claude/skills/demo", ItemKind::Skill));
  EXPECT_EQ(tree.codes(), Texts{"target-native-projection-repaired"});
  EXPECT_EQ(tree.message_of("target-native-projection-repaired"),
            "repaired diverged native projection: .claude/skills/demo/SKILL.md");

  // Unclaimed and hand-written: kept, unless forced.
  CopyTree fresh;
  fresh.store_items();
  fresh.put(".claude/skills/demo/SKILL.md", "mine\n");
  outcomes = fresh.run({".claude"}, {fresh.action(AppliedActionKind::Skip, ItemKind::Skill, "demo", "skills/demo")});
  EXPECT_EQ(fresh.read(".claude/skills/demo/SKILL.md"), "mine\n");
  EXPECT_TRUE(outcomes[0].outputs.empty());
  EXPECT_EQ(fresh.codes(), Texts{"target-unmanaged-collision"});
  outcomes =
      fresh.run({".claude"}, {fresh.action(AppliedActionKind::Skip, ItemKind::Skill, "demo", "skills/demo")}, true);
  EXPECT_NE(fresh.read(".claude/skills/demo/SKILL.md"), "mine\n");
  // Force gives two warnings here: one for taking over the unclaimed folder, then one for
  // repairing it. The forced overwrite action in the install table gives just the first.
  EXPECT_EQ(fresh.codes(), (Texts{"target-unmanaged-adopted", "target-native-projection-repaired"}));
}

TEST(TargetCopyTest, TheSweepRemovesWhatNoActionPlansAndCountsOnlyRealDeletions) {
  test::TempDir elsewhere;
  test::write_file(elsewhere / "SKILL.md", "not ours\n");
  CopyTree tree;
  tree.store("skills/kept/SKILL.md", k_skill);
  tree.put(".agents/skills/kept/SKILL.md", k_skill);
  tree.put(".agents/skills/old/SKILL.md", "old\n");
  tree.put(".agents/agents/native.md", "native\n");
  fs::create_directories(tree.at(".agents/skills"));
  // A recorded skill folder that is a link to a folder outside the project. The sweep must neither
  // delete through it nor remove the link.
  fs::create_directory_symlink(elsewhere.path(), tree.at(".agents/skills/linked"));
  tree.put(".agents/skills/removed/SKILL.md", "removed\n");
  // Two copies the user edited since they were recorded.
  tree.put(".agents/skills/edited/SKILL.md", "edited\n");
  tree.put(".agents/skills/grown/SKILL.md", "grown\n");
  for (const char* dest : {"skills/kept", "skills/old", "skills/gone", "skills/linked", "agents/native.md",
                           "skills/removed", "skills/grown"}) {
    // Hashes what is on disk now, so these records start out undisturbed. The fallback serves
    // places where nothing can be hashed, such as `skills/gone`, which does not exist.
    std::optional<std::string> as_written = hash::installed_checksum(tree.at(std::string(".agents/") + dest));
    tree.claim(".agents", dest, as_written.value_or("sha256:x"));
  }
  tree.claim(".agents", "skills/edited", "sha256:x");
  // Added after the claims were taken, so `grown` no longer matches its record. Moved above the
  // loop, the file would be part of the claimed checksum and the folder would be deleted.
  tree.put(".agents/skills/grown/notes.md", "mine\n");
  // `.codex` is not among the targets of this run, so its record is no business of this sweep even
  // though no action plans it.
  tree.claim(".codex", "skills/other", "sha256:x");
  tree.put(".codex/skills/other/SKILL.md", "other\n");
  // Names an output that belongs to another stage. It has a record and no action, so the sweep
  // would take it for a leftover without this entry.
  const std::map<std::string, std::set<std::string>> owned = {{".agents", {"agents/native.md"}}};

  std::vector<TargetSyncOutcome> outcomes =
      tree.run({".agents"},
               {tree.action(AppliedActionKind::Skip, ItemKind::Skill, "kept", "skills/kept"),
                tree.action(AppliedActionKind::Remove, ItemKind::Skill, "removed", "skills/removed"),
                tree.action(AppliedActionKind::Remove, ItemKind::Skill, "grown", "skills/grown")},
               false, false, &owned);
  ASSERT_EQ(outcomes.size(), 1u);
  const TargetSyncOutcome& outcome = outcomes[0];
  // The edited copies stay, forgotten by the lock, each with a warning.
  EXPECT_EQ(tree.read(".agents/skills/edited/SKILL.md"), "edited\n");
  EXPECT_EQ(tree.read(".agents/skills/grown/notes.md"), "mine\n");
  EXPECT_EQ(tree.codes(), (Texts{"target-divergent", "target-divergent"}));
  // The first of the two warnings concerns `grown`, because its removal action is handled before
  // the sweep comes to `edited`.
  EXPECT_EQ(tree.message_of("target-divergent"),
            "target `.agents` item `skills/grown` diverged from kivo.lock checksum; preserving local content, which "
            "kivo no longer manages");
  EXPECT_TRUE(tree.exists(".agents/skills/kept/SKILL.md"));
  EXPECT_FALSE(tree.exists(".agents/skills/old"));
  EXPECT_FALSE(tree.exists(".agents/skills/removed"));
  EXPECT_TRUE(tree.exists(".agents/skills/linked"));
  EXPECT_EQ(test::read_file(elsewhere / "SKILL.md"), "not ours\n");
  EXPECT_TRUE(tree.exists(".agents/agents/native.md"));
  EXPECT_TRUE(tree.exists(".codex/skills/other"));
  // The removed one is listed by its removal and again by the sweep, which
  // finds it gone; a user's deletion is listed but not counted.
  EXPECT_EQ(outcome.removed_paths, (Texts{"skills/removed", "skills/grown", "skills/edited", "skills/gone",
                                          "skills/old", "skills/removed"}));
  // Counts `removed` and `old`. The user had deleted `gone` already, and the two edited copies are
  // still on disk.
  EXPECT_EQ(outcome.removed, 2u);
  EXPECT_EQ(dests_of(outcome), Texts{"skills/kept"});
  EXPECT_TRUE(outcome.errors.empty());

  // Forced, an edited copy goes too.
  outcomes = tree.run({".agents"}, {}, true);
  EXPECT_FALSE(tree.exists(".agents/skills/edited"));
  EXPECT_FALSE(tree.exists(".agents/skills/grown"));
}

TEST(TargetCopyTest, ARemovalTakesOnlyAClaimedCopyAlsoWhereAgentsAreNotPlaced) {
  CopyTree tree;
  tree.put(".claude/agents/rev.md", "copy\n");
  tree.put(".agents/agents/rev.md", "hand-written\n");
  // `.claude` takes no agent files when copying, yet a copy recorded there must still be
  // removable. The file in `.agents` has no claim and is kept, although the same action applies to
  // it.
  tree.claim(".claude", "agents/rev.md", tree.checksum_of(".claude/agents/rev.md", ItemKind::Agent));
  std::vector<TargetSyncOutcome> outcomes = tree.run(
      {".claude", ".agents"}, {tree.action(AppliedActionKind::Remove, ItemKind::Agent, "rev", "agents/rev.md")});
  EXPECT_FALSE(tree.exists(".claude/agents/rev.md"));
  EXPECT_EQ(outcomes[0].removed, 1u);
  EXPECT_EQ(tree.read(".agents/agents/rev.md"), "hand-written\n");
  EXPECT_EQ(outcomes[1].removed, 0u);
  EXPECT_TRUE(outcomes[1].removed_paths.empty());
}

TEST(TargetCopyTest, TheEmissionDecidesHowAgentsReachTheTargets) {
  CopyTree tree;
  const std::vector<AppliedAction> applied = {
      tree.action(AppliedActionKind::Install, ItemKind::Agent, "rev", "agents/rev.md"),
      tree.action(AppliedActionKind::Skip, ItemKind::Skill, "demo", "skills/demo"),
      tree.action(AppliedActionKind::Overwrite, ItemKind::Agent, "fix", "agents/fix.md"),
  };
  auto shape = [](const std::vector<AppliedAction>& actions) {
    Texts out;
    for (const AppliedAction& action : actions) {
      // Writes the action as its enum value, so the table depends on the enum's order: the `full`
      // row shows install as 0, overwrite as 1 and an unchanged skip as 3.
      out.push_back(action.dest_path + "=" + std::to_string(static_cast<int>(action.action)));
    }
    return out;
  };
  struct Row {
    const char* label;
    config::NativeEmissionPlan emission;
    Texts expected;
  };
  // `Full` passes the actions through. `Selective` drops those for agents altogether, whereas
  // `Off` keeps them and changes both to kind 2. The skill's action is the same in all three rows.
  const std::vector<Row> rows = {
      {"full", {config::NativeEmissionPlan::Full{}}, {"agents/rev.md=0", "skills/demo=3", "agents/fix.md=1"}},
      {"selective",
       {config::NativeEmissionPlan::Selective{config::AgentCopySet{{types::Harness::Claude}, false}}},
       {"skills/demo=3"}},
      {"off", {config::NativeEmissionPlan::Off{}}, {"agents/rev.md=2", "skills/demo=3", "agents/fix.md=2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(shape(actions_for_emission(applied, row.emission)), row.expected);
  }
  // The result is a separate list; the caller's actions must still read as they did before.
  EXPECT_EQ(applied[0].action, AppliedActionKind::Install);
}

TEST(TargetCopyTest, ALockPathLeadingOutOfTheProjectIsNeverTouched) {
  test::TempDir outside;
  test::write_file(outside / "old/SKILL.md", "outside old\n");
  test::write_file(outside / "gone/SKILL.md", "outside gone\n");
  test::write_file(outside / "demo/SKILL.md", "outside demo\n");
  // Has the form of a temporary name, so clearing leftovers through the linked folder would delete
  // it.
  test::write_file(outside / ".tmpAb12Cd/SKILL.md", "outside temporary\n");
  const Texts outside_tree = test::tree_of(outside.path());

  CopyTree tree;
  tree.store_items();
  fs::create_directories(tree.at(".claude"));
  // The whole `skills` folder is a link, so paths that look local, such as `.claude/skills/old`,
  // really lie outside the project.
  fs::create_directory_symlink(outside.path(), tree.at(".claude/skills"));
  tree.claim(".claude", "skills/old", "sha256:x");
  tree.claim(".claude", "skills/gone", "sha256:x");
  tree.claim(".claude", "skills/demo", "sha256:x");
  std::vector<TargetSyncOutcome> outcomes =
      tree.run({".claude"},
               {tree.action(AppliedActionKind::Install, ItemKind::Skill, "demo", "skills/demo"),
                tree.action(AppliedActionKind::Remove, ItemKind::Skill, "gone", "skills/gone"),
                tree.action(AppliedActionKind::Install, ItemKind::McpServer, "srv", "mcp/srv")},
               true);
  // The run was forced and the tree outside is still unchanged: force overrides the protection of
  // edits, not the project's boundary.
  EXPECT_EQ(test::tree_of(outside.path()), outside_tree);
  EXPECT_EQ(test::read_file(outside / "demo/SKILL.md"), "outside demo\n");
  const TargetSyncOutcome& outcome = outcomes[0];
  // The install, the removal, then the sweep of the two unplanned records.
  ASSERT_EQ(outcome.errors.size(), 4u) << ::testing::PrintToString(outcome.errors);
  // `demo` fails as an install and is not swept, since an action plans it. `gone` fails twice, in
  // its removal and in the sweep, and `old` in the sweep alone.
  const Texts refused = {"skills/demo", "skills/gone", "skills/gone", "skills/old"};
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_NE(outcome.errors[i].find("recorded output `" + refused[i] + "` of target `.claude` lies in"),
              std::string::npos)
        << outcome.errors[i];
    EXPECT_NE(outcome.errors[i].find("which is outside"), std::string::npos) << outcome.errors[i];
  }
  EXPECT_EQ(outcome.removed, 0u);
  EXPECT_TRUE(outcome.removed_paths.empty());
  // What lies inside the project is still copied.
  EXPECT_EQ(dests_of(outcome), Texts{"mcp/srv"});
  EXPECT_EQ(tree.codes(), Texts(4, "target-sync-error"));
  // The diagnostic repeats the outcome's error with the target's name in front, so both ways of
  // reporting stay in step.
  EXPECT_EQ(tree.message_of("target-sync-error"), "target `.claude`: " + outcome.errors[0]);
}

TEST(TargetCopyTest, LeftoversOfInterruptedWritesAreClearedWithoutFollowingLinks) {
  test::TempDir outside;
  test::write_file(outside / ".tmpQq11Ww", "outside\n");
  CopyTree tree;
  tree.store("mcp/srv", "srv\n");
  tree.put(".claude/skills/.tmpAb12Cd/SKILL.md", "half a skill\n");
  tree.put(".claude/skills/.demo.old/SKILL.md", "backup\n");
  tree.put(".claude/skills/mine/SKILL.md", "user skill\n");
  // Seven characters follow `.tmp` here, while the names that are cleared have six. The folder
  // must therefore survive.
  tree.put(".claude/skills/.tmpLong123/SKILL.md", "not a temporary name\n");
  tree.put(".claude/.tmpZz99Yy", "half a settings file\n");
  tree.put(".claude/agents/.tmpQwErTy", "half an agent\n");
  tree.put(".claude/hooks/.fmt.old/hook.toml", "backup\n");
  tree.put(".claude/extensions/.tmp000000", "half a plugin\n");
  // The name has the right form but lies in a folder that is not searched, so it stays. The
  // target's root, `agents`, `hooks`, `skills` and `extensions` are searched.
  tree.put(".claude/other/.tmpAb12Cd", "not a folder kivo writes\n");
  fs::create_directory_symlink(outside.path(), tree.at(".claude/plugins"));
  // The two links are treated differently: this one has a temporary name and is itself removed,
  // while `plugins` has an ordinary name and stays. Neither is followed, so the temporary file
  // outside is kept.
  fs::create_directory_symlink(outside.path(), tree.at(".claude/skills/.tmpL1nk00"));

  std::vector<TargetSyncOutcome> outcomes =
      tree.run({".claude"}, {tree.action(AppliedActionKind::Install, ItemKind::McpServer, "srv", "mcp/srv")});
  EXPECT_TRUE(outcomes[0].errors.empty()) << ::testing::PrintToString(outcomes[0].errors);
  EXPECT_EQ(
      test::tree_of(tree.at(".claude")),
      (Texts{"agents/", "extensions/", "hooks/", "mcp/", "mcp/srv", "other/", "other/.tmpAb12Cd", "plugins", "skills/",
             "skills/.tmpLong123/", "skills/.tmpLong123/SKILL.md", "skills/mine/", "skills/mine/SKILL.md"}));
  EXPECT_EQ(test::tree_of(outside.path()), Texts{".tmpQq11Ww"});
}

TEST(TargetCopyTest, ATargetRootThatCannotBeMadeFailsAloneAndTheOthersAreSynced) {
  CopyTree tree;
  tree.store("mcp/srv", "srv\n");
  // A regular file occupies the place of the target folder, so the folder cannot be created.
  tree.put(".agents", "a file\n");
  std::vector<TargetSyncOutcome> outcomes = tree.run(
      {".agents", ".claude"}, {tree.action(AppliedActionKind::Install, ItemKind::McpServer, "srv", "mcp/srv")});
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].target, ".agents");
  ASSERT_EQ(outcomes[0].errors.size(), 1u);
  EXPECT_TRUE(outcomes[0].outputs.empty());
  EXPECT_EQ(outcomes[0].synced, 0u);
  EXPECT_EQ(tree.read(".agents"), "a file\n");
  // A target that fails as a whole has its own code, apart from the `target-sync-error` given for
  // a single item. It still gets an outcome in its position, so results line up with the requested
  // targets.
  EXPECT_EQ(tree.codes(), Texts{"target-sync-failed"});
  EXPECT_EQ(tree.message_of("target-sync-failed"), "target `.agents` sync failed: " + outcomes[0].errors[0]);
  EXPECT_EQ(dests_of(outcomes[1]), Texts{"mcp/srv"});
  EXPECT_EQ(tree.read(".claude/mcp/srv"), "srv\n");
}

TEST(TargetCopyTest, ATargetRootLeadingOutOfTheProjectIsNotCreated) {
  test::TempDir outside;
  CopyTree tree;
  tree.store("mcp/srv", "srv\n");
  // The link points to a folder that does not exist yet. Creating the target's root through it
  // would make that folder outside the project, so the check must come before the creation.
  fs::create_directory_symlink(outside / "made", tree.at(".claude"));
  std::vector<TargetSyncOutcome> outcomes =
      tree.run({".claude"}, {tree.action(AppliedActionKind::Install, ItemKind::McpServer, "srv", "mcp/srv")});
  ASSERT_EQ(outcomes[0].errors.size(), 1u);
  EXPECT_NE(outcomes[0].errors[0].find("outside"), std::string::npos) << outcomes[0].errors[0];
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_EQ(tree.codes(), Texts{"target-sync-failed"});
}

TEST(TargetCopyTest, TheStageEntryCopiesIntoTheConfiguredTargetsKeepingOtherStagesFiles) {
  CopyTree tree;
  tree.store_items();
  config::EffectiveConfig effective;
  // `claude` is written without its dot and comes back as `.claude` in the outcomes, so configured
  // names are normalised before the copy.
  effective.settings.targets = std::vector<std::string>{"claude", ".notes"};
  // A native agent file and a plugin file of earlier stages, recorded in the lock.
  tree.put(".claude/agents/rev.md", "native\n");
  tree.claim(".claude", "agents/rev.md", "sha256:x");
  // One hook with two recorded outputs: its folder in the store and the plugin file made from it
  // in `.opencode`. Their paths differ, so the plugin cannot be matched to an action by its
  // destination.
  tree.lock.items.insert_or_assign(
      "hook/fmt@opencode",
      lock::testing::locked("pkg", ItemKind::Hook, std::nullopt, "sha256:src",
                            {lock::testing::installed(".kivo", "hooks/opencode/fmt", "sha256:h"),
                             lock::testing::installed(".opencode", "plugins/kivo-fmt.ts", "sha256:p")}));
  tree.put(".opencode/plugins/kivo-fmt.ts", "plugin\n");
  effective.settings.targets->push_back(".opencode");

  SyncOptions dry;
  // With `diff` set, the entry returns no outcomes and creates no target folder, which leaves the
  // tree ready for the real run below.
  dry.diff = true;
  std::vector<AppliedAction> applied = installs_of_store_items(tree);
  EXPECT_TRUE(apply_targets(tree.root(), effective, applied, tree.lock, dry,
                            config::NativeEmissionPlan{config::NativeEmissionPlan::Full{}}, {}, tree.report)
                  .empty());
  EXPECT_FALSE(tree.exists(".notes"));

  std::vector<TargetSyncOutcome> outcomes =
      apply_targets(tree.root(), effective, applied, tree.lock, SyncOptions{},
                    config::NativeEmissionPlan{config::NativeEmissionPlan::Full{}}, {}, tree.report);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].target, ".claude");
  EXPECT_EQ(outcomes[1].target, ".notes");
  EXPECT_EQ(outcomes[2].target, ".opencode");
  // No action plans them, yet the sweep leaves them to their own stages.
  EXPECT_EQ(tree.read(".claude/agents/rev.md"), "native\n");
  EXPECT_EQ(tree.read(".opencode/plugins/kivo-fmt.ts"), "plugin\n");
  EXPECT_TRUE(outcomes[0].removed_paths.empty());
  EXPECT_TRUE(outcomes[2].removed_paths.empty());
  EXPECT_TRUE(tree.exists(".notes/agents/rev.md"));
  EXPECT_TRUE(tree.exists(".notes/skills/demo/SKILL.md"));

  // Under `Selective` the agents stay out of every target.
  outcomes = apply_targets(tree.root(), effective, applied, tree.lock, SyncOptions{},
                           config::NativeEmissionPlan{config::NativeEmissionPlan::Selective{
                               config::AgentCopySet{{types::Harness::Claude}, false}}},
                           {}, tree.report);
  // `.notes` received the agent under `Full`, so its absence from the outputs here comes from the
  // emission plan and not from the target's kind.
  EXPECT_EQ(dests_of(outcomes[1]), (Texts{"skills/demo", "mcp/srv"}));
}

}  // namespace
}  // namespace kivo::sync::target_copy_test
