/*
 * Tests how a package folder is searched for agents, skills, hooks and bootstrap documents. Most
 * cases are data: a Tree of short entry strings is built on disk by build, discover_package or
 * walk_layout runs on it, and shown turns the items into text for comparison. Items come from a
 * walk over known folder names and from paths listed in plugin manifests, and both must stay
 * inside the package root. The later tests cover what short entries cannot express, such as
 * overlong paths, FIFOs, oversized files and a real package.
 */
#include "discover/discover.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "paths/containment.hpp"
#include "platform/fs/file.hpp"
#include "support/temp_dir.hpp"

namespace kivo::discover {
namespace {

namespace stdfs = std::filesystem;

// "agent a agents/a.md" per item, in order.
std::vector<std::string> shown(const std::vector<DiscoveredItem>& items) {
  // Order is kept and not sorted here, so comparing the strings also checks the order in which
  // items were returned. An empty name or path leaves its blanks in place.
  std::vector<std::string> out;
  for (const DiscoveredItem& item : items) {
    out.push_back(std::string(types::display_item_kind(item.kind)) + " " + item.name + " " + item.path.string());
  }
  return out;
}

// Entries are "path" (an empty file), "path=content", "path/" (a folder)
// or "path->target" (a link; "{out}" in the target is a folder outside).
struct Tree {
  std::vector<std::string> entries;
};

// Entries are made in list order. A link may come before its target, because creating a symlink
// does not check that the target exists.
void build(const stdfs::path& root, const stdfs::path& outside, const Tree& tree) {
  // Needed for trees whose entries all lie elsewhere or are empty, so the root is there in any
  // case.
  stdfs::create_directories(root);
  for (const std::string& entry : tree.entries) {
    // The arrow is looked for first, so a file entry must not contain "->" in its content, or it
    // would be made as a link.
    if (std::size_t arrow = entry.find("->"); arrow != std::string::npos) {
      std::string target = entry.substr(arrow + 2);
      if (std::size_t out = target.find("{out}"); out != std::string::npos) {
        // 5 is the length of "{out}"; what follows it is kept, so "{out}/skill" becomes the skill
        // folder outside the root.
        target.replace(out, 5, outside.string());
      }
      stdfs::path link = root / entry.substr(0, arrow);
      stdfs::create_directories(link.parent_path());
      // The target is stored as written, so a relative one counts from the link's own folder:
      // "agents/a.md->../notes.md" leads to notes.md in the root.
      stdfs::create_symlink(target, link);
    } else if (entry.ends_with('/')) {
      stdfs::create_directories(root / entry);
    } else {
      // Only the first '=' separates path from content, so TOML text with further '=' signs passes
      // through whole.
      std::size_t eq = entry.find('=');
      test::write_file(root / entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
    }
  }
}

// An empty error means that success is expected and items is compared, even when items is empty
// too; with an error set, items is ignored.
struct Case {
  const char* label;
  Tree tree;
  // The name under which the package is known. It names a root SKILL.md and appears in error
  // messages; without it a collision reports "unknown-source".
  std::optional<std::string> source;
  std::vector<std::string> items{};  // expected, or
  std::string error{};             // the message, "{root}" for the package root
};

// An entry for build: the part before the first '=' is the file name, and the rest is a minimal
// valid package manifest.
const std::string k_manifest = "kivo.toml=[package]\nname = \"p\"\nversion = \"1.0.0\"\n";

// Covers the folder walk. Depth counts the folder that holds the items: in a/b/c/d/agents it is
// the fifth level and is examined, while a/b/c/d/e/agents is the sixth and is not.
std::vector<Case> layout_cases() {
  // Rules that are easy to upset: a root SKILL.md counts beside hooks but gives way to agents;
  // hidden folders are skipped for skills and hooks, yet the file .wip.md is an agent; README is
  // excluded whatever its case. Two items of the same kind and name on one level are an error,
  // which names both paths in sorted order, while deeper levels are dropped before they can
  // collide.
  return {
      {"only a root SKILL.md with a source name", {{"SKILL.md"}}, "docs", {"skill docs ."}},
      {"agents beat a root SKILL.md", {{"agents/a.md", "SKILL.md"}}, "docs", {"agent a agents/a.md"}},
      {"a hook keeps the root SKILL.md", {{"hooks/h/hook.toml", "SKILL.md"}}, "docs",
       {"skill docs .", "hook h hooks/h"}},
      {"the shallowest level wins", {{"agents/a.md", "plugins/p/skills/s/SKILL.md"}}, {}, {"agent a agents/a.md"}},
      {"all kinds of the shallowest level stay",
       {{"agents/a.md", "skills/s/SKILL.md", "bootstrap/b/BOOTSTRAP.md", "x/agents/deep.md"}},
       {},
       {"agent a agents/a.md", "skill s skills/s", "bootstrap-doc b bootstrap/b"}},
      {"depth five is examined", {{"a/b/c/d/agents/x.md"}}, {}, {"agent x a/b/c/d/agents/x.md"}},
      {"depth six is not", {{"a/b/c/d/e/agents/x.md"}}, {}, {}},
      {"skipped folders are never entered",
       {{".github/agents/a.md", "node_modules/pkg/skills/s/SKILL.md", "dist/agents/b.md", "build/skills/t/SKILL.md",
         "__pycache__/agents/c.md"}},
       {},
       {}},
      {"only the root's hooks count", {{"sub/hooks/h/hook.toml"}}, {}, {}},
      {"a hook named by its manifest", {{"hooks/dir/hook.toml=name = \"lint\"\n"}}, {}, {"hook lint hooks/dir"}},
      {"a hook manifest that does not parse", {{"hooks/dir/hook.toml=name = \n"}}, {}, {"hook dir hooks/dir"}},
      {"a hidden hook", {{"hooks/.wip/hook.toml", "hooks/h/hook.toml"}}, {}, {"hook h hooks/h"}},
      {"agent file names",
       {{"agents/README.MD", "agents/notes.txt", "agents/.wip.md", "agents/sub/x.md", "agents/a.b.md"}},
       {},
       {"agent .wip agents/.wip.md", "agent a.b agents/a.b.md"}},
      {"skill folders", {{"skills/.cache/SKILL.md", "skills/empty/", "skills/s/SKILL.md"}}, {}, {"skill s skills/s"}},
      {"collision names the first found first", {{k_manifest, "x/agents/a.md", "y/agents/a.md"}}, "pkg", {},
       "discovery collision in `pkg`: agent `a` found at `x/agents/a.md` and `y/agents/a.md`"},
      {"collision without a source name", {{"x/skills/s/SKILL.md", "y/skills/s/SKILL.md"}}, {}, {},
       "discovery collision in `unknown-source`: skill `s` found at `x/skills/s` and `y/skills/s`"},
      {"sorted by kind, then name bytewise",
       {{"agents/alpha.md", "agents/Zed.md", "skills/b/SKILL.md", "hooks/h/hook.toml", "bootstrap/d/BOOTSTRAP.md"}},
       {},
       {"agent Zed agents/Zed.md", "agent alpha agents/alpha.md", "skill b skills/b", "hook h hooks/h",
        "bootstrap-doc d bootstrap/d"}},
      {"a link to a folder inside counts", {{"real/agents/a.md", "alias->real"}}, "pkg", {},
       "discovery collision in `pkg`: agent `a` found at `alias/agents/a.md` and `real/agents/a.md`"},
      {"links out are passed over",
       {{"agents->{out}", "skills/s->{out}/skill", "bootstrap/b/BOOTSTRAP.md->{out}/skill/SKILL.md",
         "linked->{out}", "hooks/h->{out}/hook"}},
       {},
       {}},
      {"a dangling link is passed over", {{"agents/a.md->missing.md"}}, {}, {}},
      {"a link to a file inside counts", {{"agents/a.md->../notes.md", "notes.md"}}, {}, {"agent a agents/a.md"}},
      {"folders and links to folders are no agents", {{"agents/dir.md/", "agents/alias.md->dir.md", "agents/a.md"}},
       {},
       {"agent a agents/a.md"}},
      {"links to skill and hook folders inside count",
       {{"skills/s->../real/s", "real/s/SKILL.md", "hooks/h->../real/h", "real/h/hook.toml", "SKILL.md"}},
       {},
       {"skill s skills/s", "hook h hooks/h"}},
      {"a kivo.toml ignores plugin manifests",
       {{k_manifest, ".claude-plugin/plugin.json={\"agents\": [\"./tools/a.md\"]}", "tools/a.md"}},
       {},
       {}},
  };
}

// Covers paths listed in .claude-plugin manifests. They must begin with "./" to be read at all,
// and once read, a path that is missing or leaves the root fails the whole discovery, where the
// walk would pass it over.
std::vector<Case> plugin_cases() {
  // Puts the JSON into build's "path=content" form, so a case shows just the manifest text.
  auto plugin = [](std::string json) { return ".claude-plugin/plugin.json=" + json; };
  // A BOOTSTRAP.md in the root has neither a name nor a relative folder, so shown gives
  // "bootstrap-doc" followed by two blanks. The repeated skills member first points to "./gone",
  // which is not created: if the first value were read, the case would fail with a missing path.
  // An item found by both walk and manifest at one path is listed once, but the same name at two
  // paths collides.
  return {
      {"a path without ./ is ignored", {{plugin(R"({"skills": "skills-x/extra"})"), "skills-x/extra/SKILL.md"}}, {},
       {}},
      {"./ alone escapes", {{plugin(R"({"skills": "./"})")}}, "pkg", {},
       "source error: pkg: plugin manifest path `./` escapes package root `{root}`"},
      {"a parent component escapes", {{plugin(R"({"agents": ["./../other"]})"), "../other/a.md"}}, "pkg", {},
       "source error: pkg: plugin manifest path `./../other` escapes package root `{root}`"},
      {"a link out escapes", {{plugin(R"({"agents": "./out"})"), "out->{out}"}}, "pkg", {},
       "source error: pkg: plugin manifest path `./out` escapes package root `{root}`"},
      {"a link out below the first component escapes",
       {{plugin(R"({"agents": "./tools/out"})"), "tools/out->{out}", "tools/a.md"}}, "pkg", {},
       "source error: pkg: plugin manifest path `./tools/out` escapes package root `{root}`"},
      {"a link that stays inside is followed",
       {{plugin(R"({"agents": ["./tools/alias/a.md"]})"), "tools/alias->../real", "real/a.md"}},
       {},
       {"agent a tools/alias/a.md"}},
      {"a missing path", {{plugin(R"({"skills": "./missing"})")}}, "pkg", {},
       "source error: pkg: plugin manifest path `./missing` does not exist under package root `{root}`"},
      {"agents by file and by folder",
       {{plugin(R"({"agents": ["./tools/a.md", {"path": "./more"}, {"name": "x"}]})"), "tools/a.md",
         "more/b.md", "more/c.txt"}},
       {},
       {"agent a tools/a.md", "agent b more/b.md"}},
      {"every member is read, nested arrays too",
       {{plugin(R"({"agent_paths": [["./one.md"]], "agentPaths": "./two.md", "skill_paths": ["./s"], "n": 1})"),
         "one.md", "two.md", "s/SKILL.md"}},
       {},
       {"agent one one.md", "agent two two.md", "skill s s"}},
      {"bootstrap documents",
       {{plugin(R"({"bootstrapDocs": ["./docs/BOOTSTRAP.md", "./BOOTSTRAP.md"]})"), "docs/BOOTSTRAP.md",
         "BOOTSTRAP.md"}},
       {},
       {"bootstrap-doc  ", "bootstrap-doc docs docs"}},
      {"a walk item wins its path", {{plugin(R"({"agents": "./agents/a.md"})"), "agents/a.md"}}, {},
       {"agent a agents/a.md"}},
      {"a manifest item colliding with a walk item",
       {{plugin(R"({"agents": "./extra/a.md"})"), "agents/a.md", "extra/a.md"}},
       "pkg",
       {},
       "discovery collision in `pkg`: agent `a` found at `agents/a.md` and `extra/a.md`"},
      {"marketplace after plugin",
       {{plugin(R"({"skills": "./s1"})"), ".claude-plugin/marketplace.json={\"skills\": \"./s2\"}", "s1/SKILL.md",
         "s2/SKILL.md"}},
       {},
       {"skill s1 s1", "skill s2 s2"}},
      {"a manifest that is not an object adds nothing", {{plugin(R"(["./a.md"])"), "a.md"}}, {}, {}},
      {"a byte-order mark is passed over and a repeated member keeps its last value",
       {{plugin("\xEF\xBB\xBF{\"skills\": \"./gone\", \"skills\": \"./s\"}"), "s/SKILL.md"}},
       {},
       {"skill s s"}},
  };
}

class DiscoverTest : public ::testing::Test {
 protected:
  // Each case gets its own pair of folders, so files left by one cannot be found by another.
  void run(const std::vector<Case>& cases) {
    int n = 0;
    for (const Case& c : cases) {
      // The root lies one folder down so that "../other" in a case lands inside that case's own
      // folder and not beside the other cases.
      stdfs::path root = tmp / ("case" + std::to_string(n)) / "pkg";
      // The increment sits in the second use, so root and outside carry the same number.
      stdfs::path outside = tmp / ("outside" + std::to_string(n++));
      // The outside folder holds a valid agent, skill and hook, so a link wrongly followed would
      // show up as an extra item and not pass unnoticed.
      test::write_file(outside / "a.md", "");
      test::write_file(outside / "skill/SKILL.md", "");
      test::write_file(outside / "hook/hook.toml", "");
      build(root, outside, c.tree);
      Result<std::vector<DiscoveredItem>> found = discover_package(root, c.source);
      if (c.error.empty()) {
        // ASSERT returns from run at once, so the cases after a failing one are not tried.
        ASSERT_TRUE(found) << c.label << ": " << found.error().message();
        EXPECT_EQ(shown(*found), c.items) << c.label;
      } else {
        ASSERT_FALSE(found) << c.label;
        std::string expected = c.error;
        // The root is known only at run time, so the placeholder is filled in here; 6 is its
        // length. One replacement is enough, as each message names the root once.
        if (std::size_t at = expected.find("{root}"); at != std::string::npos) {
          expected.replace(at, 6, root.string());
        }
        EXPECT_EQ(found.error().message(), expected) << c.label;
      }
    }
  }

  // GoogleTest makes a new fixture for each test, so this folder starts empty every time and the
  // case numbers can restart at 0.
  test::TempDir tmp;
};

TEST_F(DiscoverTest, LayoutWalk) { run(layout_cases()); }

TEST_F(DiscoverTest, PluginManifests) { run(plugin_cases()); }

// A root that is absent or is a plain file is not an error but a package without items.
TEST_F(DiscoverTest, MissingOrFileRootHasNoItems) {
  auto missing = discover_package(tmp / "nowhere", std::nullopt);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_TRUE(missing->empty());
  test::write_file(tmp / "file", "");
  auto file = discover_package(tmp / "file", std::nullopt);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_TRUE(file->empty());
}

TEST_F(DiscoverTest, RootSkillNamesItsFolderWithoutASourceName) {
  test::write_file(tmp / "my-skill/SKILL.md", "");
  auto named = discover_package(tmp / "my-skill", std::nullopt);
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(shown(*named), std::vector<std::string>{"skill my-skill ."});
  // Neither "/" nor ".." ends in a usable folder name, so a fixed name takes its place.
  EXPECT_EQ(skill_name_or_dir("/", std::nullopt), "unknown-skill");
  EXPECT_EQ(skill_name_or_dir("..", std::nullopt), "unknown-skill");
  EXPECT_EQ(skill_name_or_dir("a/b/", std::nullopt), "b");
  // An empty source name is still a given name and is used as it is; the folder name is taken only
  // for nullopt.
  EXPECT_EQ(skill_name_or_dir("a/b", std::string()), "");
}

// Calls walk_layout directly, because the folder that displaced the root SKILL.md is part of its
// result and cannot be seen in the plain item list.
TEST_F(DiscoverTest, WalkLayoutLeavesOutPlacesAndNamesWhatPassedOverTheRootSkill) {
  struct WalkCase {
    const char* label;
    Tree tree;
    std::vector<std::string> left_out;  // below the root
    std::vector<std::string> items;
    // Relative path of the agents or skills folder that displaced the root skill, or nullopt if
    // the skill was kept or there was none.
    std::optional<std::string> passed_over_for;
  };
  // In the root hook case the hook alone would let the root SKILL.md stay, but docs/skills
  // displaces it; docs/skills/s is then dropped as deeper than hooks, so neither skill is listed.
  // A left-out folder also covers links into it: both mirror and skills/q lead to out and yield
  // nothing. Leaving out "." has no effect, as it would remove the whole package.
  const std::vector<WalkCase> cases = {
      {"root skill alone", {{"SKILL.md"}}, {}, {"skill p ."}, std::nullopt},
      {"an agent beside it", {{"SKILL.md", "agents/a.md"}}, {}, {"agent a agents/a.md"}, "agents"},
      {"a deeper skills folder", {{"SKILL.md", "docs/examples/skills/rs/SKILL.md"}}, {},
       {"skill rs docs/examples/skills/rs"}, "docs/examples/skills"},
      {"a skill the depth rule drops for a root hook",
       {{"SKILL.md", "hooks/h/hook.toml", "docs/skills/s/SKILL.md"}}, {}, {"hook h hooks/h"}, "docs/skills"},
      {"no root skill, nothing passed over", {{"agents/a.md"}}, {}, {"agent a agents/a.md"}, std::nullopt},
      {"a left-out folder is not read", {{"SKILL.md", "out/skills/p/SKILL.md"}}, {"out"}, {"skill p ."},
       std::nullopt},
      {"nor what links to it", {{"SKILL.md", "out/skills/p/SKILL.md", "mirror->out", "skills/q->../out/skills/p"}},
       {"out"}, {"skill p ."}, std::nullopt},
      {"a left-out place holding the root leaves nothing out", {{"agents/a.md"}}, {"."}, {"agent a agents/a.md"},
       std::nullopt},
  };
  int n = 0;
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.label);
    stdfs::path root = tmp / ("walk" + std::to_string(n++)) / "pkg";
    build(root, tmp.path(), c.tree);
    std::vector<stdfs::path> left_out;
    for (const std::string& rel : c.left_out) {
      // Done after build, when the tree is in place, so that the paths can be resolved against the
      // folders that are really there.
      left_out.push_back(paths::resolve_as_created(root / rel));
    }
    // The source name p is what makes a kept root skill appear as "skill p .".
    Result<LayoutWalk> walk = walk_layout(root, "p", left_out);
    ASSERT_TRUE(walk) << walk.error().message();
    EXPECT_EQ(shown(walk->items), c.items);
    std::optional<std::string> passed_over;
    // Turned into an optional string so that it compares directly with the expectation, nullopt
    // included.
    if (walk->root_skill_passed_over_for) {
      passed_over = walk->root_skill_passed_over_for->string();
    }
    EXPECT_EQ(passed_over, c.passed_over_for);
  }
}

// Entries whose full paths are too long to look at, in folders that can be
// listed, were never items nor walked: the folder's listing alone must not
// make them so.
TEST_F(DiscoverTest, EntriesTooLongToLookAtArePassedOver) {
  // A root a few names short of the longest path, so that its folders can
  // be listed but not every path below them looked at.
  const std::size_t length = 4096 - 200;
  // The goal is a root of exactly 3896 characters, 200 short of 4096: skills/s/SKILL.md below it
  // still fits, but a name of 230 characters does not.
  stdfs::path root = tmp.path();
  // Each round adds a separator and 200 characters. Stopping within 202 of the goal leaves room
  // for a separator and at least one more character.
  while (root.string().size() + 202 < length) {
    root /= std::string(200, 'r');
  }
  // Makes up the exact rest, less one for the separator: between 1 and 201 characters, which stays
  // under the usual limit of 255 for one name.
  root /= std::string(length - root.string().size() - 1, 'p');
  ASSERT_EQ(root.string().size(), length);
  build(root, tmp.path(), {{"skills/s/SKILL.md", "agents/"}});
  // Full paths come to 3896 + 8 + 233 = 4137 characters for these agents and 3896 + 1 + 230 = 4127
  // for the folder, both past 4096.
  const std::vector<std::string> long_agents = {std::string(230, 'a') + ".md", std::string(230, 'b') + ".md"};
  const std::string long_dir = std::string(230, 'd');
  {
    // The entries are created relative to an open folder, since a call with the full path would be
    // refused as too long.
    const int agents = ::open((root / "agents").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(agents, 0);
    ASSERT_GE(top, 0);
    for (const std::string& name : long_agents) {
      const int agent = ::openat(agents, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(agent, 0);
      ::close(agent);
    }
    ASSERT_EQ(::mkdirat(top, long_dir.c_str(), 0755), 0);
    ::close(agents);
    ::close(top);
  }
  // EXPECT and not ASSERT: a failure here must not return early, or the clean-up below would be
  // skipped and the overlong tree would remain.
  auto found = discover_package(root, std::nullopt);
  EXPECT_TRUE(found) << found.error().message();
  if (found) {
    EXPECT_EQ(shown(*found), std::vector<std::string>{"skill s skills/s"});
  }
  // Removed here: a tree holding paths that long cannot be removed by path.
  const int agents = ::open((root / "agents").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The folders are opened again because the descriptors used for creating were closed before the
  // discovery ran.
  const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& name : long_agents) {
    EXPECT_EQ(::unlinkat(agents, name.c_str(), 0), 0);
  }
  // AT_REMOVEDIR makes unlinkat act as rmdir; without it the call refuses a folder.
  EXPECT_EQ(::unlinkat(top, long_dir.c_str(), AT_REMOVEDIR), 0);
  ::close(agents);
  ::close(top);
}

TEST_F(DiscoverTest, ARootNamedSkillsIsASkillsFolder) {
  // The root's own name makes its subfolders skills, which puts them on the shallowest level; the
  // agent under deep lies further down and is not listed.
  build(tmp / "skills", tmp.path(), {{"one/SKILL.md", "two/SKILL.md", "deep/agents/a.md"}});
  auto found = discover_package(tmp / "skills", std::nullopt);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(shown(*found), (std::vector<std::string>{"skill one one", "skill two two"}));
}

TEST_F(DiscoverTest, NamesThatAreNotUtf8) {
  stdfs::path root = tmp / "pkg";
  // The bytes fd, fe and ff cannot occur in valid UTF-8, so none of these three names can be
  // turned into text.
  build(root, tmp.path(), {{"agents/\xff.md", "skills/\xfe/SKILL.md", "\xfd/agents/deep.md"}});
  auto found = discover_package(root, std::nullopt);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 2u);
  // The name becomes empty while the path keeps its raw bytes, so the item can still be opened.
  EXPECT_EQ((*found)[0], (DiscoveredItem{types::ItemKind::Agent, "", "agents/\xff.md"}));
  EXPECT_EQ((*found)[1], (DiscoveredItem{types::ItemKind::Skill, "", "skills/\xfe"}));
}

TEST_F(DiscoverTest, AnUnreadableHookManifestIsAnIoError) {
  stdfs::path root = tmp / "pkg";
  // The content is one byte that is not UTF-8. This fails at reading, unlike a hook.toml with bad
  // TOML, which falls back to the folder's name in the layout cases.
  build(root, tmp.path(), {{"hooks/h/hook.toml=\xff"}});
  auto found = discover_package(root, std::nullopt);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().message().starts_with("I/O operation failed for <unknown>: ")) << found.error().message();
}

// A package's manifests are read as documents: one past the size cap is
// refused unread; a FIFO in a manifest's place is passed over, never opened
// (it would block the read).
TEST_F(DiscoverTest, ManifestsThatAreNoSmallRegularFilesAreRefused) {
  // The path is reported as <unknown> in this prefix; for an oversized file the real path follows
  // at the end of the message.
  const std::string io = "I/O operation failed for <unknown>: ";
  for (const char* manifest : {"hooks/h/hook.toml", ".claude-plugin/plugin.json"}) {
    stdfs::path fifo = tmp / "fifo" / manifest;
    stdfs::create_directories(fifo.parent_path());
    // Opening a FIFO for reading waits for a writer, so if discovery opened one, this test would
    // hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << manifest;
  }
  auto passed_over = discover_package(tmp / "fifo", "pkg");
  ASSERT_TRUE(passed_over) << passed_over.error().message();
  EXPECT_TRUE(passed_over->empty());

  int n = 0;
  for (const char* manifest : {"hooks/h/hook.toml", ".claude-plugin/plugin.json"}) {
    // A root for each manifest kind, so that each refusal is seen on its own and the first cannot
    // hide the second.
    stdfs::path root = tmp / ("huge" + std::to_string(n++));
    // The file must exist first, because truncate changes a file's length but does not create one.
    test::write_file(root / manifest, "");
    // Grows the file to one byte past the cap. The added part reads as zeros and need not be
    // written out, which keeps the test quick.
    ASSERT_EQ(::truncate((root / manifest).c_str(), static_cast<off_t>(platform::fs::k_max_document_bytes + 1)), 0);
    auto huge = discover_package(root, "pkg");
    ASSERT_FALSE(huge) << manifest;
    EXPECT_EQ(huge.error().message(), io + "file larger than 16 MiB: " + (root / manifest).string()) << manifest;
  }
}

TEST_F(DiscoverTest, APluginManifestThatIsNotJson) {
  stdfs::path root = tmp / "pkg";
  // The first '=' ends the path, so the file holds a lone opening brace; the parser runs out of
  // input at column 2.
  build(root, tmp.path(), {{".claude-plugin/plugin.json={"}});
  auto found = discover_package(root, "pkg");
  ASSERT_FALSE(found);
  // The tail is the JSON library's own message, so a change of its wording would show up here.
  // Unlike a hook manifest that does not parse, this one stops the discovery.
  EXPECT_EQ(found.error().message(),
            "source error: pkg: failed to parse plugin manifest `" + (root / ".claude-plugin/plugin.json").string() +
                "`: [json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing "
                "object key - unexpected end of input; expected string literal");
}

TEST_F(DiscoverTest, AgentsAndSkillsListsOnlyTheRootFolders) {
  stdfs::path root = tmp / "pkg";
  // The nested x/agents and the root SKILL.md would matter to discover_package, but this function
  // must leave both out.
  build(root, tmp.path(), {{"agents/b.md", "agents/a.md", "skills/s/SKILL.md", "x/agents/c.md", "SKILL.md"}});
  auto found = agents_and_skills(root);
  ASSERT_TRUE(found) << found.error().message();
  // Paths here include the root, whereas discover_package gives paths relative to it. Agents come
  // back sorted, although b.md was created first.
  EXPECT_EQ(shown(found->agents), (std::vector<std::string>{"agent a " + (root / "agents/a.md").string(),
                                                            "agent b " + (root / "agents/b.md").string()}));
  EXPECT_EQ(shown(found->skills), std::vector<std::string>{"skill s " + (root / "skills/s").string()});
}

TEST_F(DiscoverTest, HookManifestPaths) {
  stdfs::path root = tmp / "pkg";
  // Three entries must be passed over: .x is hidden, none has no hook.toml, and f is a file and
  // not a folder.
  build(root, tmp.path(), {{"hooks/b/hook.toml", "hooks/a/hook.toml", "hooks/.x/hook.toml", "hooks/none/", "hooks/f"}});
  auto dirs = hook_manifest_paths(root);
  ASSERT_TRUE(dirs) << dirs.error().message();
  // Despite the function's name, the results are the hook folders, sorted, and not the hook.toml
  // files inside them.
  EXPECT_EQ(*dirs, (std::vector<stdfs::path>{root / "hooks/a", root / "hooks/b"}));
}

TEST(DiscoverPathTest, RelativePathRules) {
  // Doubled and trailing separators go, but "." and ".." components stay, so the result may still
  // lead out of its folder and needs its own check.
  EXPECT_EQ(normalize_rel_path("a//b/"), stdfs::path("a/b"));
  EXPECT_EQ(normalize_rel_path("./a/../b"), stdfs::path("./a/../b"));
  auto under = ensure_under_root("/p/root/", "/p/root/a/b");
  ASSERT_TRUE(under);
  EXPECT_EQ(*under, stdfs::path("a/b"));
  // The root itself counts as under the root and gives an empty relative path, not an error.
  auto same = ensure_under_root("/p/root", "/p/root");
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());
  // "/p/rooted" begins with the same characters as "/p/root" but is another folder, so the
  // comparison has to go by whole components.
  auto outside = ensure_under_root("/p/root", "/p/rooted/a");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(),
            "source error: discover: path `/p/rooted/a` is not under package root `/p/root`");
}

