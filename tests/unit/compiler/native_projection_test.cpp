/*
 * Runs the native agent projection, which turns markdown agents in `.kivo/agents` into the agent
 * files of harness folders, against real temporary projects. NativeTree holds what a sync would:
 * the project folder, the lock, a router with a fake host and the last report. A typical test adds
 * agents, calls run, compares outputs, removals and diagnostics, then calls record so that the
 * next run finds its own files claimed by the lock. Without record, a second run meets files the
 * lock does not know, which is a case of its own. Several tests repeat a run with four_threads to
 * show that threading changes neither results nor warning order.
 */
#include "compiler/native_agents/projection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hash/sha256.hpp"
#include "hash/stat_index.hpp"
#include "platform/fs/entry.hpp"
#include "lock/record_outputs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "unit/compiler/native_router_fake.hpp"
#include "unit/lock/lock_builders.hpp"
#include "support/diagnostic_texts.hpp"

namespace kivo::compiler::native_agents {
namespace {

namespace fs = std::filesystem;
using lock::testing::installed;
using testing::fake_router;
using testing::FakeRouteHost;
using testing::Route;
using types::TargetHarness;
using Texts = std::vector<std::string>;

// Full projects to the run's targets; Off makes run pass no compile context, so only removals
// happen.
const NativeAgentSelection k_full{NativeAgentSelection::Full{}};
const NativeAgentSelection k_off{NativeAgentSelection::Off{}};

// The defaults describe a plain sync to three harnesses, and a test names only what differs.
// Leaving `swept` and `filter` unset sets no limit; the link test sets both to the one target it
// adds.
struct RunOptions {
  std::vector<TargetHarness> targets = {TargetHarness::Claude, TargetHarness::Codex, TargetHarness::Cursor};
  bool force = false;
  bool dry_run = false;
  target::CollisionAdvice advice = target::CollisionAdvice::Sync;
  std::vector<types::AppliedAction> applied{};
  std::optional<std::vector<TargetHarness>> swept{};
  config::AgentOverlays overlays{};
  std::vector<std::string> fanout{};
  std::optional<std::vector<TargetHarness>> filter{};
  // Null does the work in turn. The pointer is borrowed, so the function must outlive the run.
  const platform::process::ForEachIndex* each = nullptr;
  // Run once the store's agents are loaded, before anything is written.
  std::function<void()> after_load{};
};

// A project with a store, a lock and harness targets in a real folder.
struct NativeTree {
  test::TempDir dir;
  lock::LockFile lock;
  NativeModelRouter router;
  // Points at the router's host, so a test can add routes after the router has been moved in.
  FakeRouteHost* fake = nullptr;
  LoweringReport report;

  NativeTree() {
    auto [made, host] = fake_router();
    router = std::move(made);
    fake = host;
  }

  fs::path root() const { return dir.path(); }
  fs::path at(std::string_view rel) const { return dir.path() / rel; }

  // Writes `.kivo/agents/{file}` and, when `recorded`, the lock item that
  // owns it.
  void add_agent(const std::string& file, const std::string& text, bool recorded = true) {
    test::write_file(at(".kivo/agents/" + file), text);
    if (recorded) {
      std::string stem = fs::path(file).stem().string();
      // The key is the file stem, so `rev.md` becomes `agent/rev` even when its front matter says
      // `Reviewer`. Assigning replaces the whole item, and with it the native outputs recorded so
      // far; to change an agent's text after record, pass `recorded` as false. The checksums are
      // made-up text, not digests of the file.
      lock.items.insert_or_assign(
          "agent/" + stem, lock::testing::locked("_self", types::ItemKind::Agent, std::nullopt, "sha256:src",
                                                 {installed(".kivo", "agents/" + file, "sha256:store")}));
    }
  }

  NativeProjectionReport run(const NativeAgentSelection& selection, const RunOptions& options = {}) {
    // A fresh report for each call, so codes and messages speak of the latest run alone, with load
    // warnings first. Outputs and removals reach the lock only when the test passes the result to
    // record.
    report = LoweringReport{};
    std::vector<StoreAgent> agents = load_store_agents(at(".kivo"), report.diagnostics);
    if (options.after_load) {
      // A change made here falls between loading and lowering, the gap that the store-file tests
      // need.
      options.after_load();
    }
    NativeReconcileScope scope{selection,     root(),         options.applied, lock,
                               options.fanout, options.swept, options.dry_run, options.force};
    NativeCompileContext compile{root(),         lock,          options.targets, options.fanout,
                                 options.filter, options.force, options.advice,  options.dry_run,
                                 options.each};
    // With emission off there is nothing to compile, and the null context leaves only the
    // removals. The targets, the filter and the threads live in that context, so they have no
    // effect then.
    bool off = std::holds_alternative<NativeAgentSelection::Off>(selection.value);
    return sync_projections(scope, agents, options.overlays, off ? nullptr : &compile, &router, report);
  }

  // What the sync does with the report.
  void record(const NativeProjectionReport& result) {
    std::vector<lock::OutputIdentity> removed;
    for (const RemovedNativeOutput& output : result.removed) {
      removed.emplace_back(output.target_root, output.dest_path);
    }
    // Removals go first, so that a path both removed and written in one run ends up recorded.
    lock.remove_outputs(removed);
    // A failed ASSERT leaves only this method; the calling test goes on.
    ASSERT_TRUE(lock::record_native_outputs(lock, result.owners, result.outputs));
  }

  Texts codes() const { return test::codes_of(report.diagnostics); }

  Texts messages() const { return test::messages_of(report.diagnostics); }

