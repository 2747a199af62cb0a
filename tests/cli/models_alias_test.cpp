/*
 * Tests `models alias`, which writes one alias into the project's `kivo.toml`, by running the
 * program in a sandbox and loading the manifest again. Covered are adding and replacing an alias,
 * a refused harness name, and two programs writing at the same time. The last test holds the
 * project's `sync.lock` itself, so that both writers queue up behind it before either can write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config/manifest_files.hpp"
#include "fs/file_lock.hpp"
#include "support/child_process.hpp"
#include "support/models_sandbox.hpp"
#include "support/scoped_env.hpp"

namespace kivo::test::models_alias_cli {
namespace {

// `fast` stands between two others so that a replacement which moves it to the end would show. It
// also has a harness of its own, which the first test changes.
constexpr const char* k_manifest =
    "[models.first]\nmodel = \"gpt-5\"\n\n"
    "[models.fast]\nmodel = \"old-model\"\nharness = \"pi\"\n\n"
    "[models.last]\nmodel = \"claude-opus-4\"\n";

// Keeps the order in which the config holds its aliases; the tests compare it with the order in
// the file.
std::vector<std::string> alias_names(const config::Config& config) {
  std::vector<std::string> names;
  for (const auto& entry : config.models) {
    names.push_back(entry.first);
  }
  return names;
}

// A manifest that does not load is recorded as a failure and gives an empty config, so the
// caller's own checks still run and fail without reading a missing value.
config::Config project_manifest(const ModelsSandbox& sandbox) {
  Result<config::Config> config = config::load_config(sandbox.root());
  EXPECT_TRUE(config) << config.error().message();
  return config ? std::move(config).value() : config::Config{};
}

TEST(ModelsAliasCli, AddsAPinnedAliasAndReplacesOneInItsPlace) {
  ModelsSandbox sandbox(k_manifest);
  write_file(sandbox.root() / "kivo.local.toml", "[models.mine]\nmodel = \"local-model\"\n");
  std::string local_before = read_file(sandbox.root() / "kivo.local.toml");

  RunResult replaced =
      sandbox.run({"models", "alias", "fast", "claude-test-model-1", "--harness", "Codex", "--description", "Quick"});
  EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
  // The harness was typed as `Codex`; it is printed and stored in lower case.
  EXPECT_EQ(replaced.out, "Added alias `fast` \xE2\x86\x92 claude-test-model-1 (harness: codex)\n");
  EXPECT_EQ(replaced.err, "");
  config::Config after = project_manifest(sandbox);
  EXPECT_EQ(alias_names(after), (std::vector<std::string>{"first", "fast", "last"}));
  const models::ModelAlias* fast = after.models.find("fast");
  ASSERT_NE(fast, nullptr);
  // The alias is compared as a whole, so anything left from the old entry, such as its harness
  // `pi`, would fail the test.
  models::ModelAlias expected;
  expected.harness = "codex";
  expected.description = "Quick";
  expected.spec.value = models::AliasSpec::Pinned{"claude-test-model-1", std::nullopt};
  EXPECT_EQ(*fast, expected);

  // A new name goes last, with the default harness; JSON names what was stored.
  RunResult added = sandbox.run({"--json", "models", "alias", "new one", " Spaced/Model "});
  EXPECT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out,
            "{\n  \"alias\": \"new one\",\n  \"harness\": \"claude\",\n  \"model\": \" Spaced/Model \",\n"
            "  \"status\": \"ok\"\n}\n");
  EXPECT_EQ(added.err, "");
  after = project_manifest(sandbox);
  EXPECT_EQ(alias_names(after), (std::vector<std::string>{"first", "fast", "last", "new one"}));
  const models::ModelAlias* spaced = after.models.find("new one");
  ASSERT_NE(spaced, nullptr);
  EXPECT_EQ(spaced->harness, "claude");
  EXPECT_EQ(spaced->spec, (models::AliasSpec{models::AliasSpec::Pinned{" Spaced/Model ", std::nullopt}}));

  // Only kivo.toml changes: no local alias moves into it, and no sync runs.
  EXPECT_EQ(after.models.find("mine"), nullptr);
  EXPECT_EQ(read_file(sandbox.root() / "kivo.local.toml"), local_before);
  // A sync would have left a lock file, so its absence shows that the alias was stored without
  // one.
  EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "kivo.lock"));
  EXPECT_FALSE(std::filesystem::exists(sandbox.kivo_dir() / "models-cache.json"));
}

TEST(ModelsAliasCli, AnUnknownHarnessChangesNothing) {
  ModelsSandbox sandbox(k_manifest);
  const std::string message =
      "invalid harness 'vscode'; valid harnesses: claude, codex, pi, cursor, opencode";
  RunResult text = sandbox.run({"models", "alias", "fast", "m", "--harness", "vscode"});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "error: config error: invalid config: " + message + "\n");
  // With `--json` the same refusal is one line on stdout, while the exit code stays 2.
  RunResult json = sandbox.run({"--json", "models", "alias", "fast", "m", "--harness", "vscode"});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_EQ(json.out,
            "{\"error\":{\"code\":\"invalid_config\",\"message\":\"config error: invalid config: " + message + "\"}}\n");
  EXPECT_EQ(read_file(sandbox.root() / "kivo.toml"), k_manifest);
  EXPECT_FALSE(std::filesystem::exists(sandbox.kivo_dir())) << "refused before the sync lock is taken";
}

TEST(ModelsAliasCli, TwoWritersAtOnceBothLand) {
  ModelsSandbox sandbox(k_manifest);
  std::filesystem::path lock_path = sandbox.kivo_dir() / "sync.lock";
  // Held in an `optional` so that the lock can be released in the middle of the test with `reset`.
  std::optional<fs::FileLock> held;
  {
    Result<fs::FileLock> lock = fs::lock_exclusive(lock_path);
    ASSERT_TRUE(lock) << lock.error().message();
    held.emplace(std::move(lock).value());
  }
  // Both start while the project is locked, so both have to wait for it.
  pid_t first = start_program(KIVO_BIN, {"--root", sandbox.root().string(), "models", "alias", "one", "model-1"});
  pid_t second = start_program(KIVO_BIN, {"--root", sandbox.root().string(), "models", "alias", "two", "model-2"});
  // Without this wait the next check would prove little: the manifest could be unchanged just
  // because neither program had got that far.
  EXPECT_TRUE(wait_until([&] { return lock_is_awaited(lock_path); }));
  EXPECT_EQ(read_file(sandbox.root() / "kivo.toml"), k_manifest) << "nobody writes while the lock is held";
  // Has to come before the waits below. The programs cannot finish while this test holds the lock,
  // so waiting for them first would never end.
  held.reset();
  EXPECT_EQ(wait_program(first), 0);
  EXPECT_EQ(wait_program(second), 0);
  std::vector<std::string> names = alias_names(project_manifest(sandbox));
  // Three aliases from the start and two new ones. If a writer read the manifest before it had the
  // lock, it would write back an old copy without the other's alias, and only 4 would remain.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"first", "fast", "last"}));
  // Which program gets the lock first is not fixed, so `one` and `two` may come in either order.
  EXPECT_NE(std::find(names.begin(), names.end(), "one"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "two"), names.end());
}

}  // namespace
}  // namespace kivo::test::models_alias_cli
