#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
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
  // the locked tag is still looked up once, to see whether it moved (not
  // under --frozen), and the same one listing tells whether the cache
  // entry must be fetched (under --frozen too).
  for (const auto& [args, expected] :
       {std::pair{std::vector<std::string>{"sync", "--frozen"}, 1u},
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
  // The first dependency clones; the others find in the clone every ref
  // the remote lists, so nothing is fetched.
  EXPECT_EQ(git.count({"clone"}), 1u) << git.text();
  EXPECT_EQ(git.count({"fetch"}), 0u) << git.text();
  // The clone stands at the tag all three take: none checks it out again.
  EXPECT_EQ(git.count({"switch"}), 0u) << git.text();
  stdfs::remove(git.log);

  // A tag the entry lacks: the first dependency fetches it, the others
  // find the entry refreshed.
  remote("collection").tag("v1.1.0");
  RunResult again = kivo({"sync"}, git.env);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("  already up to date\n"), std::string::npos) << again.out;
  EXPECT_EQ(git.count({"fetch", "--tags"}), 1u) << git.text();
  EXPECT_EQ(git.count({"fetch"}), 1u) << git.text();

  // An empty cache and a lock: the first dependency clones at the locked
  // commit, and the clone is as fresh as a fetch would make it, for the
  // others too.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"sync"}, {"sync", "--frozen"}}) {
    stdfs::remove_all(cache());
    stdfs::remove(git.log);
    RunResult locked = kivo(args, git.env);
    ASSERT_EQ(locked.exit_code, 0) << args.back() << "\n" << locked.err;
    EXPECT_NE(locked.out.find("  already up to date\n"), std::string::npos) << args.back() << "\n" << locked.out;
    EXPECT_EQ(git.count({"clone"}), 1u) << args.back() << "\n" << git.text();
    EXPECT_EQ(git.count({"fetch"}), 0u) << args.back() << "\n" << git.text();
  }
}

