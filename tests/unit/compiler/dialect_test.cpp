/*
 * Checks how frontmatter written for one tool's dialect is rewritten into the shared keys, and how
 * MCP server names are merged into `tools`. YAML text goes through the real frontmatter parser, so
 * the rewrite sees the same value kinds as it would from a file. The table test hands the parsed
 * result to normalize_dialect_frontmatter and prints the outcome with flow(), which makes key
 * order part of the comparison. The second test calls is_manual_rule and add_mcp_server_tools
 * directly on parsed mappings, the latter several times on one mapping, so the order of those
 * calls matters.
 */
#include "compiler/skills/dialect.hpp"

#include <gtest/gtest.h>

#include "compiler/tool_names/server_tools.hpp"
#include "frontmatter/frontmatter.hpp"
#include "yamlio/codec.hpp"

namespace kivo::compiler::skills {
namespace {

using types::Dialect;
using types::ItemKind;

// A function that returns a value cannot use ASSERT, so a parse failure is recorded with EXPECT
// and an empty Frontmatter goes back to the caller, whose own checks then still run. The fixed
// body is there for the table test, which expects "Body\n" to survive the rewrite.
frontmatter::Frontmatter front_matter(const std::string& yaml) {
  auto parsed = frontmatter::parse("---\n" + yaml + "\n---\nBody\n");
  EXPECT_TRUE(parsed) << yaml;
  return parsed ? *parsed : frontmatter::Frontmatter{};
}

// The mapping as one line of flow YAML, keys in order: "{a: 1, b: [x]}".
std::string flow(const yamlio::Value& value) {
  // The accessors give null for a value of another kind, so the first non-null one picks the form.
  // Scalars that are not strings, such as numbers and booleans, fall through to the YAML renderer
  // at the end.
  if (const yamlio::Mapping* mapping = value.as_mapping()) {
    std::string out = "{";
    for (const yamlio::Entry& entry : mapping->entries()) {
      // `out` starts as a single brace, so a size above 1 means an entry is already written and a
      // separator is due.
      out += (out.size() > 1 ? ", " : "") + flow(entry.key) + ": " + flow(entry.value);
    }
    return out + "}";
  }
  if (const yamlio::Sequence* sequence = value.as_sequence()) {
    std::string out = "[";
    for (const yamlio::Value& element : *sequence) {
      out += (out.size() > 1 ? ", " : "") + flow(element);
    }
    return out + "]";
  }
  if (const std::string* text = value.as_string()) {
    // Quoting a string that holds a comma keeps one element from reading as two: `tools: 'Read,
    // Write'` must come out as the single element 'Read, Write' beside `mcp(github)`. Other
    // strings are printed bare, so the string "true" and the boolean true look the same here.
    return text->find(',') == std::string::npos ? *text : "'" + *text + "'";
  }
  if (const yamlio::Tagged* tagged = value.as_tagged()) {
    return tagged->tag() + " " + flow(tagged->value());
  }
  // None of the expected texts contains "?", so a value that fails to render shows up as a
  // mismatch.
  auto rendered = yamlio::render(value);
  return rendered ? *rendered : "?";
}

// The invocation keys are inverted or conditional. A Claude skill's `disable-model-invocation:
// true` becomes `model-invocable: false`, while false merely removes the key. A Cursor skill's
// `{alwaysApply: false, name: a}` gives `model-invocable: false`, but with a `description` beside
// it the key is just dropped. The string 'true' does not count as the boolean and yields no new
// key.
TEST(DialectTest, StepsByDialectAndKind) {
  // Dialect and kind together select the rules, so the same key can meet different fates. On an
  // agent, `mcp__github__delete_repo` under `disallowed-tools` becomes `mcp(github/delete_repo)`
  // for Claude, goes away with its key for Codex, and stays as written for OpenCode.
  struct Case {
    const char* yaml;
    Dialect dialect;
    ItemKind kind;
    const char* result;
    // Stated separately because it cannot be derived by comparing `yaml` with `result`.
    bool changed;
  };
  // In the first case `disallowedTools` leaves slot two, `tools` moves there from the end, and
  // `disallowed-tools` is appended after `description`. Where an old spelling meets an existing
  // `disallowed-tools` or `disallowed_tools`, the existing value wins: `[Read]` stays and `[Bash]`
  // is lost. Map keys that become equal after renaming collapse into the first one's place with
  // the last one's value, so deny followed by allow for `mcp(gh/x)` gives allow.
  const Case cases[] = {
      // Removing a key moves the last one into its place.
      {"{name: a, disallowedTools: [Bash], description: d, tools: [Read]}", Dialect::Claude, ItemKind::Agent,
       "{name: a, tools: [Read], description: d, disallowed-tools: [Bash]}", true},
      {"{disallowedTools: [Bash], disallowed-tools: [Read]}", Dialect::Claude, ItemKind::Agent,
       "{disallowed-tools: [Read]}", true},
      {"{disallowedTools: [Bash], disallowed_tools: [Read]}", Dialect::Claude, ItemKind::Agent,
       "{disallowed_tools: [Read]}", true},
      {"{mcpServers: [github, ' '], tools: [Read]}", Dialect::Claude, ItemKind::Agent,
       "{tools: [Read, mcp(github)]}", true},
      {"{tools: {Read: allow}, mcpServers: [github]}", Dialect::Claude, ItemKind::Agent,
       "{tools: {Read: allow, mcp(github): allow}}", true},
      {"{tools: 'Read, Write', mcpServers: github}", Dialect::Claude, ItemKind::Agent,
       "{tools: ['Read, Write', mcp(github)]}", true},
      {"{mcpServers: [github]}", Dialect::Claude, ItemKind::Agent, "{tools: [mcp(github)]}", true},
      // The servers are granted already: dropping `mcpServers` alone is no change.
      {"{name: a, mcpServers: [github], tools: [mcp(github)]}", Dialect::Claude, ItemKind::Agent,
       "{name: a, tools: [mcp(github)]}", false},
      {"{disallowed-tools: [mcp__github__delete_repo, Bash]}", Dialect::Claude, ItemKind::Agent,
       "{disallowed-tools: [mcp(github/delete_repo), Bash]}", true},
      {"{disallowed-tools: mcp__github}", Dialect::Claude, ItemKind::Agent, "{disallowed-tools: mcp(github/*)}", true},
      {"{disallowed-tools: [mcp__github__delete_repo]}", Dialect::Codex, ItemKind::Agent, "{}", true},
      {"{disallowed-tools: [mcp__github__delete_repo]}", Dialect::OpenCode, ItemKind::Agent,
       "{disallowed-tools: [mcp__github__delete_repo]}", false},
      {"{allowed-tools: [Read, mcp__gh__x], name: a}", Dialect::Claude, ItemKind::Agent,
       "{name: a, tools: [Read, mcp(gh/x)]}", true},
      {"{tools: {mcp__gh__x: deny, MCP__gh__x: allow, Read: allow}}", Dialect::Claude, ItemKind::Agent,
       "{tools: {mcp(gh/x): allow, Read: allow}}", true},
      {"{tools: !t mcp__gh__x}", Dialect::Claude, ItemKind::Agent, "{tools: !t mcp__gh__x}", false},
      {"{mcp-tools: [x], mcp_tools: [y], name: a}", Dialect::Claude, ItemKind::Agent, "{name: a}", true},
      {"{disable-model-invocation: true, name: a}", Dialect::Claude, ItemKind::Skill,
       "{name: a, model-invocable: false}", true},
      {"{disable-model-invocation: false, name: a}", Dialect::Claude, ItemKind::Skill, "{name: a}", true},
      {"{disable-model-invocation: true, model_invocable: true}", Dialect::Claude, ItemKind::Skill,
       "{model_invocable: true}", true},
      {"{disable-model-invocation: 'yes'}", Dialect::Claude, ItemKind::BootstrapDoc, "{}", true},
      {"{invocation: x, allow_implicit_invocation: true, allowed-tools: Read}", Dialect::Claude, ItemKind::Skill,
       "{tools: Read}", true},
      {"{tools: [Write], allowed-tools: Read, allowed_tools: Bash}", Dialect::Claude, ItemKind::Skill,
       "{tools: [Write]}", true},
      {"{allowed-tools: Read, allowed_tools: Bash}", Dialect::Codex, ItemKind::Skill,
       "{allowed_tools: Bash, tools: Read}", true},
      {"{allowed_tools: Bash}", Dialect::OpenCode, ItemKind::Skill, "{tools: Bash}", true},
      {"{mode: primary, tools: [Read], disallowedTools: [Bash], tools_denied: [x], model: m}", Dialect::Codex,
       ItemKind::Agent, "{model: m}", true},
      {"{disable-model-invocation: true, model-invocable: false, user_invocable: true, name: a}", Dialect::Codex,
       ItemKind::Skill, "{name: a}", true},
      {"{disallowedTools: [Bash], mode: primary}", Dialect::OpenCode, ItemKind::Agent,
       "{mode: primary, disallowed-tools: [Bash]}", true},
      {"{mode: primary, disallowedTools: [Bash], name: a}", Dialect::OpenCode, ItemKind::Skill,
       "{name: a, disallowed-tools: [Bash]}", true},
      {"{disallowed_tools: [Bash], name: a}", Dialect::OpenCode, ItemKind::Skill, "{name: a, disallowed-tools: [Bash]}",
       true},
      {"{disallowed_tools: [Bash], disallowed-tools: [Read]}", Dialect::OpenCode, ItemKind::Skill,
       "{disallowed-tools: [Read]}", true},
      {"{alwaysApply: true, globs: '*.ts', name: a}", Dialect::Cursor, ItemKind::Skill,
       "{model-invocable: true, name: a}", true},
      {"{alwaysApply: false, name: a}", Dialect::Cursor, ItemKind::Skill, "{model-invocable: false, name: a}", true},
      {"{alwaysApply: false, description: d}", Dialect::Cursor, ItemKind::Skill, "{description: d}", true},
      {"{alwaysApply: true, model-invocable: false}", Dialect::Cursor, ItemKind::Skill, "{model-invocable: false}",
       true},
      {"{alwaysApply: 'true', name: a}", Dialect::Cursor, ItemKind::Skill, "{name: a}", true},
      {"{tools: ['Mcp(github:search)'], disallowed-tools: 'Mcp(gh:*)'}", Dialect::Cursor, ItemKind::Skill,
       "{tools: [mcp(github/search)], disallowed-tools: mcp(gh/*)}", true},
      // A Cursor agent loses only the removed MCP keys.
      {"{alwaysApply: true, globs: x, mcp_tools: [a], allowed-tools: Read}", Dialect::Cursor, ItemKind::Agent,
       "{alwaysApply: true, globs: x, allowed-tools: Read}", true},
      {"{alwaysApply: true, globs: x}", Dialect::Cursor, ItemKind::Agent, "{alwaysApply: true, globs: x}", false},
      {"{allowed-tools: [a], tools: [b], allowed_tools: [c], disallowed_tools: [d], disallowed-tools: [e], "
       "mcp-tools: [f]}",
       Dialect::KivoNative, ItemKind::Skill, "{disallowed-tools: [e], tools: [b]}", true},
      {"{allowed-tools: [a], mcp-tools: [f]}", Dialect::KivoNative, ItemKind::Hook, "{mcp-tools: [f]}", true},
      {"{disallowedTools: [a], mcp-tools: [f]}", Dialect::Claude, ItemKind::McpServer,
       "{disallowedTools: [a], mcp-tools: [f]}", false},
      {"{name: a, description: d, tools: [Read]}", Dialect::Claude, ItemKind::Agent,
       "{name: a, description: d, tools: [Read]}", false},
      {"{name: a, description: d, tools: [Read]}", Dialect::KivoNative, ItemKind::Agent,
       "{name: a, description: d, tools: [Read]}", false},
  };
  for (const Case& c : cases) {
    // The rows share the same assertions, so the trace is what tells which input, dialect and kind
    // failed.
    SCOPED_TRACE(std::string(c.yaml) + " as " + std::string(types::stored_dialect(c.dialect)) + " " +
                 std::string(types::display_item_kind(c.kind)));
    const frontmatter::Frontmatter input = front_matter(c.yaml);
    // Kept to show afterwards that the rewrite worked on its own mapping and left the caller's as
    // it was.
    const frontmatter::Frontmatter before = input;
    NormalizedFrontmatter normalized = normalize_dialect_frontmatter(input, c.dialect, c.kind);
    EXPECT_EQ(flow(yamlio::Value(normalized.frontmatter.mapping)), c.result);
    EXPECT_EQ(normalized.changed, c.changed);
    EXPECT_EQ(normalized.frontmatter.body, "Body\n");
    EXPECT_EQ(input.mapping, before.mapping);
  }
}

// A rule is manual when `alwaysApply` is false and neither `globs` nor `description` is present. A
// missing `alwaysApply` does not count as false.
TEST(DialectTest, ManualRuleAndServerTools) {
  auto mapping_of = [](const std::string& yaml) { return front_matter(yaml).mapping; };
  EXPECT_TRUE(is_manual_rule(mapping_of("{alwaysApply: false}")));
  // The tag is looked through to the boolean beneath it.
  EXPECT_TRUE(is_manual_rule(mapping_of("{alwaysApply: !t false, name: a}")));
  EXPECT_FALSE(is_manual_rule(mapping_of("{alwaysApply: false, globs: x}")));
  // Presence of the key decides, not its value: a null `description` is enough to stop the rule
  // from being manual.
  EXPECT_FALSE(is_manual_rule(mapping_of("{alwaysApply: false, description: ~}")));
  EXPECT_FALSE(is_manual_rule(mapping_of("{alwaysApply: true}")));
  EXPECT_FALSE(is_manual_rule(mapping_of("{name: a}")));

  yamlio::Mapping mapping = mapping_of("{tools: 5}");
  // Blank names are skipped, so this call has nothing to add and reports no change.
  EXPECT_FALSE(tool_names::add_mcp_server_tools(mapping, {" ", ""}));
  // The name is trimmed to `gh`, and the number 5, which cannot hold tool names, gives way to a
  // new list.
  EXPECT_TRUE(tool_names::add_mcp_server_tools(mapping, {" gh "}));
  EXPECT_EQ(flow(yamlio::Value(mapping)), "{tools: [mcp(gh)]}");
  // Depends on the call before it: `mcp(gh)` is already in the list, so it is not added twice.
  EXPECT_FALSE(tool_names::add_mcp_server_tools(mapping, {"gh"}));
  mapping = mapping_of("{tools: [Read, 3]}");
  EXPECT_FALSE(tool_names::add_mcp_server_tools(mapping, {}));
  // The servers are appended in the order given, and the element 3, not being a string, is dropped
  // when the list is rebuilt.
  EXPECT_TRUE(tool_names::add_mcp_server_tools(mapping, {"a", "b"}));
  EXPECT_EQ(flow(yamlio::Value(mapping)), "{tools: [Read, mcp(a), mcp(b)]}");
}

}  // namespace
}  // namespace kivo::compiler::skills
