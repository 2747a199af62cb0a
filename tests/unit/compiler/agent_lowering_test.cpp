/*
 * Lowers agent profiles into the native agent file of five harnesses and checks the written text
 * and the notes about fields the file cannot carry as they are. Profiles come from YAML text
 * through profile_of, from fields set by hand, or from the real collection through
 * normalize_profile; lower_agent then returns content and notes. Content is compared with golden
 * files or literal text, and often read back, with the TOML parser for Codex and the front matter
 * reader for Markdown, so a quoting mistake shows as a changed value. The Codex serializer and
 * list row JSON have their own tests.
 */
#include "compiler/agents/lower_policy/lower_agent.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <set>

#include "compiler/agents/codex_toml.hpp"
#include "compiler/agents/list_row.hpp"
#include "compiler/skills/dialect.hpp"
#include "frontmatter/frontmatter.hpp"
#include "support/golden.hpp"
#include "unit/compiler/notes_text.hpp"
#include "unit/compiler/profile_text.hpp"
#include "support/temp_dir.hpp"
#include "tomlio/parse.hpp"
#include "yamlio/codec.hpp"

namespace kivo::compiler::agents {
namespace {

using lower_policy::lower_agent;
using types::TargetHarness;
using Strings = std::vector<std::string>;
using test_notes::notes_text;
using testing::profile_of;

// Drives the loops that must hold for every harness. A harness added here also needs a case in
// harness_file and an entry in both the expected_notes and models maps, because map::at throws on
// a missing key.
constexpr std::array<TargetHarness, 5> k_all = {TargetHarness::Claude, TargetHarness::Codex, TargetHarness::Opencode,
                                                TargetHarness::Cursor, TargetHarness::Pi};

// Gives the golden file name, which also labels failures. The switch has no default, so a compiler
// that warns about unhandled enumerators can point at a missing harness; the empty string is
// reached only by a value outside the five cases.
std::string harness_file(TargetHarness harness) {
  switch (harness) {
    case TargetHarness::Claude:
      return "claude.md";
    case TargetHarness::Codex:
      return "codex.toml";
    case TargetHarness::Opencode:
      return "opencode.md";
    case TargetHarness::Cursor:
      return "cursor.md";
    case TargetHarness::Pi:
      return "pi.md";
  }
  return "";
}

// One agent that sets every field the profile reads.
const char* const k_full_agent = R"(name: reviewer
description: |-
  Reviews changes.
  Checks  the style.
  Reports findings.
harness: claude
mode: subagent
model: opus
model-invocable: false
user-invocable: false
approval: auto
sandbox: workspace-write
effort: xhigh
autocompact: 120000
autocompact_pct: 80
skills: {load: [lint], available: [format]}
subagents: [helper]
tools:
  Bash(git *): allow
  Read: allow
  MultiEdit: allow
  mcp(github/*): allow
  mcp(*/search): allow
  WebFetch: deny
  mcp(jira): deny
disallowed-tools: [Write]
harness-overrides: {claude: {x: 1}, codex: {y: 2}, opencode: {z: 3}, cursor: {w: 4}, pi: {v: 5}}
model-policies: [{match: {model: opus}, override: {effort: high}}]
fanout: [a, b]
)";
// The newlines at both ends matter: the Markdown files must give this body back unchanged, while
// the Codex file keeps the leading newline and loses the two trailing ones.
const char* const k_full_body = "\nYou review code.\n\n";

// Reasons carried inside the expected notes. They are compared word for word, so a rewording in
// the lowering must be repeated here.
const char* const k_unknown_tool = "unknown tool projected via harness naming convention";
const char* const k_cross_server = "Claude cannot scope a single MCP tool across all servers";
const char* const k_codex_mcp = "Codex per-tool MCP gating lives in server config, not the tool list";
const char* const k_variant = "effort maps to --variant on subprocess only";
const char* const k_session = "MCP grants on subprocess errors; streaming uses session payload";

// notes_text flattens each note to a kind letter, the field, the target and, for the A notes here,
// a reason in parentheses. `D:skills@Codex` thus says that Codex dropped the skills.
TEST(AgentLoweringTest, FullAgentMatchesGoldenFilesAndNotes) {
  const AgentProfile profile = profile_of(k_full_agent);
  // These fields give an H note for each harness. native-config appears everywhere only because
  // the profile's harness-overrides has an entry for each of the five; an entry for a different
  // harness gives no note.
  const std::string launcher_fields[] = {"autocompact", "autocompact_pct", "model-policies", "fanout", "native-config"};
  // Builds the launcher notes for one label in the order of the array: for "Pi" the first is
  // `H:autocompact@Pi` and the last `H:native-config@Pi`.
  auto halvoran_only = [&](const std::string& label) {
    Strings out;
    for (const std::string& field : launcher_fields) {
      out.push_back("H:" + field + "@" + label);
    }
    return out;
  };
  // Joins the parts in the order given. Vector equality is order-sensitive, so this also fixes the
  // sequence of the notes: harness-specific ones first, then the launcher fields, then
  // invocability.
  auto concat = [](std::initializer_list<Strings> parts) {
    Strings out;
    for (const Strings& part : parts) {
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  };
  const Strings invocation_claude = {"D:model-invocable@Claude", "D:user-invocable@Claude"};
  // Codex has no approval, sandbox or effort entries because its file holds them as
  // approval_policy, sandbox_mode and model_reasoning_effort. In the Claude list, the unknown-tool
  // note has the label in lower case and the next one has it capitalised; the comparison is exact,
  // so both spellings must stay.
  const std::map<TargetHarness, Strings> expected_notes = {
      {TargetHarness::Claude,
       concat({{std::string("A:tools@claude(") + k_unknown_tool + ")", std::string("A:tools@Claude(") + k_cross_server + ")",
                "H:approval@Claude", "H:sandbox@Claude", "H:mode@Claude"},
               halvoran_only("Claude"),
               invocation_claude})},
      {TargetHarness::Codex,
       concat({{"D:skills@Codex", "D:tools@Codex", "D:disallowed-tools@Codex", std::string("A:mcp@Codex(") + k_codex_mcp + ")",
                "H:mode@Codex"},
               halvoran_only("Codex"),
               {"D:model-invocable@Codex", "D:user-invocable@Codex"}})},
      {TargetHarness::Opencode,
       concat({{"H:approval@OpenCode", "H:sandbox@OpenCode", "D:tools@OpenCode", "D:disallowed-tools@OpenCode",
                std::string("A:effort@OpenCode(") + k_variant + ")", std::string("A:mcp@OpenCode(") + k_session + ")"},
               halvoran_only("OpenCode"),
               {"D:model-invocable@OpenCode", "D:user-invocable@OpenCode"}})},
      {TargetHarness::Cursor,
       concat({{"A:mode@Cursor(Cursor may use the same mode concept)",
                "A:approval@Cursor(auto maps to --force, yolo to --yolo; confirm has no Cursor equivalent and falls "
                "back to default)",
                "A:sandbox@Cursor(Cursor only supports enabled/disabled; workspace-write and danger-full-access both "
                "map to disabled)",
                "D:tools@Cursor", "D:disallowed-tools@Cursor", std::string("A:effort@Cursor(") + k_variant + ")",
                std::string("A:mcp@Cursor(") + k_session + ")"},
               halvoran_only("Cursor"),
               {"D:model-invocable@Cursor", "D:user-invocable@Cursor"}})},
      {TargetHarness::Pi,
       concat({{"A:mode@Pi(Pi may use the same mode concept)", "H:approval@Pi", "H:sandbox@Pi", "D:tools@Pi",
                "D:disallowed-tools@Pi", "A:effort@Pi(Pi effort semantics unverified)", "D:mcp@Pi"},
               halvoran_only("Pi"),
               {"D:model-invocable@Pi", "D:user-invocable@Pi"}})},
  };
  // As the router would hand them in, one per harness.
  const std::map<TargetHarness, std::string> models = {{TargetHarness::Claude, "claude-opus-4-1"},
                                                       {TargetHarness::Codex, "gpt-5"},
                                                       {TargetHarness::Opencode, "anthropic/claude-opus-4-1"},
                                                       {TargetHarness::Cursor, "opus-4.1"},
                                                       {TargetHarness::Pi, "anthropic/claude-opus-4-1"}};
  for (TargetHarness harness : k_all) {
    const std::string file = harness_file(harness);
    SCOPED_TRACE(file);
    // The model is passed separately from the profile. The profile says `opus`, yet the file must
    // name the model from the map, as the read-back below confirms for the Markdown harnesses.
    LoweredAgent lowered = lower_agent(harness, profile, k_full_body, models.at(harness));
    test::expect_golden("agents/lowered/" + file, lowered.content);
    if (harness == TargetHarness::Codex) {
      auto toml = tomlio::parse(lowered.content);
      // A failed ASSERT leaves the whole test, so the harnesses after this one are not checked. It
      // has to come before the result is dereferenced.
      ASSERT_TRUE(toml) << toml.error().text();
      EXPECT_EQ(toml->find("description")->as_string(), *profile.description);
      EXPECT_EQ(toml->find("developer_instructions")->as_string(), "\nYou review code.");
    } else {
      auto again = frontmatter::parse(lowered.content);
      ASSERT_TRUE(again) << again.error().message();
      EXPECT_EQ(again->body, k_full_body);
      EXPECT_EQ(*again->mapping.find("model"), yamlio::Value(models.at(harness)));
    }
    EXPECT_EQ(notes_text(lowered.notes), expected_notes.at(harness));
  }
}

// What a Markdown file says, read back with the front matter reader.
TEST(AgentLoweringTest, MarkdownFilesReadBackTheSameValues) {
  // Values that YAML would read as another type if written plain: an empty name as null, "true" as
  // a boolean, "null" as null and "1" as an integer. They come back as strings only if the writer
  // quotes them.
  AgentProfile profile;
  profile.name = "";
  profile.description = "true";
  profile.mode = AgentMode::Primary;
  profile.skills.load = {"null", "1"};
  profile.tools = {"bash", "mcp(github/search)"};
  profile.disallowed_tools = {"read"};
  profile.effort = types::Effort::High;
  // The colon followed by a blank, the blank followed by `#`, and the indented third line each
  // have a meaning in YAML and would be lost or misread in a careless plain scalar.
  const std::string three_lines = "first line\nsecond: line\n  third # line";
  // Codex is left out because its file is TOML, which the front matter reader does not read.
  for (TargetHarness harness : {TargetHarness::Claude, TargetHarness::Opencode, TargetHarness::Cursor,
                                TargetHarness::Pi}) {
    SCOPED_TRACE(harness_file(harness));
    for (const std::string& description : {std::string("true"), three_lines}) {
      profile.description = description;
      LoweredAgent lowered = lower_agent(harness, profile, "Body\n", std::string("1"));
      auto parsed = frontmatter::parse(lowered.content);
      ASSERT_TRUE(parsed) << lowered.content;
      EXPECT_TRUE(parsed->has_block);
      EXPECT_EQ(parsed->body, "Body\n");
      const yamlio::Mapping& mapping = parsed->mapping;
      ASSERT_NE(mapping.find("name"), nullptr);
      EXPECT_EQ(*mapping.find("name"), yamlio::Value(""));
      // Cursor gets its description on one line: each run of whitespace, newline and indent
      // included, becomes a single blank. "true" has none and stays the same.
      const std::string expected_description =
          harness == TargetHarness::Cursor && description == three_lines ? "first line second: line third # line"
                                                                         : description;
      EXPECT_EQ(*mapping.find("description"), yamlio::Value(expected_description));
      EXPECT_EQ(*mapping.find("model"), yamlio::Value("1"));
      // OpenCode and Pi get no skills key at all, not an empty list.
      const bool has_skills = harness == TargetHarness::Claude || harness == TargetHarness::Cursor;
      if (has_skills) {
        EXPECT_EQ(*mapping.find("skills"), yamlio::Value(yamlio::Sequence{"null", "1"}));
      } else {
        EXPECT_EQ(mapping.find("skills"), nullptr);
      }
      // Claude is the one harness here whose file lists tools, under its own names: `bash` becomes
      // `Bash` and `mcp(github/search)` becomes `mcp__github__search`. It has no mode key, whereas
      // the other three write the mode.
      if (harness == TargetHarness::Claude) {
        EXPECT_EQ(*mapping.find("tools"), yamlio::Value(yamlio::Sequence{"Bash", "mcp__github__search"}));
        EXPECT_EQ(*mapping.find("disallowedTools"), yamlio::Value(yamlio::Sequence{"Read"}));
        EXPECT_EQ(*mapping.find("effort"), yamlio::Value("high"));
        EXPECT_EQ(mapping.find("mode"), nullptr);
      } else {
        EXPECT_EQ(mapping.find("tools"), nullptr);
        EXPECT_EQ(*mapping.find("mode"), yamlio::Value("primary"));
      }
      // The profile's own spelling of the key must not leak into a file; Claude's key is
      // disallowedTools.
      EXPECT_EQ(mapping.find("disallowed-tools"), nullptr);
    }
  }
}

// YAML cannot quote a noncharacter (from an overlay or a model name): it is
// written as U+FFFD, and the rest of the block stays.
TEST(AgentLoweringTest, ANoncharacterIsWrittenAsTheReplacementCharacter) {
  AgentProfile profile;
  profile.name = "odd";
  // The bytes EF BF BF encode U+FFFF, and EF B7 90 in the model below encode U+FDD0, both
  // noncharacters. The colon and the `#` around the first one also force quoting, so replacement
  // and quoting are tested together.
  profile.description = "odd: \xef\xbf\xbf #x";
  for (TargetHarness harness : {TargetHarness::Claude, TargetHarness::Opencode}) {
    SCOPED_TRACE(harness_file(harness));
    LoweredAgent lowered = lower_agent(harness, profile, "Body\n", std::string("m\xef\xb7\x90"));
    auto parsed = frontmatter::parse(lowered.content);
    ASSERT_TRUE(parsed) << lowered.content;
    EXPECT_EQ(*parsed->mapping.find("name"), yamlio::Value("odd"));
    EXPECT_EQ(*parsed->mapping.find("description"), yamlio::Value("odd: \xef\xbf\xbd #x"));
    EXPECT_EQ(*parsed->mapping.find("model"), yamlio::Value("m\xef\xbf\xbd"));
    EXPECT_EQ(parsed->body, "Body\n");
  }
}

TEST(AgentLoweringTest, ClaudeWritesDeniedToolsRightAfterTools) {
  AgentProfile profile = profile_of("name: a\ntools: [Read]\ndisallowed-tools: [Bash]\neffort: low\n");
  LoweredAgent lowered = lower_agent(TargetHarness::Claude, profile, "", std::nullopt);
  // Compared as text, since a lookup by key would not reveal the order of the keys. With no model
  // there is no model key, and an empty body leaves nothing after the closing marker.
  EXPECT_EQ(lowered.content,
            "---\nname: a\ntools:\n  - Read\ndisallowedTools:\n  - Bash\neffort: low\n---\n");
  // Only denied tools: the list is still written, under its own key.
  profile = profile_of("disallowed-tools: [mcp(github/delete_repo)]");
  lowered = lower_agent(TargetHarness::Claude, profile, "", std::nullopt);
  EXPECT_EQ(lowered.content, "---\ndisallowedTools:\n  - mcp__github__delete_repo\n---\n");
}

TEST(AgentLoweringTest, EdgeCases) {
  struct Case {
    // Source for profile_of; an empty string gives a profile with no fields set.
    const char* yaml;
    TargetHarness harness;
    const char* body;
    // With nullopt no model is written, even where the YAML says `model: own`.
    std::optional<std::string> model;
    std::string content;
    Strings notes;
  };
  // With no key to write, the file is the bare body, without front matter markers. Effort xhigh
  // becomes `max` for Claude but stays `xhigh` for Codex. For Codex, approval default writes
  // nothing while sandbox default is written out, and a body of blanks gives no
  // developer_instructions. Cursor's whitespace folding also covers U+2003, so the escaped
  // description ends up as `a b c`. The override key is case-sensitive: `Cursor` gives no note,
  // `cursor` does. Invocability set to true gives no note either.
  const Case cases[] = {
      {"", TargetHarness::Claude, "", "m", "---\nmodel: m\n---\n", {}},
      {"", TargetHarness::Claude, "", std::nullopt, "", {}},
      {"", TargetHarness::Pi, "Just a prompt.\n", std::nullopt, "Just a prompt.\n", {}},
      {"", TargetHarness::Codex, "", std::nullopt, "", {}},
      {"model: own", TargetHarness::Opencode, "x", std::nullopt, "x", {}},
      {"model: own", TargetHarness::Codex, "", std::nullopt, "", {}},
      {"effort: xhigh", TargetHarness::Claude, "", std::nullopt, "---\neffort: max\n---\n", {}},
      {"effort: xhigh", TargetHarness::Codex, "", std::nullopt, "model_reasoning_effort = \"xhigh\"\n", {}},
      {"approval: default\nsandbox: default", TargetHarness::Codex, "", std::nullopt, "sandbox_mode = \"default\"\n",
       {}},
      {"approval: auto", TargetHarness::Codex, "", std::nullopt, "approval_policy = \"on-request\"\n", {}},
      {"approval: confirm", TargetHarness::Codex, "", std::nullopt, "approval_policy = \"untrusted\"\n", {}},
      {"approval: never", TargetHarness::Codex, "", std::nullopt, "approval_policy = \"never\"\n", {}},
      {"", TargetHarness::Codex, "\n\n  \n", std::nullopt, "", {}},
      {"", TargetHarness::Codex, "\n\nDo it.\n", std::nullopt, "developer_instructions = \"\\n\\nDo it.\"\n", {}},
      {"description: \"a\\n  b\\u2003 c \\n\"", TargetHarness::Cursor, "", std::nullopt,
       "---\ndescription: a b c\n---\n", {}},
      {"skills: [lint]", TargetHarness::Opencode, "", std::nullopt, "", {}},
      {"skills: [lint]", TargetHarness::Codex, "", std::nullopt, "", {"D:skills@Codex"}},
      {"tools: [mcp(github)]", TargetHarness::Pi, "", std::nullopt, "", {"D:mcp@Pi"}},
      {"tools: [mcp(github), bash]", TargetHarness::Pi, "", std::nullopt, "", {"D:tools@Pi", "D:mcp@Pi"}},
      {"tools: [mcp(github)]", TargetHarness::Codex, "", std::nullopt, "",
       {std::string("A:mcp@Codex(") + k_codex_mcp + ")"}},
      {"harness-overrides: {Cursor: {a: 1}}", TargetHarness::Cursor, "", std::nullopt, "", {}},
      {"harness-overrides: {cursor: {a: 1}}", TargetHarness::Cursor, "", std::nullopt, "", {"H:native-config@Cursor"}},
      {"harness-overrides: {cursor: {a: 1}}", TargetHarness::Codex, "", std::nullopt, "", {}},
      {"model-invocable: true\nuser-invocable: true", TargetHarness::Claude, "", std::nullopt, "", {}},
      {"model_invocable: false", TargetHarness::Opencode, "", std::nullopt, "", {"D:model-invocable@OpenCode"}},
      {"mode: primary", TargetHarness::Opencode, "", std::nullopt, "---\nmode: primary\n---\n", {}},
      {"mode: primary", TargetHarness::Claude, "", std::nullopt, "", {"H:mode@Claude"}},
      {"harness: pi\nsubagents: [a]", TargetHarness::Pi, "", std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.yaml) + " for " + harness_file(c.harness));
    LoweredAgent lowered = lower_agent(c.harness, profile_of(c.yaml), c.body, c.model);
    EXPECT_EQ(lowered.content, c.content);
    EXPECT_EQ(notes_text(lowered.notes), c.notes);
  }
  // Invocability written as false is dropped for every harness.
  for (TargetHarness harness : k_all) {
    LoweredAgent lowered = lower_agent(harness, profile_of("user-invocable: false"), "", std::nullopt);
    // The size is asserted first because the next lines index the first note; exactly one also
    // shows that a single false flag causes no other note.
    ASSERT_EQ(lowered.notes.size(), 1u);
    EXPECT_EQ(lowered.notes[0].field, "user-invocable");
    EXPECT_EQ(lowered.notes[0].kind, LoweringNoteKind::Dropped);
  }
}

TEST(AgentLoweringTest, CodexFileKeepsFieldOrderAndReadsBack) {
  CodexAgentToml file;
  // Set in a different order than the expected text, which shows that the serializer has a fixed
  // order: name, model, approval_policy, developer_instructions.
  file.approval_policy = "never";
  file.name = "a \"quoted\" name";
  file.developer_instructions = "line one\nline two";
  file.model = "gpt-5";
  const std::string text = serialize_agent_toml(file);
  EXPECT_EQ(text,
            "name = \"a \\\"quoted\\\" name\"\nmodel = \"gpt-5\"\napproval_policy = \"never\"\n"
            "developer_instructions = \"line one\\nline two\"\n");
  auto parsed = tomlio::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->find("developer_instructions")->as_string(), "line one\nline two");
  // Text that TOML cannot hold gives an empty file rather than a broken one.
  file.description = "bad \xFF byte";
  // The other fields are still set and valid from above, yet one bad byte in the description
  // empties the entire result.
  EXPECT_EQ(serialize_agent_toml(file), "");
}

