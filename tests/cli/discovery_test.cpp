/*
 * Checks how the command line finds its project: it starts at the working directory or at `--root`
 * and climbs through the parent folders until it meets a `kivo.toml`. The tests cover roots that
 * are refused by name, searches that must stop with an error, and commands that create a project
 * or do without one. Each test runs the real binary in a temporary folder. Exit code 2 stands for
 * a refused root or a project not found, and 3 for a manifest that could not be examined.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

// `name` is the last part of the path alone: for a root of `/tmp/x/missing/.pi/` the message says
// `--root .pi`.
std::string refusal(const std::string& name) {
  return "error: config error: invalid config: `--root " + name +
         "` looks like a managed output directory.\n"
         "  --root takes the project root (containing kivo.toml), not the output directory.\n"
         "  Try: kivo init  (auto-detects project root)\n"
         "  Or:  kivo init " +
         name + "  (specify output directory name)\n";
}

// `start` must be spelled as the command reports it: the real path for a search from the working
// directory, or the text given to `--root`. `init` is the suggested command, which differs when
// HALVORAN_MANAGED is set.
std::string no_project(const std::string& start, const std::string& init = "kivo init") {
  return "error: config error: no kivo.toml found from " + start + " to filesystem root. Run `" + init +
         "` first.\n";
}

// The parent folder `missing` does not exist, so the refusal can rest only on the name and not on
// what the directory holds.
TEST(DiscoveryCli, OutputDirectoryAsRootIsRefused) {
  TempDir dir;
  for (const char* name : {".pi", ".codex", ".agents", ".claude", ".cursor", ".opencode"}) {
    // With a trailing slash the last component of a path is empty for std::filesystem, so this
    // spelling would slip past a plain comparison of filenames.
    for (std::string suffix : {"", "/"}) {
      std::string root = (dir / "missing" / name).string() + suffix;
      RunResult r = run_kivo({"--root", root, "sync"});
      EXPECT_EQ(r.exit_code, 2) << root;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, refusal(name)) << root;
    }
  }
  RunResult json = run_kivo({"sync", "--json", "--root", ".claude"});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_EQ(json.err, "");
  // Only the start is compared. The line breaks of the text message appear as `\n` escapes inside
  // the JSON string.
  EXPECT_EQ(json.out.rfind("{\"error\":{\"code\":\"invalid_config\",\"message\":\"config error: invalid config: "
                           "`--root .claude` looks like a managed output directory.\\n  --root takes",
                           0),
            0u)
      << json.out;
}

// A kivo.toml that is there but cannot be looked at, or a start that
// cannot be searched, stops the search with the file's name: walking on
// would pick the enclosing project.
TEST(DiscoveryCli, AManifestThatCannotBeLookedAtStopsTheSearch) {
  TempDir dir;
  // The expected messages contain full paths, so links in the temporary folder's own path are
  // resolved first.
  std::filesystem::path outer = std::filesystem::canonical(dir.path());
  // The enclosing project that a search would wrongly settle on if it went past the unreadable
  // manifest.
  write_file(outer / "kivo.toml", "");
  std::filesystem::path sub = outer / "sub";
  std::filesystem::create_directories(sub);
  std::filesystem::path manifest = sub / "kivo.toml";
  // Longer than the 255 bytes that common file systems allow for one name, so looking at the path
  // fails with an error other than "not found".
  std::string long_name(300, 'x');
  struct Case {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> args;
    std::string err;
  };
  // `make` runs later, in the loop, because the first two cases put different links at the same
  // path. The first link points to a file that does not exist, the second to itself.
  std::vector<Case> cases = {
      {"a broken link", [&] { std::filesystem::create_symlink("nowhere.toml", manifest); }, {"sync"},
       "error: read metadata failed for " + manifest.string() + ": broken symlink: " + manifest.string() + "\n"},
      {"a looping link", [&] { std::filesystem::create_symlink("kivo.toml", manifest); }, {"sync"},
       "error: read metadata failed for " + manifest.string() + ": Too many levels of symbolic links\n"},
      {"a root whose name is too long", [] {}, {"--root", (sub / long_name).string(), "sync"},
       "error: read metadata failed for " + (sub / long_name / "kivo.toml").string() + ": File name too long\n"},
  };
  // The system lets the superuser search any folder.
  if (::geteuid() != 0) {
    cases.push_back({"a root that cannot be searched",
                     [&] {
                       std::filesystem::create_directories(sub / "locked");
                       std::filesystem::permissions(sub / "locked", std::filesystem::perms::none);
                     },
                     {"--root", (sub / "locked").string(), "sync"},
                     "error: read metadata failed for " + (sub / "locked/kivo.toml").string() +
                         ": Permission denied\n"});
  }
  for (const Case& c : cases) {
    // Removes the link itself, not its target, and does nothing if there is none. Without this the
    // next case could not create its own link, or would meet the old one.
    std::filesystem::remove(manifest);
    c.make();
    RunResult run = run_kivo(c.args, RunOptions{sub, {}, ""});
    // Code 3 sets this apart from the 2 of a search that ends without finding a project.
    EXPECT_EQ(run.exit_code, 3) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
  }
  // Let the temporary folder be removed.
  std::error_code ignored;
  // The folder exists only if the case for ordinary users ran, so an error here is expected and
  // ignored.
  std::filesystem::permissions(sub / "locked", std::filesystem::perms::owner_all, ignored);
}

// The refusal needs an exact match of the last component: a different case, a missing dot or a
// folder below `.claude` is an ordinary start. The search then runs and fails, naming the root as
// it was given.
TEST(DiscoveryCli, OtherSpellingsAreSearchedAsWritten) {
  TempDir dir;
  for (const char* name : {".Claude", "claude", ".claude/agents"}) {
    std::string root = (dir / name).string();
    RunResult r = run_kivo({"sync", "--root", root});
    EXPECT_EQ(r.exit_code, 2) << name;
    EXPECT_EQ(r.err, no_project(root)) << name;
  }
}

TEST(DiscoveryCli, SyncOutsideAProjectFailsInTextAndJson) {
  TempDir dir;
  // HALVORAN_MANAGED is cleared because it would change the command suggested in the message.
  RunResult text = run_kivo({"sync"}, RunOptions{dir.path(), {{"HALVORAN_MANAGED", std::nullopt}}, ""});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_EQ(text.out, "");
  // The command reports its working directory with links resolved, so the expected path is
  // resolved too.
  std::string start = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(text.err, no_project(start));

  RunResult json = run_kivo({"sync", "--json"}, RunOptions{dir.path(), {{"HALVORAN_MANAGED", std::nullopt}}, ""});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.out, "{\"error\":{\"code\":\"invalid_config\",\"message\":\"config error: no kivo.toml found from " +
                          start + " to filesystem root. Run `kivo init` first.\"}}\n");

  // The same failure with the variable set: only the suggested command changes, to `halvoran kivo
  // init`.
  RunResult managed = run_kivo({"sync"}, RunOptions{dir.path(), {{"HALVORAN_MANAGED", "1"}}, ""});
  EXPECT_EQ(managed.err, no_project(start, "halvoran kivo init"));
}

TEST(DiscoveryCli, ProjectIsFoundFromASubdirectory) {
  TempDir dir;
  write_file(dir / "project/kivo.toml", "");
  std::filesystem::create_directories(dir / "project/a/b/c");
  // Found: the command runs on the empty project.
  RunResult below = run_kivo({"list"}, RunOptions{dir / "project/a/b/c", {}, ""});
  EXPECT_EQ(below.exit_code, 0) << below.err;
  EXPECT_EQ(below.out, "  no managed items\n");
  // `--root` is a starting point and need not hold the manifest: `project/a` has none, and the
  // search climbs to `project`.
  RunResult by_root = run_kivo({"list", "--root", (dir / "project/a").string()});
  EXPECT_EQ(by_root.exit_code, 0) << by_root.err;
  EXPECT_EQ(by_root.out, "  no managed items\n");
}

// A root that does not exist is still a place to start from.
TEST(DiscoveryCli, AMissingRootFindsTheSameProjectHoweverItIsSpelt) {
  TempDir dir;
  write_file(dir / "project/kivo.toml", "");
  std::filesystem::path project = dir / "project";
  // The bare name is the delicate one: it has no parent part to climb to until it is joined to the
  // working directory. The others add a leading dot, a full path, and two missing levels with a
  // trailing slash.
  for (std::string root : {std::string("missing"), std::string("./missing"), (project / "missing").string(),
                           std::string("missing/deeper/")}) {
    RunResult r = run_kivo({"list", "--root", root}, RunOptions{project, {}, ""});
    EXPECT_EQ(r.exit_code, 0) << root << r.err;
    EXPECT_EQ(r.out, "  no managed items\n") << root;
  }
  // Outside any project the error still names the start as it was typed.
  RunResult none =
      run_kivo({"sync", "--root", "missing"}, RunOptions{dir.path(), {{"HALVORAN_MANAGED", std::nullopt}}, ""});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.err, no_project("missing"));
}

// Uses `.claude` as the root throughout, a name that `sync` refuses, to show that these commands
// skip both the refusal and the search.
TEST(DiscoveryCli, CommandsWithoutAProjectNeverSearch) {
  TempDir dir;
  // `init` makes the project where `--root` points, whatever its name.
  RunResult init = run_kivo({"--root", (dir / ".claude").string(), "init"},
                            RunOptions{dir.path(), {{"NO_COLOR", "1"}, {"KIVO_CACHE_DIR", (dir / "cache").string()}}, ""});
  EXPECT_EQ(init.exit_code, 0) << init.err;
  EXPECT_EQ(init.out, "  \u2713 initialized " + (dir / ".claude").string() + " with kivo.toml\n");
  EXPECT_TRUE(std::filesystem::exists(dir / ".claude/kivo.toml"));
  // `check` examines the working directory, whatever `--root` names.
  RunResult check = run_kivo({"--root", (dir / ".claude").string(), "check", "--json"},
                             RunOptions{dir.path(), {{"KIVO_CACHE_DIR", (dir / "cache").string()}}, ""});
  // The code 1 comes from the check itself, which finds no agents or skills in the working
  // directory. A refused root would have given 2.
  EXPECT_EQ(check.exit_code, 1) << check.err;
  EXPECT_EQ(check.err, "");
  EXPECT_TRUE(check.out.starts_with("{\"agents\":0,\"skills\":0,\"errors\":[")) << check.out;
  RunResult cache = run_kivo({"--root", (dir / ".claude").string(), "cache", "info"},
                             RunOptions{dir.path(), {{"KIVO_CACHE_DIR", (dir / "cache").string()}}, ""});
  EXPECT_EQ(cache.exit_code, 0) << cache.err;
  EXPECT_EQ(cache.err, "");
}

TEST(DiscoveryCli, AdHocLaunchBundleRunsWithoutAProject) {
  TempDir dir;
  // No harness program is on PATH: the launch gets as far as routing.
  std::filesystem::create_directories(dir / "bin");
  // Without an agent the build needs no project. It fails later, when no model candidate is left,
  // and that message proves it got past the search.
  RunResult adhoc = run_kivo({"build", "launch-bundle"},
                             RunOptions{dir.path(),
                                        {{"PATH", (dir / "bin").string()},
                                         {"KIVO_OFFLINE", "1"},
                                         {"KIVO_CACHE_DIR", (dir / "cache").string()}},
                                        ""});
  EXPECT_EQ(adhoc.exit_code, 2);
  EXPECT_EQ(adhoc.err.rfind("error: model fallback candidates exhausted for ``", 0), 0u) << adhoc.err;
  // Naming an agent makes a project necessary. Both runs exit with 2, so only the messages tell
  // the two failures apart.
  RunResult named = run_kivo({"build", "launch-bundle", "--agent", "coder"}, RunOptions{dir.path(), {}, ""});
  EXPECT_EQ(named.exit_code, 2);
  EXPECT_NE(named.err.find("no kivo.toml found from"), std::string::npos) << named.err;
}

// `add` sets up the project before it looks at its source, so a bad source still leaves a usable
// project behind.
TEST(DiscoveryCli, AddCreatesTheMissingProjectFirst) {
  TempDir dir;
  std::filesystem::path start = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(start / "here");
  // The source is refused, but only after the project exists.
  RunResult text = run_kivo({"add", "::"}, RunOptions{start / "here", {{"NO_COLOR", "1"}}, ""});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_EQ(text.out, "  auto-initialized " + (start / "here").string() + " with kivo.toml\n");
  EXPECT_TRUE(text.err.starts_with("error: config error: invalid config: ")) << text.err;
  EXPECT_TRUE(std::filesystem::is_directory(start / "here/.kivo"));
  // Compared in full, so a change to the default manifest has to be made here as well.
  EXPECT_EQ(read_file(start / "here/kivo.toml"), "[dependencies]\n\n[settings]\nmodels_cache_ttl_hours = 24\n");

  // In JSON mode the line is left out; `--root` names where to create.
  RunResult json = run_kivo({"--root", (start / "there").string(), "--json", "add", "::"}, RunOptions{start, {}, ""});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_TRUE(json.out.starts_with("{\"error\":{\"code\":\"invalid_config\"")) << json.out;
  EXPECT_EQ(json.out.find("auto-initialized"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(start / "there/kivo.toml"));

  // Only `add` and `link` create one.
  RunResult remove = run_kivo({"remove", "x"}, RunOptions{start, {{"HALVORAN_MANAGED", std::nullopt}}, ""});
  EXPECT_EQ(remove.exit_code, 2);
  EXPECT_EQ(remove.err, no_project(start.string()));
  EXPECT_FALSE(std::filesystem::exists(start / "kivo.toml"));
}

}  // namespace
}  // namespace kivo::test
