/*
 * Lowers parsed skill documents for five harnesses and compares the text, the extra files and the
 * notes that come out. A test parses source text into a SkillDoc, passes the document and its body
 * separately to lower_skill, and often reads the result back through frontmatter::parse, so that
 * values are compared as YAML and not only as text. One skill with many fields is held against
 * golden files, small skills against a table of keys and notes, and the edge cases against exact
 * strings. Notes are compared as one-line texts and their order counts.
 */
#include "compiler/skills/lower_policy/lower_skill.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "frontmatter/frontmatter.hpp"
#include "support/golden.hpp"
#include "unit/compiler/notes_text.hpp"
#include "yamlio/codec.hpp"

namespace kivo::compiler::skills::lower_policy {
namespace {

using types::TargetHarness;
using Strings = std::vector<std::string>;
using test_notes::notes_text;

// The golden test walks this list and looks each harness up with at(), so a harness added here
// without a row in that table throws instead of being passed over.
constexpr std::array<TargetHarness, 5> k_all = {TargetHarness::Claude, TargetHarness::Codex, TargetHarness::Opencode,
                                                TargetHarness::Cursor, TargetHarness::Pi};

// Parses text that should raise no field issue: a failed parse and each issue found are recorded
// as test failures. None of them stops the caller, which gets an empty SkillDoc after a failed
// parse, so later mismatches in the same test may only follow from the first.
SkillDoc doc_of(const std::string& text) {
  SkillFieldIssues issues;
  auto document = parse_skill_document(text, issues);
  EXPECT_TRUE(document) << text;
  for (const SkillFieldIssue& issue : issues) {
    ADD_FAILURE() << "unexpected issue: " << issue.message();
  }
  return document ? document->doc : SkillDoc{};
}

// The keys of the lowered front matter, in order; none without a block.
Strings keys_of(const std::string& content) {
  auto parsed = frontmatter::parse(content);
  EXPECT_TRUE(parsed) << content;
  Strings out;
  if (parsed) {
    for (const yamlio::Entry& entry : parsed->mapping.entries()) {
      out.push_back(*entry.key.as_string());
    }
  }
  return out;
}

// frobnicate sits in tools and zapper in disallowed-tools, so the unknown-tool note can arise for
// each list separately. The mcp entries cover a whole server, one tool across all servers, and a
// denied server. The golden files are derived from this text, so a change here changes them too.
const char* const k_full_skill = R"(---
name: reviewer
description: Reviews changes.
when_to_use: When a change is ready.
license: MIT
type: workflow
metadata: {owner: team, tags: [a, b]}
model-invocable: false
user-invocable: false
custom-key: kept
tools:
  bash: allow
  frobnicate: allow
  mcp(github/*): allow
  mcp(*/search): allow
  webfetch: deny
  mcp(jira): deny
disallowed-tools: [write, zapper]
another: {nested: true}
---
# Reviewer

Review the change.
)";

// Notes are compared word for word, so a reworded note in the lowering code has to be changed here
// as well.
const char* const k_unknown = "unknown tool projected via harness naming convention";
const char* const k_cross = "Claude cannot scope a single MCP tool across all servers";
const char* const k_claude_mcp = "Claude skill allowed-tools grants MCP access; it does not restrict invocation";
const char* const k_codex_mcp = "Codex uses -c mcp.servers.<name>.command";
const char* const k_session = "MCP grants on subprocess errors; streaming uses session payload";

// The golden file pins the exact text for each harness; the checks after it state which fields
// must survive in every one of them, whatever the golden files hold.
TEST(SkillLoweringTest, FullSkillMatchesGoldenFilesAndNotes) {
  const SkillDoc doc = doc_of(k_full_skill);
  // The body comes from the front matter parser and is not typed in again, so the text given to
  // lower_skill and the text read back below are split from their front matter by the same rule.
  auto parsed = frontmatter::parse(k_full_skill);
  ASSERT_TRUE(parsed);
  const std::string body = parsed->body;
  // The order of the notes differs between harnesses: the dropped user-invocable comes first for
  // OpenCode but last for Codex, Cursor and Pi.
  const std::map<TargetHarness, std::pair<const char*, Strings>> expected = {
      {TargetHarness::Claude,
       {"claude.md",
        {std::string("A:tools@Claude(") + k_unknown + ")", std::string("A:disallowed-tools@Claude(") + k_unknown + ")",
         std::string("A:mcp@Claude(") + k_cross + ")", std::string("A:mcp@Claude(") + k_claude_mcp + ")"}}},
      {TargetHarness::Codex,
       {"codex.md",
        {"D:tools@Codex", "D:disallowed-tools@Codex", std::string("A:mcp@Codex(") + k_codex_mcp + ")",
         "D:user-invocable@Codex"}}},
      {TargetHarness::Opencode,
       {"opencode.md",
        {"D:user-invocable@OpenCode", "D:tools@OpenCode", "D:disallowed-tools@OpenCode",
         std::string("A:mcp@OpenCode(") + k_session + ")"}}},
      {TargetHarness::Cursor,
       {"cursor.md",
        {"D:tools@Cursor", "D:disallowed-tools@Cursor", std::string("A:mcp@Cursor(") + k_session + ")",
         "D:user-invocable@Cursor"}}},
      {TargetHarness::Pi,
       {"pi.md",
        {std::string("A:disallowed-tools@Pi(") + k_unknown + ")",
         "A:disallowed-tools@Pi(Harness has no MCP tool surface)", "D:mcp@Pi", "D:user-invocable@Pi"}}},
  };
  for (TargetHarness harness : k_all) {
    const auto& [file, notes] = expected.at(harness);
    SCOPED_TRACE(file);
    LoweredSkill lowered = lower_skill(harness, doc, body);
    test::expect_golden(std::string("skills/lowered/") + file, lowered.content);
    EXPECT_EQ(notes_text(lowered.notes), notes);

    // Reading the output back shows that it is still valid front matter and that the body came
    // through unchanged. It must be an ASSERT, because the lines below dereference the result.
    auto again = frontmatter::parse(lowered.content);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->body, body);
    // The type field disappears without a note: none of the expected lists above mentions it.
    EXPECT_EQ(again->mapping.find("type"), nullptr);
    EXPECT_EQ(*again->mapping.find("license"), yamlio::Value("MIT"));
    EXPECT_EQ(*again->mapping.find("custom-key"), yamlio::Value("kept"));
    // Compared as one value, so both the owner and the nested tags list have to survive.
    EXPECT_EQ(*again->mapping.find("metadata"), *doc.metadata);

    // Codex gets model-invocable: false as a policy file beside the skill, while the other
    // harnesses must produce no extra file.
    if (harness == TargetHarness::Codex) {
      ASSERT_EQ(lowered.extra_files.size(), 1u);
      EXPECT_EQ(lowered.extra_files[0].first, "agents/openai.yaml");
      test::expect_golden("skills/lowered/codex-openai.yaml", lowered.extra_files[0].second);
      auto policy = yamlio::parse(lowered.extra_files[0].second);
      ASSERT_TRUE(policy);
      // Comparing with a YAML boolean rejects a quoted "false", which would be a string.
      EXPECT_EQ(*policy->as_mapping()->find("policy")->as_mapping()->find("allow_implicit_invocation"),
                yamlio::Value::boolean(false));
    } else {
      EXPECT_TRUE(lowered.extra_files.empty());
    }
  }
}

