/*
 * Runs the configuration preflight on project trees built on disk and compares the error text and
 * diagnostics it gives. The tests fill a StageHarness with servers, hooks and target files, run
 * the check through preflight_twice, and often change the tree and run it again. That helper also
 * demands that a run leaves the disk as it was and that a repeat gives the same answer. The cases
 * range from malformed destination files to hook events, unmanaged directories, the removed hook
 * schema and the order of several problems.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config_stage_fixture.hpp"
#include "target/registry.hpp"

namespace kivo::compiler::config_entries::stage_test {
namespace {

// Opens the whole error once. A listed problem may carry the same words itself, which is why some
// expected texts begin with them twice.
constexpr std::string_view k_prefix = "config error: invalid config: ";

// Runs the preflight twice, each time checking that nothing under the
// project (the lock, the store and the targets) changed; the error text of
// the first run, "ok" for success.
std::string preflight_twice(const StageHarness& harness, bool force, Diagnostics& diagnostics) {
  std::string first;
  for (int run = 0; run < 2; ++run) {
    // Taken anew for each run and compared even when the preflight fails, since a refused project
    // must be left untouched too.
    auto before = snapshot(harness.tmp.path());
    Diagnostics these;
    Result<void> done = harness.preflight(force, these);
    EXPECT_EQ(snapshot(harness.tmp.path()), before);
    std::string text = done ? "ok" : done.error().message();
    if (run == 0) {
      first = text;
      // The caller's list is replaced, not extended, so one Diagnostics object can serve several
      // calls in a test.
      diagnostics = std::move(these);
    } else {
      // A difference here would mean that the first run left something behind or that the order of
      // the output is not stable.
      EXPECT_EQ(text, first);
      EXPECT_EQ(these, diagnostics);
    }
  }
  return first;
}

// A plain file sits where the .claude directory would go, yet the run passes, because with no
// server or hook there is nothing to put there.
TEST(ConfigPreflightTest, NothingToLookAtPasses) {
  StageHarness harness({".claude", ".codex"});
  harness.write(harness.root / ".claude", "not a directory");
  Diagnostics diagnostics;
  EXPECT_EQ(preflight_twice(harness, false, diagnostics), "ok");
  EXPECT_TRUE(diagnostics.empty());
}

TEST(ConfigPreflightTest, ConfigurationFilesOfTheWrongShapeAreListed) {
  struct Case {
    const char* label;
    std::function<void(const StageHarness&)> make;
    // Holds one placeholder, {file} or {root}, because the temporary directory is known only once
    // the harness exists.
    std::string problem;
  };
  const stdfs::path mcp_file = ".claude/.mcp.json";
  const std::vector<Case> cases = {
      {"broken JSON",
       [&](const StageHarness& h) { h.write(h.root / mcp_file, "{"); },
       "config error: invalid config: {file} is not valid JSON: parse error at line 1, column 2: syntax error while "
       "parsing object key - unexpected end of input; expected string literal"},
      {"an array", [&](const StageHarness& h) { h.write(h.root / mcp_file, "[]"); },
       "config error: invalid config: {file} is not a JSON object"},
      {"a file named .claude", [&](const StageHarness& h) { h.write(h.root / ".claude", "x"); },
       "destination `{root}/.claude` must be a directory"},
      {"a directory named .mcp.json", [&](const StageHarness& h) { stdfs::create_directories(h.root / mcp_file); },
       "destination `{file}` must be a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StageHarness harness({".claude"});
    // Gives the preflight a reason to look at .claude; without an entry for it the wrong shapes
    // would pass, as in the test above.
    write_server(harness.root, "github", "command = \"npx\"\n");
    c.make(harness);
    std::string problem = c.problem;
    // Replaces the text from the first '{' through the matching '}', hence the + 1: for {file}
    // that is 6 characters. The placeholder's name then picks the MCP file or the project root.
    problem.replace(problem.find('{'), problem.find('}') - problem.find('{') + 1,
                    problem.find("{file}") != std::string::npos ? (harness.root / mcp_file).string()
                                                                : harness.root.string());
    Diagnostics diagnostics;
    EXPECT_EQ(preflight_twice(harness, false, diagnostics), std::string(k_prefix) + problem);
  }
}

// Takes the list from the adapter itself so that the expected message follows it. Both the adapter
// and its event list are dereferenced directly, so .claude has to be registered with native
// events.
std::string claude_events() {
  const target::HarnessAdapter* claude = target::find_adapter(target::all_adapters(), ".claude");
  return fmt::format("{}", fmt::join(*claude->native_hook_events(), ", "));
}

TEST(ConfigPreflightTest, UnknownEventIsRefusedUntilUnchecked) {
  StageHarness harness({".claude"});
  // The fragment holds one event that .claude does not know, with an empty list, so the name alone
  // causes the refusal.
  write_hook(harness.root, "guard", "[targets.\".claude\"]\n", {{"claude.json", R"({"Later": []})"}});
  Diagnostics diagnostics;
  std::string fragment = (harness.root / "hooks/guard/claude.json").string();
  EXPECT_EQ(preflight_twice(harness, false, diagnostics),
            fmt::format("{}config error: invalid config: {}: unknown event `Later` for target `.claude`; valid "
                        "events: {}; use `unchecked = true` to pass a newer native event through verbatim",
                        k_prefix, fragment, claude_events()));
  const std::string events = claude_events();
  // A joined list has one comma fewer than it has names, so 28 commas make 29 events. This pins
  // the count, which the message check cannot do because it uses the same list.
  EXPECT_EQ(std::count(events.begin(), events.end(), ',') + 1, 29);

  // Only the manifest is rewritten; the fragment with the unknown event stays, so the flag alone
  // turns the error into a warning.
  harness.write(harness.root / "hooks/guard/hook.toml", "[targets.\".claude\"]\nunchecked = true\n");
  EXPECT_EQ(preflight_twice(harness, false, diagnostics), "ok");
  EXPECT_EQ(lines(diagnostics),
            (std::vector<std::string>{"hook-event-unchecked: hook `guard` passes unknown event `Later` through "
                                      "verbatim to `.claude` because `unchecked = true`"}));

  // The stage compiles the same fragment without reporting it again.
  harness.install_hook(harness.root, "guard", {".claude"});
  StageRun run = harness.apply();
  EXPECT_TRUE(lines(run.diagnostics, "hook-event-unchecked").empty());
}

TEST(ConfigPreflightTest, HookForATargetWithoutHooksAndUnmanagedHookDirectory) {
  // The hook also names .cursor, which is not among these targets, and the exact error text shows
  // that this adds no problem.
  StageHarness harness({".agents", ".claude"});
  write_hook(harness.root, "guard", "[targets.\".agents\"]\n[targets.\".claude\"]\n[targets.\".cursor\"]\n",
             {{"claude.json", k_guard_fragment}, {"agents.json", "{}"}});
  Diagnostics diagnostics;
  EXPECT_EQ(preflight_twice(harness, false, diagnostics),
            fmt::format("{}config error: invalid config: hook `guard`: target `.agents` has no hook fragment mechanism",
                        k_prefix));

  // Dropping .agents removes the first problem, so that the run gets as far as the directory
  // check.
  harness.effective.settings.targets = {".claude"};
  stdfs::create_directories(harness.root / ".claude/hooks/guard");
  std::string blocked = fmt::format("{}unmanaged target hook directory `{}` blocks hook `guard`", k_prefix,
                                    (harness.root / ".claude/hooks/guard").string());
  // The directory exists but the lock does not record it, so it may hold someone's own files. It
  // blocks the hook unless force is given, as the next line shows.
  EXPECT_EQ(preflight_twice(harness, false, diagnostics), blocked);
  EXPECT_EQ(preflight_twice(harness, true, diagnostics), "ok");
  // Once the lock records the copy, it is the project's own.
  harness.install_hook(harness.root, "guard", {".claude"});
  EXPECT_EQ(preflight_twice(harness, false, diagnostics), "ok");
}

// The removed schema is reported alone and without the outer prefix, since it ends the run instead
// of joining the list of problems. The project's own hook is named by its file, a dependency's by
// package and version with commands to get past it.
TEST(ConfigPreflightTest, RemovedHookSchemaStopsAtOnce) {
  constexpr std::string_view k_removed =
      "uses the removed v0.11.0 hook schema (`events`/`matcher`/`[action]`/`path`); migrate to per-target native "
      "fragment files with `fragment = \"<target>.json\"`";
  // Unsets the variable while the test runs, so that a value from the surrounding environment
  // cannot change the outcome.
  test::ScopedEnv managed("HALVORAN_MANAGED", std::nullopt);
  {
    StageHarness harness({".claude"});
    harness.write(harness.root / ".claude", "x");  // never looked at
    write_hook(harness.root, "fmt", "events = [\"PreToolUse\"]\n", {});
    Diagnostics diagnostics;
    EXPECT_EQ(preflight_twice(harness, false, diagnostics),
              fmt::format("config error: invalid config: {}: {}", (harness.root / "hooks/fmt/hook.toml").string(),
                          k_removed));
  }
  {
    StageHarness harness({".claude"});
    stdfs::path acme = harness.package("acme");
    // The message shows the version without the leading v of the tag: v1.2.0 is reported as 1.2.0.
    harness.graph.packages.find("acme")->resolved.version_tag = "v1.2.0";
    write_hook(acme, "fmt", "events = [\"PreToolUse\"]\n", {});
    Diagnostics diagnostics;
    EXPECT_EQ(preflight_twice(harness, false, diagnostics),
              fmt::format("config error: invalid config: source package `acme` version `1.2.0` {}; suggested: `kivo "
                          "upgrade acme --bump` or `kivo remove acme`",
                          k_removed));
  }
}

// Sets up several faults at once to fix both which are reported and in what order: files of listed
// targets, then those of recorded targets, then hooks.
TEST(ConfigPreflightTest, ProblemsComeTargetsFirstThenHooks) {
  StageHarness harness({".claude", ".codex", ".opencode"});
  // Recorded entries of a target the project no longer lists are still checked.
  harness.record_entries(".cursor", {"mcp:old"});
  harness.write(harness.root / ".cursor/mcp.json", "[]");
  harness.write(harness.root / ".claude/.mcp.json", "[]");
  write_server(harness.root, "github", "command = \"npx\"\ntargets = [\".claude\", \".gemini\"]\n");
  write_hook(harness.root, "fmt", "[targets.\".opencode\"]\nunchecked = true\n", {{"opencode.ts", "x"}});
  // A dependency's local server and one only asked for its skills add nothing.
  write_server(harness.package("acme"), "codex-only", "command = \"x\"\ntargets = [\".codex\"]\n");
  // This manifest would not parse, so the absence of a warning shows that the filter keeps the
  // package from being scanned for servers at all.
  write_server(harness.package("skills", {config::DependencyFilter{config::DependencyFilter::OnlySkills{}}}),
               "broken", "not toml");
  // Has the same wrong shape as the two reported files, but no visible server is meant for .codex,
  // so it must not become a fourth problem.
  harness.write(harness.root / ".codex/codex_mcp.json", "[]");

  Diagnostics diagnostics;
  std::string text = preflight_twice(harness, false, diagnostics);
  std::vector<std::string> problems;
  // Splits the text at line breaks. For "a\nb" the first pass takes a and moves to index 2, the
  // second finds no further break, takes b, and sets the position to npos, which ends the loop.
  for (std::size_t at = 0, next = 0; at != std::string::npos; at = next == std::string::npos ? next : next + 1) {
    next = text.find('\n', at);
    problems.push_back(text.substr(at, next == std::string::npos ? next : next - at));
  }
  // Stops here on a wrong count, because the lines below index the list.
  ASSERT_EQ(problems.size(), 3u) << text;
  // Only the first line bears the outer prefix, as it stands before the joined list and not before
  // each problem.
  EXPECT_EQ(problems[0], fmt::format("{}config error: invalid config: {} is not a JSON object", k_prefix,
                                     (harness.root / ".claude/.mcp.json").string()));
  EXPECT_EQ(problems[1], fmt::format("config error: invalid config: {} is not a JSON object",
                                     (harness.root / ".cursor/mcp.json").string()));
  // Checked by its start and one phrase only, so the rest of the hook message may change freely.
  EXPECT_TRUE(problems[2].starts_with("config error: invalid config: ")) << problems[2];
  EXPECT_NE(problems[2].find("`unchecked` is not supported"), std::string::npos) << problems[2];
  EXPECT_TRUE(diagnostics.empty());

  // With its whole content asked for, the broken package warns.
  harness.graph.root_filters["skills"] = {config::DependencyFilter{config::DependencyFilter::All{}}};
  // The returned text is ignored because the faults above still stand; only the new diagnostics
  // matter here.
  preflight_twice(harness, false, diagnostics);
  // Exactly one warning is expected: the package that cannot be read is reported as a diagnostic
  // and not as a further problem.
  ASSERT_EQ(lines(diagnostics, "mcp-discover").size(), 1u);
  EXPECT_TRUE(lines(diagnostics, "mcp-discover")[0].starts_with("failed to scan MCP items in `skills`: "));
}

}  // namespace
}  // namespace kivo::compiler::config_entries::stage_test
