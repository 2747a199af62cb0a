/*
 * Follows a command from its parsed form to what the user gets: an exit code, or an error shown as
 * text or as one line of JSON. The first tests build errors by hand and check their wording,
 * escaping and exit class. The later ones run whole commands in temporary roots without a
 * manifest, to show which of them can do without a project. Environment variables are set for a
 * limited scope, because hints, program lookup and cache location depend on them.
 */
#include "cli/dispatch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routing/route_trace.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::cli {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Describes one failed attempt: `fast` stands for `gpt-5`, and the single candidate tried,
// `cursor`, is blocked as not installed. That is enough nesting to check that the trace reaches
// the JSON down to its innermost rows.
routing::RouteTrace blocked_trace() {
  routing::RouteTrace trace;
  trace.scope.mode = "unrestricted";
  trace.scope.enabled_harnesses = {"claude", "codex", "pi", "cursor", "opencode"};
  trace.scope.target_source = {"none", "unset", std::nullopt};
  routing::ModelAttempt attempt;
  attempt.model_token = "fast";
  attempt.canonical_model = "gpt-5";
  attempt.candidates_tried = {"cursor"};
  routing::AssessmentRow row;
  row.verdict = "blocked";
  row.reason = "not_installed";
  row.harness = "cursor";
  attempt.assessments.push_back(row);
  trace.model_attempts.push_back(attempt);
  return trace;
}

TEST(DispatchTest, JsonErrorObjectNamesTheCodeAndTheMessage) {
  AppError no_project = AppError::Config{ConfigError::NoProject{"/some/where"}};
  EXPECT_EQ(json_error_object(no_project),
            "{\"error\":{\"code\":\"invalid_config\",\"message\":\"config error: no kivo.toml found from /some/where "
            "to filesystem root. Run `kivo init` first.\"}}\n");
  // A lock error has no code of its own in the JSON and falls under `command_failed`, while the
  // missing project above is `invalid_config`.
  AppError corrupt = AppError::Lock{LockError::Corrupt{"bad"}};
  EXPECT_EQ(json_error_object(corrupt),
            "{\"error\":{\"code\":\"command_failed\",\"message\":\"lock error: lock file corrupt: bad\"}}\n");
}

TEST(DispatchTest, JsonErrorObjectEscapesLikeTheCompactWriter) {
  AppError error = AppError::Internal{"a\nb\t\"c\\\x01\x7f caf\xc3\xa9 \xff"};
  EXPECT_EQ(json_error_object(error),
            "{\"error\":{\"code\":\"command_failed\",\"message\":\"internal error: a\\nb\\t\\\"c\\\\\\u0001\x7f "
            "caf\xc3\xa9 \xef\xbf\xbd\"}}\n");
}

TEST(DispatchTest, RoutingFailureCarriesItsTraceBesideTheError) {
  AppError error = routing::routing_error("no harness can run `fast`", "model_candidates_exhausted", blocked_trace());
  std::string text = json_error_object(error);
  ASSERT_EQ(text.back(), '\n');
  // The first newline is also the last byte, so the object stays on one line for readers that take
  // a line at a time.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // also fixes the order of the keys.
  EXPECT_EQ(text.rfind("{\"error\":{\"code\":\"model_candidates_exhausted\",\"message\":\"no harness can run "
                       "`fast`\"},\"route_trace\":{",
                       0),
            0u)
      << text;
  nlohmann::json parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["route_trace"]["model_attempts"][0]["assessments"][0]["reason"], "not_installed");
  // The trace has its own key, so its readable form must not be repeated inside the message.
  EXPECT_EQ(parsed["error"]["message"].get<std::string>().find("Model:"), std::string::npos);
}

TEST(DispatchTest, RestartSignalIsReportedAsAnInternalFault) {
  // The restart signal becomes an internal error with exit class 3; the invalid request below
  // shows that other errors pass through unchanged.
  AppError reported = as_reported(AppError::ResolutionRestartNeeded{"tools"});
  EXPECT_EQ(error_text(reported), "error: internal error: (internal: resolution restart needed for `tools`)\n");
  EXPECT_EQ(error::exit_code_class(reported), 3);
  EXPECT_EQ(error_text(as_reported(AppError::InvalidRequest{"x"})), "error: invalid request: x\n");
}

