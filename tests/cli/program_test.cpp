/*
 * Starts the kivo program with good and bad command lines and checks which stream gets the text,
 * what it says and which exit code follows. A plain request for help or the version goes to
 * standard output with 0; usage errors go to standard error with 2. Tables of argument lists drive
 * the loops, and `joined` labels their failures. The last test goes through a shell, since it has
 * to hand the program a standard output that cannot be written.
 */
#include <gtest/gtest.h>

#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"
#include "version.hpp"

namespace kivo::test {
namespace {

// Brackets keep an empty argument visible in a failure message: `--root`, an empty string and
// `sync` give `[--root][][sync]`.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) {
    out += "[" + arg + "]";
  }
  return out;
}

TEST(ProgramCli, VersionGoesToStandardOutput) {
  for (const char* flag : {"--version", "-V"}) {
    RunResult r = run_kivo({flag});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "kivo " KIVO_VERSION_TEXT "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(ProgramCli, HelpGoesToStandardOutputWithExitZero) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"sync", "--help"}, {"remove", "-h"}, {"help", "sync"}, {"cache", "info", "--help"}}) {
    RunResult r = run_kivo(args);
    EXPECT_EQ(r.exit_code, 0) << joined(args);
    EXPECT_NE(r.out.find("Usage: kivo"), std::string::npos) << joined(args);
    EXPECT_EQ(r.err, "") << joined(args);
  }
}

TEST(ProgramCli, BareProgramAndBareFamiliesShowHelpAsAnError) {
  // `models` and `build` need a subcommand, so naming them alone is an error: a help text appears,
  // but on standard error and with exit code 2.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"models"}, {"build"}}) {
    RunResult r = run_kivo(args);
    EXPECT_EQ(r.exit_code, 2) << joined(args);
    EXPECT_EQ(r.out, "") << joined(args);
    EXPECT_NE(r.err.find("Usage: kivo"), std::string::npos) << joined(args);
    EXPECT_NE(r.err.find("Subcommands:"), std::string::npos) << joined(args);
  }
}

TEST(ProgramCli, UsageErrorsGoToStandardErrorWithExitTwo) {
  // Some of these are close to valid input: `val` is not taken as short for `validate`, an empty
  // root is refused in both spellings, and `models --json` gets an `error: ` line where bare
  // `models` gets the help.
  const std::vector<std::vector<std::string>> cases = {
      {"--json"},
      {"nosuch"},
      {"val"},
      {"sync", "--version"},
      {"sync", "--bogus"},
      {"sync", "--force", "--force"},
      {"sync", "--refresh-models", "--no-refresh-models"},
      {"remove"},
      {"rename", "a"},
      {"--root", "", "sync"},
      {"--root=", "sync"},
      {"models", "--json"},
  };
  for (const auto& args : cases) {
    RunResult r = run_kivo(args);
    EXPECT_EQ(r.exit_code, 2) << joined(args);
    EXPECT_EQ(r.out, "") << joined(args);
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << joined(args) << "\n" << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << joined(args) << "\n" << r.err;
  }
}

TEST(ProgramCli, ASurplusValueIsToldTheRequiredOptionItLacked) {
  const std::string tip = "\n  tip: required but not given: --path <PATH>";
  const std::string usage = "\nUsage: kivo override [OPTIONS] <SOURCE>\nRun with --help for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The tip depends on what is missing. Without `--path`, one surplus value is offered as its
  // value, while two get the tip without a suggestion. Once `--path` is given, `y` is just
  // surplus. `why` shows no tip.
  const std::vector<Case> cases = {
      {{"override", "tools", "../tools"},
       "error: The following argument was not expected: ../tools" + tip +
           "; to give '../tools' as its value, write `--path ../tools`" + usage},
      {{"override", "tools", "a", "b"}, "error: The following arguments were not expected: a b" + tip + usage},
      {{"override", "tools", "--path", "x", "y"}, "error: The following argument was not expected: y" + usage},
      {{"why", "a", "b"},
       "error: The following argument was not expected: b\nUsage: kivo why [OPTIONS] <NAME>\nRun with --help for more "
       "information.\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_kivo(c.args);
    EXPECT_EQ(r.exit_code, 2) << joined(c.args);
    EXPECT_EQ(r.out, "") << joined(c.args);
    EXPECT_EQ(r.err, c.err) << joined(c.args);
  }
}

TEST(ProgramCli, RemovedModelsListFlagsEarnAHintAfterTheParsersMessage) {
  const std::string filters = "hint: move display filters to kivo.curated.toml; see `kivo models list --help`\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"models", "list", "--include", "x"}, filters},
      {{"models", "list", "--include=x"}, filters},
      {{"models", "list", "--exclude", "x"}, filters},
      {{"models", "list", "--providers", "a"}, filters},
      {{"models", "list", "--no-visibility"}, "hint: use `kivo models list --all` to include hidden curated rows\n"},
      {{"models", "list", "--unavailable"}, "hint: use `kivo models list --all --live` to inspect eligibility\n"},
      {{"models", "list", "--catalog"}, "hint: use `kivo models catalog` for raw models.dev entries\n"},
  };
  for (const auto& [args, hint] : cases) {
    RunResult r = run_kivo(args);
    EXPECT_EQ(r.exit_code, 2) << joined(args);
    EXPECT_EQ(r.out, "");
    // The sizes are unsigned, so the subtraction below would wrap round if the error text were
    // shorter than the hint. Being strictly longer also shows that some other text comes before
    // the hint.
    ASSERT_GT(r.err.size(), hint.size()) << joined(args);
    EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint) << joined(args) << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
  }
}

