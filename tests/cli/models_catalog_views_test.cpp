/*
 * Runs `kivo models aliases` and `kivo models catalog` in a sandbox and compares what they print
 * with text built by hand. Each test first writes the manifest and, where it needs one, the models
 * cache, then runs both views as tables, as JSON or as both, and checks the exit code and the
 * output. Layout, key order and messages are mostly compared exactly, so a change to either view's
 * wording has to be made here too. The cases go from a fresh cache through a stale one to none at
 * all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/models_sandbox.hpp"

namespace kivo::test::models_catalog_views_cli {
namespace {

// `fast` pins an id, `newest` has a pattern that finds the one `claude-*` row of k_rows, and
// `nothing` has a pattern that finds no row there. Renaming an id in k_rows can change which of
// them resolve.
constexpr const char* k_aliases_manifest =
    "[models.fast]\nmodel = \"claude-test-model-1\"\ndescription = \"Quick\"\n\n"
    "[models.nothing]\nmatch = [\"no-such-*\"]\n\n"
    "[models.newest]\nmatch = [\"claude-*\"]\n";

// One row with every field, one with none but its id, whose id is wider
// than its column.
constexpr const char* k_rows =
    R"([{"id": "claude-test-model-1", "provider": "Anthropic", "release_date": "2025-05-01",)"
    R"( "description": "Test model", "context_window": 200000, "max_output": 64000, "cost_input": 3,)"
    R"( "cost_output": 15.5}, {"id": "a-model-id-that-is-longer-than-thirty-six-chars", "provider": "Meta"}])";

// Three bytes that show as one character. Padding by bytes would put two spaces too few beside it,
// which the catalog row of the long id would reveal.
constexpr const char* k_dash = "\xE2\x80\x94";

std::string spaces(std::size_t count) { return std::string(count, ' '); }

TEST(ModelsCatalogViewsCli, TablesPadByCharactersAndCutNothing) {
  ModelsSandbox sandbox(k_aliases_manifest);
  sandbox.write_cache(k_rows);

  // Columns are padded to a width plus one space between them: "fast" with 15 spaces and "newest"
  // with 13 both fill 18 + 1. The last column is not padded, so `newest`, having no description,
  // ends in the 18 spaces after its model.
  RunResult aliases = sandbox.run({"models", "aliases"});
  EXPECT_EQ(aliases.exit_code, 0) << aliases.err;
  EXPECT_EQ(aliases.err, "");
  // The auto-resolving alias that matches nothing is left out.
  EXPECT_EQ(aliases.out,
            "ALIAS" + spaces(14) + "MODE" + spaces(11) + "RESOLVED" + spaces(29) + "DESCRIPTION\n" +  //
                "fast" + spaces(15) + "pinned" + spaces(9) + "claude-test-model-1" + spaces(18) + "Quick\n" +
                "newest" + spaces(13) + "auto-resolve" + spaces(3) + "claude-test-model-1" + spaces(18) + "\n");

  RunResult catalog = sandbox.run({"models", "catalog"});
  EXPECT_EQ(catalog.exit_code, 0) << catalog.err;
  EXPECT_EQ(catalog.err, "");
  // The price columns are right-aligned in 10: 5 spaces and "$3.00", 4 and "$15.50". The long id
  // has 47 characters in a column of 36 and gets a single space after it, so its row shifts right
  // instead of losing text. Its missing release and prices show the dash, its missing description
  // nothing.
  EXPECT_EQ(catalog.out,
            "PROVIDER" + spaces(11) + "MODEL" + spaces(32) + "RELEASE" + spaces(6) + spaces(5) + "INPUT" + " " +
                spaces(4) + "OUTPUT DESCRIPTION\n" +  //
                "Anthropic" + spaces(10) + "claude-test-model-1" + spaces(18) + "2025-05-01" + spaces(3) + spaces(5) +
                "$3.00" + " " + spaces(4) + "$15.50 Test model\n" +  //
                "Meta" + spaces(15) + "a-model-id-that-is-longer-than-thirty-six-chars " + k_dash + spaces(12) +
                spaces(9) + k_dash + " " + spaces(9) + k_dash + " \n");
}

// A description over several lines keeps its row one line in the tables,
// the breaks shown as spaces, and its text in JSON.
TEST(ModelsCatalogViewsCli, MultiLineDescriptionsStayOnTheirRow) {
  // TOML drops the break right after the opening quotes, so the value starts at "Quick" and ends
  // in a break. The table turns the inner break into a space and leaves out the last one.
  ModelsSandbox sandbox("[models.fast]\nmodel = \"claude-test-model-1\"\ndescription = \"\"\"\nQuick\nand cheap\n\"\"\"\n");
  sandbox.write_cache(R"([{"id": "claude-test-model-1", "provider": "Anthropic", "description": "Test\r\nmodel\n"}])");
  struct Case {
    const char* view;
    std::string row_end;
    // Written as raw text: each \n here is a backslash and a letter, the way JSON escapes a break.
    std::string json_text;
  };
  const Case cases[] = {
      {"aliases", "claude-test-model-1" + spaces(18) + "Quick and cheap\n", R"("description": "Quick\nand cheap\n")"},
      {"catalog", " Test model\n", R"("description": "Test\r\nmodel\n")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    RunResult text = sandbox.run({"models", c.view});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_TRUE(text.out.ends_with(c.row_end)) << text.out;
    // One break ends the heading and one the row. A third would mean that a description had split
    // its row.
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 2) << text.out;
    RunResult json = sandbox.run({"--json", "models", c.view});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_NE(json.out.find(c.json_text), std::string::npos) << json.out;
  }
}

TEST(ModelsCatalogViewsCli, JsonDocumentsHoldEveryKey) {
  ModelsSandbox sandbox(k_aliases_manifest);
  // Returns the time as text, which the catalog document must repeat under `fetched_at`.
  std::string fetched_at = sandbox.write_cache(k_rows);

  RunResult aliases = sandbox.run({"--json", "models", "aliases", "--no-refresh-models"});
  EXPECT_EQ(aliases.exit_code, 0) << aliases.err;
  EXPECT_EQ(aliases.err, "");
  // Matching the whole document fixes the sorted keys, the indent and the final line break, and
  // shows absent values as null instead of leaving them out. The provider of `fast` is in lower
  // case, that of `newest` as its catalog row spells it.
  EXPECT_EQ(aliases.out, R"({
  "aliases": [
    {
      "description": "Quick",
      "harness": null,
      "harness_candidates": [],
      "mode": "pinned",
      "model_id": "claude-test-model-1",
      "name": "fast",
      "provider": "anthropic",
      "resolved_model": "claude-test-model-1"
    },
    {
      "description": null,
      "harness": null,
      "harness_candidates": [],
      "mode": "auto-resolve",
      "model_id": "claude-test-model-1",
      "name": "newest",
      "provider": "Anthropic",
      "resolved_model": "claude-test-model-1"
    }
  ],
  "cache_available": true,
  "cache_refresh": {
    "status": "offline"
  },
  "cache_warning": null
}
)");

  // Run without the flag, so the same cache reports `already_fresh` where the aliases above
  // reported `offline`.
  RunResult catalog = sandbox.run({"--json", "models", "catalog"});
  EXPECT_EQ(catalog.exit_code, 0) << catalog.err;
  EXPECT_EQ(catalog.err, "");
  EXPECT_EQ(catalog.out, R"({
  "cache_available": true,
  "cache_refresh": {
    "status": "already_fresh"
  },
  "cache_warning": null,
  "catalog": [
    {
      "context_window": 200000,
      "cost_cache_read": null,
      "cost_cache_write": null,
      "cost_input": 3.0,
      "cost_output": 15.5,
      "cost_reasoning": null,
      "description": "Test model",
      "id": "claude-test-model-1",
      "max_output": 64000,
      "provider": "Anthropic",
      "release_date": "2025-05-01"
    },
    {
      "context_window": null,
      "cost_cache_read": null,
      "cost_cache_write": null,
      "cost_input": null,
      "cost_output": null,
      "cost_reasoning": null,
      "description": null,
      "id": "a-model-id-that-is-longer-than-thirty-six-chars",
      "max_output": null,
      "provider": "Meta",
      "release_date": null
    }
  ],
  "fetched_at": ")" + fetched_at + R"("
}
)");
}

TEST(ModelsCatalogViewsCli, AStaleCacheWarnsOnStandardErrorOrInTheDocument) {
  ModelsSandbox sandbox(k_aliases_manifest);
  // 2 * 24 * 3600 is two days in seconds, old enough for the cache to count as stale.
  sandbox.write_cache(k_rows, 2 * 24 * 3600);
  // A failure on record holds the background refresh back: nothing is started.
  sandbox.write_last_failure("fetch failed: boom", 10);
  const std::string warning =
      "using stale models cache; background refresh suppressed by cooldown; previous refresh failed: fetch failed: boom";
  for (const char* view : {"aliases", "catalog"}) {
    RunResult text = sandbox.run({"models", view});
    EXPECT_EQ(text.exit_code, 0) << view << text.err;
    EXPECT_EQ(text.err, "warning: " + warning + "\n") << view;
    EXPECT_NE(text.out.find("claude-test-model-1"), std::string::npos) << view;

    RunResult json = sandbox.run({"--json", "models", view});
    EXPECT_EQ(json.exit_code, 0) << view << json.err;
    // In JSON mode the warning is part of the document, without the "warning: " prefix, and
    // standard error stays empty.
    EXPECT_EQ(json.err, "") << view;
    EXPECT_NE(json.out.find("  \"cache_refresh\": {\n    \"last_failure\": \"fetch failed: boom\",\n"
                            "    \"refresh\": {\n      \"status\": \"cooldown\"\n    },\n    \"status\": \"stale\"\n  },\n"
                            "  \"cache_warning\": \"" +
                            warning + "\""),
              std::string::npos)
        << json.out;
  }
}

TEST(ModelsCatalogViewsCli, NoCacheToServeIsTheEmptyCacheError) {
  ModelsSandbox sandbox(k_aliases_manifest);
  const std::string offline =
      "error: models cache is empty and cannot be refreshed: KIVO_OFFLINE is set and no cached catalog is available. "
      "Run `kivo models refresh` to populate it. KIVO_OFFLINE keeps that refresh offline too: unset it for the "
      "refresh (`env -u KIVO_OFFLINE kivo models refresh`).\n";
  const std::string cache_only =
      "error: models cache is empty and cannot be refreshed: --no-refresh-models was passed and no cached catalog is "
      "available. Run `kivo models refresh` to populate it.\n";
  for (const char* view : {"aliases", "catalog"}) {
    // The variable and the flag both rule out a fetch, but the advice differs: with the variable
    // set, the suggested refresh would stay offline too.
    RunResult r = sandbox.run({"models", view}, {{"KIVO_OFFLINE", "yes"}});
    EXPECT_EQ(r.exit_code, 3) << view;
    EXPECT_EQ(r.out, "") << view;
    EXPECT_EQ(r.err, offline) << view;
    RunResult no_refresh = sandbox.run({"models", view, "--no-refresh-models"});
    EXPECT_EQ(no_refresh.exit_code, 3) << view;
    EXPECT_EQ(no_refresh.err, cache_only) << view;
  }
  // The failed runs must not leave a cache file behind.
  EXPECT_FALSE(std::filesystem::exists(sandbox.kivo_dir() / "models-cache.json"));
}

TEST(ModelsCatalogViewsCli, TheRefreshPairIsRefusedBeforeAnyFileIsRead) {
  // Not valid TOML: a command that read the manifest before checking its flags would report a
  // config error instead.
  ModelsSandbox sandbox("this is [not toml");
  for (const char* view : {"aliases", "catalog", "list"}) {
    RunResult r = sandbox.run({"models", view, "--refresh-models", "--no-refresh-models"});
    EXPECT_EQ(r.exit_code, 2) << view;
    EXPECT_EQ(r.out, "") << view;
    EXPECT_NE(r.err.find("--no-refresh-models"), std::string::npos) << view << r.err;
    EXPECT_EQ(r.err.find("config error"), std::string::npos) << view << r.err;
  }
  // Nor may a refused command create its directory.
  EXPECT_FALSE(std::filesystem::exists(sandbox.kivo_dir()));
}

}  // namespace
}  // namespace kivo::test::models_catalog_views_cli
