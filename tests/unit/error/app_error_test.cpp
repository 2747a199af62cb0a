/*
 * Pins what a user or script sees of an error: its message, exit class, JSON code and repair hint.
 * The errors are built straight from their variants, so no test has to make a real command fail.
 * Nested errors are checked inside AppError where the outer prefix counts, and on their own where
 * only their wording does. Texts that name a command depend on HALVORAN_MANAGED, so the tests fix
 * that variable before they read such a message.
 */
#include "error/app_error.hpp"

#include <gtest/gtest.h>

#include "routing/route_trace.hpp"
#include "support/scoped_env.hpp"

namespace kivo::error {
namespace {

// One row of the table below. An empty exit_code means that exit_code_class must give no class, as
// for ResolutionRestartNeeded; name only labels a failing row.
struct ErrorCase {
  const char* name;
  AppError error;
  const char* text;
  std::optional<int> exit_code;
};

// Builds one model attempt with two candidates and one assessment each. Only the blocked row may
// show up as a "Skip:" line. The eligible one stands first, so rendering can't pass by looking at
// the first row alone.
routing::RouteTrace trace_with_skip() {
  routing::RouteTrace trace;
  routing::ModelAttempt attempt;
  attempt.model_token = "sonnet";
  attempt.canonical_model = "claude-sonnet-4";
  attempt.candidates_tried = {"claude", "cursor"};
  routing::AssessmentRow blocked;
  blocked.verdict = "blocked";
  blocked.harness = "cursor";
  blocked.reason = "not_installed";
  routing::AssessmentRow quiet;
  quiet.verdict = "eligible";
  quiet.harness = "claude";
  attempt.assessments = {quiet, blocked};
  // A diagnostic is printed as it stands, on a line of its own after the skips.
  attempt.diagnostics = {"settings.harness_order has no candidates"};
  trace.model_attempts.push_back(attempt);
  return trace;
}

TEST(AppErrorTest, EveryVariantHasItsTextAndExitClass) {
  test::ScopedEnv managed("HALVORAN_MANAGED", std::nullopt);
  // Rows must stand in the order of the alternatives in AppError::Value, because the loop compares
  // each row's position with the variant's index. "restart" is row 15 counted from zero, so its
  // index must be 15. A new alternative needs its row at the matching place, not at the end of the
  // table.
  const std::vector<ErrorCase> cases = {
      {"config", AppError::Config{ConfigError::Invalid{"bad"}}, "config error: invalid config: bad", 2},
      {"lock", AppError::Lock{LockError::Corrupt{"x"}}, "lock error: lock file corrupt: x", 2},
      {"source", AppError::Source{"pkg", "gone"}, "source error: pkg: gone", 3},
      {"subpath escapes", AppError::SubpathEscapes{"pkg", "../x", "/c"},
       "source error: pkg: subpath `../x` escapes checkout root `/c`", 3},
      {"subpath missing", AppError::SubpathMissing{"pkg", "a", "/c"},
       "source error: pkg: subpath `a` does not exist under checkout root `/c`", 3},
      {"subpath not dir", AppError::SubpathNotDirectory{"pkg", "a", "/c"},
       "source error: pkg: subpath `a` is not a directory under checkout root `/c`", 3},
      {"collision", AppError::DiscoveryCollision{"pkg", "agent", "rev", "/a/rev.md", "/b/rev.md"},
       "discovery collision in `pkg`: agent `rev` found at `/a/rev.md` and `/b/rev.md`", 3},
      {"plugin escapes", AppError::PluginManifestEscapes{"pkg", "../p.json", "/r"},
       "source error: pkg: plugin manifest path `../p.json` escapes package root `/r`", 3},
      {"plugin missing", AppError::PluginManifestMissing{"pkg", "p.json", "/r"},
       "source error: pkg: plugin manifest path `p.json` does not exist under package root `/r`", 3},
      {"resolution", AppError::Resolution{ResolutionError::SourceNotFound{"x"}},
       "resolution failed: source not found: x", 2},
      {"duplicate provider", AppError::DuplicateProvider{"agent `a`", "p1", "p2"},
       "agent `a` is provided by both `p1` and `p2`", 2},
      {"invalid request", AppError::InvalidRequest{"no"}, "invalid request: no", 2},
      {"frozen", AppError::FrozenViolation{"lock out of date"}, "frozen violation: lock out of date", 2},
      {"routing", AppError::Routing{"no route", "model_candidates_exhausted", {}, {}}, "no route", 2},
      {"unreachable", AppError::LockedCommitUnreachable{"abc", "https://h/x"},
       "locked commit abc is no longer reachable in https://h/x \u2014 the tag may have been force-pushed", 2},
      {"restart", AppError::ResolutionRestartNeeded{"pkg"}, "(internal: resolution restart needed for `pkg`)",
       std::nullopt},
      {"link", AppError::Link{".claude", "nope"}, "link error: .claude: nope", 2},
      {"models cache", AppError::ModelsCacheEmpty{"offline"},
       "models cache is empty and cannot be refreshed: offline. Run `kivo models refresh` to populate it.", 3},
      {"io", AppError::Io{"write file", "/p/f", std::make_error_code(std::errc::permission_denied)},
       "write file failed for /p/f: Permission denied", 3},
      {"http", AppError::Http{"https://h/a", "Not Found", 404}, "HTTP error: https://h/a \u2014 404: Not Found", 3},
      {"git", AppError::Git{"git fetch", "fatal: x"}, "git command failed: `git fetch` \u2014 fatal: x", 3},
      {"internal", AppError::Internal{"boom"}, "internal error: boom", 3},
  };
  // Together with the index check in the loop, this proves that each alternative has exactly one
  // row. It is an ASSERT because a missing row would shift the later ones and bury the cause under
  // mismatches.
  ASSERT_EQ(cases.size(), std::variant_size_v<AppError::Value>);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].error.value.index(), i) << "table follows the variant order";
    EXPECT_EQ(cases[i].error.message(), cases[i].text);
    EXPECT_EQ(exit_code_class(cases[i].error), cases[i].exit_code);
  }
}

