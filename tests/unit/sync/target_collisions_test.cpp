/*
 * Checks what happens when two planned items claim one destination, and when a planned item meets
 * content in the store that the lock does not claim. The first fixture writes package files,
 * registers the packages with `depend` and then calls `plan()`, which reads those files and adds
 * its warnings to the shared `diagnostics`. Clashes between skills or agents of different packages
 * are settled by a `__<source>` suffix, while the remaining clashes tested here come back as a
 * `DuplicateProvider` error. The second fixture skips planning: it fills a store folder, a lock
 * and a desired set by hand and passes them to `find_unmanaged_collisions`.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "hash/checksum.hpp"
#include "lock/lock_file.hpp"
#include "plan_fixture.hpp"
#include "support/temp_dir.hpp"
#include "sync/target/plan.hpp"

namespace kivo::sync::testing {
namespace {

namespace stdfs = std::filesystem;
using config::DependencyFilter;
using types::ItemKind;

class TargetCollisionTest : public PlanFixture {
 protected:
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Diagnostic& diagnostic : diagnostics) {
      out.push_back(diagnostic.message);
    }
    return out;
  }

  // The refusal's three parts, checked through its message and exit code.
  void expect_duplicate(const Result<target::TargetPlan>& planned, const std::string& what, const std::string& first,
                        const std::string& second) {
    // A fatal assertion leaves just this helper, not the test that called it, so a table-driven
    // caller goes on with its next row. The helper must return void for these macros to compile.
    ASSERT_FALSE(planned);
    // `get_if` yields null when the error holds another alternative. The assertion after it prints
    // the real message and stops before the pointer is read.
    const auto* duplicate = std::get_if<AppError::DuplicateProvider>(&planned.error().value);
    ASSERT_NE(duplicate, nullptr) << planned.error().message();
    EXPECT_EQ(duplicate->item, what);
    EXPECT_EQ(duplicate->first_provider, first);
    EXPECT_EQ(duplicate->second_provider, second);
    EXPECT_EQ(planned.error().message(), what + " is provided by both `" + first + "` and `" + second + "`");
    EXPECT_EQ(error::exit_code_class(planned.error()), 2);
  }
};

// No claimant keeps the plain name: `acme` comes first and is still suffixed, so the outcome does
// not favour one package. `solo` has one claimant and stays as it is, and a renamed item keeps its
// position in the plan, which is why `skills/solo` stands between acme's and beta's `review`.
TEST_F(TargetCollisionTest, SkillsOfSeveralPackagesAreAllRenamed) {
  for (const char* name : {"acme", "beta", "gamma"}) {
    skill(name, "review");
    depend(name);
  }
  // Written after `acme` was registered and still expected in the plan, because the package folder
  // is read when `plan()` runs.
  skill("acme", "solo");
  auto planned = plan();
  ASSERT_TRUE(planned) << planned.error().message();
  ASSERT_EQ(dests(*planned), (std::vector<std::string>{"skills/review__acme", "skills/solo", "skills/review__beta",
                                                       "skills/review__gamma"}));
  EXPECT_EQ(planned->items.find("skills/review__beta")->name, "review__beta");
  // The rename touches the name and the destination. The staged path still points at the
  // unsuffixed folder in the package, since that is where the content lies.
  EXPECT_EQ(planned->items.find("skills/review__beta")->staged_path, package_root("beta") / "skills/review");
  EXPECT_EQ(planned->auto_renames, (std::vector<target::AutoRename>{{"review", "review__acme", "acme", ItemKind::Skill},
                                                                    {"review", "review__beta", "beta", ItemKind::Skill},
                                                                    {"review", "review__gamma", "gamma", ItemKind::Skill}}));
  EXPECT_EQ(codes(), std::vector<std::string>(3, "auto-rename-collision"));
  EXPECT_EQ(messages(), (std::vector<std::string>{"auto-renamed skill `review` from source `acme` → `review__acme`",
                                                  "auto-renamed skill `review` from source `beta` → `review__beta`",
                                                  "auto-renamed skill `review` from source `gamma` → `review__gamma`"}));
  for (const Diagnostic& diagnostic : diagnostics) {
    EXPECT_EQ(diagnostic.level, DiagnosticLevel::Warning);
    EXPECT_FALSE(diagnostic.category);
  }
}

// The suffix goes before the extension: `review.md` of `acme` becomes `review__acme.md`, not
// `review.md__acme`. The item's name carries the suffix without `.md`.
TEST_F(TargetCollisionTest, AgentsKeepTheirExtension) {
  for (const char* name : {"acme", "beta"}) {
    write(name, "agents/review.md", "---\n---\n");
    depend(name);
  }
  auto planned = plan();
  ASSERT_TRUE(planned) << planned.error().message();
  ASSERT_EQ(dests(*planned), (std::vector<std::string>{"agents/review__acme.md", "agents/review__beta.md"}));
  EXPECT_EQ(planned->items.find("agents/review__acme.md")->name, "review__acme");
  EXPECT_EQ(messages().front(), "auto-renamed agent `review` from source `acme` → `review__acme`");
}

// Both packages send `a` to `custom/b`, so the clash arises from the renames. The suffix goes on
// the last segment, the chosen folder stays, and the result ends in `.md` although the rename did
// not say so. The recorded old name is `b`, the name after the user's rename, not `a`.
TEST_F(TargetCollisionTest, AnExplicitlyPlacedAgentIsRenamedInItsFolder) {
  for (const char* name : {"acme", "beta"}) {
    write(name, "agents/a.md", "---\n---\n");
    depend(name, all_items(), {{"a", "custom/b"}});
  }
  auto planned = plan();
  ASSERT_TRUE(planned) << planned.error().message();
  EXPECT_EQ(dests(*planned), (std::vector<std::string>{"custom/b__acme.md", "custom/b__beta.md"}));
  EXPECT_EQ(planned->auto_renames.front(), (target::AutoRename{"b", "b__acme", "acme", ItemKind::Agent}));
}

// Slashes in the source name turn into underscores, so `repo/plugins/review` gives
// `review__repo_plugins_review`; kept as slashes they would nest folders below `skills`. The plan
// lists `other` first although it is registered second, so registration order does not decide plan
// order.
TEST_F(TargetCollisionTest, ASubpathSourceNameMakesOneSegment) {
  for (const char* name : {"repo/plugins/review", "other"}) {
    skill(name, "review");
    depend(name);
  }
  auto planned = plan();
  ASSERT_TRUE(planned) << planned.error().message();
  ASSERT_EQ(dests(*planned),
            (std::vector<std::string>{"skills/review__other", "skills/review__repo_plugins_review"}));
  EXPECT_EQ(planned->items.find("skills/review__repo_plugins_review")->name, "review__repo_plugins_review");
}

TEST_F(TargetCollisionTest, TheSameRealPluginUnderTwoNamesIsRenamedAgentByAgent) {
  const std::string subpath = "volt/categories/04-quality-security";
  // Both elements are spelled as `std::string` because a braced list in a range-based `for` must
  // deduce a single element type; a bare literal next to `subpath` would not compile.
  for (const std::string& name : {std::string("qa"), subpath}) {
    copy_real_plugin(name);
    depend(name, DependencyFilter{DependencyFilter::Include{{"code-reviewer"}, {}}});
  }
  auto planned = plan();
  ASSERT_TRUE(planned) << planned.error().message();
  EXPECT_EQ(dests(*planned), (std::vector<std::string>{"agents/code-reviewer__qa.md",
                                                       "agents/code-reviewer__volt_categories_04-quality-security.md"}));
}

TEST_F(TargetCollisionTest, OtherKindsAndOnePackagesOwnClashesAreRefused) {
  struct Row {
    const char* label;
    // A plain function pointer is enough because the setups capture nothing; they reach the
    // fixture through the reference they are given.
    void (*setup)(TargetCollisionTest&);
    std::string what;
    std::string first;
    std::string second;
  };
  const std::vector<Row> rows = {
      {"bootstrap documents",
       [](TargetCollisionTest& t) {
         // Both packages ship the same text and are still refused, so equal content does not
         // excuse a clash of bootstrap documents.
         for (const char* name : {"acme", "beta"}) {
           t.write(name, "bootstrap/intro/BOOTSTRAP.md", "# intro\n");
           t.depend(name);
         }
       },
       "bootstrap-doc `intro`", "acme", "beta"},
      {"exported hooks",
       [](TargetCollisionTest& t) {
         // Hooks are planned for the project's configured targets, so without this setting there
         // would be no hook item to clash. The refusal names it with its target, `h@claude`.
         t.effective.settings.targets = std::vector<std::string>{".claude"};
         for (const char* name : {"acme", "beta"}) {
           t.write(name, "hooks/h/hook.toml", "visibility = \"exported\"\n[targets.\".claude\"]\n");
           t.depend(name);
         }
       },
       "hook `h@claude`", "acme", "beta"},
      {"one package renaming two skills to one place",
       [](TargetCollisionTest& t) {
         // Both skills come from `acme`, so a source suffix would turn each into `same__acme` and
         // leave the clash in place. The error therefore names `acme` as both providers.
         t.skill("acme", "one");
         t.skill("acme", "two");
         t.depend("acme", all_items(), {{"one", "same"}, {"two", "same"}});
       },
       "skill `same`", "acme", "acme"},
      {"a skill and an agent sent to one place",
       [](TargetCollisionTest& t) {
         // The items differ in kind and original name and meet just in the path `shared/x`, so the
         // destination is what is compared. The refusal describes the second claimant, the agent,
         // by its new name `x`.
         t.skill("acme", "x");
         t.depend("acme", all_items(), {{"x", "shared/x"}});
         t.write("beta", "agents/y.md", "---\n---\n");
         t.depend("beta", all_items(), {{"y", "shared/x"}});
       },
       "agent `x`", "acme", "beta"},
      {"a renamed name that another package already ships",
       [](TargetCollisionTest& t) {
         // Renaming creates this clash: acme's `review` becomes `review__acme`, which `abc`
         // already ships under that very name. It is found by a check after the renames. `abc` is
         // reported as first provider although it is registered last.
         t.skill("abc", "review__acme");
         for (const char* name : {"acme", "beta"}) {
           t.skill(name, "review");
           t.depend(name);
         }
         t.depend("abc");
       },
       "skill `review__acme` at `skills/review__acme` after auto-rename", "abc", "acme"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    graph = {};
    effective = {};
    // The rows share one fixture, so graph, settings, warnings and package files of the previous
    // row must go before `setup` runs; otherwise leftover skills of `acme` would join the next
    // clash. Clearing here and not after the row leaves the last row's warnings for the check
    // below the loop.
    diagnostics.clear();
    stdfs::remove_all(tmp() / "pkgs");
    row.setup(*this);
    expect_duplicate(plan(), row.what, row.first, row.second);
  }
  // The groups renamed before the refusal keep their warnings.
  EXPECT_EQ(codes(), std::vector<std::string>(2, "auto-rename-collision"));
}

TEST_F(TargetCollisionTest, ResolvingKeepsSingleClaimsAndPlanningOrder) {
  // Every item has the name `n`, so grouping can rest on the destination alone. The expected
  // `skills/x__a` shows that the suffix is attached to the destination's last segment, not to the
  // item's name.
  auto item = [&](const std::string& source, const std::string& dest) {
    return PlannedItem{"n", ItemKind::Skill, source, tmp(), types::DestPath::create(dest).value(), "sha256:x",
                       std::nullopt, false};
  };
  auto resolved = target::resolve_collisions({item("a", "skills/x"), item("b", "skills/y"), item("c", "skills/x")},
                                             diagnostics);
  ASSERT_TRUE(resolved) << resolved.error().message();
  std::vector<std::string> order;
  // Iteration follows planning order, not the sorted order of keys: `skills/x__c` comes after
  // `skills/y`, where sorting would put it before.
  for (const auto& [dest, planned] : resolved->items) {
    order.push_back(dest + " " + planned.source);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"skills/x__a a", "skills/y b", "skills/x__c c"}));
  EXPECT_EQ(resolved->items.find("skills/y")->name, "n");
}

class UnmanagedCollisionTest : public ::testing::Test {
 protected:
  stdfs::path canonical() const { return tmp / "project/.kivo"; }

  // A desired item of "acme" with `content` in its package, and `on_disk`
  // (when given) at its canonical place.
  void desire(const std::string& dest, ItemKind kind, std::string_view content,
              std::optional<std::string_view> on_disk) {
    stdfs::path staged = tmp / "pkg" / dest;
    stdfs::path placed = canonical() / dest;
    // A skill is a folder hashed as a whole, so its text goes into `SKILL.md` inside it. For the
    // other kinds the destination itself names the file.
    std::string file = kind == ItemKind::Skill ? "/SKILL.md" : "";
    // A bootstrap document's destination names the file, but its staged path is the folder around
    // it. For `bootstrap/intro/BOOTSTRAP.md` the staged path becomes `pkg/bootstrap/intro`, while
    // `placed` keeps the full file path.
    if (kind == ItemKind::BootstrapDoc) {
      staged = staged.parent_path();
      test::write_file(staged / "BOOTSTRAP.md", content);
    } else {
      test::write_file(stdfs::path(staged.string() + file), content);
    }
    if (on_disk) {
      test::write_file(stdfs::path(placed.string() + file), *on_disk);
    }
    std::string checksum = hash::hash_path(staged, kind).value();
    desired.insert_or_assign(dest, PlannedItem{"n", kind, "acme", staged, types::DestPath::create(dest).value(),
                                               checksum, std::nullopt, false});
  }

  // Records a single output under the target `.kivo`, the store itself, since that is the place
  // checked for collisions here. The state decides whether the record counts as a claim.
  void record(const std::string& dest, types::OutputState state) {
    lock::LockedItemV2 item;
    item.source = "acme";
    item.kind = ItemKind::Skill;
    item.source_checksum = "sha256:x";
    item.outputs.push_back(types::OutputRecord{".kivo", types::DestPath::create(dest).value(), std::move(state)});
    lock.items.insert_or_assign("skill/" + dest, std::move(item));
  }

  using Pairs = std::vector<std::pair<std::string, std::string>>;

  test::TempDir tmp;
  lock::LockFile lock;
  PlannedItems desired;
};

TEST_F(UnmanagedCollisionTest, OnlyUnclaimedDifferentContentCollides) {
  desire("skills/absent", ItemKind::Skill, "a", std::nullopt);
  desire("skills/same", ItemKind::Skill, "b", "b");
  desire("skills/changed", ItemKind::Skill, "c", "user's own");
  desire("skills/claimed", ItemKind::Skill, "d", "user's own");
  // The recorded checksum matches neither the package's text nor the file on disk. Being recorded
  // as installed is enough to keep the item out of the result, even though the user has changed
  // it.
  record("skills/claimed", types::OutputState::installed("sha256:y"));
  desire("skills/tombstone", ItemKind::Skill, "e", "user's own");
  // A record pending deletion is no claim, so the different content at that place is reported just
  // as if the lock had no entry.
  record("skills/tombstone", types::OutputState::pending_deletion());
  desire("agents/a.md", ItemKind::Agent, "f", "other");
  desire("bootstrap/intro/BOOTSTRAP.md", ItemKind::BootstrapDoc, "# intro\n", "# intro\n");
  desire("bootstrap/edited/BOOTSTRAP.md", ItemKind::BootstrapDoc, "# intro\n", "# edited\n");
  EXPECT_EQ(target::find_unmanaged_collisions(canonical(), lock, desired, false),
            (Pairs{{"acme", "skills/changed"},
                   {"acme", "skills/tombstone"},
                   {"acme", "agents/a.md"},
                   {"acme", "bootstrap/edited/BOOTSTRAP.md"}}));
  // The same lock, store and desired items give no collisions once the last argument is true.
  EXPECT_TRUE(target::find_unmanaged_collisions(canonical(), lock, desired, true).empty());
}

TEST_F(UnmanagedCollisionTest, WhatCannotBeHashedCollides) {
  desire("skills/odd", ItemKind::Skill, "a", std::nullopt);
  // A file where the skill's folder should be.
  test::write_file(canonical() / "skills/odd", "not a folder");
  stdfs::create_directories(canonical() / "skills");
  // The link's target does not exist, so a check that follows links would take the place for
  // empty. It must still be reported, because something the lock does not know occupies the name.
  stdfs::create_symlink(tmp / "nowhere", canonical() / "skills/dangling");
  desire("skills/dangling", ItemKind::Skill, "b", std::nullopt);
  EXPECT_EQ(target::find_unmanaged_collisions(canonical(), lock, desired, false),
            (Pairs{{"acme", "skills/odd"}, {"acme", "skills/dangling"}}));
}

}  // namespace
}  // namespace kivo::sync::testing