  std::string message_of(std::string_view code) const { return test::message_of(report.diagnostics, code); }
};

Texts targets_of(const NativeProjectionReport& result) {
  Texts out;
  for (const NativeAgentOutput& output : result.outputs) {
    // `owner` leads to the store path in `owners`, and `at` throws if an output names an owner
    // that is not there. The report's order is kept, so the tests that compare this list check
    // order too.
    out.push_back(result.owners.at(output.owner) + " -> " + std::string(output.target_root) + "/" + output.native_dest);
  }
  return out;
}

Texts removed_of(const NativeProjectionReport& result) {
  Texts out;
  for (const RemovedNativeOutput& output : result.removed) {
    out.push_back(output.target_root + "/" + output.dest_path);
  }
  return out;
}

// The name differs from `rev.md`, the file the tests store it in, so a mix-up of the two shows.
// `tools` is a field dropped for `.codex` and `.cursor`, so a run to the default targets gives two
// warnings.
const char* const k_reviewer = "---\nname: Reviewer\ndescription: Reviews.\ntools: [Read]\n---\nReview it.\n";

// No threads, then `each`: a run in turn and one on threads must agree.
std::array<const platform::process::ForEachIndex*, 2> in_turn_then(const platform::process::ForEachIndex& each) {
  // Holds the address of `each`, so the caller must keep the function in a named variable for as
  // long as the loop runs.
  return {nullptr, &each};
}

// Four threads, each taking every fourth index from the end and hashing
// through `index` when given, as a sync's workers do through its own.
platform::process::ForEachIndex four_threads(hash::StatIndex* index = nullptr) {
  // The pointer is captured by value because the returned function outlives this call. The index
  // itself must outlive that function.
  return [index](std::size_t count, const std::function<void(std::size_t)>& work) {
    std::vector<std::thread> threads;
    for (std::size_t lane = 0; lane < 4; ++lane) {
      // `lane` is copied because the loop changes it while threads start. The rest is captured by
      // reference, which holds because the threads are joined before this function returns.
      threads.emplace_back([&, lane] {
        std::optional<hash::StatIndexScope> scope;
        if (index != nullptr) {
          // Each thread opens its own scope on the shared index and keeps it until its work is
          // done.
          scope.emplace(*index);
        }
        // Comparing before decrementing keeps the unsigned index from running below zero, and a
        // count of 0 does no work. With a count of 10, lane 1 takes 9, 5 and 1.
        for (std::size_t i = count; i-- > 0;) {
          if (i % 4 == lane) {
            work(i);
          }
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  };
}

// Read on several threads, in any order, the store's agents and their
// warnings come as one thread reads them: agents by store path, warnings in
// file order.
TEST(NativeProjectionTest, StoreAgentsReadOnThreadsComeAsReadInOrder) {
  NativeTree tree;
  // Of 0 to 39, six have i % 7 == 3 (3, 10, 17, 24, 31 and 38) and do not parse, so 40 - 6 gives
  // the 34 expected below. Those with i % 5 == 1 have fields of the wrong type and still load. 31
  // meets both conditions and counts as broken, since that one is checked first.
  for (int i = 0; i < 40; ++i) {
    std::string name = "agent" + std::to_string(i);
    std::string text = i % 7 == 3   ? "---\nname: [broken\n---\n"
                       : i % 5 == 1 ? "---\nname: " + name + "\ndescription: 5\ntools: 7\n---\nBody.\n"
                                    : "---\nname: " + name + "\ndescription: Agent " + name + ".\n---\nBody.\n";
    tree.add_agent(name + ".md", text, false);
  }
  // A folder with an `.md` name is taken for an agent and gives the one read warning, while the
  // `.txt` file is passed over.
  fs::create_directories(tree.at(".kivo/agents/folder.md"));
  test::write_file(tree.at(".kivo/agents/notes.txt"), "not an agent\n");

  Diagnostics alone;
  const std::vector<StoreAgent> expected = load_store_agents(tree.at(".kivo"), alone);
  Diagnostics threaded;
  const platform::process::ForEachIndex scattered = four_threads();
  const std::vector<StoreAgent> got = load_store_agents(tree.at(".kivo"), threaded, &scattered);

  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(got.size(), 34u) << "the broken ones, the folder and the text file are left out";
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].path, expected[i].path);
    EXPECT_EQ(got[i].name, expected[i].name);
    EXPECT_EQ(got[i].file, expected[i].file);
    EXPECT_EQ(got[i].body_at, expected[i].body_at);
    EXPECT_EQ(got[i].source, expected[i].source);
  }
  // Order is by path as text, so `agent10.md` comes before `agent2.md`, unlike the order in which
  // they were made.
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                             [](const StoreAgent& a, const StoreAgent& b) { return a.path < b.path; }));
  EXPECT_EQ(test::messages_of(threaded), test::messages_of(alone));
  EXPECT_EQ(test::codes_of(threaded), test::codes_of(alone));
  const Texts codes = test::codes_of(alone);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "native-agent-parse"), 6);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "native-agent-read"), 1);
}

TEST(NativeProjectionTest, AFrontMatterNameNamesTheFilesWhileTheStorePathOwnsThem) {
  NativeTree tree;
  tree.add_agent("rev.md", k_reviewer);
  NativeProjectionReport result = tree.run(k_full);
  EXPECT_EQ(targets_of(result), (Texts{"agents/rev.md -> .claude/agents/Reviewer.md",
                                       "agents/rev.md -> .codex/agents/Reviewer.toml",
                                       "agents/rev.md -> .cursor/agents/Reviewer.md"}));
  EXPECT_TRUE(result.removed.empty());
  EXPECT_EQ(test::read_file(tree.at(".claude/agents/Reviewer.md")),
            "---\nname: Reviewer\ndescription: Reviews.\ntools:\n  - Read\n---\nReview it.\n");
  EXPECT_NE(test::read_file(tree.at(".codex/agents/Reviewer.toml")).find("name = \"Reviewer\""), std::string::npos);
  EXPECT_TRUE(fs::exists(tree.at(".cursor/agents/Reviewer.md")));
  // A dropped field is told once for each target that lacks it. Claude keeps `tools`, rewritten as
  // a block list.
  EXPECT_EQ(tree.messages(), (Texts{"agent `Reviewer`: 1 field dropped for .codex (tools)",
                                    "agent `Reviewer`: 1 field dropped for .cursor (tools)"}));
  // The checksum must be the digest of the bytes on disk, because a later run compares the file
  // with it to tell a user's edit from a stale copy.
  for (const NativeAgentOutput& output : result.outputs) {
    EXPECT_EQ(output.checksum,
              *hash::sha256_digest(test::read_file(tree.at(std::string(output.target_root) + "/" + output.native_dest))));
  }
  tree.record(result);
  EXPECT_TRUE(tree.lock.has_output(".codex", "agents/Reviewer.toml"));
}

