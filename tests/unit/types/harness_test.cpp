/*
 * Pins how text becomes a harness, which harness a provider prefers, what the descriptor table
 * holds and how a directory tree suggests a dialect. Harness names are trimmed and lowered before
 * they match, while target directories must match exactly. Two numberings exist side by side: the
 * descriptor table follows Harness, and target directories follow TargetHarness. Detection is
 * tried on small temporary trees, each made afresh in its own scope.
 */
#include "types/harness.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kivo::types {
namespace {

// Whitespace is trimmed at both ends, the Unicode spaces U+3000 and U+00A0 included, and only
// ASCII letters are lowered. What is left must be a whole name: the prefix "cl" and the longer
// "claude-code" both fail.
TEST(HarnessTest, ParseHarnessTable) {
  struct Case {
    const char* text;
    std::optional<Harness> expected;
  };
  const std::vector<Case> cases = {
      {" Claude\t", Harness::Claude},
      {"CODEX", Harness::Codex},
      {"PI", Harness::Pi},
      {"opencode ", Harness::Opencode},
      {"\r\ncursor\n", Harness::Cursor},
      {"\u3000claude\u00a0", Harness::Claude},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"claude-code", std::nullopt},
      {"open code", std::nullopt},
      {"cl", std::nullopt},
      {"\uFF23laude", std::nullopt},  // full-width capital C is not lowered
      {"\u00C7laude", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_harness(c.text), c.expected) << "'" << c.text << "'";
  }
}

// Provider names are trimmed and lowered in the same way. A provider with a harness of its own
// moves that harness to the front and leaves the rest in their order: for "openai", Codex goes
// from second to first. An unknown or empty provider gives the default order.
TEST(HarnessTest, ProviderMappingAndOrder) {
  EXPECT_EQ(harness_for_provider(" OpenAI "), Harness::Codex);
  EXPECT_EQ(harness_for_provider("Anthropic"), Harness::Claude);
  EXPECT_EQ(harness_for_provider("google"), std::nullopt);
  EXPECT_EQ(harness_for_provider("open-ai"), std::nullopt);
  EXPECT_EQ(harness_for_provider(""), std::nullopt);

  using H = Harness;
  const std::vector<H> default_order = {H::Claude, H::Codex, H::Pi, H::Cursor, H::Opencode};
  EXPECT_EQ(harness_order_for_provider("openai"), (std::vector<H>{H::Codex, H::Claude, H::Pi, H::Cursor, H::Opencode}));
  EXPECT_EQ(harness_order_for_provider("anthropic"), default_order);
  EXPECT_EQ(harness_order_for_provider("mistral"), default_order);
  EXPECT_EQ(harness_order_for_provider(""), default_order);
}

TEST(HarnessTest, DescriptorTable) {
  for (std::size_t i = 0; i < HARNESS_DESCRIPTORS.size(); ++i) {
    // An entry's place must equal its enum value. Inserting a harness in the middle of just one of
    // the two breaks this.
    EXPECT_EQ(static_cast<std::size_t>(HARNESS_DESCRIPTORS[i].harness), i);
    EXPECT_EQ(HARNESS_DESCRIPTORS[i].name, HARNESS_DESCRIPTORS[i].executable);
  }
  EXPECT_EQ(descriptor(Harness::Pi).target_dir, ".pi");
  EXPECT_EQ(descriptor(Harness::Codex).native_provider, std::optional<std::string_view>("openai"));
  EXPECT_FALSE(descriptor(Harness::Cursor).native_provider.has_value());
  EXPECT_TRUE(descriptor(Harness::Pi).login_from_listing);
  EXPECT_TRUE(descriptor(Harness::Cursor).login_from_listing);
  EXPECT_FALSE(descriptor(Harness::Opencode).login_from_listing);
  EXPECT_EQ(display_harness(Harness::Opencode), "opencode");
  EXPECT_EQ(harness_names_joined(), "claude, codex, pi, cursor, opencode");
}

TEST(HarnessTest, TargetDirectoriesUseCompilerNumbering) {
  EXPECT_EQ(harness_from_target_dir(".claude"), TargetHarness::Claude);
  // These numbers are those of TargetHarness: .opencode is 2 here, though opencode comes last
  // among the joined harness names. The two enums must not be cast into each other.
  EXPECT_EQ(static_cast<int>(*harness_from_target_dir(".pi")), 4);
  EXPECT_EQ(static_cast<int>(*harness_from_target_dir(".opencode")), 2);
  // No case folding, trimming or slash removal happens here, and a name without its dot is
  // refused. The index form reports the same failure by a sentinel instead of an empty optional.
  for (const char* other : {".Claude", "claude", ".claude/", ".agents", ""}) {
    EXPECT_EQ(harness_from_target_dir(other), std::nullopt) << other;
    EXPECT_EQ(target_index_from_dir(other), k_target_index_none) << other;
  }
  EXPECT_EQ(target_index_from_dir(".cursor"), 3);
}

// An undeclared dialect is taken from the tree only when exactly one candidate directory has
// content. In every other case the fallback passed in comes back.
TEST(DialectDetectionTest, SmallTrees) {
  using test::TempDir;
  using test::write_file;
  {
    TempDir dir;
    write_file(dir / ".claude/agents/reviewer.md", "x");
    EXPECT_EQ(detect_dialect(std::nullopt, dir.path(), Dialect::KivoNative), Dialect::Claude);
    EXPECT_EQ(detect_dialect(Dialect::Cursor, dir.path(), Dialect::KivoNative), Dialect::Cursor)
        << "a declared dialect wins without looking";
  }
  {
    TempDir dir;
    write_file(dir / ".claude/skills/s/SKILL.md", "x");
    write_file(dir / ".cursor/agents/a.md", "x");
    // Two candidates tie. Asking with two fallbacks shows that the answer follows the fallback and
    // not the directory found first.
    EXPECT_EQ(detect_dialect(std::nullopt, dir.path(), Dialect::Claude), Dialect::Claude);
    EXPECT_EQ(detect_dialect(std::nullopt, dir.path(), Dialect::KivoNative), Dialect::KivoNative);
  }
  {
    TempDir dir;
    std::filesystem::create_directories(dir / ".codex/skills");
    EXPECT_EQ(detect_dialect(std::nullopt, dir.path(), Dialect::KivoNative), Dialect::KivoNative) << "empty dir";
  }
  {
    TempDir dir;
    write_file(dir / ".pi/skills/s/SKILL.md", "x");
    EXPECT_EQ(detect_dialect(std::nullopt, dir.path(), Dialect::Claude), Dialect::Claude) << ".pi is no candidate";
  }
  {
    TempDir dir;
    write_file(dir / ".opencode", "a file");
    // A plain file with a candidate's name does not count as its directory.
    EXPECT_EQ(detect_dialect(std::nullopt, dir.path(), Dialect::Codex), Dialect::Codex);
  }
  {
    TempDir dir;
    write_file(dir / ".codex/skills/s/SKILL.md", "x");
    write_file(dir / ".codex/agents/a.toml", "x");
    // Skills and agents under one directory are one candidate; counted apart, they would look like
    // a tie and give KivoNative.
    EXPECT_EQ(detect_dialect(std::nullopt, dir.path(), Dialect::KivoNative), Dialect::Codex) << "counted once";
  }
}

}  // namespace
}  // namespace kivo::types