// Single-field skills, lowered for each harness: the keys written, the value
// of one key, the notes.
TEST(SkillLoweringTest, EachFieldLowersByTheHarnessRules) {
  struct Expect {
    Strings keys;
    Strings notes;
  };
  // A row may name fewer than five harnesses. Only those named are lowered, so a missing one is
  // untested, not expected to be empty.
  struct Case {
    const char* front;
    std::map<TargetHarness, Expect> by_harness;
  };
  const std::string convention = std::string("A:tools@Claude(") + k_unknown + ")";
  // Cursor gains alwaysApply in each row that names it. In the first row it also loses its
  // description, because model-invocable is false; the row with when_to_use lacks that field and
  // keeps the description.
  const Case cases[] = {
      {"name: a\ndescription: d\nmodel-invocable: false",
       {{TargetHarness::Claude, {{"name", "description", "disable-model-invocation"}, {}}},
        {TargetHarness::Codex, {{"name", "description"}, {}}},
        {TargetHarness::Opencode, {{"name", "description"}, {}}},
        {TargetHarness::Cursor, {{"name", "alwaysApply"}, {}}},
        {TargetHarness::Pi, {{"name", "description", "disable-model-invocation"}, {}}}}},
      {"name: a\nuser-invocable: false",
       {{TargetHarness::Claude, {{"name", "user-invocable"}, {}}},
        {TargetHarness::Codex, {{"name"}, {"D:user-invocable@Codex"}}},
        {TargetHarness::Opencode, {{"name"}, {"D:user-invocable@OpenCode"}}},
        {TargetHarness::Cursor, {{"name", "alwaysApply"}, {"D:user-invocable@Cursor"}}},
        {TargetHarness::Pi, {{"name"}, {"D:user-invocable@Pi"}}}}},
      {"name: a\ntools: [bash, frobnicate]",
       {{TargetHarness::Claude, {{"name", "allowed-tools"}, {convention}}},
        {TargetHarness::Codex, {{"name"}, {"D:tools@Codex"}}},
        {TargetHarness::Opencode, {{"name"}, {"D:tools@OpenCode"}}},
        {TargetHarness::Cursor, {{"name", "alwaysApply"}, {"D:tools@Cursor"}}},
        {TargetHarness::Pi, {{"name", "allowed-tools"}, {}}}}},
      {"name: a\ntools: ['mcp(github/search)']",
       {{TargetHarness::Claude, {{"name", "allowed-tools"}, {std::string("A:mcp@Claude(") + k_claude_mcp + ")"}}},
        {TargetHarness::Pi, {{"name"}, {"D:mcp@Pi"}}}}},
      // Written in rule order, not in the order of the source.
      {"description: d\nwhen_to_use: w\nname: a",
       {{TargetHarness::Claude, {{"name", "description", "when_to_use"}, {}}},
        {TargetHarness::Codex, {{"name", "description"}, {}}},
        {TargetHarness::Cursor, {{"name", "description", "alwaysApply"}, {}}}}},
      {"when_to_use: w\nname: a\nlicense: MIT",
       {{TargetHarness::Codex, {{"name", "license", "description"}, {}}},
        {TargetHarness::Pi, {{"name", "when_to_use", "license"}, {}}}}},
  };
  for (const Case& c : cases) {
    const SkillDoc doc = doc_of(std::string("---\n") + c.front + "\n---\nBody\n");
    for (const auto& [harness, expect] : c.by_harness) {
      // The trace names both the front matter and the harness, since the same assertions run for
      // every pair.
      SCOPED_TRACE(std::string(c.front) + " for " + std::string(skill_lowering_rules(harness).label));
      LoweredSkill lowered = lower_skill(harness, doc, "Body\n");
      EXPECT_EQ(keys_of(lowered.content), expect.keys);
      EXPECT_EQ(notes_text(lowered.notes), expect.notes);
    }
  }
}