// An agent's body is read again from its store file when it is lowered: a
// file changed or gone since it was loaded is lowered from nothing else, its
// files are left unwritten with a warning, and the other agents are written.
// Where the memo answers and the files hold what it says, nothing is read.
TEST(NativeProjectionTest, AnAgentWhoseStoreFileChangedSinceItWasLoadedIsNotLowered) {
  struct Case {
    const char* name;
    std::function<void(NativeTree&)> change;
  };
  // `A.` and `B.` have the same length, so the second case shows that comparing sizes would not be
  // enough.
  const std::vector<Case> cases = {
      {"edited", [](NativeTree& tree) { test::write_file(tree.at(".kivo/agents/a.md"), "---\nname: a\n---\nNew.\n"); }},
      {"same size", [](NativeTree& tree) { test::write_file(tree.at(".kivo/agents/a.md"), "---\nname: a\n---\nB.\n"); }},
      {"removed", [](NativeTree& tree) { fs::remove(tree.at(".kivo/agents/a.md")); }},
  };
  // Written in turn, or with the files looked at and written on threads.
  const platform::process::ForEachIndex each = four_threads();
  for (const Case& c : cases) {
    for (const platform::process::ForEachIndex* threads : in_turn_then(each)) {
      NativeTree tree;
      tree.add_agent("a.md", "---\nname: a\n---\nA.\n");
      tree.add_agent("b.md", "---\nname: b\n---\nB.\n");
      RunOptions options{.targets = {TargetHarness::Claude}, .each = threads};
      options.after_load = [&] { c.change(tree); };
      NativeProjectionReport result = tree.run(k_full, options);
      EXPECT_EQ(targets_of(result), (Texts{"agents/b.md -> .claude/agents/b.md"})) << c.name;
      EXPECT_FALSE(fs::exists(tree.at(".claude/agents/a.md"))) << c.name;
      EXPECT_EQ(tree.codes(), (Texts{"native-agent-read"})) << c.name;
      // `rfind(text, 0) == 0` asks whether the message starts with the text. What follows is the
      // reason, which this test leaves open.
      EXPECT_EQ(tree.message_of("native-agent-read").rfind("could not read " + tree.at(".kivo/agents/a.md").string(), 0),
                0u)
          << c.name;
    }
  }

  // The first run and its record leave a native file that matches the lock. The store file then
  // disappears after loading, yet the output is still reported and no warning is given, because
  // the body was not needed.
  for (const platform::process::ForEachIndex* threads : in_turn_then(each)) {
    NativeTree tree;
    tree.add_agent("a.md", "---\nname: a\n---\nA.\n");
    tree.record(tree.run(k_full, RunOptions{.targets = {TargetHarness::Claude}}));
    const std::string written = test::read_file(tree.at(".claude/agents/a.md"));
    RunOptions options{.targets = {TargetHarness::Claude}, .each = threads};
    options.after_load = [&] { fs::remove(tree.at(".kivo/agents/a.md")); };
    NativeProjectionReport result = tree.run(k_full, options);
    EXPECT_EQ(targets_of(result), (Texts{"agents/a.md -> .claude/agents/a.md"}));
    EXPECT_TRUE(tree.codes().empty()) << ::testing::PrintToString(tree.messages());
    EXPECT_EQ(test::read_file(tree.at(".claude/agents/a.md")), written);
  }
}

TEST(NativeProjectionTest, ClaudeAndCodexFilesAlwaysCarryAName) {
  NativeTree tree;
  // With no name in the front matter the file stem is used, so `coder` is put first in the Claude
  // file and into the Codex one.
  tree.add_agent("coder.md", "---\ndescription: Codes.\n---\nCode.\n");
  NativeProjectionReport result = tree.run(k_full, RunOptions{.targets = {TargetHarness::Claude, TargetHarness::Codex,
                                                                          TargetHarness::Opencode}});
  ASSERT_EQ(result.outputs.size(), 3u);
  EXPECT_EQ(test::read_file(tree.at(".claude/agents/coder.md")), "---\nname: coder\ndescription: Codes.\n---\nCode.\n");
  EXPECT_NE(test::read_file(tree.at(".codex/agents/coder.toml")).find("name = \"coder\""), std::string::npos);
  // OpenCode names agents by their file.
  EXPECT_EQ(test::read_file(tree.at(".opencode/agents/coder.md")).find("name:"), std::string::npos);
}

TEST(NativeProjectionTest, TheRoutedModelIsWrittenAndAnOverlayChangesIt) {
  NativeTree tree;
  // Routes are keyed by model and harness. Both models get one, since the overlay below moves the
  // agent from the first to the second.
  tree.fake->routes[{"claude-x", "claude"}] = Route{};
  tree.fake->routes[{"claude-y", "claude"}] = Route{};
  tree.add_agent("a.md", "---\nmodel: claude-x\n---\nA.\n");
  tree.record(tree.run(k_full, RunOptions{.targets = {TargetHarness::Claude}}));
  EXPECT_EQ(test::read_file(tree.at(".claude/agents/a.md")), "---\nname: a\nmodel: claude-x\n---\nA.\n");

  config::AgentOverlays overlays;
  config::AgentOverlay overlay;
  overlay.model = "claude-y";
  overlays.insert_or_assign("a", overlay);
  // The file still matches the checksum recorded above, so the new model makes it a stale file to
  // rewrite, not a user's edit.
  tree.run(k_full, RunOptions{.targets = {TargetHarness::Claude}, .overlays = overlays});
  EXPECT_EQ(test::read_file(tree.at(".claude/agents/a.md")), "---\nname: a\nmodel: claude-y\n---\nA.\n");
}

