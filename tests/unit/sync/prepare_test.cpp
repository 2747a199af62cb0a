/*
 * Checks what sync::prepare does before resolution: it takes the sync lock, loads the manifest,
 * local configuration and lock, applies a requested change in memory, and refuses projects that
 * must not be synced. Each test writes a small project, builds a SyncRequest and calls run(),
 * which supplies the sync steps and a new diagnostic collector. A successful PreparedSync keeps
 * the sync lock for as long as it lives, while a refusal must leave it free, so many tests probe
 * the lock after the call. The last test exercises recovery directly, without the fixture.
 */
#include "sync/prepare.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lock/lock_file.hpp"
#include "sync/recovery/recover.hpp"
#include "unit/sync/sync_fixture.hpp"
#include "support/diagnostic_texts.hpp"

namespace kivo::sync {
namespace {

using testing::url_dep;

using Codes = std::vector<std::string>;

using test::codes_of;

class PrepareTest : public testing::ProjectFixture {
 protected:
  // `recovered` is the number of outputs the supplied recovery step reports, so no journal is
  // needed on disk. The collector is replaced on every call: its diagnostics belong to the latest
  // run alone.
  Result<PreparedSync> run(const SyncRequest& request, std::uint64_t recovered = 0) {
    collector.emplace(request.verbosity);
    SyncSteps steps = testing::steps_with({}, {}, recovered);
    return prepare(context(), request, *collector, steps);
  }

  // Held by the fixture rather than by run(), because tests read the diagnostics after the call
  // has returned. It is empty until the first run().
  std::optional<DiagnosticCollector> collector;
};

TEST_F(PrepareTest, CacheAndSyncLockExistBeforeTheManifestIsRead) {
  struct Case {
    const char* label;
    std::optional<std::string> manifest;
  };
  for (const Case& c : {Case{"missing", std::nullopt}, Case{"unparsable", "[dependencies\n"}}) {
    // Removes the folders and lock left by the previous case; otherwise their existence would
    // prove nothing about this one.
    std::filesystem::remove_all(root() / ".kivo");
    std::filesystem::remove(root() / "kivo.toml");
    if (c.manifest) {
      write("kivo.toml", *c.manifest);
    }
    auto prepared = run(SyncRequest{});
    ASSERT_FALSE(prepared) << c.label;
    EXPECT_TRUE(prepared.error().is<AppError::Config>()) << prepared.error().message();
    EXPECT_TRUE(std::filesystem::is_directory(root() / ".kivo/cache")) << c.label;
    EXPECT_TRUE(std::filesystem::is_regular_file(root() / ".kivo/sync.lock")) << c.label;
    EXPECT_TRUE(sync_lock_free()) << c.label;
    if (!c.manifest) {
      EXPECT_EQ(prepared.error().message(), "config error: config file not found: " + (root() / "kivo.toml").string());
    }
  }
}

TEST_F(PrepareTest, AChangeToAMissingManifestStartsFromAnEmptyRecord) {
  SyncRequest request;
  // There is no kivo.toml in this test. A request that adds a dependency may start from nothing,
  // whereas the removal further down fails since there is nothing to remove.
  request.mutation = ConfigMutation{ConfigMutation::UpsertDependency{"tools", url_dep("https://example.com/t.git")}};
  auto prepared = run(request);
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_FALSE(prepared->config.package);
  ASSERT_EQ(prepared->config.dependencies.size(), 1u);
  EXPECT_EQ(prepared->config.dependencies.find("tools")->url, "https://example.com/t.git");
  ASSERT_EQ(prepared->upserts.size(), 1u);
  EXPECT_FALSE(prepared->upserts[0].existed);
  EXPECT_TRUE(prepared->effective.dependencies.contains("tools"));
  EXPECT_FALSE(exists("kivo.toml"));  // saved only after resolution
  EXPECT_FALSE(sync_lock_free());
  // Assigning an error destroys the PreparedSync inside the result, and the sync lock goes with
  // it. Without this, the second run would meet a lock this test still holds.
  prepared = AppError::Internal{"dropped"};
  EXPECT_TRUE(sync_lock_free());

  request.mutation = ConfigMutation{ConfigMutation::RemoveDependency{"tools"}};
  auto removal = run(request);
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error().message(), "source error: tools: dependency `tools` not found in kivo.toml");
  EXPECT_TRUE(sync_lock_free());
}

TEST_F(PrepareTest, TheChangeIsAppliedToBothRecordsInMemory) {
  write("kivo.toml", "[dependencies]\ntools = { url = \"https://example.com/t.git\", version = \"^1\" }\n");
  write("kivo.local.toml", "[overrides]\nother = { path = \"../other\" }\n");
  std::string manifest = read("kivo.toml");
  SyncRequest request;
  // The override goes into the local record, which then has two entries: `other` from disk and the
  // new `tools`. No dependency is added, so `upserts` stays empty.
  request.mutation = ConfigMutation{ConfigMutation::SetOverride{"tools", "../tools"}};
  auto prepared = run(request);
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_TRUE(prepared->upserts.empty());
  EXPECT_EQ(prepared->local_config.overrides.find("tools")->path, "../tools");
  EXPECT_EQ(prepared->local_config.overrides.size(), 2u);
  // The manifest gives `tools` a URL, but the override wins in the effective configuration, which
  // must already reflect the change although neither file was touched.
  const auto& tools = *prepared->effective.dependencies.find("tools");
  EXPECT_TRUE(std::holds_alternative<config::DependencySource::Path>(tools.source.value));
  EXPECT_EQ(read("kivo.toml"), manifest);
  EXPECT_EQ(read("kivo.local.toml"), "[overrides]\nother = { path = \"../other\" }\n");
}

TEST_F(PrepareTest, WarningsFollowTheEffectiveConfigurationAndPrecedeRecovery) {
  write("kivo.toml", "[settings]\ntargets = [\".agents\"]\n");
  SyncRequest request;
  request.options.ignore_requires_kivo = true;
  request.options.ignore_requires_halvoran = true;
  auto prepared = run(request, 3);
  ASSERT_TRUE(prepared) << prepared.error().message();
  const Diagnostics& diagnostics = collector->diagnostics();
  EXPECT_EQ(codes_of(diagnostics), (Codes{"deprecated-agents-target", "requires-kivo-disabled",
                                          "requires-halvoran-disabled", "sync-recovered"}));
  ASSERT_EQ(diagnostics.size(), 4u);
  EXPECT_EQ(diagnostics[1].message, "`requires-kivo` compatibility checks are disabled by --ignore-requires-kivo");
  EXPECT_EQ(diagnostics[2].message,
            "`requires-halvoran` compatibility checks are disabled by --ignore-requires-halvoran");
  EXPECT_EQ(diagnostics[3].message, "recovered ownership of 3 canonical outputs from an interrupted sync");
  // Starts at 1 because the target warning at index 0 comes from the configuration; the plain form
  // without context or category is checked for the three that follow it.
  for (std::size_t i = 1; i < diagnostics.size(); ++i) {
    const Diagnostic& diagnostic = diagnostics[i];
    EXPECT_EQ(diagnostic.level, DiagnosticLevel::Warning);
    EXPECT_FALSE(diagnostic.context);
    EXPECT_FALSE(diagnostic.category);
  }
  // The warnings have reached the collector, and none may remain here, or a reader of both lists
  // would see them twice.
  EXPECT_TRUE(prepared->effective.diagnostics.empty());
}

TEST_F(PrepareTest, RecoveredOutputsUnderFrozenAreRefused) {
  write("kivo.toml", "");
  SyncRequest request;
  request.options.frozen = true;
  // Shows that frozen alone is no obstacle. The result is a temporary, so its sync lock is
  // released at the end of this statement, before the next run needs it.
  EXPECT_TRUE(run(request, 0));
  auto prepared = run(request, 1);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(),
            "frozen violation: interrupted canonical writes require ownership recovery; run sync without --frozen "
            "first");
  EXPECT_TRUE(sync_lock_free());
}

