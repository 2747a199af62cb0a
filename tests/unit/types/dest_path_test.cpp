#include "types/dest_path.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "types/output_paths.hpp"

namespace kivo::types {
namespace {

using Refusal = RelativePathRefusal;

struct Case {
  const char* input;
  const char* stored;  // null when refused
  Refusal refusal = Refusal::Empty;
};

const Case k_cases[] = {
    {"skills/a", "skills/a"},
    {"skills\\a\\b", "skills/a/b"},
    {"skills\\foo\\", "skills/foo"},
    {"a//b/./c/", "a/b/c"},
    {"./agents//x.md", "agents/x.md"},
    {"...", "..."},
    {"a/...b", "a/...b"},
    {". /x", ". /x"},
    {"1:x", "1:x"},
    {"a/C:/x", "a/C:/x"},
    {"", nullptr, Refusal::Empty},
    {".", nullptr, Refusal::Empty},
    {"./", nullptr, Refusal::Empty},
    {"./.", nullptr, Refusal::Empty},
    {"//", nullptr, Refusal::Absolute},
    {"/tmp/x", nullptr, Refusal::Absolute},
    {"\\tmp\\x", nullptr, Refusal::Absolute},
    {"C:", nullptr, Refusal::Absolute},
    {"c:/x", nullptr, Refusal::Absolute},
    {"Z:relative", nullptr, Refusal::Absolute},
    {"C:x", nullptr, Refusal::Absolute},
    {"../x", nullptr, Refusal::Escaping},
    {"a/../b", nullptr, Refusal::Escaping},
    {"a/..", nullptr, Refusal::Escaping},
    {"a\\..\\b", nullptr, Refusal::Escaping},
};

TEST(DestPathTest, NormalisesOrRefusesEachText) {
  for (const Case& c : k_cases) {
    auto dest = DestPath::create(c.input);
    auto subpath = SourceSubpath::create(c.input);
    if (c.stored != nullptr) {
      ASSERT_TRUE(dest) << c.input << ": " << dest.error().message();
      EXPECT_EQ(dest->str(), c.stored) << c.input;
      ASSERT_TRUE(subpath) << c.input;
      EXPECT_EQ(subpath->str(), c.stored) << c.input;
    } else {
      ASSERT_FALSE(dest) << c.input << " gave " << dest->str();
      EXPECT_EQ(dest.error().kind, c.refusal) << c.input;
      ASSERT_FALSE(subpath) << c.input;
      EXPECT_EQ(subpath.error().kind, c.refusal) << c.input;
    }
  }
}

TEST(DestPathTest, RefusalTextsQuoteTheInputAsGiven) {
  EXPECT_EQ(DestPath::create("").error().message(), "destination path cannot be empty");
  EXPECT_EQ(DestPath::create("./").error().message(), "destination path cannot be empty");
  EXPECT_EQ(DestPath::create("\\tmp\\x").error().message(),
            "destination path must be relative, got absolute value: \\tmp\\x");
  EXPECT_EQ(DestPath::create("a\\..\\b").error().message(), "destination path cannot escape target root: a\\..\\b");
  EXPECT_EQ(SourceSubpath::create("").error().message(), "subpath cannot be empty");
  EXPECT_EQ(SourceSubpath::create("C:\\pkg").error().message(), "subpath must be relative, got absolute value: C:\\pkg");
  EXPECT_EQ(SourceSubpath::create("../up").error().message(), "subpath cannot escape package root: ../up");

  EXPECT_EQ(DestPath::create(".").error().debug_string(), "Empty");
  EXPECT_EQ(DestPath::create("/x").error().debug_string(), "Absolute { input: \"/x\" }");
  EXPECT_EQ(SourceSubpath::create("..\\\"q").error().debug_string(), "Escaping { input: \"..\\\\\\\"q\" }");
}

TEST(DestPathTest, NormalizeRelativeReportsOnlyTheKind) {
  EXPECT_EQ(*normalize_relative("a\\b//c/."), "a/b/c");
  EXPECT_EQ(normalize_relative("/a").error(), Refusal::Absolute);
  EXPECT_EQ(normalize_relative("x/../y").error(), Refusal::Escaping);
  EXPECT_EQ(normalize_relative("").error(), Refusal::Empty);
  // ".." is found before the emptiness of what remains.
  EXPECT_EQ(normalize_relative("./..").error(), Refusal::Escaping);
}

TEST(DestPathTest, SkillDestinationOnlyForSkills) {
  auto review = skill_dest_path(ItemKind::Skill, "review");
  ASSERT_TRUE(review);
  EXPECT_EQ(review->str(), "skills/review");
  for (ItemKind kind : {ItemKind::Agent, ItemKind::Hook, ItemKind::McpServer, ItemKind::BootstrapDoc}) {
    EXPECT_EQ(skill_dest_path(kind, "review"), std::nullopt);
  }
  // Names that would land somewhere else than their text says.
  for (const char* name : {"..", "../x", ".", "", "x/", "a/./b"}) {
    EXPECT_EQ(skill_dest_path(ItemKind::Skill, name), std::nullopt) << name;
  }
}

TEST(DestPathTest, RemoveOutputsAtMatchesRootExactlyAndPathBySlashes) {
  auto record = [](const char* root, const char* dest) {
    return OutputRecord{root, *DestPath::create(dest), OutputState::pending_deletion()};
  };
  std::vector<OutputRecord> outputs = {record(".kivo", "skills/a"), record(".claude", "skills/a"),
                                             record(".kivo", "skills/b"), record(".kivo", "skills/a"),
                                             record(".Kivo", "skills/a"), record(".kivo", "Skills/a")};
  remove_outputs_at(outputs, ".kivo", "skills\\a");
  ASSERT_EQ(outputs.size(), 4u);
  EXPECT_EQ(outputs[0].target_root, ".claude");
  EXPECT_EQ(outputs[1].dest_path.str(), "skills/b");
  EXPECT_EQ(outputs[2].target_root, ".Kivo");
  EXPECT_EQ(outputs[3].dest_path.str(), "Skills/a");
  remove_outputs_at(outputs, ".kivo", "skills/b/");
  EXPECT_EQ(outputs.size(), 4u) << "a trailing slash is another path";
}

}  // namespace
}  // namespace kivo::types