// These texts lack the outer prefix. Invalid{"bad"} reads "invalid config: bad" by itself, and
// AppError puts "config error: " in front of it.
TEST(AppErrorTest, NestedConfigAndLockTexts) {
  struct Case {
    ConfigError error;
    const char* text;
  };
  const std::vector<Case> config_cases = {
      {ConfigError::NotFound{"/p/kivo.toml"}, "config file not found: /p/kivo.toml"},
      {ConfigError::InvalidAt{"/p/kivo.toml", "bad key"}, "invalid config: /p/kivo.toml: bad key"},
      {ConfigError::FilterConflict{"tools"}, "source `tools` uses both agents/skills and exclude \u2014 pick one"},
      {ConfigError::Parse{"expected '='"}, "parse error: expected '='"},
      {ConfigError::Io{std::make_error_code(std::errc::no_such_file_or_directory)},
       "I/O error: No such file or directory"},
  };
  for (const auto& c : config_cases) {
    EXPECT_EQ(c.error.message(), c.text);
  }
  EXPECT_EQ(LockError(LockError::Parse{"bad"}).message(), "parse error: bad");
  // The path of a lock I/O error is optional. Without one the system's text follows "I/O error: "
  // directly, and with one the path and a colon come between. The system's words come from the
  // platform's C library, so they can differ elsewhere.
  EXPECT_EQ(LockError(LockError::Io{std::make_error_code(std::errc::io_error)}).message(),
            "I/O error: Input/output error");
  EXPECT_EQ(LockError(LockError::Io{std::make_error_code(std::errc::io_error), "/p/kivo.lock"}).message(),
            "I/O error: /p/kivo.lock: Input/output error");
}

TEST(AppErrorTest, NoProjectNamesStartAndLauncherAwareHint) {
  // One error object serves both blocks, so the hint has to be chosen when message() runs, not
  // when the error is built. Storing the text at construction would make one of the two blocks
  // fail.
  AppError error = AppError::Config{ConfigError::NoProject{"/work/sub"}};
  {
    test::ScopedEnv managed("HALVORAN_MANAGED", std::nullopt);
    EXPECT_EQ(error.message(), "config error: no kivo.toml found from /work/sub to filesystem root. Run `kivo init` first.");
  }
  {
    // With the variable set to "1" only the command in the hint changes, from `kivo init` to
    // `halvoran kivo init`.
    test::ScopedEnv managed("HALVORAN_MANAGED", "1");
    EXPECT_EQ(error.message(),
              "config error: no kivo.toml found from /work/sub to filesystem root. Run `halvoran kivo init` first.");
  }
}