TEST_F(PrepareTest, TheProjectsOwnRequirementsAreChecked) {
  // A minimum that the running version cannot meet. The check below stops at `(running ` so that
  // it does not depend on the actual version.
  write("kivo.toml", "[package]\nname = \"me\"\nversion = \"1.0.0\"\nrequires-kivo = \">=999.0.0\"\n");
  auto prepared = run(SyncRequest{});
  ASSERT_FALSE(prepared);
  ASSERT_TRUE(prepared.error().is<AppError::Resolution>()) << prepared.error().message();
  EXPECT_NE(prepared.error().message().find("consumer package requires kivo `>=999.0.0` (running "), std::string::npos)
      << prepared.error().message();
  EXPECT_EQ(error::exit_code_class(prepared.error()), 2);
  EXPECT_TRUE(sync_lock_free());

  SyncRequest ignoring;
  ignoring.options.ignore_requires_kivo = true;
  EXPECT_TRUE(run(ignoring));
}

TEST_F(PrepareTest, ACorruptLockIsRebuiltOnlyByARepair) {
  write("kivo.toml", "");
  // Valid TOML with a version of the wrong type, so the lock is refused for its content and not
  // for its syntax.
  write("kivo.lock", "version = \"three\"\n");
  struct Case {
    SyncMode mode;
    bool rebuilt;
  };
  // Repair has to come last: it moves kivo.lock away, and the two modes before it need the corrupt
  // file in place to be refused.
  for (Case c : {Case{SyncMode::Normal, false}, Case{SyncMode::Remedy, false}, Case{SyncMode::Repair, true}}) {
    SyncRequest request;
    request.mode = c.mode;
    auto prepared = run(request);
    if (!c.rebuilt) {
      ASSERT_FALSE(prepared);
      const auto* lock_error = prepared.error().get_if<AppError::Lock>();
      ASSERT_NE(lock_error, nullptr) << prepared.error().message();
      EXPECT_TRUE(std::holds_alternative<LockError::Corrupt>(lock_error->error.value));
      EXPECT_TRUE(sync_lock_free());
      continue;
    }
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(prepared->lock, lock::LockFile::empty());
    ASSERT_EQ(codes_of(collector->diagnostics()), (Codes{"corrupt-lock-rebuild", "corrupt-lock-kept"}));
    const std::string& message = collector->diagnostics()[0].message;
    EXPECT_TRUE(message.ends_with("; lock is corrupt, rebuilding from kivo.toml + dependencies")) << message;
    EXPECT_NE(message.find("kivo.lock"), std::string::npos) << message;
    EXPECT_TRUE(collector->diagnostics()[1].message.ends_with("kivo.lock.corrupt"));
  }
  // Only the repair moves it, out of the way of the lock it writes.
  EXPECT_FALSE(std::filesystem::exists(root() / "kivo.lock"));
  EXPECT_EQ(read("kivo.lock.corrupt"), "version = \"three\"\n");
}

