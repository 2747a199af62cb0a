#include "config/project_context.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivo::config {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(ProjectContextTest, RootIsCanonicalAndTheFlagComesFromTheEnvironment) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  {
    ScopedEnv env("HALVORAN_MANAGED", "1");
    Result<ProjectContext> context = project_context_for_root(dir / "link");
    ASSERT_TRUE(context) << context.error().message();
    EXPECT_EQ(context->project_root, std::filesystem::canonical(dir / "real"));
    EXPECT_TRUE(context->halvoran_managed);
  }
  ScopedEnv env("HALVORAN_MANAGED", "yes");
  EXPECT_FALSE(project_context_for_root(dir / "real")->halvoran_managed);
}

TEST(ProjectContextTest, ManagedRootLinkedOutsideIsRefused) {
  TempDir dir;
  std::filesystem::create_directories(dir / "project");
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "project" / ".kivo");
  Result<ProjectContext> context = project_context_for_root(dir / "project");
  ASSERT_FALSE(context);
  std::filesystem::path root = std::filesystem::canonical(dir / "project");
  EXPECT_EQ(context.error().message(),
            "config error: invalid config: " + (root / ".kivo").string() + " resolves to " +
                std::filesystem::canonical(dir / "elsewhere").string() + " which is outside " + root.string() +
                ". The managed root may be a symlink. Use --root to override.");
}

TEST(ProjectContextTest, MissingManagedRootUnderARelativeRootIsInside) {
  TempDir dir;
  std::filesystem::create_directories(dir / "project");
  std::filesystem::path relative = std::filesystem::relative(dir / "project");
  Result<ProjectContext> context = build_project_context(relative, relative / ".kivo");
  ASSERT_TRUE(context) << context.error().message();
  EXPECT_EQ(context->project_root, std::filesystem::canonical(dir / "project"));
  // A root that does not exist is kept as given.
  Result<ProjectContext> absent = build_project_context(dir / "nope", dir / "nope" / ".kivo");
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_EQ(absent->project_root, dir / "nope");
}

}  // namespace
}  // namespace kivo::config