TEST(NativeProjectionTest, AnEqualFileIsKeptAnEditedOneRepairedAStaleOneRewrittenSilently) {
  NativeTree tree;
  tree.add_agent("rev.md", k_reviewer);
  tree.record(tree.run(k_full));
  const fs::path claude = tree.at(".claude/agents/Reviewer.md");
  const std::string written = test::read_file(claude);

  // With an old time in place, even a write of the same bytes would show.
  test::set_old_mtime(claude);
  long long before = test::mtime_of(claude);
  NativeProjectionReport again = tree.run(k_full);
  EXPECT_EQ(again.outputs.size(), 3u);
  EXPECT_EQ(test::mtime_of(claude), before);
  // The dropped fields are told again although nothing is written. No other code appears, so an
  // equal file does not count as repaired.
  EXPECT_EQ(tree.codes(), (Texts{"agent-field-dropped", "agent-field-dropped"}));

  // Now the file matches neither the lock's checksum nor the wanted bytes, which makes it
  // diverged: it is put back and the user is told.
  test::write_file(claude, "hand edited\n");
  tree.run(k_full);
  EXPECT_EQ(test::read_file(claude), written);
  EXPECT_EQ(tree.message_of("native-agent-projection-repaired"),
            "repaired diverged native agent: .claude/agents/Reviewer.md");

  // The store changed, the file did not: the lock's checksum still matches it.
  tree.add_agent("rev.md", "---\nname: Reviewer\ndescription: Reviews more.\ntools: [Read]\n---\nReview it.\n",
                 false);
  // The repair above restored the recorded bytes, so this run starts from a file that matches the
  // lock but not the new store text. Passing false to add_agent kept the recorded checksum that
  // this depends on.
  tree.run(k_full);
  EXPECT_NE(test::read_file(claude), written);
  // message_of answers with `no` and the code when the report holds no such diagnostic.
  EXPECT_EQ(tree.message_of("native-agent-projection-repaired"), "no native-agent-projection-repaired");
}

// Native files looked at on threads before the writing: one the stat index
// knows unchanged is kept untouched; an edit since, even keeping size and
// modification time, and a link in a file's place are seen and repaired.
TEST(NativeProjectionTest, FilesLookedAtBeforeWritingAreKeptOnlyWhileUnchanged) {
  NativeTree tree;
  tree.add_agent("rev.md", k_reviewer);
  tree.record(tree.run(k_full));
  const std::vector<fs::path> files = {tree.at(".claude/agents/Reviewer.md"), tree.at(".codex/agents/Reviewer.toml"),
                                       tree.at(".cursor/agents/Reviewer.md")};
  std::vector<std::string> written;
  for (const fs::path& file : files) {
    // The time is set before the stamp is taken below, since setting it changes the file's ctime
    // and would put an earlier stamp out of date.
    test::set_old_mtime(file);
    written.push_back(test::read_file(file));
  }
  std::error_code error;
  const platform::fs::EntryStat first = platform::fs::lstat_entry(files[0], error);
  // The index is given the first file's device and a moment one second, 1'000'000'000 ns, after
  // that file's ctime.
  hash::StatIndex index(tree.at("index"), first.device, first.ctime_ns + 1'000'000'000);
  // This scope serves the test's own thread; the workers open theirs through the `each` made
  // below.
  hash::StatIndexScope scope(index);
  for (const fs::path& file : files) {
    index.record(hash::stamp_of(platform::fs::lstat_entry(file, error)), *hash::sha256_digest(test::read_file(file)));
  }
  const platform::process::ForEachIndex each = four_threads(&index);
  RunOptions threaded;
  threaded.each = &each;

  const long long before = test::mtime_of(files[0]);
  NativeProjectionReport kept = tree.run(k_full, threaded);
  EXPECT_EQ(kept.outputs.size(), 3u);
  // Kept files are still reported as outputs, only with `written` false.
  EXPECT_TRUE(std::none_of(kept.outputs.begin(), kept.outputs.end(),
                           [](const NativeAgentOutput& output) { return output.written; }));
  EXPECT_EQ(test::mtime_of(files[0]), before);

  // Size and modification time stay the same here, so a check of those two alone would miss the
  // edit.
  test::edit_keeping_size_and_mtime(files[0]);
  fs::remove(files[1]);
  // The link leads from the Codex file to the Cursor one. Writing through it would put Codex text
  // into the Cursor file, so the loop below checks both that the link is gone and that the Cursor
  // file holds its own bytes.
  fs::create_symlink(files[2], files[1]);
  tree.run(k_full, threaded);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_FALSE(fs::is_symlink(files[i])) << files[i];
    EXPECT_EQ(test::read_file(files[i]), written[i]) << files[i];
  }
  EXPECT_EQ(tree.message_of("native-agent-projection-repaired"),
            "repaired diverged native agent: .claude/agents/Reviewer.md");
}

