/*
 * Checks which of the two manifests is written when a sync saves its configuration. Both files
 * start with a comment by the user that a save does not keep, so rewritten() recognises a write by
 * the comment's absence. prepared() supplies the records to be saved, and the request decides
 * whether they are: by its mutation, by an upgrade that bumps constraints, or not at all in a dry
 * run. Tests that loop over cases call SetUp() again to put the comment back.
 */
#include "sync/save_configs.hpp"

#include <gtest/gtest.h>

#include "config/manifest_files.hpp"
#include "unit/sync/sync_fixture.hpp"

namespace kivo::sync {
namespace {

// The first line is the mark that rewritten() looks for, so changing its opening words means
// changing them there too.
constexpr std::string_view k_original = "# as the user wrote it\n[dependencies]\n";

class SaveConfigsTest : public testing::ProjectFixture {
 protected:
  // The local manifest gets just the first line, newline included, as the `[dependencies]` table
  // belongs to the project's file.
  void SetUp() override {
    write("kivo.toml", k_original);
    write("kivo.local.toml", k_original.substr(0, k_original.find('\n') + 1));
  }

  // A prepared state holding `upserts`, with one dependency in `kivo.toml`
  // and one override in `kivo.local.toml`.
  PreparedSync prepared(std::vector<UpsertOutcome> upserts = {}) {
    // The returned state holds the lock. The tests pass that state as a temporary, so it is gone
    // at the end of the statement, before the next call asks for the same lock.
    auto lock = fs::lock_exclusive(root() / ".kivo/sync.lock");
    EXPECT_TRUE(lock);
    config::Config config;
    config::InstallDep dep;
    dep.url = "https://example.com/tools.git";
    dep.version = "^2";
    config.dependencies.insert_or_assign("tools", dep);
    config::LocalConfig local;
    local.overrides.insert_or_assign("tools", config::OverrideEntry{"../tools"});
    return PreparedSync{std::move(config),  std::move(local),        {}, {},
                        std::move(upserts), std::move(lock).value(), {}, {}, 0, {}, {}, {}};
  }

  // Where the warnings of the rewrites go.
  Diagnostics diagnostics;

  // Which manifests no longer hold the bytes the user wrote.
  std::pair<bool, bool> rewritten() const {
    // First the project's manifest, then the local one; true means the file was written.
    return {!read("kivo.toml").starts_with("# as the user"), !read("kivo.local.toml").starts_with("# as the user")};
  }
};

// Stands for one dependency's version constraint before and after the sync, where nullopt means
// there is none.
UpsertOutcome outcome(std::optional<std::string> previous, std::optional<std::string> now) {
  return UpsertOutcome{"tools", std::move(previous), std::move(now), {}, config::FilterConfig{}, true};
}

TEST_F(SaveConfigsTest, EachMutationWritesItsOneFileAndADryRunNothing) {
  config::InstallDep dep;
  dep.url = "https://example.com/tools.git";
  struct Case {
    const char* label;
    std::optional<ConfigMutation> mutation;
    bool project;
    bool local;
  };
  const std::vector<Case> cases = {
      {"upsert", ConfigMutation{ConfigMutation::UpsertDependency{"tools", dep}}, true, false},
      {"upserts", ConfigMutation{ConfigMutation::UpsertDependencies{{{"tools", dep}}}}, true, false},
      {"remove", ConfigMutation{ConfigMutation::RemoveDependency{"tools"}}, true, false},
      {"rename", ConfigMutation{ConfigMutation::RenameItem{"tools", "a", "b"}}, true, false},
      {"override", ConfigMutation{ConfigMutation::SetOverride{"tools", "../tools"}}, false, true},
      {"none", std::nullopt, false, false},
  };
  // The dry run goes last, so both files still hold the user's text when the loop ends and the
  // save after it is a real first write.
  for (bool dry_run : {false, true}) {
    for (const Case& c : cases) {
      // Restores both files, since the previous case may have replaced one of them.
      SetUp();
      SyncRequest request;
      request.mutation = c.mutation;
      request.options.diff = dry_run;
      ASSERT_TRUE(save_configs(root(), prepared(), request, diagnostics)) << c.label;
      auto [project, local] = rewritten();
      EXPECT_EQ(project, c.project && !dry_run) << c.label << (dry_run ? " dry run" : "");
      EXPECT_EQ(local, c.local && !dry_run) << c.label << (dry_run ? " dry run" : "");
      // Each rewrite drops the user's comment, and says so.
      EXPECT_EQ(diagnostics.size(), (c.project || c.local) && !dry_run ? 1U : 0U) << c.label;
      // Saves append to this list, so without clearing it the count would include the earlier
      // cases.
      diagnostics.clear();
    }
  }
  // What was written reads back as the records.
  SyncRequest request;
  request.mutation = ConfigMutation{ConfigMutation::SetOverride{"tools", "../tools"}};
  ASSERT_TRUE(save_configs(root(), prepared(), request, diagnostics));
  auto local = config::load_local_config(root());
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ(local->overrides.find("tools")->path, "../tools");
}

// Needs both the bump flag and at least one constraint whose two sides differ. Gaining or losing a
// constraint counts as a difference, while absent on both sides does not.
TEST_F(SaveConfigsTest, ABumpWritesTheManifestOnlyWhenAConstraintChanged) {
  struct Case {
    const char* label;
    bool bump;
    std::vector<UpsertOutcome> upserts;
    bool written;
  };
  const std::vector<Case> cases = {
      {"changed", true, {outcome("^1.2", "v2.0.0")}, true},
      {"one of two changed", true, {outcome("v1", "v1"), outcome("^1", "v2.0.0")}, true},
      {"absent to present", true, {outcome(std::nullopt, "v2.0.0")}, true},
      {"present to absent", true, {outcome("^1", std::nullopt)}, true},
      {"unchanged", true, {outcome("^1.2", "^1.2")}, false},
      {"both absent", true, {outcome(std::nullopt, std::nullopt)}, false},
      {"no rewrite", true, {}, false},
      {"upgrade without bump", false, {outcome("^1.2", "v2.0.0")}, false},
  };
  for (const Case& c : cases) {
    SetUp();
    SyncRequest request;
    request.upgrade = UpgradeSelection{c.bump, {}};
    // The predicate is checked next to the write it governs, so the two cannot drift apart. The
    // local manifest stays untouched in all cases.
    EXPECT_EQ(bump_changed_constraint(request, c.upserts), c.written) << c.label;
    ASSERT_TRUE(save_configs(root(), prepared(c.upserts), request, diagnostics)) << c.label;
    EXPECT_EQ(rewritten(), std::make_pair(c.written, false)) << c.label;
  }
}

// The dependency equals the one prepared() already holds, and its constraint goes from ^2 to ^2. A
// bump would skip that write, but an explicit mutation is saved regardless.
TEST_F(SaveConfigsTest, AnAddThatChangesNothingStillSaves) {
  config::InstallDep same;
  same.url = "https://example.com/tools.git";
  same.version = "^2";
  SyncRequest request;
  request.mutation = ConfigMutation{ConfigMutation::UpsertDependency{"tools", same}};
  ASSERT_TRUE(save_configs(root(), prepared({outcome("^2", "^2")}), request, diagnostics));
  EXPECT_TRUE(rewritten().first);
  auto saved = config::load_config(root());
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->dependencies.find("tools")->version, "^2");
}

}  // namespace
}  // namespace kivo::sync
