#include <gtest/gtest.h>

#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"

namespace kivo::test {
namespace {

// No `models` handler in this build: a command line the parser accepts ends
// with this error, one it refuses with a usage error (exit code 2).
const std::string k_parsed = "error: internal error: `models` is not available in this build\n";

std::vector<std::string> catalog_worker(const std::filesystem::path& root) {
  return {"--root",
          root.string(),
          "models",
          "__refresh-catalog",
          "--kivo-dir",
          (root / ".kivo").string(),
          "--refresh-after-hours",
          "24",
          "--provider",
          "anthropic",
          "--provider",
          "openai",
          "--expected-revision",
          "42",
          "--claim-token",
          ".models-claim-token-Ab3xYz"};
}

TEST(ModelsWorkersCli, HiddenWorkersAreLeftOutOfTheHelp) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"models", "--help"}, {"models", "-h"}, {"help", "models"}}) {
    RunResult r = run_kivo(args);
    EXPECT_EQ(r.exit_code, 0);
    for (const char* word : {"refresh", "list", "aliases", "catalog", "resolve", "prompting", "alias"}) {
      EXPECT_NE(r.out.find(std::string("\n  ") + word + " "), std::string::npos) << word << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("__refresh"), std::string::npos) << r.out;
  }
}

TEST(ModelsWorkersCli, CatalogWorkerLineRunsWithoutAProject) {
  TempDir dir;
  RunResult r = run_kivo(catalog_worker(dir.path()));
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, k_parsed);
  EXPECT_EQ(r.out, "");
  // Without `--root` the current directory stands in for the project.
  std::vector<std::string> args = catalog_worker(dir.path());
  args.erase(args.begin(), args.begin() + 2);
  RunResult here = run_kivo(args, RunOptions{dir.path(), {}, ""});
  EXPECT_EQ(here.exit_code, 3);
  EXPECT_EQ(here.err, k_parsed);
}

TEST(ModelsWorkersCli, ProbeWorkerLineRunsWithoutAProject) {
  TempDir dir;
  RunResult r = run_kivo({"models", "__refresh-probe", "--target", "pi"}, RunOptions{dir.path(), {}, ""});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.err, k_parsed);
}

TEST(ModelsWorkersCli, ProbeWorkerLineRunsInAProject) {
  TempDir dir;
  write_file(dir / "kivo.toml", "");
  write_file(dir / "nested/keep", "");
  for (const char* target : {"cursor", "opencode", "pi"}) {
    RunResult r = run_kivo({"models", "__refresh-probe", "--target", target}, RunOptions{dir / "nested", {}, ""});
    EXPECT_EQ(r.exit_code, 3) << target << "\n" << r.err;
    EXPECT_EQ(r.err, k_parsed) << target;
  }
}

TEST(ModelsWorkersCli, WorkerLinesMissingAValueAreRefusedBeforeAnythingRuns) {
  TempDir dir;
  std::vector<std::string> no_token = catalog_worker(dir.path());
  no_token.resize(no_token.size() - 2);
  std::vector<std::string> negative = catalog_worker(dir.path());
  negative[7] = "-24";
  for (const auto& args : {no_token, negative, std::vector<std::string>{"models", "__refresh-probe"}}) {
    RunResult r = run_kivo(args, RunOptions{dir.path(), {}, ""});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("not available"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kivo::test