TEST(DiscoverRealPackageTest, ACategoryFolderListsItsPluginAgents) {
  // KIVO_REAL_PACKAGES_DIR must be defined by the build and name the folder that holds the sample
  // packages.
  const stdfs::path category =
      stdfs::path(KIVO_REAL_PACKAGES_DIR) / "voltagent-subagents/categories/08-business-product";
  // Checked first because discover_package treats a missing root as an empty package, and a wrong
  // path would then show up merely as a count of 0.
  ASSERT_TRUE(stdfs::is_directory(category)) << category;
  auto found = discover_package(category, "biz");
  ASSERT_TRUE(found) << found.error().message();
  // The exact count ties this test to the sample's contents: adding or removing an agent there
  // means changing it.
  ASSERT_EQ(found->size(), 17u);
  EXPECT_EQ((*found)[0], (DiscoveredItem{types::ItemKind::Agent, "assumption-mapping", "assumption-mapping.md"}));
  EXPECT_TRUE(std::all_of(found->begin(), found->end(),
                          [](const DiscoveredItem& item) { return item.kind == types::ItemKind::Agent; }));
  // The folder's README must not slip in as an agent, just as in a plain agents folder.
  EXPECT_TRUE(std::none_of(found->begin(), found->end(),
                           [](const DiscoveredItem& item) { return item.name == "README"; }));
  // The collection's root lists its plugin folders under "plugins", which names no items.
  auto root = discover_package(category.parent_path().parent_path(), "all");
  // Success with no items: the plugin list here is no error, and the agents further down are not
  // picked up from the collection's root.
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_TRUE(root->empty());
}

}  // namespace
}  // namespace kivo::discover
