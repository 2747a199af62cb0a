/*
 * Checks `kivo models list`, which joins the curated tier files, the harnesses' probed listings,
 * the model catalog and the manifest's aliases into one row per harness and model. ListProject
 * prepares a project with all of these on file, and its list() runs the command on the caches
 * alone. Other tests build a smaller sandbox to see catalog rows, first probes and failures in
 * isolation. Table output is compared with lines from table_line, JSON output by parsing it. Rows
 * are picked by index in several places, so the order the command prints them in is part of what
 * is tested.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_harnesses.hpp"
#include "support/models_sandbox.hpp"

namespace kivo::test::models_list_cli {
namespace {

constexpr const char* k_dash = "\xE2\x80\x94";

// `opus` and `gpt` carry a provider prefix, yet they must also be found on rows whose id has none,
// such as Cursor's "gpt-5".
constexpr const char* k_manifest =
    "[models.opus]\nmodel = \"anthropic/claude-opus-4\"\n\n"
    "[models.gpt]\nmodel = \"openai/gpt-5\"\n\n"
    "[models.slashy]\nmodel = \"gpt-5/\"\n";

constexpr const char* k_catalog =
    R"([{"id": "claude-test-model-1", "provider": "anthropic"}, {"id": "gpt-5", "provider": "openai"}])";

// Builds a JSON array by hand: {"a", "b"} gives ["a", "b"] and no texts give []. An `out` longer
// than its opening bracket means an element is already there and a comma is due. Nothing is
// escaped, so the texts must hold no quotes or backslashes.
std::string json_texts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& text : texts) {
    out += (out.size() > 1 ? ", \"" : "\"") + text + "\"";
  }
  return out + "]";
}

// A probe cache entry: the last success at `fetched_at`, the last attempt at
// `attempt_at` (a failure when later), listing `slugs`.
std::string listing_entry(std::string_view list_key, std::uint64_t fetched_at, std::uint64_t attempt_at,
                          const std::vector<std::string>& slugs, std::string_view last_error = "") {
  // The failure is recorded only here, outside `result`. The result below keeps its success and
  // its slugs, because it stands for the last listing that worked.
  std::string error = last_error.empty() ? "null" : "\"" + std::string(last_error) + "\"";
  return "{\"schema_version\": 1, \"fetched_at\": " + std::to_string(fetched_at) +
         ", \"last_attempt_at\": " + std::to_string(attempt_at) + ", \"last_error\": " + error +
         ", \"result\": {\"" + std::string(list_key) + "\": " + json_texts(slugs) +
         ", \"model_probe_success\": true, \"error\": null}}";
}

// Success and last attempt share one time, so a Pi entry never shows a failed refresh. Its schema
// version and its result differ from those of listing_entry.
std::string pi_entry(std::uint64_t fetched_at, const std::vector<std::string>& slugs) {
  return "{\"schema_version\": 3, \"harness\": \"pi\", \"fetched_at\": " + std::to_string(fetched_at) +
         ", \"last_attempt_at\": " + std::to_string(fetched_at) +
         ", \"last_error\": null, \"result\": {\"binary_path\": \"/bin/pi\", \"version\": \"pi 1.0.0\","
         " \"compatible\": true, \"model_probe_success\": true, \"help_surface_tokens_present\": [],"
         " \"help_surface_tokens_missing\": [], \"model_slugs\": " +
         json_texts(slugs) + ", \"error\": null}}";
}

// Code points, for the expected table lines.
std::size_t shown_width(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // In UTF-8 the bytes after the first of a character have 10 as their top bits, so they are not
    // counted: the three-byte dash adds 1.
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return count;
}

// Lays out one expected line: each cell but the last is padded to its width and followed by a
// space, and a cell wider than its column gets just the space. "pi" in a column of 10 is followed
// by 8 + 1 spaces.
std::string table_line(const std::vector<std::string>& cells, std::size_t via_width) {
  // Seven widths for eight columns: the aliases come last and are not padded. A line of more than
  // eight cells would read past the end.
  const std::size_t widths[] = {10, 36, 16, 10, via_width, 18, 12};
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    line += cells[i];
    if (i + 1 < cells.size()) {
      line += std::string(widths[i] > shown_width(cells[i]) ? widths[i] - shown_width(cells[i]) : 0, ' ') + " ";
    }
  }
  return line + "\n";
}

// Pi, OpenCode and Cursor installed with probe caches on file, Claude and
// Codex missing; a user tier declares a Claude model, the project's tier
// hides Pi's opus models.
struct ListProject {
  ModelsSandbox sandbox{k_manifest};
  std::uint64_t now = unix_now();
  // 75 seconds show as "listed 1m", since only whole minutes count. The text holds until 120
  // seconds, which leaves a slow run 45 seconds to spare. Members are initialized in order, so
  // `now` has to stay declared above this one.
  std::uint64_t listed_at = now - 75;

  ListProject() {
    sandbox.write_cache(k_catalog);
    for (const char* name : {"pi", "opencode", "cursor"}) {
      // Being found is enough for a harness to count as installed. The script only fails, so the
      // listings must come from the cache files.
      sandbox.programs().add(name, "exit 1");
    }
    // The file in the config directory is the user tier and the one in the project's root the
    // project tier. The curation column names the tier that decided.
    write_file(sandbox.config_dir() / "curated.toml", "show = [{harness = \"claude\", model = \"claude-test-model-1\"}]\n");
    write_file(sandbox.root() / "kivo.curated.toml", "hide = [{harness = \"pi\", model = \"*opus*\"}]\n");
    std::filesystem::path probes = sandbox.cache_dir() / "availability";
    // Stamped in the future: its age counts as 0.
    write_file(probes / "pi.json", pi_entry(now + 1000, {"openai/gpt-5", "anthropic/claude-opus-4"}));
    write_file(probes / "cursor-probe.json",
               listing_entry("slugs", listed_at, listed_at, {"gpt-5", "CLAUDE-OPUS-4"}));
    // The last attempt, 30 seconds ago, is later than the last success, 75 seconds ago, so the old
    // listing is served and marked as a failed refresh.
    write_file(probes / "opencode-probe.json",
               listing_entry("model_slugs", listed_at, now - 30, {"openai/gpt-5"}, "opencode probe failed: boom"));
  }

  // Cache only: nothing is probed or started.
  RunResult list(std::vector<std::string> args, bool json = false) const {
    args.insert(args.begin(), {"models", "list", "--no-refresh-models"});
    if (json) {
      // Inserted after the other words so that it ends up in front of them: `--json models list
      // --no-refresh-models`, then the test's own arguments.
      args.insert(args.begin(), "--json");
    }
    return sandbox.run(args);
  }
};

constexpr const char* k_refresh_failed =
    "warning: opencode: refresh failed; serving last successful listing: opencode probe failed: boom\n";

TEST(ModelsListCli, RowsOfTierFilesAndListingsWithTheirAgesAndAliases) {
  ListProject project;
  // This text is 25 characters long and wider than the column's least width of 18, so it sets the
  // width for every line of the table, the heading included.
  const std::size_t via = 25;  // "listed 1m, refresh failed"
  const std::string heading =
      table_line({"HARNESS", "MODEL", "PROVIDER", "ORIGIN", "VIA", "CURATION", "ELIGIBILITY", "ALIASES"}, via);
  const std::string pi_gpt = table_line({"pi", "openai/gpt-5", "openai", "possible", "listed 0s", "shown", k_dash, "gpt"}, via);
  const std::string opencode_gpt = table_line(
      {"opencode", "openai/gpt-5", "openai", "possible", "listed 1m, refresh failed", "shown", k_dash, "gpt"}, via);
  // The alias is written "anthropic/claude-opus-4", so it reaches this row only if the provider
  // prefix and the case are ignored. Cursor's slugs name no provider, hence the dash in that
  // column.
  const std::string cursor_opus =
      table_line({"cursor", "CLAUDE-OPUS-4", k_dash, "possible", "listed 1m", "shown", k_dash, "opus"}, via);
  const std::string cursor_gpt = table_line({"cursor", "gpt-5", k_dash, "possible", "listed 1m", "shown", k_dash, "gpt"}, via);
  const std::string declared =
      table_line({"claude", "claude-test-model-1", "anthropic", "declared", k_dash, "shown (user)", k_dash, ""}, via);
  // Pi lists this model and the project's hide pattern matches it, so its origin is "both", and it
  // appears only with `--all`.
  const std::string pi_opus = table_line(
      {"pi", "anthropic/claude-opus-4", "anthropic", "both", "listed 0s", "hidden (project)", k_dash, "opus"}, via);

  RunResult shown = project.list({});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.err, k_refresh_failed);
  // The order is part of the check: Cursor's opus row comes before its gpt row although the cache
  // file lists them the other way round, and the declared row of the missing Claude is last.
  EXPECT_EQ(shown.out, heading + pi_gpt + opencode_gpt + cursor_opus + cursor_gpt + declared);

  RunResult all = project.list({"--all"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out, heading + pi_opus + pi_gpt + opencode_gpt + cursor_opus + cursor_gpt + declared);

  // Both sides lower-cased: the pattern finds Cursor's upper-case slug.
  // Without the long via text the column keeps its least width.
  const std::size_t narrow = 18;
  const std::string narrow_heading =
      table_line({"HARNESS", "MODEL", "PROVIDER", "ORIGIN", "VIA", "CURATION", "ELIGIBILITY", "ALIASES"}, narrow);
  RunResult matched = project.list({"--all", "--match", "*OPUS*"});
  EXPECT_EQ(matched.exit_code, 0) << matched.err;
  EXPECT_EQ(matched.out,
            narrow_heading +
                table_line({"pi", "anthropic/claude-opus-4", "anthropic", "both", "listed 0s", "hidden (project)",
                            k_dash, "opus"},
                           narrow) +
                table_line({"cursor", "CLAUDE-OPUS-4", k_dash, "possible", "listed 1m", "shown", k_dash, "opus"},
                           narrow));

  // The name is trimmed and lower-cased before it is looked up.
  RunResult one = project.list({"--harness", " Claude "});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.out, narrow_heading + table_line({"claude", "claude-test-model-1", "anthropic", "declared", k_dash,
                                                  "shown (user)", k_dash, ""},
                                                 narrow));

  // A pattern that finds nothing is no failure: the heading is printed alone.
  RunResult none = project.list({"--match", "nothing-*"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, narrow_heading);
}

TEST(ModelsListCli, JsonRowsCarryTheirEvidence) {
  ListProject project;
  RunResult r = project.list({"--match", "*gpt*"}, true);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // In JSON the failed refresh is reported under `diagnostics` and not on standard error.
  EXPECT_EQ(r.err, "");
  nlohmann::json document = nlohmann::json::parse(r.out);
  // Parsing and printing again must give the same text, which fixes the two-space indent, the
  // sorted keys and the final line break without spelling out the document.
  EXPECT_EQ(r.out, document.dump(2) + "\n");
  EXPECT_EQ(document["cache_refresh"], nlohmann::json::parse(R"({"status": "offline"})"));
  EXPECT_EQ(document["cache_warning"], nullptr);
  EXPECT_EQ(document["diagnostics"],
            nlohmann::json::array({"opencode: refresh failed; serving last successful listing: opencode probe failed: boom"}));
  EXPECT_EQ(document["routing_diagnostics"], nlohmann::json::array());
  ASSERT_EQ(document["models"].size(), 3u);
  // Row 1 is OpenCode's, between Pi's and Cursor's. `observed_at` is the time of the last success
  // and not of the later failed attempt, and `tier` is null because no tier file mentions the
  // model.
  EXPECT_EQ(document["models"][1], nlohmann::json::parse(R"({
    "aliases": ["gpt"],
    "curated": {"decision": "shown", "tier": null},
    "eligibility": null,
    "harness": "opencode",
    "harness_model_id": "openai/gpt-5",
    "model_id": "gpt-5",
    "origin": "possible",
    "provenance": {"auth_gated": false, "kind": "enumerated", "last_error": "opencode probe failed: boom",
                   "latest_attempt_ok": false, "observed_at": )" +
                                                         std::to_string(project.listed_at) + R"(, "probe": "opencode"},
    "provider": "openai",
    "reason": null,
    "via": "listed 1m, refresh failed"
  })"));
  EXPECT_EQ(document["models"][2]["provenance"]["probe"], "cursor");
  EXPECT_EQ(document["models"][2]["provenance"]["auth_gated"], true);
  EXPECT_EQ(document["models"][2]["provider"], nullptr);

  RunResult declared = project.list({"--harness", "claude"}, true);
  nlohmann::json row = nlohmann::json::parse(declared.out)["models"][0];
  // Claude is not installed and has no listing, so the row rests on the user tier alone and has no
  // provenance.
  EXPECT_EQ(row["provenance"], nullptr);
  EXPECT_EQ(row["via"], k_dash);
  EXPECT_EQ(row["curated"], nlohmann::json::parse(R"({"decision": "shown", "tier": "user"})"));
  EXPECT_EQ(row["origin"], "declared");
}

TEST(ModelsListCli, CatalogRowsOfAnInstalledNativeHarness) {
  ModelsSandbox sandbox(k_manifest);
  sandbox.write_cache(k_catalog);
  sandbox.programs().add("codex", "exit 0");
  RunResult r = sandbox.run({"--json", "models", "list", "--no-refresh-models"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  nlohmann::json models = nlohmann::json::parse(r.out)["models"];
  // The catalog also has a Claude model, but only Codex is installed, so one row is left.
  ASSERT_EQ(models.size(), 1u) << r.out;
  EXPECT_EQ(models[0]["harness"], "codex");
  EXPECT_EQ(models[0]["harness_model_id"], "gpt-5");
  EXPECT_EQ(models[0]["via"], "catalog");
  EXPECT_EQ(models[0]["provenance"]["kind"], "inferred");
  EXPECT_TRUE(models[0]["provenance"]["catalog_fetched_at"].is_string());
  // "gpt-5/" ends in its slash: it is compared whole and points nowhere.
  EXPECT_EQ(models[0]["aliases"], nlohmann::json::array({"gpt"}));
}

TEST(ModelsListCli, ListingsOfTheInstalledProgramsAreProbedOnFirstUse) {
  ModelsSandbox sandbox(k_manifest);
  sandbox.write_cache(k_catalog);
  // "not-a-slug" has no provider part and must not turn up among the rows.
  add_fake_opencode(sandbox.programs(), {"openai/gpt-5", "not-a-slug"});
  add_fake_cursor(sandbox.programs(), {"gpt-5"});
  // Pi is asked several things, so the script answers by its first argument: a version, a help
  // text naming the flags, and a list with one model.
  sandbox.programs().add(
      "pi", "case \"$1\" in\n--version) echo 'pi 1.0.0' ;;\n"
            "--help) echo 'pi --mode rpc --model --append-system-prompt --session --fork --session-dir --no-extensions"
            " --no-skills --no-context-files --no-prompt-templates --extension' ;;\n"
            "--list-models) echo 'anthropic/claude-opus-4' ;;\nesac");
  // Logged in: the login check exits with 0.
  sandbox.programs().add("claude", "exit 0");
  RunResult r = sandbox.run({"--json", "models", "list", "--live"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  nlohmann::json document = nlohmann::json::parse(r.out);
  EXPECT_EQ(document["diagnostics"], nlohmann::json::array()) << r.out;
  std::vector<std::string> rows;
  for (const nlohmann::json& row : document["models"]) {
    // Cut to 7 characters so that the age, which depends on how long the run takes, drops out:
    // "catalog" stays whole and "listed 0s" becomes "listed " with its space. That is why the
    // expected rows below have two spaces after "listed".
    rows.push_back(row["harness"].get<std::string>() + " " + row["harness_model_id"].get<std::string>() + " " +
                   row["via"].get<std::string>().substr(0, 7) + " " + row["eligibility"].get<std::string>());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"claude claude-test-model-1 catalog eligible",
                                            "pi anthropic/claude-opus-4 listed  eligible",
                                            "opencode openai/gpt-5 listed  unverified", "cursor gpt-5 listed  eligible"}))
      << r.out;
  EXPECT_EQ(document["models"][0]["aliases"], nlohmann::json::array());
  EXPECT_EQ(document["models"][2]["aliases"], nlohmann::json::array({"gpt"}));
  // Exactly one call each: neither the login check nor the listing may be repeated within a run.
  EXPECT_EQ(sandbox.programs().calls("claude"), std::vector<std::string>{"auth status"});
  EXPECT_EQ(sandbox.programs().calls("opencode"), std::vector<std::string>{"models"});
  // What was probed is kept on file for later runs.
  for (const char* file : {"pi.json", "opencode-probe.json", "cursor-probe.json"}) {
    EXPECT_TRUE(std::filesystem::exists(sandbox.cache_dir() / "availability" / file)) << file;
  }
}

TEST(ModelsListCli, LiveEligibility) {
  ListProject project;
  RunResult r = project.list({"--live", "--all"}, true);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  nlohmann::json models = nlohmann::json::parse(r.out)["models"];
  // The same six rows as in the table with `--all`, in the same order: two of Pi, one of OpenCode,
  // two of Cursor, then the declared Claude row. The indexes below rely on it.
  ASSERT_EQ(models.size(), 6u) << r.out;
  const nlohmann::json& declared = models[5];
  EXPECT_EQ(declared["harness"], "claude");
  EXPECT_EQ(declared["eligibility"], "blocked");
  EXPECT_EQ(declared["reason"], "not_installed");
  // OpenCode's listing says nothing of a login: at best unverified.
  const nlohmann::json& opencode = models[2];
  EXPECT_EQ(opencode["harness"], "opencode");
  EXPECT_EQ(opencode["eligibility"], "unverified");
  EXPECT_EQ(opencode["reason"], "auth_unchecked");
  // A current Cursor listing counts as its login.
  const nlohmann::json& cursor = models[4];
  EXPECT_EQ(cursor["harness_model_id"], "gpt-5");
  EXPECT_EQ(cursor["eligibility"], "eligible");
  EXPECT_EQ(cursor["reason"], nullptr);

  RunResult text = project.list({"--live", "--harness", "claude"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  // "shown (user)" is padded to 18 + 1 and "blocked" to 12 + 1, and the row has no alias after
  // them.
  EXPECT_NE(text.out.find("shown (user)       blocked      \n"), std::string::npos) << text.out;
}

TEST(ModelsListCli, AnUnknownHarnessIsRefusedBeforeAnyFileIsRead) {
  // Each of the files the command reads would fail it, or warn.
  ModelsSandbox sandbox("[settings]\nharness_order = [\"vscode\"]\n");
  write_file(sandbox.root() / "kivo.curated.toml", "show = 1");
  write_file(sandbox.root() / "kivo.lock", "not a lock");
  RunResult r = sandbox.run({"models", "list", "--harness", "foo"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  // An exact match, so a warning about `vscode` from the manifest would fail it as well.
  EXPECT_EQ(r.err,
            "error: config error: invalid config: unknown harness `foo`; valid harnesses: claude, codex, pi, cursor, "
            "opencode\n");
  RunResult json = sandbox.run({"--json", "models", "list", "--harness", "foo"});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_EQ(nlohmann::json::parse(json.out)["error"]["code"], "invalid_config");
}

TEST(ModelsListCli, WithoutACatalog) {
  // An unknown harness in the manifest's order is only warned about and skipped, unlike one given
  // to `--harness`.
  ModelsSandbox sandbox("[settings]\nharness_order = [\"vscode\", \"pi\"]\n");
  const std::string routing_warning =
      "settings.harness_order contains unrecognized harness `vscode`; skipping (valid: claude, codex, pi, cursor, "
      "opencode)";
  const std::string message =
      "models cache is empty and cannot be refreshed: --no-refresh-models was passed and no cached catalog is "
      "available. Run `kivo models refresh` to populate it.";

  RunResult json = sandbox.run({"--json", "models", "list", "--no-refresh-models"});
  // The same failure exits with 1 in JSON and with 3 in text. The JSON document carries the
  // routing warning next to the error, so standard error stays empty.
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.out, "{\n  \"error\": {\n    \"code\": \"model_cache_unavailable\",\n    \"message\": \"" + message +
                          "\"\n  },\n  \"routing_diagnostics\": [\n    \"" + routing_warning + "\"\n  ]\n}\n");

  // In text the routing warnings are out before the catalog fails.
  RunResult text = sandbox.run({"models", "list", "--no-refresh-models"});
  EXPECT_EQ(text.exit_code, 3);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "warning: " + routing_warning + "\nerror: " + message + "\n");
}

}  // namespace
}  // namespace kivo::test::models_list_cli