// A no-op sync asks the remote for its refs once and fetches nothing when
// the cache entry holds them all at the locked commit; every change
// upstream is still fetched and gives the same result as before: the
// upgrade hint, the warning of a moved tag, the version an upgrade takes.
TEST_F(SyncFlagsCli, ANoOpFetchesNothingAndEachChangeUpstreamIsStillFetched) {
  GitRemote& pkg = remote("pkg");
  const std::string locked = pkg.commit(package_files(), "release");
  pkg.tag("v1.0.0");
  write_manifest(pkg.url(), {".claude"});
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  const std::string locked_skill = read_file(project() / ".claude/skills/review/SKILL.md");
  // A lock synced on a new machine: the entry is a full clone at the
  // locked commit, whose refspec follows the branches too.
  stdfs::remove_all(cache());
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  auto entry = [&] {
    for (const stdfs::directory_entry& item : stdfs::directory_iterator(cache() / "git")) {
      if (item.is_directory()) {
        return item.path();
      }
    }
    return stdfs::path();
  };
  const GitLog git(tmp().path());
  auto edited = [](const std::string& text) {
    std::map<std::string, std::string> files = package_files();
    files["skills/review/SKILL.md"] = "---\nname: review\ndescription: How to review\n---\n" + text + "\n";
    return files;
  };

  struct Case {
    const char* label;
    std::function<void()> change;
    std::vector<std::string> args;
    std::size_t fetches;        // refresh fetches of the cache entry
    std::vector<std::string> shown;  // texts of the run's output
    bool hint;
  };
  const std::string moved_warning = "  warning: tag `v1.0.0` of `pkg` moved from " + locked.substr(0, 7) + " to ";
  const std::vector<Case> cases = {
      // Its first refresh makes the full clone shallow at each tip.
      {"the first refresh of the clone", [] {}, {"sync"}, 1, {"  already up to date\n"}, false},
      {"nothing new", [] {}, {"sync"}, 0, {"  already up to date\n"}, false},
      {"a new commit on the branch", [&] { pkg.commit(edited("Branch.")); }, {"sync"}, 1, {"  already up to date\n"},
       false},
      {"nothing new after it", [] {}, {"sync"}, 0, {"  already up to date\n"}, false},
      {"a new tag", [&] { pkg.tag("v1.1.0"); }, {"sync"}, 1, {"  already up to date\n"}, true},
      {"nothing new after it, the hint still given", [] {}, {"sync"}, 0, {}, true},
      {"a moved tag",
       [&] {
         pkg.commit(edited("Moved."));
         pkg.tag("v1.0.0");
       },
       {"sync"}, 1, {moved_warning}, true},
      {"frozen, nothing new: listed, not fetched", [] {}, {"sync", "--frozen"}, 0, {"  already up to date\n"}, false},
      // The fetch prunes nothing: the deleted tag stays in the entry.
      {"a deleted tag", [&] { pkg.delete_remote_tag("v1.1.0"); }, {"sync"}, 1, {moved_warning}, false},
      // A clone of the branch alone, as another version of kivo might
      // have left it: the locked commit is not there.
      {"a cache without the locked commit",
       [&] {
         const stdfs::path dir = entry();
         stdfs::remove_all(dir);
         run_git_in(cache() / "git", {"clone", "-q", "--depth", "1", pkg.url(), dir.filename().string()});
       },
       {"sync"}, 1, {"  already up to date\n"}, false},
      {"a new tag taken by an upgrade",
       [&] {
         pkg.commit(edited("Upgraded."));
         pkg.tag("v1.2.0");
       },
       {"upgrade"}, 1, {}, false},
      {"nothing new after the upgrade", [] {}, {"sync"}, 0, {"  already up to date\n"}, false},
  };
  bool upgraded = false;
  for (const Case& c : cases) {
    c.change();
    stdfs::remove(git.log);
    RunResult r = kivo(c.args, git.env);
    ASSERT_EQ(r.exit_code, 0) << c.label << "\n" << r.err;
    EXPECT_EQ(git.count({"fetch", "--tags"}), c.fetches) << c.label << "\n" << git.text();
    // One listing of the remote per run, whatever is fetched.
    EXPECT_EQ(git.count({"ls-remote", pkg.url()}), 1u) << c.label << "\n" << git.text();
    for (const std::string& text : c.shown) {
      EXPECT_NE((r.out + r.err).find(text), std::string::npos) << c.label << "\n" << r.out << r.err;
    }
    EXPECT_EQ(r.err.find(k_hint_line) != std::string::npos, c.hint) << c.label << "\n" << r.err;
    // The lock keeps its commit through every change until the upgrade.
    upgraded = upgraded || c.args.front() == "upgrade";
    if (!upgraded) {
      EXPECT_EQ(read_file(project() / ".claude/skills/review/SKILL.md"), locked_skill) << c.label;
    }
  }
  EXPECT_EQ(read_file(project() / ".claude/skills/review/SKILL.md"),
            "---\nname: review\ndescription: How to review\n---\nUpgraded.\n");
  EXPECT_NE(read_file(project() / "kivo.lock").find(pkg.rev_parse("v1.2.0")), std::string::npos);
}

