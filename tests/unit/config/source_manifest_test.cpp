/*
 * Drives load_source_manifest over real files to pin down three outcomes: no manifest, a manifest,
 * or an error. The fixture's load writes the given text to kivo.toml in a temporary folder and
 * then loads by folder, so file reading, parsing and package lookup are exercised together. A
 * missing file or package table counts as success with an empty manifest, while bad text and
 * unreadable files fail with a message or an Io error naming the path.
 */
#include "config/source_manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kivo::config {
namespace {

using Texts = std::vector<std::string>;

class SourceManifestLoadTest : public ::testing::Test {
 protected:
  // Each call overwrites the same kivo.toml, which lets one test try several texts in turn;
  // nothing from the previous text survives into the next load.
  Result<SourceManifestLoad> load(std::string_view toml) {
    test::write_file(manifest(), toml);
    return load_source_manifest(m_dir.path());
  }
  std::filesystem::path manifest() const { return m_dir / "kivo.toml"; }
  // The message of a failed load, or "" when it did not fail.
  std::string failure(std::string_view toml) {
    // Returning "" on success keeps error() from being called on a good result, and a comparison
    // with an expected message then simply fails.
    auto result = load(toml);
    return result ? "" : result.error().message();
  }

  test::TempDir m_dir;
};

TEST_F(SourceManifestLoadTest, NoFileIsNoManifest) {
  auto result = load_source_manifest(m_dir.path());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(result->manifest);
  EXPECT_TRUE(result->diagnostics.empty());
}

TEST_F(SourceManifestLoadTest, NoPackageTableIsNoManifest) {
  for (const char* toml : {"", "[settings]\nmodels_cache_ttl_hours = 1\n", "[agents.a]\nmodel = \"m\"\n",
                           "[dependencies.d]\nurl = \"https://h/o/r\"\n"}) {
    // Tables other than package are valid here, so their presence alone must neither produce a
    // manifest nor be reported as a problem.
    auto result = load(toml);
    ASSERT_TRUE(result) << toml << ": " << result.error().message();
    EXPECT_FALSE(result->manifest) << toml;
    EXPECT_TRUE(result->diagnostics.empty());
  }
}

TEST_F(SourceManifestLoadTest, PackageWithDependenciesAndAliases) {
  // One text mixes the tables the manifest keeps with ones it must pass over. The odd values, such
  // as model = 5 and an unknown setting, show that those tables cause neither an error nor a
  // diagnostic.
  auto result = load(
      "[package]\nname = \"pkg\"\nversion = \"1.0.0\"\n"
      "[dependencies.zeta]\nurl = \"github.com/o/zeta\"\ndialect = \"open-code\"\n"
      "[dependencies.alpha]\npath = \"../alpha\"\ndialect = \"claude\"\nskills = []\n"
      "[models.zz]\nmodel = \"m1\"\n[models.aa]\nmatch = [\"*\"]\n"
      "[local-dependencies.hidden]\nurl = \"x\"\n"
      "[settings]\nunknown = 1\n[settings.model_visibility]\ninclude = [\"a/b\"]\n"
      "[agents.a]\nmodel = 5\n[skills.s]\ntools = \"not checked\"\n");
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result->manifest);
  const SourceManifest& manifest = *result->manifest;
  EXPECT_EQ(manifest.package.name, "pkg");
  ASSERT_EQ(manifest.dependencies.size(), 2u) << "local dependencies are not followed";
  // zeta is written before alpha and stays first, so entries() follows the file's order and not
  // the alphabet; the models zz and aa repeat the check.
  EXPECT_EQ(manifest.dependencies.entries()[0].first, "zeta");
  EXPECT_EQ(manifest.dependencies.entries()[1].first, "alpha");
  const InstallDep& zeta = manifest.dependencies.entries()[0].second;
  EXPECT_EQ(zeta.url, "github.com/o/zeta") << "handed on exactly as written";
  EXPECT_FALSE(zeta.dialect) << "a package's dependencies carry no dialect";
  EXPECT_FALSE(manifest.dependencies.entries()[1].second.dialect);
  // An explicit skills = [] must survive as a present, empty list, distinct from a filter that was
  // not given.
  EXPECT_EQ(manifest.dependencies.entries()[1].second.filter.skills, Texts{});
  ASSERT_EQ(manifest.models.size(), 2u);
  EXPECT_EQ(manifest.models.entries()[0].first, "zz");
  EXPECT_EQ(manifest.models.entries()[1].first, "aa");
  EXPECT_TRUE(result->diagnostics.empty());
}

TEST_F(SourceManifestLoadTest, ParseFailuresNameTheManifest) {
  const std::string prefix = "config error: invalid config: failed to parse " + manifest().string() + ": ";
  EXPECT_EQ(failure("[package]\nname = \"pkg\"\n"), prefix + "missing field `version` (at `package`, line 1, column 1)");
  // rfind with position 0 is a starts-with test: the prefix is fixed, but the syntax error's own
  // wording is left open.
  EXPECT_EQ(failure("[package\nname = 1\n").rfind(prefix, 0), 0u) << failure("[package\nname = 1\n");
  EXPECT_EQ(failure("[package]\nname = \"p\"\nversion = \"1\"\n[dependencies.d]\ndialect = \"opencode\"\n"),
            prefix +
                "unknown variant `opencode`, expected one of `claude`, `codex`, `open-code`, `cursor`, `kivo-native` "
                "(at `dependencies.d.dialect`, line 5, column 11)")
      << "an entry is read whole before its dialect is dropped";
  EXPECT_EQ(failure("[package]\nname = \"p\"\nversion = \"1\"\n[models.m]\nexclude = [\"x\"]\n"),
            prefix + "model alias must have either 'model' (pinned) or 'match' (auto-resolve) (at `models.m`, line 4, "
                     "column 1)");
  EXPECT_EQ(failure("[models.m]\nharness = \"nope\"\nmodel = \"x\"\n").rfind(prefix + "invalid harness 'nope'", 0), 0u)
      << "the whole file is read before the package table is looked for";
}

TEST_F(SourceManifestLoadTest, UnreadableFileIsAnIoError) {
  // The byte e9 opens a multi-byte UTF-8 sequence, but a quote follows it, so the file is not
  // valid UTF-8 and fails at reading, before any TOML is parsed.
  test::write_file(manifest(), "[package]\nname = \"caf\xe9\"\nversion = \"1\"\n");
  auto not_utf8 = load_source_manifest(m_dir.path());
  ASSERT_FALSE(not_utf8);
  const auto* io = not_utf8.error().get_if<AppError::Io>();
  ASSERT_NE(io, nullptr) << not_utf8.error().message();
  EXPECT_EQ(io->operation, "read manifest config");
  EXPECT_EQ(io->path, manifest());
  EXPECT_EQ(io->source, std::errc::illegal_byte_sequence);

  test::TempDir other;
  // A folder in the file's place exists but cannot be read as a file, so it must be an error and
  // not be taken for a missing manifest.
  std::filesystem::create_directory(other / "kivo.toml");
  auto directory = load_source_manifest(other.path());
  ASSERT_FALSE(directory);
  ASSERT_TRUE(directory.error().is<AppError::Io>()) << directory.error().message();
  EXPECT_EQ(directory.error().get_if<AppError::Io>()->path, other / "kivo.toml");
}

}  // namespace
}  // namespace kivo::config