TEST(ProgramCli, HelpRequestWithARemovedFlagGoesToStandardErrorWithItsHint) {
  // The help request decides the exit code, but the help text moves to standard error, where the
  // hint for the removed flag follows as the last line.
  RunResult r = run_kivo({"models", "list", "--help", "--catalog"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage: kivo models list"), std::string::npos) << r.err;
  const std::string hint = "hint: use `kivo models catalog` for raw models.dev entries\n";
  EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint) << r.err;
}

TEST(ProgramCli, NoHintWithoutModelsListOrForAnotherFlag) {
  // The hint needs both the `models list` path and the exact flag; `--includes` is merely close.
  for (const auto& args : std::vector<std::vector<std::string>>{{"list", "--include"},
                                                                {"models", "list", "--includes"},
                                                                {"models", "aliases", "--include"}}) {
    RunResult r = run_kivo(args);
    EXPECT_EQ(r.exit_code, 2) << joined(args);
    EXPECT_EQ(r.err.find("hint:"), std::string::npos) << joined(args) << "\n" << r.err;
  }
}

TEST(ProgramCli, AReportThatCannotBeWrittenFailsTheCommand) {
  TempDir dir;
  struct Case {
    std::string redirect;
    std::vector<std::string> args;
    std::string reason;
  };
  // Writing to `/dev/full` fails as if the disk were full; `>&-` starts the program with standard
  // output closed.
  const std::vector<Case> cases = {
      {">/dev/full", {"--version"}, "No space left on device"},
      {">/dev/full", {"--help"}, "No space left on device"},
      {">/dev/full", {"cache", "info", "--json"}, "No space left on device"},
      {">&-", {"cache", "info"}, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    // In `sh -c`, the word after the script becomes `$0`, and the program with its arguments
    // becomes `$@`. The redirection is part of the script text so that the shell acts on it, and
    // `exec` puts kivo in the shell's place, so the exit code and error text are kivo's own.
    std::vector<std::string> args = {"-c", "exec \"$@\" " + c.redirect, "sh", KIVO_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options;
    options.env["KIVO_CACHE_DIR"] = (dir / "cache").string();
    RunResult r = run_program("/bin/sh", args, options);
    EXPECT_EQ(r.exit_code, 3) << joined(c.args) << c.redirect;
    EXPECT_EQ(r.err, "error: write standard output failed for <stdout>: " + c.reason + "\n") << joined(c.args);
  }
  // A command that failed anyway keeps its own code; its JSON error object
  // was lost with the rest.
  RunOptions outside;
  outside.cwd = dir.path();
  RunResult failed =
      run_program("/bin/sh", {"-c", "exec \"$@\" >/dev/full", "sh", KIVO_BIN, "--json", "sync"}, outside);
  // A failed write alone gives 3, as in the table above; here the 2 of the failed `sync` stays,
  // and the write error is still reported.
  EXPECT_EQ(failed.exit_code, 2);
  EXPECT_EQ(failed.err, "error: write standard output failed for <stdout>: No space left on device\n");
}

}  // namespace
}  // namespace kivo::test