TEST(NativeProjectionTest, AnUnclaimedFileIsPreservedAdoptedWithForceOrSilentlyWhenIdentical) {
  NativeTree tree;
  tree.add_agent("rev.md", k_reviewer);
  // No output in the lock names this file, so it counts as the user's own.
  test::write_file(tree.at(".claude/agents/Reviewer.md"), "mine\n");

  // Looked at on threads before the pass, or by the writer itself.
  const platform::process::ForEachIndex each = four_threads();
  NativeProjectionReport kept = tree.run(k_full, RunOptions{.each = &each});
  EXPECT_EQ(test::read_file(tree.at(".claude/agents/Reviewer.md")), "mine\n");
  EXPECT_EQ(targets_of(kept), (Texts{"agents/rev.md -> .codex/agents/Reviewer.toml",
                                     "agents/rev.md -> .cursor/agents/Reviewer.md"}));
  // Nothing was recorded after the first run, so the Codex and Cursor files are unclaimed by now
  // too. They hold the wanted bytes and are taken as outputs, while the Claude file differs and is
  // left alone.
  kept = tree.run(k_full);
  EXPECT_EQ(test::read_file(tree.at(".claude/agents/Reviewer.md")), "mine\n");
  EXPECT_EQ(targets_of(kept), (Texts{"agents/rev.md -> .codex/agents/Reviewer.toml",
                                     "agents/rev.md -> .cursor/agents/Reviewer.md"}));
  EXPECT_EQ(tree.message_of("target-unmanaged-collision"),
            "target `.claude` item `agents/Reviewer.md` exists locally but has no installed-content claim "
            "(preserved local content; run `kivo sync --force` to adopt); `--force` replaces it with the package's "
            "copy and keeps no backup");
  // The advice changes only the command the user is told to run, `kivo link .claude --force` in
  // place of `kivo sync --force`.
  tree.run(k_full, RunOptions{.advice = target::CollisionAdvice::Link});
  EXPECT_EQ(tree.message_of("target-unmanaged-collision"),
            "target `.claude` item `agents/Reviewer.md` exists locally but has no installed-content claim "
            "(preserved local content; run `kivo link .claude --force` to adopt); `--force` replaces it with the "
            "package's copy and keeps no backup");
  {
    // The variable puts a wrapper command in front of the advice. It is set for this block only,
    // so the runs below are not affected.
    test::ScopedEnv managed("HALVORAN_MANAGED", "1");
    tree.run(k_full);
    EXPECT_NE(tree.message_of("target-unmanaged-collision").find("run `halvoran kivo sync --force`"),
              std::string::npos);
  }

  NativeProjectionReport forced = tree.run(k_full, RunOptions{.force = true});
  EXPECT_EQ(forced.outputs.size(), 3u);
  EXPECT_EQ(tree.message_of("target-unmanaged-adopted"),
            "target `.claude` item `agents/Reviewer.md` existed but had no installed-content claim; adopting with "
            "`--force`: replaced with the package's copy, no backup kept");
  EXPECT_NE(test::read_file(tree.at(".claude/agents/Reviewer.md")), "mine\n");

  // Left by a sync that stopped before its lock: the same bytes are ours.
  NativeTree fresh;
  fresh.add_agent("rev.md", k_reviewer);
  // These bytes come from the forced run above, so they equal what the fresh project would write,
  // though its lock names no native file yet.
  test::write_file(fresh.at(".claude/agents/Reviewer.md"), test::read_file(tree.at(".claude/agents/Reviewer.md")));
  test::set_old_mtime(fresh.at(".claude/agents/Reviewer.md"));
  long long old_time = test::mtime_of(fresh.at(".claude/agents/Reviewer.md"));
  NativeProjectionReport adopted = fresh.run(k_full);
  EXPECT_EQ(adopted.outputs.size(), 3u);
  EXPECT_EQ(fresh.message_of("target-unmanaged-collision"), "no target-unmanaged-collision");
  EXPECT_EQ(fresh.message_of("target-unmanaged-adopted"), "no target-unmanaged-adopted");
  // The old time shows that adopting equal bytes claims the file without rewriting it.
  EXPECT_EQ(test::mtime_of(fresh.at(".claude/agents/Reviewer.md")), old_time);
}

TEST(NativeProjectionTest, ADryRunWritesAndRemovesNothingButWarns) {
  NativeTree tree;
  tree.add_agent("rev.md", k_reviewer);
  test::write_file(tree.at(".claude/agents/Reviewer.md"), "mine\n");
  // Not even the `.codex` and `.cursor` folders are made, but the collision is still told, so a
  // user can learn of it before a real run.
  NativeProjectionReport result = tree.run(k_full, RunOptions{.dry_run = true});
  EXPECT_TRUE(result.outputs.empty());
  EXPECT_EQ(test::tree_of(tree.root()), (Texts{".claude/", ".claude/agents/", ".claude/agents/Reviewer.md", ".kivo/",
                                               ".kivo/agents/", ".kivo/agents/rev.md"}));
  EXPECT_EQ(tree.message_of("target-unmanaged-collision").find("target `.claude`"), 0u);

  // Removals: only the recorded files already gone are reported.
  tree.lock.items.find("agent/rev")->outputs.push_back(installed(".claude", "agents/Reviewer.md", "sha256:x"));
  tree.lock.items.find("agent/rev")->outputs.push_back(installed(".codex", "agents/Reviewer.toml", "sha256:x"));
  // `.claude` still holds its file, and a dry run deletes nothing, so that one cannot be called
  // removed. The `.codex` file does not exist, so it can be reported as gone without touching the
  // disk.
  NativeProjectionReport off = tree.run(k_off, RunOptions{.dry_run = true});
  EXPECT_EQ(removed_of(off), Texts{".codex/agents/Reviewer.toml"});
  EXPECT_TRUE(fs::exists(tree.at(".claude/agents/Reviewer.md")));
}