TEST(AppErrorTest, PlainIoConversionHasUnknownPath) {
  // A bare error code carries neither operation nor path, so "I/O operation" and "<unknown>" fill
  // their places. The exit class stays 3, as for an Io error that has both.
  AppError error = io_error(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(error.message(), "I/O operation failed for <unknown>: No such file or directory");
  EXPECT_EQ(exit_code_class(error), 3);
}

TEST(AppErrorTest, HttpWithoutResponseShowsStatusZero) {
  // The zero is printed rather than left out, so the text keeps the shape of "404: Not Found".
  EXPECT_EQ(AppError(AppError::Http{"https://h", "timed out", 0}).message(), "HTTP error: https://h \u2014 0: timed out");
}

TEST(AppErrorTest, RoutingAppendsTraceTextWithoutSeparator) {
  AppError error = routing::routing_error("no harness for model", "model_candidates_exhausted", trace_with_skip());
  // The line break before "Model:" comes only with a trace: the table's routing row, whose last
  // two fields are empty, reads just "no route". The expected text has no line for claude's
  // eligible row.
  EXPECT_EQ(error.message(),
            "no harness for model\nModel: sonnet (claude-sonnet-4)\nTried: claude, cursor\n"
            "Skip: cursor (not_installed)\nsettings.harness_order has no candidates");
  // For a routing error the JSON code is the one handed to routing_error, not one fixed for the
  // variant.
  EXPECT_EQ(json_error_code(error), "model_candidates_exhausted");
}

TEST(AppErrorTest, JsonCodesAndRepairHint) {
  // A config error of this kind has a code of its own, while the lock and internal errors here
  // share "command_failed".
  EXPECT_EQ(json_error_code(AppError::Config{ConfigError::Invalid{"x"}}), "invalid_config");
  EXPECT_EQ(json_error_code(AppError::Lock{LockError::Corrupt{"x"}}), "command_failed");
  EXPECT_EQ(json_error_code(AppError::Internal{"x"}), "command_failed");
  // The hint depends on the inner lock error: Corrupt asks for a repair, Parse does not.
  EXPECT_TRUE(needs_repair_hint(AppError::Lock{LockError::Corrupt{"x"}}));
  EXPECT_FALSE(needs_repair_hint(AppError::Lock{LockError::Parse{"x"}}));
  // The outer variant decides the class. An I/O failure inside a lock error gives 2, though
  // AppError::Io gives 3.
  EXPECT_EQ(exit_code_class(AppError::Lock{LockError::Io{std::make_error_code(std::errc::io_error)}}), 2);
}

TEST(ResolutionErrorTest, Texts) {
  struct Case {
    ResolutionError error;
    const char* text;
  };
  // The first two rows carry the program's name in the error, so the same wording serves kivo and
  // halvoran. The searched packages print as a bracketed list of quoted names: a quote inside a
  // name is escaped with a backslash, and an empty list still shows as [].
  const std::vector<Case> cases = {
      {ResolutionError::InvalidRequirement{"kivo", ">=x", "pkg", "bad"},
       "invalid kivo version requirement `>=x` in package `pkg`: bad"},
      {ResolutionError::InvalidRunningVersion{"halvoran", "1.x", "bad"}, "invalid running halvoran version `1.x`: bad"},
      {ResolutionError::EngineUnsatisfiable{"pkg", "none"}, "engine requirements are unsatisfiable for `pkg`: none"},
      {ResolutionError::IncompatibleSource{"pkg", "d"}, "source `pkg` is incompatible with the running engine: d"},
      {ResolutionError::VersionConflict{"pkg", "d"}, "version conflict for `pkg`: d"},
      {ResolutionError::ItemVersionConflict{"rev", "pkg", "1.0.0", "2.0.0", "a -> b"},
       "version conflict for item `rev` from package `pkg`: 1.0.0 vs 2.0.0 (requester chain: a -> b)"},
      {ResolutionError::PackageVersionConflict{"pkg", "1.0.0", "2.0.0", "a"},
       "package version conflict for `pkg`: 1.0.0 vs 2.0.0 (requester chain: a)"},
      {ResolutionError::SkillNotFound{"s", "kivo.toml", {"base", "ex\"tra"}},
       "skill `s` not found (required by kivo.toml; searched packages: [\"base\", \"ex\\\"tra\"])"},
      {ResolutionError::SkillNotFound{"s", "kivo.toml", {}}, "skill `s` not found (required by kivo.toml; searched packages: [])"},
      {ResolutionError::DuplicateSourceIdentity{"a", "b", "id"}, "duplicate source identity: `a` and `b` both resolve to `id`"},
      {ResolutionError::ConflictingIdentity{"a", "x", "y"},
       "source `a` was referenced with conflicting identities: existing `x`, incoming `y`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
  }
}

}  // namespace
}  // namespace kivo::error
