/*
 * Checks that a harness record can be reached by name, by target and by foundation harness, and
 * that the last two routes lead to the same record. The table is indexed by TargetHarness, whose
 * numbers differ from those of the foundation harness, so moving between the two takes a lookup
 * and not a cast.
 */
#include "compiler/harness_traits.hpp"

#include <gtest/gtest.h>

namespace kivo::compiler {
namespace {

TEST(HarnessTraitsTest, LookupByName) {
  struct Case {
    const char* name;
    const char* expected;  // null: none
  };
  // Surrounding space is trimmed, including the Unicode spaces U+00A0 and U+3000, and letter case
  // is ignored. Characters inside the name count, so "open-code" finds nothing.
  const Case cases[] = {
      {"  Codex\t", "codex"}, {"CLAUDE", "claude"}, {"\u00a0opencode\u3000", "opencode"}, {"Pi", "pi"},
      {"cursor", "cursor"},   {"open-code", nullptr}, {"open code", nullptr},              {"", nullptr},
      {".claude", nullptr},
  };
  for (const Case& c : cases) {
    const HarnessTraits* traits = harness_traits_by_name(c.name);
    if (c.expected == nullptr) {
      EXPECT_EQ(traits, nullptr) << c.name;
    } else {
      ASSERT_NE(traits, nullptr) << c.name;
      EXPECT_EQ(traits->name, c.expected);
    }
  }
}

TEST(HarnessTraitsTest, RecordsMeetTheFoundationHarnessByValueNotByNumber) {
  for (std::size_t i = 0; i < k_harness_traits.size(); ++i) {
    const HarnessTraits& traits = k_harness_traits[i];
    EXPECT_EQ(static_cast<std::size_t>(traits.target), i);
    // Addresses are compared because the lookups must return the table's own record, not an equal
    // copy.
    EXPECT_EQ(&harness_traits(traits.target), &traits);
    EXPECT_EQ(&harness_traits_for(traits.harness), &traits);
    EXPECT_EQ(types::descriptor(traits.harness).name, traits.name);
    EXPECT_EQ(types::descriptor(traits.harness).target_dir, traits.dir);
    EXPECT_EQ(traits.label, traits.name);
    EXPECT_EQ(types::harness_from_target_dir(traits.dir), traits.target);
  }
  // Cursor is 4 as a harness and 3 as a target, while 4 as a target is Pi: casting Cursor's
  // harness number would pick Pi's record.
  const HarnessTraits& pi = harness_traits(TargetHarness::Pi);
  EXPECT_EQ(static_cast<int>(pi.target), 4);
  EXPECT_EQ(static_cast<int>(pi.harness), 2);
  EXPECT_EQ(pi.mcp_form, McpRefForm::Unsupported);
  const HarnessTraits& cursor = harness_traits(TargetHarness::Cursor);
  EXPECT_EQ(static_cast<int>(cursor.target), 3);
  EXPECT_EQ(static_cast<int>(cursor.harness), 4);
  EXPECT_EQ(cursor.skill_rules, 4);
  EXPECT_EQ(harness_traits(TargetHarness::Codex).agent_style, AgentLoweringStyle::CodexToml);
  EXPECT_EQ(harness_traits(TargetHarness::Opencode).tool_convention, ToolNamingConvention::NoUnderscores);
}

TEST(HarnessTraitsTest, TargetIndexFromDirIsExact) {
  EXPECT_EQ(types::target_index_from_dir(".opencode"), 2);
  EXPECT_EQ(types::target_index_from_dir(".pi"), 4);
  for (const char* dir : {".Claude", "claude", ".claude/", ".agents", " .codex"}) {
    EXPECT_EQ(types::target_index_from_dir(dir), types::k_target_index_none) << dir;
  }
}

}  // namespace
}  // namespace kivo::compiler
