#include "discover/discover.hpp"

#include <gtest/gtest.h>

#include "hash/sha256.hpp"
#include "support/temp_dir.hpp"
#include "version.hpp"

namespace kivo::discover {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> shown(const Result<std::vector<DiscoveredItem>>& items) {
  if (!items) {
    return {"error: " + items.error().message()};
  }
  std::vector<std::string> out;
  for (const DiscoveredItem& item : *items) {
    out.push_back(std::string(types::display_item_kind(item.kind)) + " " + item.name + " " + item.path.string());
  }
  return out;
}

// A digest no other test uses, standing for a tree's.
hash::Digest tree_digest(std::string_view what, const stdfs::path& where) {
  return *hash::sha256_digest(std::string(what) + where.native());
}

// A tree of a digest seen before is not walked again: what stands on disk
// since is not looked at, while another digest or another source name is
// walked. An error is never remembered.
TEST(DiscoverKnownTreeTest, ATreeSeenBeforeIsNotWalkedAgain) {
  test::TempDir tmp;
  keep_discovered_items_at({});
  const stdfs::path root = tmp / "pkg";
  test::write_file(root / "agents" / "a.md", "");
  test::write_file(root / "skills" / "s" / "SKILL.md", "");
  const hash::Digest first = tree_digest("first", tmp.path());
  const std::vector<std::string> found = {"agent a agents/a.md", "skill s skills/s"};
  EXPECT_EQ(shown(discover_known_tree(root, "pkg", first)), found);

  stdfs::remove_all(root / "skills");
  test::write_file(root / "agents" / "b.md", "");
  EXPECT_EQ(shown(discover_known_tree(root, "pkg", first)), found);
  const std::vector<std::string> now = {"agent a agents/a.md", "agent b agents/b.md"};
  EXPECT_EQ(shown(discover_known_tree(root, "other", first)), now);
  EXPECT_EQ(shown(discover_known_tree(root, std::nullopt, first)), now);
  EXPECT_EQ(shown(discover_known_tree(root, "pkg", tree_digest("second", tmp.path()))), now);

  const hash::Digest colliding = tree_digest("colliding", tmp.path());
  test::write_file(root / "x" / "agents" / "c.md", "");
  test::write_file(root / "y" / "agents" / "c.md", "");
  stdfs::remove_all(root / "agents");
  EXPECT_FALSE(discover_known_tree(root, "pkg", colliding));
  stdfs::remove_all(root / "y");
  EXPECT_EQ(shown(discover_known_tree(root, "pkg", colliding)), (std::vector<std::string>{"agent c x/agents/c.md"}));
}

std::string memo_header() { return std::string("kivo discovered items 1\nkivo ") + KIVO_VERSION_TEXT + "\n"; }

// The key of a tree's line in the memo file.
std::string memo_key(const hash::Digest& tree, std::string_view source) {
  std::string text;
  hash::append_digest_hex(text, tree);
  std::string key;
  hash::append_digest_hex(key, *hash::sha256_digest(text + "\n=" + std::string(source)));
  return key;
}

// The items found are saved and serve a later run; an item a line cannot
// hold is found again each time; an entry that does not read as items is
// walked again and replaced.
TEST(DiscoverKnownTreeTest, KeptItemsServeALaterRun) {
  test::TempDir tmp;
  const stdfs::path memo = tmp / "discovered-items";
  const stdfs::path root = tmp / "pkg";
  test::write_file(root / "agents" / "a.md", "");
  test::write_file(root / "skills" / "s" / "SKILL.md", "");
  keep_discovered_items_at(memo);
  const hash::Digest tree = tree_digest("kept", tmp.path());
  const std::vector<std::string> found = {"agent a agents/a.md", "skill s skills/s"};
  EXPECT_EQ(shown(discover_known_tree(root, "pkg", tree)), found);
  const stdfs::path tabbed = tmp / "tabbed";
  test::write_file(tabbed / "agents" / "a\tb.md", "");
  EXPECT_EQ(shown(discover_known_tree(tabbed, "pkg", tree_digest("tabbed", tmp.path()))),
            (std::vector<std::string>{"agent a\tb agents/a\tb.md"}));
  ASSERT_TRUE(save_kept_discovered_items());
  const std::string fields = "\tagent\ta\tagents/a.md\tskill\ts\tskills/s\n";
  EXPECT_EQ(test::read_file(memo), memo_header() + memo_key(tree, "pkg") + fields);

  // Another process: only the file knows the planted tree.
  const hash::Digest planted = tree_digest("planted", tmp.path());
  test::write_file(memo, memo_header() + memo_key(planted, "pkg") + fields);
  stdfs::remove_all(root);
  test::write_file(root / "agents" / "z.md", "");
  keep_discovered_items_at(memo);
  EXPECT_EQ(shown(discover_known_tree(root, "pkg", planted)), found);

  // A line that is no list of items is walked again, and saved anew.
  const hash::Digest broken = tree_digest("broken", tmp.path());
  test::write_file(memo, memo_header() + memo_key(broken, "pkg") + "\tpotion\ta\tagents/a.md\n");
  keep_discovered_items_at(memo);
  EXPECT_EQ(shown(discover_known_tree(root, "pkg", broken)), (std::vector<std::string>{"agent z agents/z.md"}));
  ASSERT_TRUE(save_kept_discovered_items());
  EXPECT_EQ(test::read_file(memo), memo_header() + memo_key(broken, "pkg") + "\tagent\tz\tagents/z.md\n");
  keep_discovered_items_at({});
}

}  // namespace
}  // namespace kivo::discover