TEST(DispatchTest, CorruptLockGetsTheRepairHintInText) {
  AppError corrupt = AppError::Lock{LockError::Corrupt{"bad"}};
  {
    // Cleared explicitly, since a value inherited from the surroundings would change the suggested
    // command, as the next block shows.
    ScopedEnv env("HALVORAN_MANAGED", std::nullopt);
    EXPECT_EQ(error_text(corrupt),
              "error: lock error: lock file corrupt: bad\nhint: run `kivo repair` to rebuild from kivo.toml + "
              "dependencies\n");
  }
  {
    ScopedEnv env("HALVORAN_MANAGED", "1");
    EXPECT_NE(error_text(corrupt).find("hint: run `halvoran kivo repair`"), std::string::npos);
  }
  // A lock that cannot be parsed is a different error from a corrupt one and gets no repair hint.
  EXPECT_EQ(error_text(AppError::Lock{LockError::Parse{"x"}}), "error: lock error: parse error: x\n");
}

// Sets only the command and the root; all other options keep their defaults.
Cli cli_for(Commands command, const std::filesystem::path& root) {
  Cli cli;
  cli.command = std::move(command);
  cli.root = root;
  return cli;
}

TEST(DispatchTest, ProjectOptionalInvocationsRunWithoutAManifest) {
  TempDir dir;
  // The catalog worker gets the root as its project: with no claim of its
  // own on file it ends at once.
  args::ModelsCommand::RefreshCatalog catalog_worker;
  catalog_worker.args.kivo_dir = dir / ".kivo";
  // The directory exists but holds no `kivo.toml`, so the root still does not count as a project.
  std::filesystem::create_directory(dir / ".kivo");
  Result<int> worker = run_command(cli_for(Commands{args::ModelsArgs{args::ModelsCommand{catalog_worker}}}, dir.path()));
  ASSERT_TRUE(worker) << worker.error().message();
  EXPECT_EQ(*worker, 0);
  {
    // The ad-hoc launch runs in the root and gets as far as routing: no
    // harness program is found on an empty PATH.
    std::filesystem::create_directory(dir / "bin");
    test::ScopedEnv path("PATH", (dir / "bin").string());
    // Keeps the launch off the network, while the cache directory below keeps its files within the
    // temporary directory.
    test::ScopedEnv offline("KIVO_OFFLINE", "1");
    test::ScopedEnv cache("KIVO_CACHE_DIR", (dir / "cache").string());
    Result<int> adhoc = run_command(cli_for(Commands{args::BuildArgs{}}, dir.path()));
    ASSERT_FALSE(adhoc);
    // A routing error proves that the launch got past the project lookup, which would have failed
    // with a config error.
    const auto* routing = adhoc.error().get_if<AppError::Routing>();
    ASSERT_NE(routing, nullptr) << adhoc.error().message();
    EXPECT_EQ(routing->code, "model_candidates_exhausted");
  }

  Result<int> list =
      run_command(cli_for(Commands{args::ModelsArgs{args::ModelsCommand{args::ModelsCommand::List{}}}}, dir.path()));
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().is<AppError::Config>());
  args::BuildArgs named;
  // The same command as the ad-hoc launch, but with an agent named. That agent has to come from a
  // project, so the missing manifest is now an error.
  std::get<args::BuildCommand::LaunchBundle>(named.command.value).args.agent = "coder";
  Result<int> bundle = run_command(cli_for(Commands{named}, dir.path()));
  ASSERT_FALSE(bundle);
  EXPECT_TRUE(bundle.error().is<AppError::Config>());
}

TEST(DispatchTest, ManagedOutputRootIsNeverRescued) {
  TempDir dir;
  // An ad-hoc launch can do without a manifest, but that leniency must not cover a root refused
  // for its name. The directory is never created, so the spelling alone decides.
  Result<int> adhoc = run_command(cli_for(Commands{args::BuildArgs{}}, dir / ".claude"));
  ASSERT_FALSE(adhoc);
  EXPECT_NE(adhoc.error().message().find("looks like a managed output directory"), std::string::npos);
  // `cache` looks at no project, so the root is never examined.
  test::ScopedEnv cache_dir("KIVO_CACHE_DIR", (dir / "cache").string());
  Result<int> cache = run_command(cli_for(Commands{args::CacheArgs{}}, dir / ".claude"));
  ASSERT_TRUE(cache) << cache.error().message();
  EXPECT_EQ(*cache, 0);
}

}  // namespace
}  // namespace kivo::cli
