/*
 * Checks how a declared source becomes an identity under which different spellings of one place
 * compare equal. URLs are reduced to host and path, folders that exist are resolved, and a subpath
 * is kept as part of the identity. The last test covers how a dependency is classed by which of
 * URL and path it has.
 */
#include "source/source_identity.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kivo::source {
namespace {

namespace fs = std::filesystem;
using types::SourceIdentity;

// A refused text fails the test but returns nullopt, so the identity is then built without a
// subpath.
std::optional<types::SourceSubpath> identity_subpath(const char* text) {
  auto made = types::SourceSubpath::create(text);
  EXPECT_TRUE(made) << text;
  return made ? std::optional<types::SourceSubpath>(*made) : std::nullopt;
}

TEST(DependencySourceIdentityTest, UrlSourcesUseTheCanonicalId) {
  fs::path base = "/unused";
  // Scheme, user, the case of the host and the `.git` ending all drop out, so this and the scp
  // form below both become `example.com/org/tools`.
  SourceIdentity https = source_identity(base, SourceIdentity::Url{"https://Example.com/org/tools.git"}, std::nullopt);
  SourceIdentity scp = source_identity(base, SourceIdentity::Url{"git@example.com:org/tools"}, std::nullopt);
  EXPECT_EQ(types::display_source_identity(https), "git:example.com/org/tools");
  EXPECT_TRUE(types::source_eq(https, scp));

  // Two packages in one repository must stay apart, so the subpath counts in the comparison and is
  // shown after `@`.
  SourceIdentity sub = source_identity(base, SourceIdentity::Url{"https://example.com/org/tools"},
                                       identity_subpath("plugins/review"));
  EXPECT_EQ(types::display_source_identity(sub), "git:example.com/org/tools@plugins/review");
  EXPECT_FALSE(types::source_eq(https, sub));
}

TEST(DependencySourceIdentityTest, PathSourcesAreCanonicalWhenTheyExist) {
  test::TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::create_directories(root / "project");
  fs::create_directories(root / "pkgs" / "review");

  // Only the folder itself has to exist: `skills` is never created, yet the subpath is accepted
  // and shown.
  SourceIdentity existing =
      source_identity(root / "project", SourceIdentity::Path{"../pkgs/./review"}, identity_subpath("skills"));
  EXPECT_EQ(types::display_source_identity(existing), "path:" + (root / "pkgs" / "review").string() + "@skills");
  // An absolute path ignores the base, which is not there either.
  SourceIdentity absolute = source_identity("/elsewhere", SourceIdentity::Path{root / "pkgs" / "review"}, std::nullopt);
  EXPECT_EQ(std::get<SourceIdentity::Path>(absolute.location).path, root / "pkgs" / "review");

  // Not there yet: the joined path stands, and nothing fails here.
  SourceIdentity missing = source_identity(root / "project", SourceIdentity::Path{"../later"}, std::nullopt);
  // Even the `..` is left in. Once the folder exists the same source resolves to `later` directly
  // under the root, so its identity changes.
  EXPECT_EQ(std::get<SourceIdentity::Path>(missing.location).path, root / "project" / "../later");
  EXPECT_EQ(types::display_source_identity(missing), "path:" + (root / "project" / "../later").string());
}

TEST(DependencySourceIdentityTest, DependencyOrigin) {
  EXPECT_EQ(dependency_origin("https://example.com/x.git", std::nullopt), "git");
  // When both are given, the URL decides.
  EXPECT_EQ(dependency_origin("https://example.com/x.git", fs::path("../x")), "git");
  EXPECT_EQ(dependency_origin(std::nullopt, fs::path("../x")), "path");
  EXPECT_EQ(dependency_origin(std::nullopt, std::nullopt), "registry");
}

}  // namespace
}  // namespace kivo::source