TEST(NativeProjectionTest, EmissionOffRemovesEveryRecordedFileFromAllFiveTargets) {
  NativeTree tree;
  tree.add_agent("rev.md", k_reviewer);
  tree.record(tree.run(k_full, RunOptions{.targets = {TargetHarness::Claude, TargetHarness::Codex,
                                                      TargetHarness::Opencode, TargetHarness::Cursor,
                                                      TargetHarness::Pi}}));
  // A file of an earlier name, and one the lock does not record.
  test::write_file(tree.at(".claude/agents/OldName.md"), "old\n");
  // The checksum is the real digest of the file's text; with another one the file would count as
  // edited by the user and be kept.
  tree.lock.items.find("agent/rev")->outputs.push_back(
      installed(".claude", "agents/OldName.md", hash::sha256_hex("old\n").value()));
  test::write_file(tree.at(".claude/agents/mine.md"), "mine\n");

  NativeProjectionReport result = tree.run(k_off);
  EXPECT_TRUE(result.outputs.empty());
  // The five files under the current name come first and the earlier name last. The five do not
  // follow the order of the targets given above.
  EXPECT_EQ(removed_of(result), (Texts{".claude/agents/Reviewer.md", ".codex/agents/Reviewer.toml",
                                       ".pi/agents/Reviewer.md", ".opencode/agents/Reviewer.md",
                                       ".cursor/agents/Reviewer.md", ".claude/agents/OldName.md"}));
  EXPECT_EQ(test::names_in(tree.at(".claude/agents")), Texts{"mine.md"});
  for (const char* target : {".codex", ".pi", ".opencode", ".cursor"}) {
    EXPECT_TRUE(test::names_in(tree.at(std::string(target) + "/agents")).empty()) << target;
  }
  tree.record(result);
  // What is left is the `.kivo` output that add_agent recorded.
  EXPECT_EQ(tree.lock.items.find("agent/rev")->outputs.size(), 1u);
}

TEST(NativeProjectionTest, ARemovedAgentLosesItsFilesWhateverTheirName) {
  NativeTree tree;
  tree.add_agent("rev.md", k_reviewer);
  tree.record(tree.run(k_full));
  // The store file goes but the lock item stays: its recorded outputs are what leads from an agent
  // called `rev` to files called `Reviewer`.
  fs::remove(tree.at(".kivo/agents/rev.md"));
  fs::remove(tree.at(".cursor/agents/Reviewer.md"));  // already gone by hand
  RunOptions options;
  options.applied.push_back(lock::testing::applied(types::AppliedActionKind::Remove, types::ItemKind::Agent, "rev",
                                                   "agents/rev.md"));
  NativeProjectionReport result = tree.run(k_full, options);
  // The Cursor file was gone before the run and is listed all the same, so that record takes it
  // out of the lock too.
  EXPECT_EQ(removed_of(result), (Texts{".claude/agents/Reviewer.md", ".codex/agents/Reviewer.toml",
                                       ".cursor/agents/Reviewer.md"}));
  EXPECT_FALSE(fs::exists(tree.at(".claude/agents/Reviewer.md")));
  EXPECT_FALSE(fs::exists(tree.at(".codex/agents/Reviewer.toml")));
}

TEST(NativeProjectionTest, AFileTheUserEditedStaysWhenItsAgentGoesUnlessForced) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "not forced");
    NativeTree tree;
    tree.add_agent("rev.md", k_reviewer);
    tree.record(tree.run(k_full));
    // The new text no longer matches the recorded checksum, which is how the run knows that the
    // user changed the file.
    test::write_file(tree.at(".claude/agents/Reviewer.md"), "mine\n");
    fs::remove(tree.at(".kivo/agents/rev.md"));
    RunOptions options;
    options.force = force;
    options.applied.push_back(lock::testing::applied(types::AppliedActionKind::Remove, types::ItemKind::Agent, "rev",
                                                     "agents/rev.md"));
    NativeProjectionReport result = tree.run(k_full, options);
    EXPECT_FALSE(fs::exists(tree.at(".codex/agents/Reviewer.toml")));
    if (force) {
      EXPECT_FALSE(fs::exists(tree.at(".claude/agents/Reviewer.md")));
      EXPECT_TRUE(result.released.empty());
      // The agent is gone, so nothing is lowered and not even the dropped-field warnings appear.
      EXPECT_TRUE(tree.codes().empty()) << ::testing::PrintToString(tree.codes());
      continue;
    }
    EXPECT_EQ(test::read_file(tree.at(".claude/agents/Reviewer.md")), "mine\n");
    EXPECT_EQ(removed_of(result), (Texts{".codex/agents/Reviewer.toml", ".cursor/agents/Reviewer.md"}));
    // A released file stays on disk but is given up by kivo. It is reported apart from `removed`,
    // which here lists only the two files that were deleted.
    EXPECT_EQ(result.released, (std::vector<RemovedNativeOutput>{{".claude", "agents/Reviewer.md"}}));
    EXPECT_EQ(tree.message_of("target-divergent"),
              "target `.claude` item `agents/Reviewer.md` diverged from kivo.lock checksum; preserving local content, "
              "which kivo no longer manages");
  }
}

TEST(NativeProjectionTest, ANameThatIsNoFileNameWritesNothing) {
  // Besides separators and `..`, the list has `CON`, a reserved device name on Windows, and a name
  // with a colon. The test expects them refused on whatever platform it runs.
  for (const char* name : {"../../x", "a/b", "..", "CON", "'a:b'"}) {
    NativeTree tree;
    tree.add_agent("evil.md", std::string("---\nname: ") + name + "\n---\nBody.\n");
    NativeProjectionReport result = tree.run(k_full);
    EXPECT_TRUE(result.outputs.empty()) << name;
    EXPECT_EQ(test::tree_of(tree.root()), (Texts{".kivo/", ".kivo/agents/", ".kivo/agents/evil.md"})) << name;
    // One error for the agent, not one for each of the three targets.
    ASSERT_EQ(tree.report.diagnostics.size(), 1u) << name;
    const Diagnostic& refusal = tree.report.diagnostics.front();
    EXPECT_EQ(refusal.code, "invalid-agent-filename");
    EXPECT_EQ(refusal.level, DiagnosticLevel::Error);
    EXPECT_TRUE(refusal.message.ends_with("; skipping native agent")) << refusal.message;
  }
  // The result is the reason for refusing, or nullopt for a name that can be used.
  EXPECT_EQ(native_file_name_refusal("../../x"), "agent `../../x` contains portable filename-invalid character `/`");
  EXPECT_EQ(native_file_name_refusal(""), "agent name is empty");
  // The length is given because a string_view made from the literal alone would end at the NUL and
  // hold just `a`.
  EXPECT_EQ(native_file_name_refusal(std::string_view("a\0b", 3)), "agent name contains a NUL character");
  EXPECT_EQ(native_file_name_refusal("Reviewer"), std::nullopt);
}