TEST(AgentLoweringTest, AgentListRowKeepsKeyOrderAndRefusesNonUtf8Paths) {
  AgentListRow row{"coder", "Writes code", "subagent", "root", "/p/agents/coder.md"};
  auto json = agent_list_row_json(row);
  ASSERT_TRUE(json);
  Strings keys;
  // Walks the members in sequence, since find would succeed whatever the order of the keys.
  for (const jsonio::Member& member : json->members()) {
    keys.push_back(member.key);
  }
  EXPECT_EQ(keys, (Strings{"name", "description", "mode", "scope", "source_path"}));
  EXPECT_EQ(json->find("source_path")->as_string(), "/p/agents/coder.md");
  // 0xFF can never occur in UTF-8, so the row is refused with an error instead of being written
  // with a changed path.
  row.source_path = std::filesystem::path("/p/agents/\xFF.md");
  auto refused = agent_list_row_json(row);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");
}

// The published collection is written for Claude. Every agent whose front
// matter is YAML lowers for the five harnesses into files that read back.
// Eight agents put an unquoted ": " into their description; the front
// matter reader refuses them, so staging copies them unchanged and native
// agent projection skips them with its parse warning.
TEST(AgentLoweringTest, RealPackageAgentsLowerForEveryHarness) {
  const std::filesystem::path root =
      std::filesystem::path(KIVO_REAL_PACKAGES_DIR) / "voltagent-subagents" / "categories";
  // Stops when the collection is absent, before the directory iterator could throw on it.
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  // A sorted set, because directory iteration has no specified order and the final comparison must
  // not depend on it.
  std::set<std::string> refused;
  int lowered_agents = 0;
  for (const auto& category : std::filesystem::directory_iterator(root)) {
    if (!category.is_directory()) {
      continue;
    }
    // Agents sit exactly one level down, in a category directory. README files are Markdown too
    // but hold no agent, so they are skipped and not counted.
    for (const auto& entry : std::filesystem::directory_iterator(category.path())) {
      if (entry.path().extension() != ".md" || entry.path().filename() == "README.md") {
        continue;
      }
      SCOPED_TRACE(entry.path().string());
      auto parsed = frontmatter::parse(test::read_file(entry.path()));
      if (!parsed) {
        // Only a YAML error counts as an expected refusal; the file name without its extension is
        // kept for the final comparison.
        EXPECT_TRUE(parsed.error().message().starts_with("malformed YAML frontmatter: ")) << parsed.error().message();
        refused.insert(entry.path().stem().string());
        continue;
      }
      ++lowered_agents;
      // Nothing of the Claude dialect to rewrite: staged byte for byte.
      EXPECT_FALSE(
          skills::normalize_dialect_frontmatter(*parsed, types::Dialect::Claude, types::ItemKind::Agent).changed);
      AgentFieldIssues issues;
      AgentProfile profile = normalize_profile(parsed->mapping, issues);
      // Each issue is reported without stopping, so one run shows all the profile problems of an
      // agent.
      for (const AgentFieldIssue& issue : issues) {
        ADD_FAILURE() << issue.fmt();
      }
      // Both are dereferenced in the loop below, so a missing one must end the test here.
      ASSERT_TRUE(profile.name && profile.description);
      EXPECT_FALSE(profile.tools.empty());
      for (TargetHarness harness : k_all) {
        // There is no router here, so the profile's own model is passed on, present or not.
        LoweredAgent lowered = lower_agent(harness, profile, parsed->body, profile.model);
        if (harness == TargetHarness::Codex) {
          auto toml = tomlio::parse(lowered.content);
          ASSERT_TRUE(toml) << lowered.content;
          EXPECT_EQ(toml->find("name")->as_string(), *profile.name);
          EXPECT_EQ(toml->find("description")->as_string(), *profile.description);
          continue;
        }
        auto again = frontmatter::parse(lowered.content);
        ASSERT_TRUE(again) << lowered.content;
        EXPECT_EQ(*again->mapping.find("name"), yamlio::Value(*profile.name));
        EXPECT_EQ(again->body, parsed->body);
        AgentFieldIssues reread_issues;
        // Feeds the lowered file back through the profile reader, which must understand its keys
        // without complaint.
        AgentProfile reread = normalize_profile(again->mapping, reread_issues);
        EXPECT_TRUE(reread_issues.empty());
        // Tools and description are compared for Claude alone: the other Markdown files carry no
        // tools, and Cursor folds whitespace in the description.
        if (harness == TargetHarness::Claude) {
          EXPECT_EQ(reread.tools, profile.tools);
          EXPECT_EQ(reread.description, profile.description);
        }
      }
    }
  }
  // Names are compared as well as numbers, so a different file failing to parse is noticed even if
  // the total stays at eight.
  EXPECT_EQ(refused, (std::set<std::string>{"ab-test-analysis", "assumption-mapping", "backlog-grooming",
                                            "cohort-analysis", "first-principles-thinking", "gdpr-ccpa-compliance",
                                            "growth-loops", "hipaa-compliance"}));
  // Guards against a walk that silently finds too few files. With the eight refused ones this
  // makes 158 agent files; a changed collection needs both expectations updated.
  EXPECT_EQ(lowered_agents, 150);
}

}  // namespace
}  // namespace kivo::compiler::agents
