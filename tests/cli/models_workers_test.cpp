/*
 * Runs the hidden `models __refresh-catalog` and `models __refresh-probe` commands directly and
 * checks their exit codes, their silence and the cache files they write. The catalog tests build a
 * full command line and then cut or change it by position. The probe tests use
 * `ProbeWorkerSandbox`, which points the per-user cache at a temporary directory and supplies fake
 * harness programs that record their calls. Those recorded calls show how often a harness was
 * really probed, which the cache file alone could not tell.
 */
#include <gtest/gtest.h>

#include "jsonio/parse.hpp"
#include "support/child_process.hpp"
#include "support/fake_harnesses.hpp"
#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

// The order matters, because tests edit this list by position: the first two entries are `--root`
// and its value, index 7 is the number of hours, and the last two are the claim token and its
// option.
std::vector<std::string> catalog_worker(const std::filesystem::path& root) {
  return {"--root",
          root.string(),
          "models",
          "__refresh-catalog",
          "--kivo-dir",
          (root / ".kivo").string(),
          "--refresh-after-hours",
          "24",
          "--provider",
          "anthropic",
          "--provider",
          "openai",
          "--expected-revision",
          "42",
          "--claim-token",
          ".models-claim-token-Ab3xYz"};
}

// The three ways to ask for help must list the public commands and leave out the workers.
TEST(ModelsWorkersCli, HiddenWorkersAreLeftOutOfTheHelp) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"models", "--help"}, {"models", "-h"}, {"help", "models"}}) {
    RunResult r = run_kivo(args);
    EXPECT_EQ(r.exit_code, 0);
    for (const char* word : {"refresh", "list", "aliases", "catalog", "resolve", "prompting", "alias"}) {
      // The line break, indent and trailing space make this match a command entry: "alias" is not
      // satisfied by "aliases" or by a mention in running text.
      EXPECT_NE(r.out.find(std::string("\n  ") + word + " "), std::string::npos) << word << "\n" << r.out;
    }
    // The common prefix covers both worker names.
    EXPECT_EQ(r.out.find("__refresh"), std::string::npos) << r.out;
  }
}

TEST(ModelsWorkersCli, CatalogWorkerLineRunsWithoutAProject) {
  TempDir dir;
  std::filesystem::create_directories(dir / ".kivo");
  // No claim of its own on file: it ends at once, successfully and silently.
  RunResult r = run_kivo(catalog_worker(dir.path()));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  // Without `--root` the current directory stands in for the project.
  std::vector<std::string> args = catalog_worker(dir.path());
  // Drops `--root` and its value; `--kivo-dir` still names the directory below `dir`.
  args.erase(args.begin(), args.begin() + 2);
  RunResult here = run_kivo(args, RunOptions{dir.path(), {}, ""});
  EXPECT_EQ(here.exit_code, 0) << here.err;
  EXPECT_EQ(here.err, "");
  // With `.kivo` as the current directory, the project root would be `.kivo` itself, which does
  // not fit the `--kivo-dir` that was passed, so the line is refused with exit code 2.
  RunResult elsewhere = run_kivo(args, RunOptions{dir / ".kivo", {}, ""});
  EXPECT_EQ(elsewhere.exit_code, 2);
  EXPECT_EQ(elsewhere.err, "error: config error: invalid config: internal catalog worker path does not match project root\n");
}

// A per-user cache of its own and fake harness programs first on PATH,
// for the probe workers.
struct ProbeWorkerSandbox {
  // `cache` must stay above `cache_dir`, which is initialized from its path; members are built in
  // the order they are declared. They are destroyed in reverse, so the environment settings go
  // before the directory does.
  TempDir cache;
  FakePrograms fakes;
  ScopedEnv cache_dir{"KIVO_CACHE_DIR", cache.path().string()};
  ScopedEnv timeout{"KIVO_PROBE_TIMEOUT_SECS", std::to_string(k_ample_limit_secs)};
  ScopedEnv ttl{"KIVO_PROBE_CACHE_TTL_SECS", std::nullopt};

  ProbeWorkerSandbox() {
    // The order, `gpt-5` before `auto`, is not alphabetical, and the cache is later expected to
    // list the models in this same order.
    add_fake_cursor(fakes, {"gpt-5", "auto"});
    add_fake_opencode(fakes, {"openai/gpt-5"});
    add_fake_pi(fakes, {"openai/gpt-5"});
  }

  // Builds the path without creating anything, so tests can also use it to check whether a worker
  // wrote the file.
  std::filesystem::path file(std::string_view name) const { return cache / "availability" / name; }
};

std::vector<std::string> probe_worker(std::string target) {
  return {"models", "__refresh-probe", "--target", std::move(target)};
}

// The keys of a cache file's object and of its result, in file order.
std::vector<std::string> key_order(const std::string& text) {
  std::vector<std::string> keys;
  jsonio::JsonResult<jsonio::Value> value = jsonio::parse(text);
  EXPECT_TRUE(value) << text;
  // The check above does not stop the function, so it has to return before the failed value is
  // read.
  if (!value) {
    return keys;
  }
  for (const jsonio::Member& member : value->members()) {
    keys.push_back(member.key);
    // One level is opened, for `result` alone, with a prefix to tell inner keys from outer ones: a
    // cursor file yields "result" and then "result.slugs".
    if (member.key == "result" && member.value.is_object()) {
      for (const jsonio::Member& inner : member.value.members()) {
        keys.push_back("result." + inner.key);
      }
    }
  }
  return keys;
}

