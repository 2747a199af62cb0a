/*
 * Runs `kivo models resolve` on aliases, catalog prefixes and plain model names, and compares the
 * text and JSON reports. The outcome depends on three inputs that a test sets up before the run:
 * the manifest's aliases, the cached catalog and the fake harness programs. With no program added,
 * every candidate is skipped as not installed; adding or replacing one changes the route for later
 * runs in the same sandbox. Exit codes are part of the contract and can differ between text and
 * JSON mode for the same failure.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_harnesses.hpp"
#include "support/models_sandbox.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test::models_resolve_cli {
namespace {

// The aliases differ in how they name a model: `auto` has just a pattern, `fast` just a fixed
// model, and `pm` has both plus a harness and a provider. A fixed model makes the mode "pinned"
// even when a pattern is present; the pattern alone gives "auto-resolve".
constexpr const char* k_manifest =
    "[models.auto]\nmatch = [\"claude-*\"]\n\n"
    "[models.fast]\nmodel = \"claude-test-model-1\"\ndescription = \"Quick\"\n\n"
    "[models.pm]\nmodel = \"claude-test-model-1\"\nmatch = [\"claude-*\"]\nexclude = [\"*-old\"]\n"
    "harness = \"claude\"\nprovider = \"anthropic\"\n";

// Of the two ids only `claude-test-model-1` matches `claude-*`, so the `auto` alias has a single
// possible result.
constexpr const char* k_catalog =
    R"([{"id": "claude-test-model-1", "provider": "anthropic"}, {"id": "gpt-5", "provider": "openai"}])";

// Every candidate skipped as not installed: what the trace says with no
// harness program on PATH.
constexpr const char* k_nothing_installed =
    "\nModel: {} ({})\nTried: claude, codex, pi, cursor, opencode\nSkip: claude (not_installed)\n"
    "Skip: codex (not_installed)\nSkip: pi (not_installed)\nSkip: cursor (not_installed)\n"
    "Skip: opencode (not_installed)\nno fallback harness is available after routing assessments\n";

// Each `replace` takes the first `{}` still left, so the token must go in before the model. With
// `fast` and `claude-test-model-1` the line becomes "Model: fast (claude-test-model-1)". A token
// that itself contained `{}` would catch the second replacement.
std::string nothing_installed(const std::string& token, const std::string& model) {
  std::string text = k_nothing_installed;
  text.replace(text.find("{}"), 2, token);
  text.replace(text.find("{}"), 2, model);
  return text;
}

// Passing false turns off parse exceptions, so bad output is reported with its raw text instead of
// ending the test with an exception. The check is not fatal: the caller then goes on with a
// discarded value.
nlohmann::json parsed(const RunResult& run) {
  nlohmann::json out = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_FALSE(out.is_discarded()) << run.out;
  return out;
}

// The whole fake `claude` is its exit code: 0 stands for a logged-in user, 1 for one who is not.
// Calling this again in the same sandbox is expected to replace the earlier program.
void add_claude_login(ModelsSandbox& sandbox, bool logged_in) {
  sandbox.programs().add("claude", logged_in ? "exit 0" : "exit 1");
}

TEST(ModelsResolveCli, AutoAliasWithoutCacheReportsTheCacheError) {
  ModelsSandbox sandbox(k_manifest);
  // No cache was written to this sandbox and refreshing is forbidden, so the pattern of `auto` has
  // no catalog to match against.
  RunResult json = sandbox.run({"--json", "models", "resolve", "auto", "--no-refresh-models"});
  // JSON mode exits with 1 and reports on stdout, whereas the text run below exits with 3 and
  // writes the same cache error to stderr.
  EXPECT_EQ(json.exit_code, 1) << json.err;
  EXPECT_EQ(json.err, "");
  std::string cache_error =
      "models cache is empty and cannot be refreshed: --no-refresh-models was passed and no cached catalog is "
      "available. Run `kivo models refresh` to populate it.";
  // Compared as raw text, which fixes key order and indentation too. The cache error appears
  // twice: as its own field and in parentheses inside the message.
  EXPECT_EQ(json.out, "{\n  \"cache_error\": \"" + cache_error +
                          "\",\n  \"error\": {\n    \"code\": \"model_unresolved\",\n    \"message\": \"alias `auto` "
                          "requires models cache for auto-resolve, but cache is unavailable (" +
                          cache_error +
                          ")\"\n  },\n  \"name\": \"auto\",\n  \"source\": \"consumer (kivo.toml)\",\n  \"spec\": {\n"
                          "    \"exclude\": [],\n    \"match\": [\n      \"claude-*\"\n    ],\n"
                          "    \"mode\": \"auto-resolve\"\n  }\n}\n");

  RunResult text = sandbox.run({"models", "resolve", "auto", "--no-refresh-models"});
  EXPECT_EQ(text.exit_code, 3);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "error: " + cache_error + "\n");

  // The local manifest declares it too: its label wins.
  write_file(sandbox.root() / "kivo.local.toml", "[models.auto]\nmatch = [\"claude-*\"]\n");
  // The cache is still missing, so the exit code stays 1 and just the source label changes.
  RunResult local = sandbox.run({"--json", "models", "resolve", "auto", "--no-refresh-models"});
  EXPECT_EQ(local.exit_code, 1);
  EXPECT_EQ(parsed(local)["source"], "consumer local (kivo.local.toml)");

  // The two flags contradict each other, which is refused with exit code 2 and nothing on stdout.
  RunResult both = sandbox.run({"models", "resolve", "auto", "--refresh-models", "--no-refresh-models"});
  EXPECT_EQ(both.exit_code, 2);
  EXPECT_EQ(both.out, "");
}

TEST(ModelsResolveCli, AliasReportsShowModeRouteAndTrace) {
  ModelsSandbox sandbox(k_manifest);
  sandbox.write_cache(k_catalog);
  // Holds what differs between the aliases; the lines they share are put together once in the
  // loop.
  struct Case {
    std::string name;
    std::string header;  // the lines after "Provider:"
    std::string model;
    std::string tail;  // the lines after the availability line
  };
  // Among these aliases a "Resolved:" line comes with a pattern: `pm` and `auto` have one, while
  // `fast` names its model and has neither "Match:" nor "Resolved:". The description line belongs
  // to `fast`, the one alias that declares a description.
  const std::vector<Case> cases = {
      {"fast", "Mode:     pinned\nModel:    claude-test-model-1\n", "claude-test-model-1", "Desc:     Quick\n"},
      {"pm",
       "Mode:     pinned\nModel:    claude-test-model-1\nMatch:    claude-*\nExclude:  *-old\n"
       "Resolved: claude-test-model-1\n",
       "claude-test-model-1", ""},
      {"auto", "Mode:     auto-resolve\nMatch:    claude-*\nResolved: claude-test-model-1\n", "claude-test-model-1",
       ""},
  };
  for (const Case& c : cases) {
    RunResult run = sandbox.run({"models", "resolve", c.name});
    // The alias itself was found, so the full report goes to stdout and stderr stays empty, though
    // the exit code is 1 for want of a harness.
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    // The three escaped bytes are the UTF-8 form of a long dash, printed where a harness name
    // would stand. The space after them also ends the last hex escape.
    EXPECT_EQ(run.out, "Alias:    " + c.name +
                           "\nSource:   consumer (kivo.toml)\nHarness:  \xE2\x80\x94 (unavailable)\n" +
                           "Provider: anthropic\n" + c.header + "Error:    No permitted, runnable harness for model '" +
                           c.model + "'\nAvailability: unavailable (RouteRejected)\n" + c.tail +
                           nothing_installed(c.name, c.model))
        << c.name;
  }

  // Routing selects nothing: no route, the exhausted error keeping the text.
  RunResult json = sandbox.run({"--json", "models", "resolve", "pm"});
  EXPECT_EQ(json.exit_code, 1);
  nlohmann::json out = parsed(json);
  EXPECT_EQ(out["route"], nullptr);
  EXPECT_EQ(out["error"],
            (nlohmann::json{{"code", "model_candidates_exhausted"},
                            {"message", "No permitted, runnable harness for model 'claude-test-model-1'"}}));
  EXPECT_EQ(out["route_trace"]["outcome"], "exhausted");
  // The spec repeats the alias's model, patterns and provider but not its `harness` setting. The
  // inner braces around a single string build one-element arrays.
  EXPECT_EQ(out["spec"], (nlohmann::json{{"exclude", {"*-old"}},
                                         {"match", {"claude-*"}},
                                         {"mode", "pinned"},
                                         {"model", "claude-test-model-1"},
                                         {"provider", "anthropic"}}));
  EXPECT_EQ(out["availability"], "unavailable");
  EXPECT_EQ(out["availability_source"], "route_rejected");
  EXPECT_EQ(out["probe_cache"], "skipped");
  EXPECT_EQ(out["harness"], nullptr);
}

TEST(ModelsResolveCli, ClaudeLoginDecidesTheAliasRoute) {
  ModelsSandbox sandbox(k_manifest);
  sandbox.write_cache(k_catalog);

  // The program is now present but refuses the login, so the skip reason becomes
  // `native_auth_unavailable` instead of `not_installed`, while the error text stays the same.
  add_claude_login(sandbox, false);
  RunResult refused = sandbox.run({"models", "resolve", "pm"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("Harness:  \xE2\x80\x94 (unavailable)\n"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("Error:    No permitted, runnable harness for model 'claude-test-model-1'\n"
                             "Availability: unavailable (RouteRejected)\n"),
            std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find("Skip: claude (native_auth_unavailable)\n"), std::string::npos) << refused.out;

  // The sandbox is otherwise unchanged, so the login answer alone turns the refusal into a route.
  add_claude_login(sandbox, true);
  RunResult text = sandbox.run({"models", "resolve", "pm"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // `pm` names its harness, which is why it is "explicit", the match is "constrained" and `claude`
  // is the sole candidate tried.
  EXPECT_EQ(text.out,
            "Alias:    pm\nSource:   consumer (kivo.toml)\nHarness:  claude (explicit)\nProvider: anthropic\n"
            "Mode:     pinned\nModel:    claude-test-model-1\nMatch:    claude-*\nExclude:  *-old\n"
            "Resolved: claude-test-model-1\nAvailability: runnable (HarnessInstalled)\n"
            "Runnable via: claude -> claude-test-model-1\nRoute:    claude (alias, auto, constrained)\n"
            "\nModel: pm (claude-test-model-1)\nTried: claude\n");

  // `fast` sets neither harness nor provider, so the same program is now found by detection, from
  // the full candidate list and with "confirmed" evidence.
  RunResult json = sandbox.run({"--json", "models", "resolve", "fast"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.err, "");
  nlohmann::json out = parsed(json);
  // `contains` is used because `operator[]` on a mutable document would insert the missing key as
  // null.
  EXPECT_FALSE(out.contains("error"));
  EXPECT_EQ(out["harness"], "claude");
  EXPECT_EQ(out["harness_source"], "auto_detected");
  EXPECT_EQ(out["harness_candidates"], (nlohmann::json{"claude", "codex", "pi", "cursor", "opencode"}));
  EXPECT_EQ(out["route"]["harness"], "claude");
  EXPECT_EQ(out["route"]["match_evidence"], "confirmed");
  EXPECT_EQ(out["route_trace"]["model_attempts"][0]["model_source"], "consumer (kivo.toml)");
  // Both indexes count from zero: the first assessment of the first model attempt was chosen.
  EXPECT_EQ(out["route_trace"]["selected"], (nlohmann::json{{"assessment_index", 0}, {"attempt_index", 0}}));
  // `json::array` states that the outer level is a list. Bare braces can be read as an object when
  // their elements are pairs that begin with a string.
  EXPECT_EQ(
      out["runnable_paths"],
      (nlohmann::json::array(
          {{{"harness", "claude"}, {"harness_model_id", "claude-test-model-1"}, {"kivo_provider", "anthropic"}}})));
  EXPECT_EQ(out["spec"], (nlohmann::json{{"mode", "pinned"}, {"model", "claude-test-model-1"}}));
  EXPECT_EQ(out["description"], "Quick");
  EXPECT_EQ(out["resolved_model"], "claude-test-model-1");
  std::vector<std::string> calls = sandbox.programs().calls("claude");
  // Fatal on purpose, since `back()` on an empty vector is undefined.
  ASSERT_FALSE(calls.empty());
  // The fake's last recorded arguments are the login query, whose exit code decided the route.
  EXPECT_EQ(calls.back(), "auth status");
}

TEST(ModelsResolveCli, CatalogPatternHasNoModeBlock) {
  ModelsSandbox sandbox(k_manifest);
  sandbox.write_cache(k_catalog);
  add_claude_login(sandbox, true);
  // `claude-test` is no alias in the manifest but the beginning of the catalog id
  // `claude-test-model-1`, so the source is `alias_prefix`.
  RunResult text = sandbox.run({"models", "resolve", "claude-test"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out,
            "Alias:    claude-test\nSource:   alias_prefix\nHarness:  claude (auto-detected)\nProvider: anthropic\n"
            "Resolved: claude-test-model-1\nAvailability: runnable (HarnessInstalled)\n"
            "Runnable via: claude -> claude-test-model-1\nRoute:    claude (config-order, auto, confirmed)\n"
            "\nModel: claude-test (claude-test-model-1)\nTried: claude\n");
  nlohmann::json out = parsed(sandbox.run({"--json", "models", "resolve", "claude-test"}));
  EXPECT_EQ(out["source"], "alias_prefix");
  EXPECT_EQ(out["name"], "claude-test");
  // With no alias behind the name there is no spec to show, just as the text report lacks its
  // "Mode:" line.
  EXPECT_FALSE(out.contains("spec"));
  EXPECT_EQ(out["route_trace"]["model_attempts"][0]["model_source"], "alias_prefix");
}

TEST(ModelsResolveCli, PassthroughFailuresNameTheirReason) {
  ModelsSandbox sandbox(k_manifest);
  sandbox.write_cache(k_catalog);

  // A name of three spaces counts as empty. The text run reports that on stderr alone, while JSON
  // mode puts an error object on stdout.
  RunResult blank = sandbox.run({"models", "resolve", "   "});
  EXPECT_EQ(blank.exit_code, 1);
  EXPECT_EQ(blank.out, "");
  EXPECT_EQ(blank.err, "error: model name cannot be empty\n");
  RunResult blank_json = sandbox.run({"--json", "models", "resolve", "   "});
  EXPECT_EQ(blank_json.exit_code, 1);
  EXPECT_EQ(blank_json.out,
            "{\n  \"error\": {\n    \"code\": \"invalid_request\",\n    \"message\": \"model name cannot be empty\"\n"
            "  }\n}\n");

  // The name is in neither the manifest nor the catalog, so it is passed on as it stands and fills
  // both places of the trace.
  RunResult none = sandbox.run({"models", "resolve", "gpt-test-9"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "error: No permitted, runnable harness for model 'gpt-test-9'\n");
  // Here the availability line follows the trace; in the alias reports it comes before it.
  EXPECT_EQ(none.out, nothing_installed("gpt-test-9", "gpt-test-9") + "Availability: unavailable (RouteRejected)\n");
  nlohmann::json out = parsed(sandbox.run({"--json", "models", "resolve", "gpt-test-9"}));
  EXPECT_EQ(out["route_rejection"], (nlohmann::json{{"harness", nullptr}, {"reason", "no_runnable_route"}}));
  EXPECT_EQ(out["error"], (nlohmann::json{{"code", "model_candidates_exhausted"},
                                          {"message", "No permitted, runnable harness for model 'gpt-test-9'"}}));
  EXPECT_EQ(out["provider_constraint"], nullptr);
  EXPECT_EQ(out["harnesses_tried"], (nlohmann::json{"claude", "codex", "pi", "cursor", "opencode"}));
  // Braces around one string build an array with one element, not a plain string.
  EXPECT_EQ(out["diagnostics"], (nlohmann::json{"no fallback harness is available after routing assessments"}));
  // A passthrough that finds no route carries no `name`, while the successful one in the next test
  // does.
  EXPECT_FALSE(out.contains("name"));

  // The part before the slash becomes the provider constraint and the rest the model id, so
  // `openai/x` gives `openai` and `x`.
  nlohmann::json qualified = parsed(sandbox.run({"--json", "models", "resolve", "openai/x"}));
  EXPECT_EQ(qualified["provider_constraint"], "openai");
  EXPECT_EQ(qualified["model_id"], "x");
  EXPECT_EQ(qualified["resolved_model"], "x");
  EXPECT_EQ(qualified["source"], "passthrough");

  // OpenCode's listing failed: the route hands the model over unverified,
  // which the passthrough check refuses.
  add_failing_program(sandbox.programs(), "opencode");
  RunResult unverified = sandbox.run({"models", "resolve", "some-model"});
  EXPECT_EQ(unverified.exit_code, 1);
  EXPECT_EQ(unverified.err, "error: model 'some-model' could not be confirmed by an available harness model listing\n");
  // Cuts out the first line with its newline. Without a newline, `npos + 1` wraps to 0 and the
  // empty result fails the comparison.
  EXPECT_EQ(unverified.out.substr(0, unverified.out.find('\n') + 1),
            "Route:    opencode (config-order, auto, passthrough)\n");
  EXPECT_NE(unverified.out.find("Unverified: opencode (support_unknown)\nAvailability: unknown (RouteUnverified)\n"),
            std::string::npos)
      << unverified.out;
  nlohmann::json rejected = parsed(sandbox.run({"--json", "models", "resolve", "some-model"}));
  // A route was found this time, so the rejection names its harness, unlike the null harness of
  // `no_runnable_route` above.
  EXPECT_EQ(rejected["route_rejection"], (nlohmann::json{{"harness", "opencode"}, {"reason", "no_slug_evidence"}}));
  // The error is a plain string here, not the object with code and message used when the
  // candidates are exhausted.
  EXPECT_EQ(rejected["error"], "model 'some-model' could not be confirmed by an available harness model listing");
  EXPECT_EQ(rejected["route"]["match_evidence"], "passthrough");
  EXPECT_EQ(rejected["availability"], "unknown");
}

TEST(ModelsResolveCli, PassthroughSuccessListsDefaultCandidates) {
  ModelsSandbox sandbox(k_manifest);
  sandbox.write_cache(k_catalog);
  // The fake lists the model under its provider, and that listing is the evidence that turns the
  // passthrough into a confirmed route.
  add_fake_opencode(sandbox.programs(), {"openai/gpt-test-9"});
  RunResult text = sandbox.run({"models", "resolve", "gpt-test-9"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // Not pinned to a provider by the guess: the default order.
  EXPECT_EQ(text.out.substr(0, text.out.find("Route:")),
            "Model:      gpt-test-9\nSource:     passthrough\nHarness:    opencode (pattern_guess)\n"
            "Provider:   openai\nCandidates: claude, codex, pi, cursor, opencode\n");
  // The text report of a success leaves the availability out, although the JSON below still gives
  // it as unknown.
  EXPECT_EQ(text.out.find("Availability:"), std::string::npos);
  nlohmann::json out = parsed(sandbox.run({"--json", "models", "resolve", "gpt-test-9"}));
  EXPECT_EQ(out["harness"], "opencode");
  EXPECT_EQ(out["harness_source"], "pattern_guess");
  EXPECT_EQ(out["provider"], "openai");
  // `description` is null for a model that no alias describes.
  EXPECT_EQ(out["description"], nullptr);
  EXPECT_EQ(out["name"], "gpt-test-9");
  EXPECT_EQ(out["route"]["match_evidence"], "confirmed");
  EXPECT_EQ(out["availability"], "unknown");
  EXPECT_EQ(out["availability_source"], "route_unverified");
  EXPECT_FALSE(out.contains("error"));
}

}  // namespace
}  // namespace kivo::test::models_resolve_cli