// The listings a sync starts before it reads its lock are the ones it
// makes anyway: each URL whose version is a requirement, once however many
// dependencies share it, never a dependency overridden by a local folder
// nor one pinned to a ref, none under --frozen. A run that fails while one
// still runs ends at once, says what it says when the listing is done, and
// leaves no git behind.
TEST_F(SyncFlagsCli, TheListingsStartedEarlyAreThoseTheRunMakes) {
  const std::string shared = publish("collection", {{"one/agents/first.md", "---\nname: first\ndescription: First\n---\n"},
                                                    {"two/agents/second.md", "---\nname: second\ndescription: Second\n---\n"}});
  const std::string pinned = publish("pinned", {{"agents/third.md", "---\nname: third\ndescription: Third\n---\n"}});
  const std::string overridden = publish("over", package_files());
  for (const auto& [rel, text] : package_files()) {
    write_file(tmp() / "over-local" / rel, text);
  }
  const std::string manifest = "[dependencies.one]\nurl = \"" + shared + "\"\nversion = \"^1.0\"\nsubpath = \"one\"\n\n" +
                               "[dependencies.two]\nurl = \"" + shared + "\"\nversion = \"^1.0\"\nsubpath = \"two\"\n\n" +
                               "[dependencies.pinned]\nurl = \"" + pinned + "\"\nversion = \"main\"\n\n" +
                               "[dependencies.over]\nurl = \"" + overridden + "\"\nversion = \"^1.0\"\n\n" +
                               "[settings]\ntargets = [\".claude\"]\n";
  write_file(project() / "kivo.toml", manifest);
  write_file(project() / "kivo.local.toml", "[overrides.over]\npath = \"../over-local\"\n");

  const GitLog git(tmp().path());
  auto listed = [](const GitLog& log, const std::string& url) {
    return log.count({" ls-remote --heads --tags ", url});
  };
  // Cold, again (the ref's full clone is made shallow at its tips), then a
  // no-op: the shared URL listed once a run, nothing fetched by the no-op,
  // the overridden source never reached.
  for (const std::string label : {"cold", "again", "no-op"}) {
    stdfs::remove(git.log);
    RunResult r = kivo({"sync"}, git.env);
    ASSERT_EQ(r.exit_code, 0) << label << "\n" << r.err;
    EXPECT_EQ(listed(git, shared), 1u) << label << "\n" << git.text();
    EXPECT_EQ(git.count({overridden}), 0u) << label << "\n" << git.text();
    if (label == "cold") {
      // The ref is looked up by a listing of its own.
      EXPECT_EQ(listed(git, pinned), 0u) << git.text();
    }
    if (label == "no-op") {
      EXPECT_EQ(git.count({" fetch "}), 0u) << git.text();
    }
  }
  EXPECT_TRUE(stdfs::exists(project() / ".claude/agents/second.md"));

  // A git whose listings never end, and logs and records each; the run is
  // held once its listings are started until one of them runs.
  const stdfs::path slow = tmp() / "slow";
  write_file(slow / "bin/git", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (slow / "git.log").string() +
                                   "'\ncase \"$*\" in *' ls-remote --heads --tags '*) echo $$ >> '" +
                                   (slow / "pids").string() + "'; : > '" + (slow / "running").string() +
                                   "'; exec sleep 3600;; esac\nexec /usr/bin/git \"$@\"\n");
  stdfs::permissions(slow / "bin/git", stdfs::perms::owner_all);
  const std::map<std::string, std::optional<std::string>> slow_env = {
      {"PATH", (slow / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"},
      {"KIVO_PAUSE_AT", "listings-started"},
      {"KIVO_PAUSE_UNTIL", (slow / "running").string()}};
  struct Failure {
    const char* label;
    std::function<void()> change;
  };
  const std::string lock = read_file(project() / "kivo.lock");
  const std::vector<Failure> failures = {
      {"a corrupt lock", [&] { write_file(project() / "kivo.lock", "version = [\n"); }},
      {"a kivo too old for the project",
       [&] {
         write_file(project() / "kivo.toml",
                    "[package]\nname = \"proj\"\nversion = \"0.1.0\"\nrequires-kivo = \">=999.0.0\"\n\n" + manifest);
       }},
      {"a missing folder resolved first",
       [&] { write_file(project() / "kivo.toml", "[dependencies.absent]\npath = \"../absent\"\n\n" + manifest); }},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.label);
    write_file(project() / "kivo.toml", manifest);
    write_file(project() / "kivo.lock", lock);
    failure.change();
    RunResult done = kivo({"sync"}, git.env);
    for (const char* name : {"git.log", "pids", "running"}) {
      stdfs::remove(slow / name);
    }
    RunResult cut = kivo({"sync"}, slow_env);
    EXPECT_NE(done.exit_code, 0);
    EXPECT_EQ(cut.exit_code, done.exit_code);
    EXPECT_EQ(cut.out, done.out);
    EXPECT_EQ(cut.err, done.err);
    const std::string log = stdfs::exists(slow / "git.log") ? read_file(slow / "git.log") : "";
    EXPECT_EQ(count_of(log, " ls-remote "), 1u) << log;
    EXPECT_EQ(count_of(log, " ls-remote --heads --tags --end-of-options " + shared + "\n"), 1u) << log;
    const std::string pids = stdfs::exists(slow / "pids") ? read_file(slow / "pids") : "";
    ASSERT_FALSE(pids.empty());
    const pid_t pid = static_cast<pid_t>(std::stol(pids));
    EXPECT_EQ(::kill(pid, 0), -1) << "the listing's git still runs";
    EXPECT_EQ(errno, ESRCH);
  }

  // Frozen, one dependency a URL, an empty cache: each cloned at its
  // locked commit, nothing listed.
  write_file(project() / "kivo.toml", "[dependencies.one]\nurl = \"" + shared +
                                          "\"\nversion = \"^1.0\"\nsubpath = \"one\"\n\n[dependencies.pinned]\nurl = \"" +
                                          pinned + "\"\nversion = \"main\"\n\n[settings]\ntargets = [\".claude\"]\n");
  write_file(project() / "kivo.lock", lock);
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  stdfs::remove_all(cache());
  stdfs::remove(git.log);
  RunResult frozen = kivo({"sync", "--frozen"}, git.env);
  ASSERT_EQ(frozen.exit_code, 0) << frozen.err;
  EXPECT_EQ(git.count({"ls-remote"}), 0u) << git.text();
}

// A listing that fails, started early or not, gives the texts and the git
// runs it gave before: a no-op warns that the hint could not list and
// fetches, a cold run fails with git's error, and a remote that is gone
// fails the clone.
TEST_F(SyncFlagsCli, AFailedListingSaysWhatItSaidBefore) {
  const std::string url = set_up_package({".claude"});
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  const stdfs::path failing = tmp() / "failing";
  write_file(failing / "bin/git", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (failing / "git.log").string() +
                                      "'\ncase \"$*\" in *ls-remote*) echo 'fatal: listing refused' >&2; exit 128;; "
                                      "esac\nexec /usr/bin/git \"$@\"\n");
  stdfs::permissions(failing / "bin/git", stdfs::perms::owner_all);
  const std::map<std::string, std::optional<std::string>> env = {
      {"PATH", (failing / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"}};
  const std::string settings =
      "-c http.lowSpeedLimit=1 -c http.lowSpeedTime=60 -c core.packedGitWindowSize=4m -c core.packedGitLimit=16m ";
  const std::string listing = settings + "ls-remote --heads --tags --end-of-options " + url + "\n";
  const std::string refused = "git command failed: `git ls-remote --heads --tags --end-of-options " + url +
                              "` \u2014 list remote git tags: exit 128: fatal: listing refused\n";

  RunResult noop = kivo({"sync"}, env);
  EXPECT_EQ(noop.exit_code, 0) << noop.err;
  EXPECT_NE(noop.err.find("  warning: could not list current versions for upgrade hint on `pkg` (" + url + "): " +
                          refused),
            std::string::npos)
      << noop.err;
  // The refresh the failed listing could not spare comes once the
  // resolution, and its check of moved tags, are done.
  EXPECT_EQ(read_file(failing / "git.log"),
            listing + listing + settings + "fetch --depth 1 --tags --prune-tags --force origin\n" + listing);

  stdfs::remove(failing / "git.log");
  const std::string lock = read_file(project() / "kivo.lock");
  stdfs::remove(project() / "kivo.lock");
  RunResult cold = kivo({"sync"}, env);
  EXPECT_EQ(cold.exit_code, 3);
  EXPECT_TRUE(cold.err.ends_with("error: " + refused)) << cold.err;
  EXPECT_EQ(read_file(failing / "git.log"), listing);

  write_file(project() / "kivo.lock", lock);
  stdfs::rename(remote("pkg").bare(), tmp() / "moved.git");
  RunResult gone = kivo({"sync"});
  EXPECT_EQ(gone.exit_code, 3);
  EXPECT_NE(gone.err.find("` \u2014 clone git source into cache: exit 128: "), std::string::npos) << gone.err;
  EXPECT_NE(gone.err.find("fatal: '" + remote("pkg").bare().string() + "' does not appear to be a git repository"),
            std::string::npos)
      << gone.err;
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
