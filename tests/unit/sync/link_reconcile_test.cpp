/*
 * Runs `reconcile_linked_target` on a throwaway project and checks which native agent files it
 * writes, removes or leaves alone. A LinkedProject holds the settings, the lock and the files on
 * disk, and these carry over from one reconcile call to the next, so later steps in a test build
 * on what earlier ones left behind. The diagnostics do not carry over, because the report is
 * replaced on every call. The results are flattened to plain paths, so a test can compare them
 * with literal lists.
 */
#include "sync/link_reconcile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hash/sha256.hpp"
#include "models/catalog_cache/snapshot.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "unit/lock/lock_builders.hpp"
#include "support/diagnostic_texts.hpp"

namespace kivo::sync::link_reconcile_test {
namespace {

namespace fs = std::filesystem;
using compiler::native_agents::NativeProjectionReport;
using lock::testing::installed;
using lock::testing::locked;
using Texts = std::vector<std::string>;

// The model named here must match the id that write_models_cache stores, and the emission test
// looks for the same text in the generated Claude file.
const char* const k_reviewer = "---\nname: rev\ndescription: Reviews.\nmodel: claude-sonnet-4-5\n---\nReview it.\n";

// A project whose store holds one agent, in a sandbox where no harness
// program is found and nothing is probed.
class LinkedProject {
 public:
  LinkedProject()
      : m_path("PATH", m_empty.path().string()),
        m_offline("KIVO_OFFLINE", "1"),
        m_cache("KIVO_CACHE_DIR", (m_empty / "cache").string()) {
    test::write_file(at(".kivo/agents/rev.md"), k_reviewer);
    // The only recorded output is the copy under `.kivo`, so a native file counts as recorded only
    // after native_file has added it here.
    lock.items.insert_or_assign("agent/rev", locked("_self", types::ItemKind::Agent, std::nullopt, "sha256:src",
                                                    {installed(".kivo", "agents/rev.md", "sha256:store")}));
  }

  fs::path at(std::string_view rel) const { return m_root.path() / rel; }
  // Looks at the path itself without following links, so a symlink whose target is gone still
  // counts as existing.
  bool exists(std::string_view rel) const { return fs::exists(fs::symlink_status(at(rel))); }

  // `.kivo/models-cache.json` holding the Claude model the agent asks for.
  void write_models_cache() const {
    models::catalog_cache::Snapshot snapshot;
    models::CachedModel model;
    model.id = "claude-sonnet-4-5";
    model.provider = "anthropic";
    snapshot.models.push_back(model);
    // Stamped with the current time, so the snapshot is as fresh as it can be when the reconcile
    // reads it.
    snapshot.fetched_at = models::catalog_cache::now_unix_secs();
    // On failure the assertion leaves only this helper, not the test that called it. It also needs
    // the helper to return void.
    ASSERT_TRUE(models::catalog_cache::write_cache(at(".kivo"), snapshot));
  }

  // A native file an earlier sync wrote and recorded.
  void native_file(const std::string& target, const std::string& dest) {
    test::write_file(at(target + "/" + dest), "earlier\n");
    // The recorded hash is taken from the same bytes that were just written, so the file on disk
    // agrees with its lock record. The lookup relies on the `agent/rev` entry that the constructor
    // inserted.
    lock.items.find("agent/rev")->outputs.push_back(installed(target, dest, hash::sha256_hex("earlier\n").value()));
  }

  // `targets` are the ones the project is configured with and `synced_targets` the ones the link
  // has just synced; several tests depend on the two differing.
  NativeProjectionReport reconcile(const Texts& targets, const Texts& synced_targets, bool managed = false,
                                   bool force = false) {
    report = compiler::LoweringReport{};
    config::ProjectContext context{m_root.path(), managed};
    // Copied on every call, so a test changes `config.settings` between calls and need not touch
    // `effective`.
    effective.settings = config.settings;
    std::vector<types::TargetSyncOutcome> synced;
    for (const std::string& target : synced_targets) {
      // Only the target name is filled in; the lists stay empty and the counts zero, so the tests
      // vary nothing but which targets appear.
      synced.push_back(types::TargetSyncOutcome{target, {}, {}, {}, 0, 0});
    }
    NativeReconcileInput input{context, targets, config, local, effective, graph, lock, synced, force};
    return reconcile_linked_target(input, report);
  }

  Texts codes() const { return test::codes_of(report.diagnostics); }

  config::Config config;
  config::LocalConfig local;
  config::EffectiveConfig effective;
  resolve::ResolvedGraph graph;
  lock::LockFile lock;
  compiler::LoweringReport report;

