/*
 * Checks the JSON record of which harnesses hold a native copy of which agent, built from a lock
 * file and kept at `.kivo/native-agents.json`. The write tests pass a lock to
 * write_lock_and_manifest in a temporary project and compare bytes, modification time and the kind
 * of failure that comes back. The read test goes the other way, from text on disk to a map. Both
 * directions share three_harness_lock and its expected text k_three_harnesses, so a change to one
 * must be matched in the other.
 */
#include "compiler/native_agents/manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "unit/lock/lock_builders.hpp"

namespace kivo::compiler::native_agents {
namespace {

namespace fs = std::filesystem;
using lock::testing::installed;
using lock::testing::locked;
using lock::testing::tombstone;
using types::ItemKind;

lock::LockFile three_harness_lock() {
  lock::LockFile lock;
  // The harnesses are out of order and mixed with `.kivo` and `.agents` outputs, so the expected
  // text shows that the manifest sorts harnesses and leaves those two roots out.
  lock.items.insert_or_assign("agent/coder", locked("_self", ItemKind::Agent, std::nullopt, "sha256:a",
                                                    {installed(".codex", "agents/coder.toml", "sha256:1"),
                                                     installed(".kivo", "agents/coder.md", "sha256:2"),
                                                     installed(".cursor", "agents/coder.md", "sha256:3"),
                                                     installed(".claude", "agents/coder.md", "sha256:4"),
                                                     installed(".agents", "agents/coder.md", "sha256:5")}));
  // The manifest name is the stem of the harness file, so this item appears as `Reviewer` although
  // its key and store file say `rev`. The tombstone is no installed file, which leaves `claude` as
  // the only harness.
  lock.items.insert_or_assign("agent/rev", locked("pkg", ItemKind::Agent, "1.0.0", "sha256:b",
                                                  {installed(".kivo", "agents/rev.md", "sha256:6"),
                                                   installed(".claude", "agents/Reviewer.md", "sha256:7"),
                                                   tombstone(".codex", "agents/Reviewer.toml")}));
  // Not agents of the store, or not agents at all.
  lock.items.insert_or_assign("agent/loose", locked("pkg", ItemKind::Agent, std::nullopt, "sha256:c",
                                                    {installed(".claude", "agents/loose.md", "sha256:8")}));
  // The item above has no `.kivo` output and is left out for that; this one has one, and is left
  // out for its kind.
  lock.items.insert_or_assign("skill/lint", locked("pkg", ItemKind::Skill, std::nullopt, "sha256:d",
                                                   {installed(".kivo", "skills/lint", "sha256:9"),
                                                    installed(".claude", "agents/lint.md", "sha256:10")}));
  return lock;
}

// `Reviewer` precedes `coder` because capitals sort before small letters by byte. The text ends at
// the brace with no newline, and the comparison is exact.
const char* const k_three_harnesses = R"({
  "version": 1,
  "agents": {
    "Reviewer": [
      "claude"
    ],
    "coder": [
      "claude",
      "codex",
      "cursor"
    ]
  }
})";

TEST(NativeManifestTest, WritesTheLockThenTheManifestBytes) {
  test::TempDir project;
  Result<std::optional<std::string>> empty = write_lock_and_manifest(project.path(), lock::LockFile::empty());
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, std::nullopt);
  EXPECT_TRUE(fs::exists(project / "kivo.lock"));
  EXPECT_EQ(test::read_file(project / ".kivo/native-agents.json"), "{\n  \"version\": 1,\n  \"agents\": {}\n}");

  ASSERT_TRUE(write_lock_and_manifest(project.path(), three_harness_lock()));
  EXPECT_EQ(test::read_file(project / ".kivo/native-agents.json"), k_three_harnesses);
  EXPECT_EQ(manifest_from_lock(three_harness_lock()),
            (NativeAgentManifest{{"Reviewer", {"claude"}}, {"coder", {"claude", "codex", "cursor"}}}));
}

TEST(NativeManifestTest, AnUnchangedManifestKeepsItsTime) {
  test::TempDir project;
  ASSERT_TRUE(write_lock_and_manifest(project.path(), three_harness_lock()));
  const fs::path manifest = project / ".kivo/native-agents.json";
  // Backdated so that a rewrite with the same bytes would show as a newer time.
  test::set_old_mtime(manifest);
  long long before = test::mtime_of(manifest);
  ASSERT_TRUE(write_lock_and_manifest(project.path(), three_harness_lock()));
  EXPECT_EQ(test::mtime_of(manifest), before);
}

TEST(NativeManifestTest, ALockFailureIsTheErrorAManifestFailureAWarning) {
  test::TempDir project;
  // A folder in the lock's place makes its write fail. That `.kivo` is not created shows that the
  // lock goes first and a failure stops there.
  fs::create_directories(project / "kivo.lock");
  EXPECT_FALSE(write_lock_and_manifest(project.path(), three_harness_lock()));
  EXPECT_FALSE(fs::exists(project / ".kivo"));

  test::TempDir blocked;
  // A file where the folder must go blocks only the manifest. The lock is still written, so the
  // call succeeds and returns the reason as a warning.
  test::write_file(blocked / ".kivo", "a file\n");
  Result<std::optional<std::string>> warned = write_lock_and_manifest(blocked.path(), three_harness_lock());
  ASSERT_TRUE(warned) << warned.error().message();
  ASSERT_TRUE(*warned);
  EXPECT_EQ(warned->value().rfind("could not write native agent manifest: ", 0), 0u) << warned->value();
  EXPECT_TRUE(fs::exists(blocked / "kivo.lock"));
}

TEST(NativeManifestTest, ReadsOnlyAWellFormedFirstVersion) {
  test::TempDir kivo;
  const NativeAgentManifest expected{{"a", {"claude", "pi"}}};
  struct Case {
    const char* text;
    bool readable;
  };
  // Unknown keys are ignored, and a two-element array is read by position as version and agents. A
  // repeated key, a third element or a bare string for a harness list makes the whole text
  // unreadable, with no partial result.
  const Case cases[] = {
      {R"({"version": 1, "agents": {"a": ["claude", "pi"]}, "extra": true})", true},
      {R"([1, {"a": ["claude", "pi"]}])", true},
      {R"({"version": 2, "agents": {"a": ["claude", "pi"]}})", false},
      {R"({"version": 1, "agents": {"a": ["claude"], "a": ["claude", "pi"]}})", false},
      {R"({"version": 1, "version": 1, "agents": {"a": ["claude", "pi"]}})", false},
      {R"({"version": 1})", false},
      {R"([1, {"a": ["claude", "pi"]}, 3])", false},
      {R"({"version": 1, "agents": {"a": "claude"}})", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    test::write_file(kivo / "native-agents.json", c.text);
    EXPECT_EQ(read_manifest(kivo.path()), c.readable ? expected : NativeAgentManifest{}) << c.text;
  }
  test::write_file(kivo / "native-agents.json", k_three_harnesses);
  EXPECT_EQ(read_manifest(kivo.path()), manifest_from_lock(three_harness_lock()));
  // A missing file reads like an unreadable one: an empty map and no error.
  fs::remove(kivo / "native-agents.json");
  EXPECT_TRUE(read_manifest(kivo.path()).empty());
}

}  // namespace
}  // namespace kivo::compiler::native_agents