TEST_F(PrepareTest, ALocalTargetOutsideTheProjectIsRefusedWithNothingWritten) {
  test::TempDir elsewhere;
  // Makes `linked/.claude` look like a path inside the project while it resolves to another
  // directory. The `../` target in the loop covers the plain case, so both a textual and a
  // resolved escape are refused.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (root() / "linked").c_str()), 0);
  write("kivo.toml", "[settings]\ntargets = [\".claude\"]\n");
  // A sibling of the project no other test names.
  const std::string sibling = root().filename().string() + "-outside";
  for (const std::string& target : {"../" + sibling, std::string("linked/.claude")}) {
    std::string local = "[settings]\ntargets = [\".claude\", \"" + target + "\"]\n";
    write("kivo.local.toml", local);
    SyncRequest request;
    // A change is requested as well, to show that it does not reach kivo.toml when the
    // configuration is refused.
    request.mutation = ConfigMutation{ConfigMutation::UpsertDependency{"t", url_dep("https://example.com/t.git")}};
    auto prepared = run(request);
    ASSERT_FALSE(prepared) << target;
    EXPECT_EQ(error::exit_code_class(prepared.error()), 2);
    std::string message = prepared.error().message();
    EXPECT_TRUE(message.starts_with("config error: invalid config: target `" + target + "` resolves to ")) << message;
    EXPECT_TRUE(
        message.ends_with(" which is outside " + root().string() + "; harness targets must lie inside the project"))
        << message;
    EXPECT_EQ(read("kivo.local.toml"), local);
    // The cache folder and the sync lock are created before the configuration is read, so they are
    // expected even after a refusal. `linked` has no trailing slash: the link is listed but not
    // entered.
    EXPECT_EQ(test::tree_of(root()), (std::vector<std::string>{".kivo/", ".kivo/cache/", ".kivo/sync.lock",
                                                               "kivo.local.toml", "kivo.toml", "linked"}));
    EXPECT_FALSE(std::filesystem::exists(root().parent_path() / sibling));
    EXPECT_TRUE(test::tree_of(elsewhere.path()).empty());
    EXPECT_TRUE(sync_lock_free());
  }
}

TEST_F(PrepareTest, RequiresOptionsFollowTheRequest) {
  SyncOptions options;
  options.ignore_requires_halvoran = true;
  resolve::ResolveOptions normal = requires_options(std::nullopt, options);
  EXPECT_EQ(normal.mode, resolve::ResolveMode{resolve::ResolveMode::Normal{}});
  EXPECT_FALSE(normal.ignore_requires_kivo);
  EXPECT_TRUE(normal.ignore_requires_halvoran);
  EXPECT_FALSE(normal.staging_dir);
  EXPECT_TRUE(normal.overrides.empty());

  // Both the flag and the names must arrive in the Upgrade mode unchanged.
  UpgradeSelection upgrade{true, {"a", "b"}};
  EXPECT_EQ(requires_options(upgrade, options).mode,
            (resolve::ResolveMode{resolve::ResolveMode::Upgrade{true, {"a", "b"}}}));
  // Frozen takes precedence: with the same upgrade selection the mode is now Frozen and the
  // selection is dropped.
  options.frozen = true;
  EXPECT_EQ(requires_options(upgrade, options).mode, resolve::ResolveMode{resolve::ResolveMode::Frozen{}});
}

TEST(RecoveryTest, NoJournalRecoversNothingAndAJournalIsNotSyncedOver) {
  test::TempDir project;
  lock::LockFile lock;
  auto none = recovery::recover(project.path(), lock);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, 0u);

  // An empty JSON object is not a usable journal. Recovery must fail with a repair hint instead of
  // treating it as nothing to recover, and the lock passed in must stay unchanged.
  test::write_file(recovery::journal_path(project.path()), "{}");
  auto refused = recovery::recover(project.path(), lock);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(error::needs_repair_hint(refused.error()));
  EXPECT_NE(refused.error().message().find("pending-canonical.json: "), std::string::npos);
  EXPECT_EQ(lock, lock::LockFile::empty());
}

}  // namespace
}  // namespace kivo::sync
