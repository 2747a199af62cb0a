/*
 * Checks that `lock_packages` turns a resolved graph into lock entries one for one, keeping the
 * graph's order and carrying over identity, version tag and commit.
 */
#include "sync/lock_packages.hpp"

#include <gtest/gtest.h>

namespace kivo::sync {
namespace {

TEST(LockPackagesTest, ListsTheGraphInItsOrderWithTagAndCommit) {
  resolve::ResolvedGraph graph;
  resolve::ResolvedPackage zeta;
  zeta.name = "zeta";
  zeta.identity = types::SourceIdentity{types::SourceIdentity::Url{"github.com/acme/zeta"}, "pkgs/zeta"};
  zeta.resolved.version_tag = "v2.0.0";
  zeta.resolved.commit = "c0ffee";
  resolve::ResolvedPackage alpha;
  alpha.name = "alpha";
  // A path source with no tag or commit set; both must come out as absent, not as empty strings.
  alpha.identity = types::SourceIdentity{types::SourceIdentity::Path{"/work/alpha"}, std::nullopt};
  // Inserted against alphabetical order, so a result sorted by name would fail the checks below.
  graph.packages.insert_or_assign("zeta", zeta);
  graph.packages.insert_or_assign("alpha", alpha);

  std::vector<lock::GraphPackage> packages = lock_packages(graph);
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].name, "zeta");
  // `std::get` throws if the location holds the other alternative, so this also checks the kind of
  // source.
  EXPECT_EQ(std::get<types::SourceIdentity::Url>(packages[0].identity.location).text, "github.com/acme/zeta");
  EXPECT_EQ(packages[0].identity.subpath, "pkgs/zeta");
  EXPECT_EQ(packages[0].version_tag, "v2.0.0");
  EXPECT_EQ(packages[0].commit, "c0ffee");
  EXPECT_EQ(packages[1].name, "alpha");
  EXPECT_EQ(std::get<types::SourceIdentity::Path>(packages[1].identity.location).path, "/work/alpha");
  EXPECT_EQ(packages[1].version_tag, std::nullopt);
  EXPECT_EQ(packages[1].commit, std::nullopt);
}

}  // namespace
}  // namespace kivo::sync