TEST(ModelsWorkersCli, ProbeWorkersWriteTheirCaches) {
  ProbeWorkerSandbox sandbox;
  TempDir outside;
  using Keys = std::vector<std::string>;
  const Keys listing_head = {"schema_version", "fetched_at", "last_attempt_at", "last_error", "result"};
  // Expected file name, key order and model listing for one probe target.
  struct Case {
    const char* target;
    const char* file;
    Keys keys;
    const char* listing;
  };
  // The layouts are not alike: cursor stores `slugs` where the others store `model_slugs`, and pi
  // has an extra `harness` key and details of the binary.
  const Case cases[] = {
      {"cursor", "cursor-probe.json",
       {"schema_version", "fetched_at", "last_attempt_at", "last_error", "result", "result.slugs",
        "result.model_probe_success", "result.error"},
       "    \"slugs\": [\n      \"gpt-5\",\n      \"auto\"\n    ],\n"},
      {"opencode", "opencode-probe.json",
       {"schema_version", "fetched_at", "last_attempt_at", "last_error", "result", "result.model_slugs",
        "result.model_probe_success", "result.error"},
       "    \"model_slugs\": [\n      \"openai/gpt-5\"\n    ],\n"},
      {"pi", "pi.json",
       {"schema_version", "harness", "fetched_at", "last_attempt_at", "last_error", "result", "result.binary_path",
        "result.version", "result.compatible", "result.model_probe_success", "result.help_surface_tokens_present",
        "result.help_surface_tokens_missing", "result.model_slugs", "result.error"},
       "    \"model_slugs\": [\n      \"openai/gpt-5\"\n    ],\n"},
  };
  for (const Case& c : cases) {
    // Started where no project is: the worker needs none.
    RunResult r = run_kivo(probe_worker(c.target), RunOptions{outside.path(), {}, ""});
    EXPECT_EQ(r.exit_code, 0) << c.target << "\n" << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string text = read_file(sandbox.file(c.file));
    EXPECT_EQ(key_order(text), c.keys) << text;
    // A search limited to position 0 checks how the file begins, with schema version 3 for pi and
    // 1 for the others. Turning one side into a `std::string` makes the comparison look at the
    // text, not at the pointers.
    EXPECT_EQ(text.rfind(std::string("{\n  \"schema_version\": ") + (c.target == std::string("pi") ? "3" : "1") +
                             ",\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("  \"last_error\": null,\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.listing), std::string::npos) << text;
    // The last five characters are two spaces, a brace, a newline and a brace, so a newline at the
    // end of the file would shift them and fail.
    EXPECT_EQ(text.substr(text.size() - 5), "  }\n}") << "no newline after the final brace";
  }
  // Comparing the whole call list also proves that the harness was asked once.
  EXPECT_EQ(sandbox.fakes.calls("cursor"), std::vector<std::string>{"agent --list-models"});
  // One probe of pi takes three calls, in this order.
  EXPECT_EQ(sandbox.fakes.calls("pi"), (std::vector<std::string>{"--version", "--help", "--list-models"}));
}

TEST(ModelsWorkersCli, ProbeWorkerRunsUnderABrokenManifest) {
  ProbeWorkerSandbox sandbox;
  TempDir project;
  write_file(project / "kivo.toml", "this is [not toml");
  write_file(project / "nested/keep", "");
  // Started below the directory with the unreadable manifest, so a search upwards for a project
  // would run into it.
  RunResult r = run_kivo(probe_worker("opencode"), RunOptions{project / "nested", {}, ""});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::exists(sandbox.file("opencode-probe.json")));
}

TEST(ModelsWorkersCli, ProbeWorkerTargetsAreComparedExactly) {
  ProbeWorkerSandbox sandbox;
  TempDir dir;
  // Differences in case, a trailing space and an empty name are not smoothed over: the worker
  // exits with 1 and prints nothing.
  for (const char* target : {"Pi", "Cursor", "pi ", ""}) {
    RunResult r = run_kivo(probe_worker(target), RunOptions{dir.path(), {}, ""});
    EXPECT_EQ(r.exit_code, 1) << "'" << target << "'";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // A refused target must not even create the cache directory.
  EXPECT_FALSE(std::filesystem::exists(sandbox.cache / "availability"));
  EXPECT_TRUE(sandbox.fakes.calls("pi").empty());
}

TEST(ModelsWorkersCli, TwoPiWorkersStartedTogetherProbeOnce) {
  ProbeWorkerSandbox sandbox;
  pid_t first = start_program(KIVO_BIN, probe_worker("pi"));
  // Both are started before either is waited for, so that their runs can overlap; waiting in
  // between would merely test two runs in a row.
  pid_t second = start_program(KIVO_BIN, probe_worker("pi"));
  EXPECT_EQ(wait_program(first), 0);
  EXPECT_EQ(wait_program(second), 0);
  // Three calls are one probe. If both workers had probed, there would be six, yet both must still
  // exit with 0.
  EXPECT_EQ(sandbox.fakes.calls("pi"), (std::vector<std::string>{"--version", "--help", "--list-models"}));
  EXPECT_NE(read_file(sandbox.file("pi.json")).find("\"model_probe_success\": true"), std::string::npos);
}

TEST(ModelsWorkersCli, WorkerLinesMissingAValueAreRefusedBeforeAnythingRuns) {
  TempDir dir;
  std::vector<std::string> no_token = catalog_worker(dir.path());
  // Takes off the claim token together with its option.
  no_token.resize(no_token.size() - 2);
  std::vector<std::string> negative = catalog_worker(dir.path());
  // Replaces the hours after `--refresh-after-hours` with a negative number.
  negative[7] = "-24";
  // The third line is a probe worker without its `--target`.
  for (const auto& args : {no_token, negative, std::vector<std::string>{"models", "__refresh-probe"}}) {
    RunResult r = run_kivo(args, RunOptions{dir.path(), {}, ""});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // The wording after "error: " is left open, since the three lines fail for different reasons.
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("not available"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kivo::test