TEST(SkillLoweringTest, WrittenValuesFollowTheRules) {
  // Returns the front matter as it reads after lowering, so the checks below don't depend on how
  // the YAML is laid out.
  auto lowered_mapping = [](TargetHarness harness, const char* front) {
    LoweredSkill lowered = lower_skill(harness, doc_of(std::string("---\n") + front + "\n---\nB\n"), "B\n");
    auto parsed = frontmatter::parse(lowered.content);
    EXPECT_TRUE(parsed);
    return parsed ? parsed->mapping : yamlio::Mapping();
  };
  auto strings = [](Strings texts) {
    yamlio::Sequence out;
    for (std::string& text : texts) {
      out.emplace_back(std::move(text));
    }
    return yamlio::Value(std::move(out));
  };

  // A known tool gets its Claude name, and the unknown frobnicate is written in the same style as
  // Frobnicate.
  yamlio::Mapping claude = lowered_mapping(TargetHarness::Claude, "name: a\ntools: [bash, frobnicate]");
  EXPECT_EQ(*claude.find("allowed-tools"), strings({"Bash", "Frobnicate"}));
  // Server and tool are joined with double underscores: mcp(github/search) becomes
  // mcp__github__search.
  yamlio::Mapping mcp_only = lowered_mapping(TargetHarness::Claude, "name: a\ntools: ['mcp(github/search)']");
  EXPECT_EQ(*mcp_only.find("allowed-tools"), strings({"mcp__github__search"}));
  // Codex has no key for when_to_use, so its text is appended to the description after a blank
  // line: "d" and "w" give "d\n\nw".
  yamlio::Mapping merged = lowered_mapping(TargetHarness::Codex, "name: a\ndescription: d\nwhen_to_use: w");
  EXPECT_EQ(*merged.find("description"), yamlio::Value("d\n\nw"));
  // Without a description, when_to_use takes its place alone, with no blank line in front.
  yamlio::Mapping only_when = lowered_mapping(TargetHarness::Opencode, "name: a\nwhen_to_use: w");
  EXPECT_EQ(*only_when.find("description"), yamlio::Value("w"));
  // The true in the source is not passed through; the lowering writes its own value for Cursor.
  yamlio::Mapping cursor = lowered_mapping(TargetHarness::Cursor, "name: a\nalwaysApply: true");
  EXPECT_EQ(*cursor.find("alwaysApply"), yamlio::Value::boolean(false));
  // Entries denied in the tools mapping end up in disallowed-tools, plain tools and MCP tools in
  // the same list.
  yamlio::Mapping denied = lowered_mapping(TargetHarness::Claude, "name: a\ntools: {read: deny, 'mcp(jira/x)': deny}");
  EXPECT_EQ(*denied.find("disallowed-tools"), strings({"Read", "mcp__jira__x"}));
}