 private:
  // Declared before the environment overrides because their initialisers read this directory's
  // path. Destruction runs in reverse, so the overrides end before the directories do.
  test::TempDir m_empty;
  test::TempDir m_root;
  test::ScopedEnv m_path;
  test::ScopedEnv m_offline;
  test::ScopedEnv m_cache;
};

// Keeps the order of the report, so comparing with a literal list checks the order of the outputs
// as well as their paths.
Texts written(const NativeProjectionReport& result) {
  Texts out;
  for (const auto& output : result.outputs) {
    out.push_back(std::string(output.target_root) + "/" + output.native_dest);
  }
  return out;
}

Texts removed(const NativeProjectionReport& result) {
  Texts out;
  for (const auto& output : result.removed) {
    out.push_back(output.target_root + "/" + output.dest_path);
  }
  return out;
}

TEST(LinkReconcileTest, NothingHappensWithoutASyncedHarnessTarget) {
  LinkedProject project;
  EXPECT_EQ(project.reconcile({".agents"}, {".agents"}), NativeProjectionReport{});
  // A harness target configured, but the link synced only `.agents`.
  EXPECT_EQ(project.reconcile({".claude", ".agents"}, {".agents"}), NativeProjectionReport{});
  // An empty report alone would not show that the disk was left untouched, so the folders are
  // checked too.
  EXPECT_FALSE(project.exists(".agents/agents"));
  EXPECT_FALSE(project.exists(".claude"));
  EXPECT_TRUE(project.codes().empty());
}

TEST(LinkReconcileTest, EveryLinkedHarnessGetsItsFilesUnlessEmissionIsOff) {
  LinkedProject project;
  project.write_models_cache();
  // Three targets are configured and two synced. The same agent becomes a Markdown file for one
  // harness and a TOML file for the other.
  NativeProjectionReport result = project.reconcile({".claude", ".codex", ".pi"}, {".claude", ".codex"});
  // Only the targets the link synced; `.pi` stays as it is.
  EXPECT_EQ(written(result), (Texts{".claude/agents/rev.md", ".codex/agents/rev.toml"}));
  EXPECT_NE(test::read_file(project.at(".claude/agents/rev.md")).find("model: claude-sonnet-4-5"), std::string::npos);
  EXPECT_TRUE(project.exists(".codex/agents/rev.toml"));
  EXPECT_FALSE(project.exists(".pi"));

  // `never` and no agent-copy harnesses: the recorded files go, nothing is compiled.
  project.native_file(".claude", "agents/rev.md");
  project.config.settings.agent_emission = config::AgentEmission::Never;
  // Only `.claude` is synced this time, so the `.codex` file written by the first call survives
  // even though emission is now off.
  result = project.reconcile({".claude", ".codex"}, {".claude"});
  EXPECT_TRUE(result.outputs.empty());
  EXPECT_EQ(removed(result), Texts{".claude/agents/rev.md"});
  EXPECT_FALSE(project.exists(".claude/agents/rev.md"));
  EXPECT_TRUE(project.exists(".codex/agents/rev.toml"));
}

TEST(LinkReconcileTest, UnderTheLauncherOnlyTheAgentCopyHarnessesGetFiles) {
  LinkedProject project;
  project.write_models_cache();
  // Gives the reconcile a recorded file to remove: codex is missing from the agent-copy list set
  // below, which names harnesses without the leading dot of their targets.
  project.native_file(".codex", "agents/rev.toml");
  project.config.settings.halvoran.agent_copy = config::AgentCopyConfig{{"claude"}, false, {}};
  NativeProjectionReport result = project.reconcile({".claude", ".codex"}, {".claude", ".codex"}, true);
  EXPECT_EQ(written(result), Texts{".claude/agents/rev.md"});
  EXPECT_EQ(removed(result), Texts{".codex/agents/rev.toml"});
  EXPECT_FALSE(project.exists(".codex/agents/rev.toml"));

  // The same project outside the launcher emits everywhere.
  result = project.reconcile({".claude", ".codex"}, {".claude", ".codex"}, false);
  EXPECT_EQ(written(result), (Texts{".claude/agents/rev.md", ".codex/agents/rev.toml"}));
}

TEST(LinkReconcileTest, AMissingOrBrokenModelsCacheDoesNotStopIt) {
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken" : "missing");
    // Built anew on each pass, so the file emitted in the first pass cannot influence the second.
    LinkedProject project;
    if (broken) {
      test::write_file(project.at(".kivo/models-cache.json"), "not json");
    }
    NativeProjectionReport result = project.reconcile({".claude"}, {".claude"});
    EXPECT_EQ(written(result), Texts{".claude/agents/rev.md"});
  }
}

TEST(LinkReconcileTest, AHandWrittenFileSuggestsLinkingWithForce) {
  LinkedProject project;
  // Written to disk without going through native_file, so the lock has no record of it and the
  // reconcile must treat it as the user's own.
  test::write_file(project.at(".claude/agents/rev.md"), "mine\n");
  NativeProjectionReport result = project.reconcile({".claude"}, {".claude"});
  EXPECT_TRUE(result.outputs.empty());
  EXPECT_EQ(test::read_file(project.at(".claude/agents/rev.md")), "mine\n");
  // Must stop the test on a mismatch, since the next check indexes the first diagnostic.
  ASSERT_EQ(project.codes(), Texts{"target-unmanaged-collision"});
  EXPECT_NE(project.report.diagnostics[0].message.find("kivo link .claude --force"), std::string::npos)
      << project.report.diagnostics[0].message;

  // The refused file is still in place, so this call meets the same collision with `force` set: it
  // replaces the content and reports the adoption instead.
  result = project.reconcile({".claude"}, {".claude"}, false, true);
  EXPECT_EQ(written(result), Texts{".claude/agents/rev.md"});
  EXPECT_NE(test::read_file(project.at(".claude/agents/rev.md")), "mine\n");
  EXPECT_EQ(project.codes(), Texts{"target-unmanaged-adopted"});
}

}  // namespace
}  // namespace kivo::sync::link_reconcile_test
