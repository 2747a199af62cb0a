/*
 * Checks the list of paths that reserved_project_paths keeps apart for a skill folder, given the
 * project root and the target names. Entries are relative to the skill folder and are compared as
 * vectors, so order and repeats count. A skill at the root gets the protected names, the root
 * folders and then the targets; one below the root gets the protected names and only those targets
 * that fall inside it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/reserved_paths.hpp"
#include "error/app_error.hpp"
#include "support/temp_dir.hpp"

namespace kivo::config {
namespace {

namespace stdfs = std::filesystem;
using Paths = std::vector<stdfs::path>;

// Expected first in each successful list, wherever the skill folder is.
const Paths k_protected = {".git", ".kivo", "kivo.toml", "kivo.lock", "kivo.local.toml", "kivo.curated.toml",
                           "kivo.curated.local.toml", ".gitignore"};
// Expected only when the skill folder is the project root itself.
const Paths k_root_folders = {".kivo-src", ".agents", ".claude", ".codex", ".pi", ".opencode", ".cursor"};

Paths joined(Paths first, const Paths& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// GoogleTest makes a new fixture object for each test, so each starts with its own empty
// directory.
class ReservedPathsTest : public ::testing::Test {
 protected:
  Paths reserved(const stdfs::path& skill_dir, const std::vector<std::string>& targets) {
    auto paths = reserved_project_paths(m_tmp.path(), skill_dir, targets);
    EXPECT_TRUE(paths) << paths.error().message();
    return paths ? *paths : Paths{};
  }
  const stdfs::path& root() const { return m_tmp.path(); }

 private:
  test::TempDir m_tmp;
};

TEST_F(ReservedPathsTest, ARootSkillListsTargetsLexicallyThenCanonicallyWhenTheyExist) {
  std::vector<std::string> targets = {".claude", ".kivo"};
  EXPECT_EQ(reserved(root(), targets), joined(joined(k_protected, k_root_folders), {".claude", ".kivo"}));
  stdfs::create_directories(root() / ".claude");
  stdfs::create_directories(root() / ".kivo");
  // Once a target exists it is listed twice, first as spelled and then as resolved, with the pair
  // kept together. Repeats are not removed.
  EXPECT_EQ(reserved(root(), targets),
            joined(joined(k_protected, k_root_folders), {".claude", ".claude", ".kivo", ".kivo"}));
}

TEST_F(ReservedPathsTest, ASkillFolderBelowTheRootHoldsOnlyTheTargetsInsideIt) {
  stdfs::create_directories(root() / ".kivo-src");
  stdfs::create_directories(root() / ".claude");
  EXPECT_EQ(reserved(root() / ".kivo-src", {".claude", ".kivo"}), k_protected);
}

TEST_F(ReservedPathsTest, ATargetLinkedIntoTheSkillCountsOnlyInItsCanonicalForm) {
  stdfs::create_directories(root() / ".kivo-src/out");
  stdfs::create_directory_symlink(root() / ".kivo-src/out", root() / ".claude");
  // As text, .claude lies beside the skill folder and is left out. Followed through the link it is
  // .kivo-src/out, which is "out" seen from the skill folder.
  EXPECT_EQ(reserved(root() / ".kivo-src", {".claude"}), joined(k_protected, {"out"}));
}

TEST_F(ReservedPathsTest, ATargetNamedThroughTheSkillFolderIsFoldedLexically) {
  stdfs::create_directories(root() / ".kivo-src");
  // Folding the ".." leaves .kivo-src/gone, hence "gone". It appears once because it does not
  // exist and so has no canonical form to add.
  EXPECT_EQ(reserved(root() / ".kivo-src", {".kivo-src/../.kivo-src/gone"}), joined(k_protected, {"gone"}));
}

TEST_F(ReservedPathsTest, AnUncanonicalSkillFolderIsTheGenericIoError) {
  // The skill folder has to exist, since it must be canonicalised; the failure is returned as an
  // error and not as an empty list.
  auto paths = reserved_project_paths(root(), root() / "missing", std::vector<std::string>{".claude"});
  ASSERT_FALSE(paths);
  const auto* io = paths.error().get_if<AppError::Io>();
  ASSERT_NE(io, nullptr) << paths.error().message();
  EXPECT_EQ(io->operation, "I/O operation");
  EXPECT_EQ(io->path, "<unknown>");
}

}  // namespace
}  // namespace kivo::config
