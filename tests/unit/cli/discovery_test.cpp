/*
 * Tests how the project root is found: from a start directory the search climbs until something
 * named `kivo.toml` turns up, and that directory is the root. The entry that ends the climb must
 * also be readable as a manifest, otherwise the result is an error and not a project further up.
 * Starts that name an output directory are refused by their spelling. Projects are built in
 * temporary directories, and expected roots are made canonical because the search returns them
 * that way.
 */
#include "cli/discovery.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kivo::cli {
namespace {

using test::TempDir;
using test::write_file;

// Returns a path, and the fatal assertions of GoogleTest work only in void functions. A failure is
// therefore recorded by hand and an empty path returned, which equals no expected root, so the
// remaining checks still run.
std::filesystem::path found_root(const std::filesystem::path& start) {
  Result<config::ProjectContext> context = find_project_root(start);
  if (!context) {
    ADD_FAILURE() << context.error().message();
    return {};
  }
  return context->project_root;
}

TEST(DiscoveryTest, NearestManifestAtOrAboveTheStartWins) {
  TempDir dir;
  write_file(dir / "outer/kivo.toml", "");
  write_file(dir / "outer/inner/kivo.toml", "");
  std::filesystem::create_directories(dir / "outer/inner/a/b/c");
  std::filesystem::create_directories(dir / "outer/side");
  EXPECT_EQ(found_root(dir / "outer/inner/a/b/c"), std::filesystem::canonical(dir / "outer/inner"));
  EXPECT_EQ(found_root(dir / "outer/inner"), std::filesystem::canonical(dir / "outer/inner"));
  EXPECT_EQ(found_root(dir / "outer/side"), std::filesystem::canonical(dir / "outer"));
  // A trailing separator and a linked start find the same project.
  EXPECT_EQ(found_root((dir / "outer/side").string() + "/"), std::filesystem::canonical(dir / "outer"));
  // By its spelling the link lies directly in the temporary directory, where no manifest is found.
  // The inner project can be reached only by resolving the link before climbing.
  std::filesystem::create_directory_symlink(dir / "outer/inner/a", dir / "link");
  EXPECT_EQ(found_root(dir / "link"), std::filesystem::canonical(dir / "outer/inner"));
}

TEST(DiscoveryTest, AnythingNamedKivoTomlCounts) {
  TempDir dir;
  // A valid manifest further up acts as a decoy: if the search skipped the odd entries below, it
  // would succeed here instead of failing.
  write_file(dir / "kivo.toml", "");
  std::filesystem::create_directories(dir / "project/kivo.toml");
  std::filesystem::create_directories(dir / "project/sub");
  // The search stops at the directory; reading it as the manifest fails.
  Result<config::ProjectContext> directory = find_project_root(dir / "project/sub");
  ASSERT_FALSE(directory);
  const auto* config_error = directory.error().get_if<AppError::Config>();
  ASSERT_NE(config_error, nullptr) << directory.error().message();
  const auto* io = std::get_if<ConfigError::Io>(&config_error->error.value);
  ASSERT_NE(io, nullptr) << directory.error().message();
  EXPECT_EQ(io->error, std::errc::is_a_directory);
  // A link to nothing stops the search too: walking on would pick the
  // enclosing project.
  std::filesystem::create_directories(dir / "dangling/sub");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling/kivo.toml");
  Result<config::ProjectContext> dangling = find_project_root(dir / "dangling/sub");
  ASSERT_FALSE(dangling);
  // Only the directory is made canonical; doing so for the whole path would fail, as the link's
  // target does not exist.
  std::filesystem::path manifest = std::filesystem::canonical(dir / "dangling") / "kivo.toml";
  EXPECT_EQ(dangling.error().message(),
            "read metadata failed for " + manifest.string() + ": broken symlink: " + manifest.string());
}

TEST(DiscoveryTest, MissingStartIsSearchedAsWrittenAndNamed) {
  TempDir dir;
  write_file(dir / "project/kivo.toml", "");
  // The missing path's existing ancestors are searched.
  EXPECT_EQ(found_root(dir / "project/not/there"), std::filesystem::canonical(dir / "project"));

  const std::filesystem::path missing = "no/such/dir";
  Result<config::ProjectContext> none = find_project_root(missing);
  ASSERT_FALSE(none);
  const auto* config = none.error().get_if<AppError::Config>();
  ASSERT_NE(config, nullptr);
  const auto* no_project = std::get_if<ConfigError::NoProject>(&config->error.value);
  ASSERT_NE(no_project, nullptr);
  // The error carries the relative path just as it was given, not an absolute form of it.
  EXPECT_EQ(no_project->start, missing);
}

TEST(DiscoveryTest, OutputDirectoriesAreRefusedAsRoot) {
  // The last real component decides, so trailing slashes and a final `/.` do not hide it. None of
  // these directories is created here: the name is enough.
  const std::vector<std::string> refused = {".claude", ".claude/", "/x/.codex", "x/.pi//", ".agents/.",
                                            "a/.cursor", "./.opencode"};
  for (const std::string& root : refused) {
    Result<config::ProjectContext> result = find_project_root(std::filesystem::path(root));
    ASSERT_FALSE(result) << root;
    EXPECT_NE(result.error().message().find("looks like a managed output directory"), std::string::npos) << root;
  }
  // Letter case, the leading dot and the full name all count, and a directory inside an output
  // directory is not refused.
  const std::vector<std::string> searched = {".Claude", "claude", ".claude/agents", ".claude/..", "/", ".claudex"};
  for (const std::string& root : searched) {
    Result<config::ProjectContext> result = find_project_root(std::filesystem::path(root));
    // Whether a project is found depends on where the tests run, so both outcomes are accepted and
    // only the refusal text is ruled out.
    if (!result) {
      EXPECT_EQ(result.error().message().find("looks like a managed output directory"), std::string::npos) << root;
    }
  }
}

TEST(DiscoveryTest, ManagedRootIsTheRootsKivoDirectory) {
  // The directory is not created here; the result is just the root with `.kivo` appended.
  EXPECT_EQ(*managed_root_dir("/p"), std::filesystem::path("/p/.kivo"));
}

}  // namespace
}  // namespace kivo::cli