// alwaysApply is added to an existing block but is no reason to create one: a skill without front
// matter stays its plain body.
TEST(SkillLoweringTest, CursorAlwaysApplyOnlyWithABlock) {
  LoweredSkill with_block = lower_skill(TargetHarness::Cursor, doc_of("---\nname: a\n---\nBody\n"), "Body\n");
  EXPECT_EQ(with_block.content, "---\nname: a\nalwaysApply: false\n---\nBody\n");
  LoweredSkill without = lower_skill(TargetHarness::Cursor, doc_of("Body\n"), "Body\n");
  EXPECT_EQ(without.content, "Body\n");
}

// Once type is removed nothing is left to write, so the block goes too, rather than staying behind
// empty.
TEST(SkillLoweringTest, SkillWithOnlyTypeIsItsBodyAlone) {
  // doc_of would turn the issue about the missing name into a failure, so the text is parsed
  // directly and the issues are left unread.
  const SkillDoc doc = [] {
    SkillFieldIssues issues;  // the missing name is the reader's business
    auto document = parse_skill_document("---\ntype: workflow\n---\nJust the body.\n", issues);
    return document->doc;
  }();
  // Cursor is not in this list; the test above shows it adding alwaysApply to a skill that has a
  // block.
  for (TargetHarness harness : {TargetHarness::Claude, TargetHarness::Codex, TargetHarness::Opencode,
                                TargetHarness::Pi}) {
    LoweredSkill lowered = lower_skill(harness, doc, "Just the body.\n");
    EXPECT_EQ(lowered.content, "Just the body.\n");
    EXPECT_TRUE(lowered.notes.empty());
  }
}

}  // namespace
}  // namespace kivo::compiler::skills::lower_policy
