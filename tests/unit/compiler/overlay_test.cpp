/*
 * Runs front matter through apply_overlay and compares the rendered result, then checks the alias
 * lookup for tool keys and the skill name derived from a staged path. Each overlay row is parsed,
 * overlaid and, when a change is expected, rendered again, so key position and YAML quoting are
 * tested along with the values. The naming table stands apart and calls skill_name_for_path
 * directly against one fixed root.
 */
#include "compiler/skills/overlay.hpp"

#include <gtest/gtest.h>

#include "compiler/skills/staged_name.hpp"
#include "frontmatter/frontmatter.hpp"

namespace kivo::compiler::skills {
namespace {

using Strings = std::vector<std::string>;

// An unset optional or an empty list means the overlay has nothing to say about that field. A `{}`
// passed for a flag is therefore unset, not false.
config::SkillOverlay overlay(std::optional<std::string> description, std::optional<bool> model_invocable,
                             std::optional<bool> user_invocable, Strings allowed = {}, Strings disallowed = {}) {
  config::SkillOverlay out;
  out.description = std::move(description);
  out.model_invocable = model_invocable;
  out.user_invocable = user_invocable;
  out.tools.allowed = std::move(allowed);
  out.tools.disallowed = std::move(disallowed);
  return out;
}

// A replaced key keeps its position even when its spelling changes: `model_invocable` ahead of
// `name` becomes `model-invocable` ahead of `name`. Keys the block lacks go at its end.
TEST(OverlayTest, WritesOverlayFieldsInPlace) {
  struct Case {
    const char* front;  // the block's lines, without delimiters
    config::SkillOverlay overlay;
    const char* block;  // the rewritten block; empty when unchanged
  };
  // Equality is judged on typed values with tags ignored: `!t Same` equals "Same" and stays, while
  // the number 3 differs from the string "3" and is rewritten in quotes so that it reads back as a
  // string.
  const Case cases[] = {
      {"name: a\ndescription: Same", overlay("Same", {}, {}), ""},
      {"name: a\ndescription: Old", overlay("New", {}, {}), "name: a\ndescription: New"},
      {"name: a\ndescription: !t Same", overlay("Same", {}, {}), ""},
      {"name: a\ndescription: 3", overlay("3", {}, {}), "name: a\ndescription: \"3\""},
      {"name: a", overlay("New", {}, {}), "name: a\ndescription: New"},
      {"model_invocable: true\nname: a", overlay({}, false, {}), "model-invocable: false\nname: a"},
      {"model-invocable: false\nmodel_invocable: true", overlay({}, false, {}), ""},
      {"name: a\nuser-invocable: 'false'", overlay({}, {}, false), "name: a\nuser-invocable: false"},
      {"name: a", overlay({}, true, true), "name: a\nmodel-invocable: true\nuser-invocable: true"},
      {"allowed-tools: Read\nname: a", overlay({}, {}, {}, {"Read"}), ""},
      {"allowed-tools: Read\nname: a", overlay({}, {}, {}, {"Read", "Bash"}),
       "tools:\n  - Read\n  - Bash\nname: a"},
      {"tools: [Read]\nallowed_tools: x\nname: a", overlay({}, {}, {}, {"Read"}), ""},
      {"tools: [Bash]\nallowed_tools: x\nname: a", overlay({}, {}, {}, {"Read"}), "tools:\n  - Read\nname: a"},
      // The first alias present in table order is the current list.
      {"allowed_tools: Read\nallowed-tools: Bash", overlay({}, {}, {}, {"Bash"}), ""},
      {"allowed_tools: Read\nallowed-tools: Bash", overlay({}, {}, {}, {"Read"}), "tools:\n  - Read"},
      {"name: a\ndisallowed_tools: [Bash]\nx: 1", overlay({}, {}, {}, {}, {"Bash"}), ""},
      {"name: a\ndisallowed_tools: [Bash]\nx: 1", overlay({}, {}, {}, {}, {"Read"}),
       "name: a\ndisallowed-tools:\n  - Read\nx: 1"},
      {"tools: {Read: allow}", overlay({}, {}, {}, {"Read"}), "tools:\n  - Read"},
      // Empty lists are no lists: `tools` is never touched.
      {"tools: [Read]\nallowed-tools: Bash", overlay({}, {}, {}, {}, {}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.front);
    const std::string text = std::string("---\n") + c.front + "\n---\nBody\n";
    auto parsed = frontmatter::parse(text);
    ASSERT_TRUE(parsed);
    OverlaidFrontmatter out = apply_overlay(*parsed, c.overlay);
    EXPECT_EQ(out.frontmatter.body, "Body\n");
    if (std::string_view(c.block).empty()) {
      EXPECT_FALSE(out.changed);
      // The mappings are compared instead of rendered text, so an unchanged row doesn't depend on
      // the renderer reproducing the source's spelling.
      EXPECT_EQ(out.frontmatter.mapping, parsed->mapping);
    } else {
      EXPECT_TRUE(out.changed);
      EXPECT_EQ(frontmatter::render(out.frontmatter).value(), std::string("---\n") + c.block + "\n---\nBody\n");
    }
  }
}

// The lookup takes the canonical key and leaves it out of the answer. Order matters, because the
// first alias present supplies the current list.
TEST(OverlayTest, ToolKeyAliasesFollowTheTable) {
  EXPECT_EQ(tool_key_aliases("tools"), (std::vector<std::string_view>{"allowed-tools", "allowed_tools"}));
  EXPECT_EQ(tool_key_aliases("disallowed-tools"), (std::vector<std::string_view>{"disallowed_tools"}));
  EXPECT_TRUE(tool_key_aliases("tools:").empty());
}

TEST(OverlayTest, OverlayOnFileWithoutBlockAddsOne) {
  auto parsed = frontmatter::parse("Just text\n");
  ASSERT_TRUE(parsed);
  OverlaidFrontmatter out = apply_overlay(*parsed, overlay("Described", {}, {}));
  EXPECT_TRUE(out.changed);
  EXPECT_EQ(frontmatter::render(out.frontmatter).value(), "---\ndescription: Described\n---\nJust text\n");
}

TEST(StagedNameTest, SkillNameForPath) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::filesystem::path root = "/stage/pkg";
  struct Case {
    std::filesystem::path file;
    Pairs renames;
    // Counts just for a file directly in the root: `declared` names /stage/pkg/SKILL.md, but
    // `ignored` loses to the directory `lint`. An empty fallback is returned as it is; an unset
    // one gives way to the root's own name, `pkg`.
    std::optional<std::string> fallback;
    // Unset when no name can be had: a bare `SKILL.md` has no parent directory, and the byte FF is
    // not valid UTF-8.
    std::optional<std::string> name;
  };
  // A rename may be keyed by `skills/lint` or plain `lint`; the longer key wins even when listed
  // second. The last segment of its target is the name, with backslashes and a trailing slash
  // handled, so `vendor\tools\checker/` gives `checker`.
  const Case cases[] = {
      {root / "SKILL.md", {}, "declared", "declared"},
      {root / "SKILL.md", {}, "", ""},
      {root / "SKILL.md", {}, std::nullopt, "pkg"},
      {std::filesystem::path("/stage/pkg//SKILL.md"), {}, "x", "x"},
      {root / "skills" / "lint" / "SKILL.md", {}, "ignored", "lint"},
      {root / "skills" / "lint" / "notes.md", {}, std::nullopt, "lint"},
      {std::filesystem::path("SKILL.md"), {}, std::nullopt, std::nullopt},
      {root / "skills" / "\xFF" / "SKILL.md", {}, std::nullopt, std::nullopt},
      {root / "skills" / "lint" / "SKILL.md", {{"lint", "bare"}, {"skills/lint", "vendor\\tools\\checker/"}},
       std::nullopt, "checker"},
      {root / "skills" / "lint" / "SKILL.md", {{"skills/other", "x"}, {"lint", "skills/bare"}}, std::nullopt, "bare"},
      {root / "SKILL.md", {{"skills/pkg", "renamed"}}, std::nullopt, "renamed"},
      {root / "skills" / "lint" / "SKILL.md", {{"skills/lint", "plain"}}, std::nullopt, "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(skill_name_for_path(c.file, root, c.renames, c.fallback), c.name);
  }
}

}  // namespace
}  // namespace kivo::compiler::skills
