/*
 * Runs the `init` command in a temporary project folder and checks the exit code, the two output
 * streams and the files left behind. The fixture makes a new sandbox for each test, and the runs
 * go through `init_kivo`, which fixes the working directory and the environment. Where console
 * output is checked it is compared as a whole string, so a change of wording in the command needs
 * a change here. Runs within one test build on each other: a later `init` sees the manifest and
 * folders that earlier runs left or that the test rewrote in between.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

class InitCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare `root_.string()` with paths the program prints, so links in the temporary
    // path are resolved first. `canonical` needs an existing path, which is why `proj` is appended
    // after the call.
    root_ = stdfs::canonical(dir_.path()) / "proj";
    stdfs::create_directories(root_);
    // The compile check's own temporary folders land here.
    stdfs::create_directories(dir_ / "systmp");
  }

  // The program starts in `root_`, so a relative argument such as `--root sub` resolves against
  // it. The cache and temporary folders lie beside the project and not in it, which lets the tests
  // compare the full list of names in `root_`.
  RunResult init_kivo(const std::vector<std::string>& args) const {
    RunOptions options;
    options.cwd = root_;
    options.env = {{"NO_COLOR", "1"},
                   {"KIVO_OFFLINE", "1"},
                   {"KIVO_CACHE_DIR", (dir_ / "cache").string()},
                   {"TMPDIR", (dir_ / "systmp").string()},
                   {"HALVORAN_MANAGED", std::nullopt}};
    return run_kivo(args, options);
  }

  std::string manifest() const { return read_file(root_ / "kivo.toml"); }

  TempDir dir_;
  stdfs::path root_;
};

TEST_F(InitCli, AFreshFolderThenARepeatThatChangesNothing) {
  RunResult first = init_kivo({"init"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "  \u2713 initialized " + root_.string() + " with kivo.toml\n");
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(stdfs::is_directory(root_ / ".kivo"));
  EXPECT_EQ(manifest(), "[dependencies]\n\n[settings]\nmodels_cache_ttl_hours = 24\n");
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{".kivo", "kivo.toml"}));

  // A repeat leaves the manifest alone, comments and unknown keys included.
  write_file(root_ / "kivo.toml", "# keep me\n[dependencies]\n\n[custom]\nkey = 1\n");
  // An old time stamp makes a rewrite visible: writing back the same bytes would still move the
  // time to now. Without this step a rewrite soon after the first write could go unnoticed.
  set_old_mtime(root_ / "kivo.toml");
  long long mtime = mtime_of(root_ / "kivo.toml");
  RunResult again = init_kivo({"init"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "  " + root_.string() + " already initialized\n");
  EXPECT_EQ(manifest(), "# keep me\n[dependencies]\n\n[custom]\nkey = 1\n");
  EXPECT_EQ(mtime_of(root_ / "kivo.toml"), mtime);

  // `managed_root` is null because no run so far was given a TARGET and the manifest records none.
  RunResult json = init_kivo({"--json", "init"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, "{\"already_initialized\":true,\"links\":[],\"managed_root\":null,\"ok\":true,\"project_root\":\"" +
                          root_.string() + "\"}\n");
  EXPECT_EQ(mtime_of(root_ / "kivo.toml"), mtime);
}

TEST_F(InitCli, ATargetIsRecordedKeptAndMadeAgain) {
  // The manifest alone, with no `.kivo` folder yet, is enough for the run to report
  // `already_initialized`.
  write_file(root_ / "kivo.toml", "[dependencies]\n");
  RunResult json = init_kivo({"--json", "init", ".claude"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, "{\"already_initialized\":true,\"links\":[],\"managed_root\":\"" + root_.string() +
                          "/.claude\",\"ok\":true,\"project_root\":\"" + root_.string() + "\"}\n");
  EXPECT_EQ(manifest(), "[dependencies]\n\n[settings]\nmanaged_root = \".claude\"\nmodels_cache_ttl_hours = 24\n");
  EXPECT_TRUE(stdfs::is_directory(root_ / ".claude"));

  // Without TARGET the recorded one stands, and a deleted folder comes back.
  stdfs::remove(root_ / ".claude");
  // The recorded target already matches, so only the folder may be made again and the manifest
  // must keep its old time.
  set_old_mtime(root_ / "kivo.toml");
  long long mtime = mtime_of(root_ / "kivo.toml");
  RunResult again = init_kivo({"init"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(stdfs::is_directory(root_ / ".claude"));
  EXPECT_EQ(mtime_of(root_ / "kivo.toml"), mtime);

  // Another TARGET replaces it.
  RunResult codex = init_kivo({"init", ".codex"});
  ASSERT_EQ(codex.exit_code, 0) << codex.err;
  EXPECT_NE(manifest().find("managed_root = \".codex\"\n"), std::string::npos) << manifest();
}

TEST_F(InitCli, TargetNamesThatAreNoDirectoryName) {
  struct Case {
    std::string target;
    std::string message;
  };
  // Either separator leads to this message: both `a/b` and `a\b` are taken for paths.
  auto path_like = [](const std::string& t) {
    return "error: config error: invalid config: `" + t +
           "` looks like a path \u2014 TARGET should be a directory name like `.claude` or `.codex`. Use `--root` "
           "to specify project root.\n";
  };
  // These names hold no separator but still cannot name a folder of their own: the empty name, `.`
  // and `..`.
  auto not_a_name = [](const std::string& t) {
    return "error: config error: invalid config: `" + t +
           "` is not a valid target name \u2014 use a directory name like `.claude` or `.codex`.\n";
  };
  const std::vector<Case> cases = {
      {"a/b", path_like("a/b")}, {"a\\b", path_like("a\\b")}, {"", not_a_name("")},
      {".", not_a_name(".")},    {"..", not_a_name("..")},
  };
  for (const Case& c : cases) {
    // The first pass creates the project and then refuses the target; the later ones meet an
    // existing project and must fail in the same way.
    RunResult r = init_kivo({"init", c.target});
    EXPECT_EQ(r.exit_code, 2) << c.target;
    EXPECT_EQ(r.out, "") << c.target;
    EXPECT_EQ(r.err, c.message) << c.target;
  }
  // Refused once the project existed: the seed stays as it was written.
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{".kivo", "kivo.toml"}));
  // A completed `init` also writes a `[settings]` table. Its absence shows that the refusal falls
  // after the seed is written and before the settings are.
  EXPECT_EQ(manifest(), "[dependencies]\n");

  // A recorded `managed_root` gets the same check.
  write_file(root_ / "kivo.toml", "[settings]\nmanaged_root = \"out/claude\"\n");
  RunResult recorded = init_kivo({"init"});
  EXPECT_EQ(recorded.exit_code, 2);
  EXPECT_EQ(recorded.err, path_like("out/claude"));
}

TEST_F(InitCli, RootAsTypedAndCompileDiagnosticsOnStandardError) {
  write_file(root_ / "sub/agents/coder.md",
             "---\nname: coder\ndescription: Codes\nmode: subagent\nautocompact: 1000\n---\nBody.\n");
  RunResult r = init_kivo({"--root", "sub", "init", ".codex"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // `sub` is printed as typed, while runs without `--root` print the absolute path of the project.
  EXPECT_EQ(r.out, "  \u2713 initialized sub with kivo.toml\n");
  EXPECT_EQ(r.err,
            "  info: 2 launch-time field mappings handled by halvoran at spawn \u2014 run with --verbose for detail\n");
  EXPECT_TRUE(stdfs::is_directory(root_ / "sub/.codex"));
  // The check compiled in a folder of its own, gone afterwards, and wrote
  // nothing into the project.
  EXPECT_TRUE(stdfs::is_empty(dir_ / "systmp"));
  EXPECT_EQ(names_in(root_ / "sub"), (std::vector<std::string>{".codex", ".kivo", "agents", "kivo.toml"}));
  EXPECT_TRUE(stdfs::is_empty(root_ / "sub/.codex"));

  // In JSON mode the diagnostics are not part of the document.
  RunResult json = init_kivo({"--root", "sub", "--json", "init"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.err, "");
  // No TARGET is given here, so `managed_root` comes from the manifest of the first run, joined to
  // the root as typed: `sub` and `.codex` give `sub/.codex`.
  EXPECT_EQ(json.out,
            "{\"already_initialized\":true,\"links\":[],\"managed_root\":\"sub/.codex\",\"ok\":true,"
            "\"project_root\":\"sub\"}\n");
}

TEST_F(InitCli, LinkingIsNotAvailableYetAndTheProjectStays) {
  // The project is made before the link step fails. The success line therefore stands on standard
  // output next to exit code 3, and no `.codex` folder appears.
  RunResult r = init_kivo({"init", "--link", ".codex"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "  \u2713 initialized " + root_.string() + " with kivo.toml\n");
  EXPECT_EQ(r.err, "error: internal error: `link` is not available in this build\n");
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{".kivo", "kivo.toml"}));
}

}  // namespace
}  // namespace kivo::test
