/*
 * Checks the rule that later requests for a package must agree with the first one recorded for it.
 * A table row makes two calls to check_item_package_version on one table, as requester `a` and
 * then `b`, and compares the second outcome with the expected error text. Where the constraints
 * clash the error quotes the constraints; where the resolved references differ it quotes both
 * references in their debug form, which the last test checks directly for absent fields and
 * escaping.
 */
#include "resolve/item_package_version.hpp"

#include <gtest/gtest.h>

namespace kivo::resolve {
namespace {

// EXPECT rather than ASSERT, because the fatal macros return without a value and cannot be used in
// a function that returns one. A text that fails to parse is reported and a default version stands
// in.
semver::Version ver(const char* text) {
  Result<semver::Version> parsed = semver::parse_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : semver::Version{};
}

VersionConstraint req(const char* text) { return constraint::parse_version_constraint(std::string_view(text)); }

source::ResolvedRef node(const char* version = "1.2.0", const char* commit = "abc",
                         const char* tree = "/cache/tools") {
  // The tag is derived from the version, so `1.2.0+b2` gives `v1.2.0+b2`; a caller that wants only
  // one field to differ must set the tag itself.
  return source::ResolvedRef{"tools", ver(version), std::string("v") + version, std::string(commit), tree};
}

TEST(ItemPackageVersionTest, LaterRequestsMustAgreeWithTheFirst) {
  struct Case {
    const char* label;
    VersionConstraint first;
    source::ResolvedRef first_ref;
    VersionConstraint second;
    source::ResolvedRef second_ref;
    bool path_source = false;
    std::string error{};  // empty: accepted
  };
  source::ResolvedRef with_backslash = node();
  with_backslash.tree_path = "C:\\cache\\tools";
  source::ResolvedRef with_slash = node();
  with_slash.tree_path = "C:/cache/tools";
  source::ResolvedRef other_build = node("1.2.0+b2");
  // Put back to the default node's tag, leaving the build metadata as the only difference, so the
  // row fails on the version alone.
  other_build.version_tag = "v1.2.0";
  source::ResolvedRef untagged = node();
  untagged.version_tag.reset();
  const Case cases[] = {
      {"latest then a matching requirement", req("latest"), node(), req("^1.0"), node()},
      {"same ref twice", req("main"), node(), req("main"), node()},
      {"refs differ", req("main"), node(), req("dev"), node(), false,
       "package version conflict for `tools`: ref:main (required by a) vs ref:dev (required by b) "
       "(requester chain: b)"},
      {"requirement outside the stored version", req("^1.0"), node(), req("^2.0"), node(), false,
       "package version conflict for `tools`: ^1.0 (required by a) vs ^2.0 (required by b) (requester chain: b)"},
      {"another commit", req("latest"), node(), req("latest"), node("1.2.0", "def"), false,
       "package version conflict for `tools`: ResolvedRef { source_name: \"tools\", version: Some(1.2.0), "
       "version_tag: Some(\"v1.2.0\"), commit: Some(\"abc\"), tree_path: \"/cache/tools\" } (required by a) vs "
       "ResolvedRef { source_name: \"tools\", version: Some(1.2.0), version_tag: Some(\"v1.2.0\"), "
       "commit: Some(\"def\"), tree_path: \"/cache/tools\" } (required by b) (requester chain: b)"},
      {"build metadata counts", req("latest"), node(), req("latest"), other_build, false,
       "package version conflict for `tools`: ResolvedRef { source_name: \"tools\", version: Some(1.2.0), "
       "version_tag: Some(\"v1.2.0\"), commit: Some(\"abc\"), tree_path: \"/cache/tools\" } (required by a) vs "
       "ResolvedRef { source_name: \"tools\", version: Some(1.2.0+b2), version_tag: Some(\"v1.2.0\"), "
       "commit: Some(\"abc\"), tree_path: \"/cache/tools\" } (required by b) (requester chain: b)"},
      {"an absent tag differs from a present one", req("latest"), node(), req("latest"), untagged, false,
       "package version conflict for `tools`: ResolvedRef { source_name: \"tools\", version: Some(1.2.0), "
       "version_tag: Some(\"v1.2.0\"), commit: Some(\"abc\"), tree_path: \"/cache/tools\" } (required by a) vs "
       "ResolvedRef { source_name: \"tools\", version: Some(1.2.0), version_tag: None, "
       "commit: Some(\"abc\"), tree_path: \"/cache/tools\" } (required by b) (requester chain: b)"},
      {"separators do not count", req("latest"), with_backslash, req("latest"), with_slash},
      {"path sources are never compared", req("main"), node(), req("dev"), node("9.0.0", "zzz"), true},
  };
  for (const Case& c : cases) {
    // A fresh table for the row, so that the first call finds no entry to disagree with and must
    // be accepted whatever its constraint.
    ItemPackageVersions table;
    ASSERT_TRUE(check_item_package_version(table, "tools", c.first_ref, c.first, "a", c.path_source)) << c.label;
    Result<void, ResolutionError> second =
        check_item_package_version(table, "tools", c.second_ref, c.second, "b", c.path_source);
    if (c.error.empty()) {
      EXPECT_TRUE(second) << c.label << ": " << second.error().message();
    } else {
      ASSERT_FALSE(second) << c.label;
      EXPECT_EQ(second.error().message(), c.error) << c.label;
    }
    // A path source leaves the table empty, so its second call has nothing to be compared with.
    // Otherwise the one entry remains, whether the second request was accepted or refused.
    EXPECT_EQ(table.size(), c.path_source ? 0u : 1u) << c.label;
  }
}

TEST(ItemPackageVersionTest, TheFirstEntryIsNeverReplaced) {
  ItemPackageVersions table;
  ASSERT_TRUE(check_item_package_version(table, "tools", node(), req("latest"), "a", false));
  ASSERT_TRUE(check_item_package_version(table, "tools", node(), req("^1.0"), "b", false));
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at("tools").required_by, "a");
  // The accepted `^1.0` has not narrowed the stored `latest`, so a third request is still judged
  // against the first.
  EXPECT_EQ(table.at("tools").constraint, req("latest"));
  // Compared with the first entry, at its version.
  EXPECT_TRUE(check_item_package_version(table, "tools", node(), req("^1.2"), "c", false));
}

TEST(ItemPackageVersionTest, DebugFormOfAnEmptyReference) {
  source::ResolvedRef bare{"a\"b", std::nullopt, std::nullopt, std::nullopt, "/x\\y"};
  // The quote and the backslash come out escaped, and the absent fields print as `None` without
  // the `Some(...)` wrapper.
  EXPECT_EQ(debug_resolved_ref(bare),
            "ResolvedRef { source_name: \"a\\\"b\", version: None, version_tag: None, commit: None, "
            "tree_path: \"/x\\\\y\" }");
}

}  // namespace
}  // namespace kivo::resolve
