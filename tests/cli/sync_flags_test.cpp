#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/git_project.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* k_hint_line = "  \u2139 1 upgrade available \u2014 run `kivo upgrade` to update\n";
constexpr const char* k_info_mark = "\u2139";

class SyncFlagsCli : public GitProject {};

// A `git` in front of the real one that logs every call.
struct GitLog {
  stdfs::path log;
  std::map<std::string, std::optional<std::string>> env;

  explicit GitLog(const stdfs::path& dir) : log(dir / "git.log") {
    write_file(dir / "bin/git", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"\n");
    stdfs::permissions(dir / "bin/git", stdfs::perms::owner_all);
    env = {{"PATH", (dir / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"}};
  }

  std::string text() const { return stdfs::exists(log) ? read_file(log) : std::string(); }

  // The logged calls holding each of `words`.
  std::size_t count(const std::vector<std::string>& words) const {
    std::size_t count = 0;
    const std::string logged = text();
    for (std::size_t at = 0, end; at < logged.size(); at = end + 1) {
      end = logged.find('\n', at);
      std::string line = logged.substr(at, end - at);
      bool all = true;
      for (const std::string& word : words) {
        all = all && line.find(word) != std::string::npos;
      }
      count += all ? 1 : 0;
    }
    return count;
  }
};

TEST_F(SyncFlagsCli, TheUpgradeHintFollowsTheFlagAndTheVariable) {
  set_up_package({".claude"});
  RunResult first = kivo({"sync"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(stdfs::exists(project() / ".claude/skills/review/SKILL.md"));
  RunResult again = kivo({"sync"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("  already up to date\n"), std::string::npos) << again.out;
  EXPECT_EQ(again.err.find(k_info_mark), std::string::npos) << again.err;

  GitRemote& pkg = remote("pkg");
  pkg.commit({{"agents/reviewer.md", "---\nname: reviewer\ndescription: Reviews more\n---\nReview.\n"}}, "more");
  pkg.tag("v1.1.0");
  const std::string lock_before = read_file(project() / "kivo.lock");

  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> variable;  // KIVO_NO_UPGRADE_HINT, none: unset
    bool hint;
  };
  const std::vector<Case> cases = {
      {{"sync"}, std::nullopt, true},
      {{"sync", "--no-upgrade-hint"}, std::nullopt, false},
      {{"sync"}, " 1 ", false},
      {{"sync"}, "true", true},
      {{"sync"}, "01", true},
      // The flag alone decides; the variable is not read.
      {{"sync", "--no-upgrade-hint"}, "0", false},
  };
  for (const Case& c : cases) {
    RunResult r = kivo(c.args, {{"KIVO_NO_UPGRADE_HINT", c.variable}});
    const std::string label = c.args.back() + " / " + c.variable.value_or("unset");
    EXPECT_EQ(r.exit_code, 0) << label << "\n" << r.err;
    // The hint reports; it upgrades nothing.
    EXPECT_NE(r.out.find("  already up to date\n"), std::string::npos) << label << "\n" << r.out;
    if (c.hint) {
      EXPECT_NE(r.err.find(k_hint_line), std::string::npos) << label << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err.find(k_info_mark), std::string::npos) << label << "\n" << r.err;
    }
  }
  EXPECT_EQ(read_file(project() / "kivo.lock"), lock_before);

  // JSON counts what the hint would say, and the hint line is the text's only.
  struct JsonCase {
    std::vector<std::string> args;
    std::optional<std::string> variable;
    int upgrades;
  };
  const std::vector<JsonCase> json_cases = {
      {{"sync", "--json"}, std::nullopt, 1},
      {{"sync", "--json"}, "1", 0},
      {{"sync", "--json", "--no-upgrade-hint"}, std::nullopt, 0},
      {{"sync", "--json", "--frozen"}, std::nullopt, 0},
  };
  for (const JsonCase& c : json_cases) {
    RunResult r = kivo(c.args, {{"KIVO_NO_UPGRADE_HINT", c.variable}});
    const std::string label = c.args.back() + " / " + c.variable.value_or("unset");
    EXPECT_EQ(r.exit_code, 0) << label << "\n" << r.err;
    nlohmann::json document = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << label << "\n" << r.out;
    EXPECT_EQ(document.value("upgrades_available", -1), c.upgrades) << label;
    EXPECT_EQ(document.value("ok", false), true) << label;
    EXPECT_EQ(r.out.find(k_info_mark), std::string::npos) << label;
    EXPECT_EQ(r.err.find(k_info_mark), std::string::npos) << label << "\n" << r.err;
  }
}

TEST_F(SyncFlagsCli, EachGitSourceIsListedAtMostOncePerRun) {
  std::string url = publish("pkg", package_files());
  std::string tools = publish("tools", {{"kivo.toml", "[package]\nname = \"tools\"\nversion = \"1.0.0\"\n"},
                                        {"skills/fmt/SKILL.md", "---\nname: fmt\ndescription: Formats\n---\n"}});
  write_manifest(url, {".claude"}, "^1.0", "\n[dependencies.tools]\nurl = \"" + tools + "\"\nversion = \"^1.0\"\n");

  const GitLog git(tmp().path());
  const stdfs::path& log = git.log;
  const auto& shimmed = git.env;
  // The calls of `git ls-remote` on `remote_url` in the log.
  auto listings = [&](const std::string& remote_url) { return git.count({"ls-remote", remote_url}); };

  // Cold, resolution lists the tags once, the fetch of the chosen version
  // chooses among that listing, and the hint reuses it too.
  RunResult quiet = kivo({"sync", "--no-upgrade-hint"}, shimmed);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  const std::size_t resolving = listings(url);
  EXPECT_EQ(listings(tools), resolving);
  EXPECT_EQ(resolving, 1u) << read_file(log);
  stdfs::remove(log);
  stdfs::remove(project() / "kivo.lock");
  RunResult cold = kivo({"sync"}, shimmed);
  ASSERT_EQ(cold.exit_code, 0) << cold.err;
  EXPECT_EQ(cold.err.find(k_info_mark), std::string::npos) << cold.err;
  EXPECT_EQ(listings(url), resolving) << read_file(log);
  EXPECT_EQ(listings(tools), resolving);
  stdfs::remove(log);

  remote("tools").commit({{"skills/fmt/SKILL.md", "---\nname: fmt\ndescription: Formats more\n---\n"}});
  remote("tools").tag("v1.2.0");
  remote("tools").tag("v2.0.0");
  RunResult locked = kivo({"sync"}, shimmed);
  EXPECT_EQ(locked.exit_code, 0) << locked.err;
  EXPECT_NE(locked.err.find(k_hint_line), std::string::npos) << locked.err;
  // Locked, only the hint asks, once per source.
  EXPECT_EQ(listings(url), 1u) << read_file(log);
  EXPECT_EQ(listings(tools), 1u);
  stdfs::remove(log);

  // Frozen, or with the hint suppressed, nothing is asked for the hint;
  // the locked tag is still looked up once, to see whether it moved, but
  // not under --frozen, which lists nothing.
  for (const auto& [args, expected] :
       {std::pair{std::vector<std::string>{"sync", "--frozen"}, 0u},
        std::pair{std::vector<std::string>{"sync", "--no-upgrade-hint"}, 1u}}) {
    RunResult r = kivo(args, shimmed);
    EXPECT_EQ(r.exit_code, 0) << args.back() << "\n" << r.err;
    EXPECT_EQ(r.err.find(k_info_mark), std::string::npos) << r.err;
    EXPECT_EQ(listings(tools), expected) << args.back();
    stdfs::remove(log);
  }
}

// Dependencies on folders of one repository share its cache entry: each run
// fetches the entry from its origin once, not once per dependency.
TEST_F(SyncFlagsCli, ARepositoryIsFetchedOncePerRunForAllItsDependencies) {
  std::string url = publish("collection", {{"one/agents/first.md", "---\nname: first\ndescription: First\n---\nOne.\n"},
                                           {"two/agents/second.md", "---\nname: second\ndescription: Second\n---\n"},
                                           {"three/skills/third/SKILL.md", "---\nname: third\ndescription: Third\n---\n"}});
  std::string manifest;
  for (const char* folder : {"one", "two", "three"}) {
    manifest += std::string("[dependencies.") + folder + "]\nurl = \"" + url + "\"\nversion = \"^1.0\"\nsubpath = \"" +
                folder + "\"\n\n";
  }
  write_file(project() / "kivo.toml", manifest + "[settings]\ntargets = [\".claude\"]\n");
  const GitLog git(tmp().path());
  RunResult cold = kivo({"sync"}, git.env);
  ASSERT_EQ(cold.exit_code, 0) << cold.err;
  EXPECT_TRUE(stdfs::exists(project() / ".claude/skills/third/SKILL.md"));
  // The first dependency clones, the second refreshes the clone for the
  // tags it holds, the third finds it refreshed.
  EXPECT_EQ(git.count({"clone"}), 1u) << git.text();
  EXPECT_EQ(git.count({"fetch", "--tags"}), 1u) << git.text();
  stdfs::remove(git.log);

  RunResult again = kivo({"sync"}, git.env);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("  already up to date\n"), std::string::npos) << again.out;
  EXPECT_EQ(git.count({"fetch", "--tags"}), 1u) << git.text();
  EXPECT_EQ(git.count({"fetch"}), 1u) << git.text();
}

TEST_F(SyncFlagsCli, VerboseReportsLaunchTimeFieldsPerItem) {
  std::map<std::string, std::string> files = package_files();
  files["agents/reviewer.md"] =
      "---\nname: reviewer\ndescription: Reviews changes\nautocompact: 50000\n---\nReview the diff.\n";
  files["agents/planner.md"] = "---\nname: planner\ndescription: Plans\nautocompact_pct: 80\n---\nPlan.\n";
  write_manifest(publish("pkg", files), {".claude"});

  RunResult summary = kivo({"sync"});
  ASSERT_EQ(summary.exit_code, 0) << summary.err;
  EXPECT_NE(summary.err.find("  info: 2 launch-time field mappings handled by halvoran at spawn \u2014 run with "
                             "--verbose for detail\n"),
            std::string::npos)
      << summary.err;
  EXPECT_EQ(summary.err.find("halvoran-only"), std::string::npos) << summary.err;

  RunResult verbose = kivo({"sync", "--verbose", "--json"});
  ASSERT_EQ(verbose.exit_code, 0) << verbose.err;
  nlohmann::json document = nlohmann::json::parse(verbose.out, nullptr, false);
  ASSERT_TRUE(document.is_object()) << verbose.out;
  std::vector<std::string> messages;
  for (const nlohmann::json& diagnostic : document.at("diagnostics")) {
    const std::string code = diagnostic.value("code", "");
    EXPECT_NE(code, "launch-time-field-summary");
    if (code == "agent-field-halvoran-only") {
      messages.push_back(diagnostic.value("message", ""));
    }
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "agent `planner`: 1 field not lowered (halvoran-only) for .claude (autocompact_pct)",
                          "agent `reviewer`: 1 field not lowered (halvoran-only) for .claude (autocompact)"}));
}

}  // namespace
}  // namespace kivo::test