TEST(NativeProjectionTest, TwoAgentsMappingToOneFileKeepTheFirstByStorePath) {
  NativeTree tree;
  // Added first, yet it loses: `R` is 0x52 and `r` is 0x72, so `agents/Reviewer.md` sorts before
  // `agents/rev.md`. The other agent has no name and takes its stem, which leads both to the same
  // file.
  tree.add_agent("rev.md", k_reviewer);
  tree.add_agent("Reviewer.md", "---\ndescription: The other.\n---\nOther.\n");
  NativeProjectionReport result = tree.run(k_full, RunOptions{.targets = {TargetHarness::Claude}});
  EXPECT_EQ(targets_of(result), Texts{"agents/Reviewer.md -> .claude/agents/Reviewer.md"});
  EXPECT_EQ(tree.message_of("native-agent-name-collision"),
            "agents `agents/Reviewer.md` and `agents/rev.md` both map to .claude/agents/Reviewer.md; keeping "
            "`agents/Reviewer.md`");
  EXPECT_NE(test::read_file(tree.at(".claude/agents/Reviewer.md")).find("The other."), std::string::npos);
}

TEST(NativeProjectionTest, OnlyRecordedMarkdownAgentsOfTheStoreAreProjected) {
  NativeTree tree;
  // This file and `LOUD.MD` are both recorded in the lock, yet they are passed over without a
  // warning: the `.md` ending is matched by case.
  tree.add_agent("notes.txt", "x\n");
  tree.add_agent("LOUD.MD", "x\n");
  // This one could be projected, but no lock item owns it, so it is skipped without a warning.
  tree.add_agent("stray.md", "---\nname: stray\n---\n", false);
  tree.add_agent("broken.md", "---\nname: [unclosed\n---\n");
  // A field value that the schema does not allow is reported but does not stop the agent, unlike
  // front matter that cannot be parsed.
  tree.add_agent("odd.md", "---\nmode: sideways\n---\nOdd.\n");
  NativeProjectionReport result = tree.run(k_full, RunOptions{.targets = {TargetHarness::Claude}});
  EXPECT_EQ(targets_of(result), Texts{"agents/odd.md -> .claude/agents/odd.md"});
  EXPECT_EQ(tree.codes(), (Texts{"native-agent-parse", "agent-schema-error"}));
  EXPECT_EQ(tree.message_of("agent-schema-error").rfind("agent `odd`: ", 0), 0u);
}

TEST(NativeProjectionTest, AgentCopiesKeepOnlyRoutedFilesOnTheCopyList) {
  NativeTree tree;
  // Only Claude gets a route for this model, which the copy list below is checked against.
  tree.fake->routes[{"claude-x", "claude"}] = Route{};
  tree.add_agent("a.md", "---\nmodel: claude-x\n---\nA.\n");
  tree.record(tree.run(k_full));  // files in .claude, .codex and .cursor
  // A copy needs both a place on the list and a route. Claude has both. Codex is not on the list,
  // and Cursor is on it but has no route for `claude-x`, so these two lose the files written
  // above.
  const NativeAgentSelection copies{
      NativeAgentSelection::Selective{config::AgentCopySet{{types::Harness::Claude, types::Harness::Cursor}, false}}};
  NativeProjectionReport result = tree.run(copies);
  EXPECT_EQ(removed_of(result), (Texts{".codex/agents/a.toml", ".cursor/agents/a.md"}));
  EXPECT_EQ(targets_of(result), Texts{"agents/a.md -> .claude/agents/a.md"});
  EXPECT_TRUE(fs::exists(tree.at(".claude/agents/a.md")));
  EXPECT_FALSE(fs::exists(tree.at(".cursor/agents/a.md")));
}

TEST(NativeProjectionTest, ALinkProjectsOnlyTheNewlyLinkedTargets) {
  NativeTree tree;
  tree.add_agent("rev.md", k_reviewer);
  const std::vector<TargetHarness> linked = {TargetHarness::Cursor};
  // `targets` keeps its three defaults, so it is the filter that holds the writing to Cursor.
  NativeProjectionReport result = tree.run(k_full, RunOptions{.swept = linked, .filter = linked});
  EXPECT_EQ(targets_of(result), Texts{"agents/rev.md -> .cursor/agents/Reviewer.md"});
  EXPECT_FALSE(fs::exists(tree.at(".claude")));

  tree.record(tree.run(k_full));
  // With emission off no compile context is passed, and `swept` alone keeps the removal to Cursor.
  NativeProjectionReport off = tree.run(k_off, RunOptions{.swept = linked});
  EXPECT_EQ(removed_of(off), Texts{".cursor/agents/Reviewer.md"});
  EXPECT_TRUE(fs::exists(tree.at(".claude/agents/Reviewer.md")));
}

