/*
 * Pins the stored spellings of item kinds and dialects, and the equality that source identities
 * and versions have as keys. Stored names are a format of their own: they must read back to the
 * same value, and the spellings shown to people are not accepted in their place. Identities that
 * compare equal must also hash alike, or a hashed lookup would miss them.
 */
#include "types/item_kind.hpp"

#include <gtest/gtest.h>

#include "types/identity.hpp"

namespace kivo::types {
namespace {

TEST(ItemKindTest, DisplayAndStoredNamesDiffer) {
  EXPECT_EQ(display_item_kind(ItemKind::McpServer), "mcp-server");
  EXPECT_EQ(stored_item_kind(ItemKind::McpServer), "mcpserver");
  EXPECT_EQ(display_item_kind(ItemKind::BootstrapDoc), "bootstrap-doc");
  EXPECT_EQ(display_item_kind(ItemKind::Agent), "agent");
  // Every listed kind must survive writing and reading back, so a new kind needs its stored name
  // in both directions.
  for (ItemKind kind : k_all_item_kinds) {
    EXPECT_EQ(parse_stored_item_kind(stored_item_kind(kind)), kind);
  }
  for (const char* refused : {"mcp-server", "Agent", "bootstrap-doc", ""}) {
    EXPECT_EQ(parse_stored_item_kind(refused), std::nullopt) << refused;
  }
}

TEST(ItemKindTest, DialectStoredNames) {
  EXPECT_EQ(parse_stored_dialect("open-code"), Dialect::OpenCode);
  EXPECT_EQ(parse_stored_dialect("kivo-native"), Dialect::KivoNative);
  // The stored spelling has a hyphen. "opencode", the name of the harness, is not accepted for the
  // dialect.
  EXPECT_EQ(parse_stored_dialect("opencode"), std::nullopt);
  EXPECT_EQ(parse_stored_dialect("kivo_native"), std::nullopt);
  EXPECT_EQ(stored_dialect(Dialect::Cursor), "cursor");
}

TEST(SourceIdentityTest, EqualityAndHash) {
  SourceIdentity url_a{SourceIdentity::Url{"https://github.com/a/b"}, std::nullopt};
  SourceIdentity url_b{SourceIdentity::Url{"https://github.com/a/b"}, std::nullopt};
  SourceIdentity url_sub{SourceIdentity::Url{"https://github.com/a/b"}, "pkg"};
  SourceIdentity path_a{SourceIdentity::Path{"/x/y"}, std::nullopt};
  // The doubled slash differs as text but not by component, so the hash has to be built from
  // components as well; hashing the text would part two equal paths.
  SourceIdentity path_b{SourceIdentity::Path{"/x//y"}, std::nullopt};
  SourceIdentity path_as_url{SourceIdentity::Url{"/x/y"}, std::nullopt};
  EXPECT_TRUE(source_eq(url_a, url_b));
  EXPECT_EQ(source_hash(url_a), source_hash(url_b));
  EXPECT_FALSE(source_eq(url_a, url_sub));
  EXPECT_TRUE(source_eq(path_a, path_b)) << "paths compare by component";
  EXPECT_EQ(source_hash(path_a), source_hash(path_b));
  EXPECT_FALSE(source_eq(path_a, path_as_url)) << "forms differ";
}

TEST(SourceIdentityTest, VersionKeysIncludeBuildMetadata) {
  auto v = [](const char* t) { return *semver::parse_version(t); };
  EXPECT_TRUE(version_eq("a", v("1.0.0-rc.1"), "a", v("1.0.0-rc.1")));
  EXPECT_FALSE(version_eq("a", v("1.0.0-rc.1"), "a", v("1.0.0")));
  EXPECT_FALSE(version_eq("a", v("1.0.0"), "b", v("1.0.0")));
  // Semantic versioning ignores build metadata when it ranks versions, so an equality based on
  // precedence would merge these two.
  EXPECT_FALSE(version_eq("a", v("1.0.0+x"), "a", v("1.0.0+y")));
}

}  // namespace
}  // namespace kivo::types
