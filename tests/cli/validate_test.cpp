/*
 * Runs kivo's validate command against small projects and pins its exit code, stdout and stderr.
 * Each test writes a manifest that names a package URL, runs validate, and compares the verdict
 * and diagnostics with fixed text. The first test also compares the project's files before and
 * after each run, to show that validate leaves them alone. The same unreadable version requirement
 * recurs in plain, strict and JSON runs, so the differences come from the flags.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git_project.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

const std::string k_clean_verdict = "\n  \u2713 validate: clean\n";
const std::string k_parse_warning =
    "could not compare kivo version `0.16.0` against requirement `banana`; proceeding with defaults";

// Every file of the project with its bytes, leaving out what a dry run may
// touch: the sync lock, the staging area and the models cache.
std::map<std::string, std::string> validate_snapshot(const stdfs::path& project) {
  // Keyed by relative path, so comparing two snapshots shows added and removed files as well as
  // changed bytes.
  std::map<std::string, std::string> files;
  for (const std::string& rel : tree_of(project)) {
    // Directory entries end in a slash and have no bytes to read, so a directory that appears or
    // vanishes empty goes unnoticed.
    if (rel.ends_with("/") || rel == ".kivo/sync.lock" || rel.starts_with(".kivo/staging/") ||
        rel.starts_with(".kivo/cache/")) {
      continue;
    }
    files[rel] = read_file(project / rel);
  }
  return files;
}

class ValidateCli : public GitProject {
 protected:
  // The package on the one target `.claude`, which draws no warning of its
  // own, with `settings` lines added.
  void manifest_with(const std::string& url, const std::string& settings) {
    write_manifest(url, {".claude"}, "^1.0", settings);
  }
};

TEST_F(ValidateCli, MinimumVersionVerdictsOnASyncedProject) {
  std::string url = set_up_package({".claude"});
  // Syncing first puts the lock file and the target in place, so the version requirement is the
  // only thing that varies between the cases.
  RunResult synced = kivo({"sync"});
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  ASSERT_TRUE(stdfs::exists(project() / "kivo.lock"));
  ASSERT_TRUE(stdfs::exists(project() / ".claude/skills/review/SKILL.md"));
  struct Case {
    std::string name;
    // Empty means the manifest gets no min_kivo_version line at all.
    std::optional<std::string> min_version;
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const std::string too_old =
      "  error[compat-version]: this project requires kivo >= 99.0.0 but the installed binary is 0.16.0; upgrade "
      "with: scripts/build release && install -m 0755 build/release/src/kivo /usr/local/bin/kivo\n";
  // For `banana`, plain validate exits 0 with a warning on stderr and the clean verdict on stdout.
  // With --strict the same message becomes an error, the count is 1 and the exit code is 1. With
  // --json the diagnostics move into the object on stdout and stderr stays empty.
  const std::vector<Case> cases = {
      {"no requirement", std::nullopt, {"validate"}, 0, k_clean_verdict, ""},
      {"met", "0.16.0", {"validate", "--strict"}, 0, k_clean_verdict, ""},
      {"unreadable", "banana", {"validate"}, 0, k_clean_verdict, "  warning[compat-version-parse]: " + k_parse_warning + "\n"},
      {"unreadable strict", "banana", {"validate", "--strict"}, 1, "\n  \u2717 validate: 1 error(s)\n",
       "  error[compat-version-parse]: " + k_parse_warning + "\n"},
      {"unreadable strict json", "banana", {"--json", "validate", "--strict"}, 1,
       "{\"clean\":false,\"diagnostics\":[{\"level\":\"error\",\"code\":\"compat-version-parse\",\"message\":\"" +
           k_parse_warning + "\",\"category\":\"compatibility\"}],\"error_count\":1,\"warning_count\":0}\n",
       ""},
      {"unreadable json", "banana", {"--json", "validate"}, 0,
       "{\"clean\":true,\"diagnostics\":[{\"level\":\"warning\",\"code\":\"compat-version-parse\",\"message\":\"" +
           k_parse_warning + "\",\"category\":\"compatibility\"}],\"error_count\":0,\"warning_count\":1}\n",
       ""},
      {"newer", "99.0.0", {"validate"}, 1, "\n  \u2717 validate: 1 error(s)\n", too_old},
      {"nothing json", std::nullopt, {"--json", "validate"}, 0,
       "{\"clean\":true,\"diagnostics\":[],\"error_count\":0,\"warning_count\":0}\n", ""},
  };
  // The cases share one synced project, and only the manifest is rewritten between them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manifest_with(url, c.min_version ? "min_kivo_version = \"" + *c.min_version + "\"\n" : "");
    // Taken after the manifest is written, so that edit does not count as a change made by
    // validate.
    std::map<std::string, std::string> before = validate_snapshot(project());
    RunResult r = kivo(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(validate_snapshot(project()), before);
  }
}

TEST_F(ValidateCli, ErrorsOfTheSyncCountBesideItsWarnings) {
  // An agent whose name cannot be a file name everywhere is an error of
  // the plan; the unreadable requirement a warning placed first.
  std::map<std::string, std::string> files = package_files();
  files["agents/con.md"] = "---\nname: con\ndescription: Reserved name\n---\nBody.\n";
  std::string url = publish("pkg", files);
  manifest_with(url, "min_kivo_version = \"banana\"\n");

  RunResult text = kivo({"validate"});
  EXPECT_EQ(text.exit_code, 1) << text.err;
  EXPECT_EQ(text.out, "\n  \u2717 validate: 1 error(s), 1 warning(s)\n");
  EXPECT_TRUE(text.err.starts_with("  warning[compat-version-parse]: " + k_parse_warning + "\n")) << text.err;
  // The leading newline and indent require the error to start its own line, after the warning that
  // opens stderr.
  EXPECT_NE(text.err.find("\n  error[invalid-agent-filename]: agent `con` would create reserved Windows device "
                          "filename"),
            std::string::npos)
      << text.err;

  RunResult strict = kivo({"--json", "validate", "--strict"});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_TRUE(strict.out.starts_with("{\"clean\":false,\"diagnostics\":[{\"level\":\"error\",\"code\":"
                                     "\"compat-version-parse\""))
      << strict.out;
  EXPECT_NE(strict.out.find("{\"level\":\"error\",\"code\":\"invalid-agent-filename\",\"message\":\"agent `con`"),
            std::string::npos)
      << strict.out;
  // Strict turns the warning into an error, so 1 error and 1 warning become 2 errors and 0
  // warnings. The ending also requires the agent error to come last.
  EXPECT_TRUE(strict.out.ends_with(",\"category\":\"validation\"}],\"error_count\":2,\"warning_count\":0}\n"))
      << strict.out;
}

TEST_F(ValidateCli, AFailingDryRunPrintsOnlyTheError) {
  // Nothing here creates missing.git, so the package cannot be fetched.
  write_manifest("file://" + (tmp() / "missing.git").string(), {".claude"});
  RunResult r = kivo({"validate"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  EXPECT_EQ(r.err.find("validate"), std::string::npos) << r.err;
  // A bracket would mean a coded diagnostic such as `error[code]`; this failure is a plain error
  // line.
  EXPECT_EQ(r.err.find("["), std::string::npos) << r.err;

  // A manifest that does not read stops it before the dry run.
  write_file(project() / "kivo.toml", "[settings\n");
  RunResult broken = kivo({"--json", "validate"});
  // A broken manifest exits with 2, unlike the 3 for the missing repository, and with --json the
  // error object goes to stdout.
  EXPECT_EQ(broken.exit_code, 2);
  EXPECT_TRUE(broken.out.starts_with("{\"error\":{\"code\":\"invalid_config\"")) << broken.out;
  // Holds for both runs above, since they share the project.
  EXPECT_FALSE(stdfs::exists(project() / ".kivo/staging"));
}

}  // namespace
}  // namespace kivo::test