TEST(NativeProjectionTest, RemovalTouchesOnlyRecordedFilesInsideTheProject) {
  NativeTree tree;
  test::TempDir outside;
  test::write_file(outside / "agents/x.md", "theirs\n");
  // `.claude` itself leads out of the project, so the path recorded below ends at a file in
  // another folder. Deleting by path alone would follow the link and take that file.
  fs::create_symlink(outside.path(), tree.at(".claude"));
  tree.add_agent("x.md", "---\nname: x\n---\n");
  tree.lock.items.find("agent/x")->outputs.push_back(installed(".claude", "agents/x.md", "sha256:x"));
  test::write_file(tree.at(".codex/agents/x.md"), "not recorded\n");
  // A Codex file carries the agent's name, but no output in the lock names it, so it is passed
  // over without a warning.
  std::vector<RemovedNativeOutput> removed =
      remove_stale(tree.root(), "x", TargetHarness::Codex, tree.lock, false, tree.report.diagnostics);
  EXPECT_TRUE(removed.empty());
  removed = remove_stale(tree.root(), "x", TargetHarness::Claude, tree.lock, false, tree.report.diagnostics);
  EXPECT_TRUE(removed.empty());
  EXPECT_TRUE(fs::exists(outside / "agents/x.md"));
  // The single warning comes from the second call, which refuses to go through the link.
  EXPECT_EQ(tree.codes(), Texts{"native-agent-remove"});
  EXPECT_TRUE(fs::exists(tree.at(".codex/agents/x.md")));
}

// Native files are written in batches, on threads when given: a file that
// cannot be written is told at its place among the other warnings and
// leaves no output, and an agent left without any output no owner, as
// when each file is written in turn.
TEST(NativeProjectionTest, AFailedWriteIsToldInTurnAndLeavesNoRecordOnThreadsToo) {
  NativeTree tree;
  // Large enough for the files to be written in several batches.
  const std::string body(300 * 1024, 'x');
  Texts agents;
  for (const std::string name : {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"}) {
    // Eight files of about 300 KiB make some 2.3 MiB for one target.
    tree.add_agent(name + ".md", "---\nname: " + name + "\ndescription: D.\n---\n" + body + "\n");
    agents.push_back(name);
  }
  // Takes a5's names: told as a collision between a5's failures and a6's.
  tree.add_agent("a5b.md", "---\nname: a5\ndescription: D.\n---\nOther.\n");
  // A file in the folder's place makes the Codex writes fail when the folder is to be created,
  // while the Claude writes succeed.
  test::write_file(tree.at(".codex/agents"), "a file where the folder goes\n");

  const platform::process::ForEachIndex each = four_threads();
  for (const platform::process::ForEachIndex* threads : in_turn_then(each)) {
    SCOPED_TRACE(threads != nullptr ? "threads" : "in turn");
    // Clears the files of the first pass; otherwise the second would find equal bytes and have
    // nothing to write for Claude.
    fs::remove_all(tree.at(".claude"));
    RunOptions options;
    options.targets = {TargetHarness::Claude, TargetHarness::Codex};
    options.each = threads;
    NativeProjectionReport result = tree.run(k_full, options);
    Texts expected_targets;
    Texts expected_codes;
    for (const std::string& name : agents) {
      expected_targets.push_back("agents/" + name + ".md -> .claude/agents/" + name + ".md");
      expected_codes.push_back("dual-surface-mkdir");
      // `a5b.md` sorts after `a5.md`, since `.` comes before `b`, so `a5.md` keeps the name and
      // the other collides twice, once for Claude and once for Codex. Placing those codes here
      // ties the warnings to agent order, whatever order the batches finish in.
      if (name == "a5") {
        expected_codes.insert(expected_codes.end(), {"native-agent-name-collision", "native-agent-name-collision"});
      }
    }
    EXPECT_EQ(targets_of(result), expected_targets);
    EXPECT_EQ(tree.codes(), expected_codes);
    EXPECT_EQ(tree.messages().front().rfind("could not create " + tree.at(".codex/agents").string() + ": ", 0), 0u)
        << tree.messages().front();
    for (const std::string& name : agents) {
      EXPECT_NE(test::read_file(tree.at(".claude/agents/" + name + ".md")).find(body), std::string::npos) << name;
    }

    // With Codex alone no agent has an output, so `owners` must be empty as well. In the run above
    // each of the eight still had its Claude file.
    options.targets = {TargetHarness::Codex};
    result = tree.run(k_full, options);
    EXPECT_TRUE(result.outputs.empty());
    EXPECT_TRUE(result.owners.empty());
    const Texts codes = tree.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "dual-surface-mkdir"), 8);
  }
}

TEST(NativeProjectionTest, AnOverlayChangesOnlyItsOwnFields) {
  agents::AgentProfile profile;
  profile.model = "a";
  profile.description = "old";
  profile.tools = {"Read"};
  // This and `disallowed_tools` are both filled to show that a disallowed list in the overlay
  // takes the place of both: the one becomes `Edit` and the other is emptied. The `tools` list is
  // left as it was.
  profile.tools_denied = {"Bash"};
  profile.disallowed_tools = {"Write"};
  profile.model_policies = {config::ModelPolicyRule{config::PolicyMatchKind::Model, "p", {}, false}};
  profile.effort = types::Effort::High;
  config::AgentOverlay overlay;
  overlay.user_invocable = false;
  overlay.tools.disallowed = {"Edit"};
  overlay.model_policies = {config::ModelPolicyRule{config::PolicyMatchKind::Alias, "o", {}, true}};
  agents::AgentProfile out = apply_agent_overlay(profile, overlay);
  EXPECT_EQ(out.model, "a");
  EXPECT_EQ(out.description, "old");
  EXPECT_FALSE(out.user_invocable);
  // The overlay gave a value, even though it is false, so the field is marked as set. It says
  // nothing of the model's counterpart, whose mark stays false.
  EXPECT_TRUE(out.user_invocable_set);
  EXPECT_FALSE(out.model_invocable_set);
  EXPECT_EQ(out.tools, Texts{"Read"});
  EXPECT_EQ(out.disallowed_tools, Texts{"Edit"});
  EXPECT_TRUE(out.tools_denied.empty());
  ASSERT_EQ(out.model_policies.size(), 2u);
  // Policy rules are joined, not replaced, and the overlay's rule stands before the profile's own.
  EXPECT_EQ(out.model_policies[0].match_value, "o");
  EXPECT_EQ(out.model_policies[1].match_value, "p");
  EXPECT_EQ(out.effort, types::Effort::High);
}

}  // namespace
}  // namespace kivo::compiler::native_agents
