/*
 * Checks the path of an MCP tool reference from text to a server and tool pair and on to each
 * harness's own spelling. Parsing accepts the canonical `mcp(server/tool)` form or a harness's
 * native one, and an absent part stands for a wildcard. Formatting yields either a name or a limit
 * saying why the harness cannot express the reference. The later tests follow those limits into
 * agent and skill notes and launch warnings, then cover the rewriting of native names inside a
 * YAML list.
 */
#include "compiler/mcp_ref/mcp_ref.hpp"

#include <gtest/gtest.h>

#include "compiler/agents/mcp_notes.hpp"
#include "compiler/skills/mcp_notes.hpp"

namespace kivo::compiler::mcp_ref {
namespace {

using types::TargetHarness;

McpToolRef ref(std::optional<std::string> server, std::optional<std::string> tool) {
  return McpToolRef{std::move(server), std::move(tool)};
}

constexpr auto any = std::nullopt;

TEST(McpRefTest, ParseCanonicalAndNative) {
  struct Case {
    const char* text;
    TargetHarness harness;
    // Selects the parser under test. The canonical rows carry Claude only to fill the field, since
    // `parse` takes no harness.
    bool native;  // parse_native for `harness`, else parse
    std::optional<McpToolRef> expected;
  };
  const auto canonical = [](const char* text, std::optional<McpToolRef> expected) {
    return Case{text, TargetHarness::Claude, false, std::move(expected)};
  };
  const auto native = [](const char* text, TargetHarness harness, std::optional<McpToolRef> expected) {
    return Case{text, harness, true, std::move(expected)};
  };
  // The prefix matches in either case and spaces around the parts are ignored, but an empty part
  // or a third one rejects the whole text. Claude's form splits at the first `__` after the
  // server, so `mcp__a__b__c` is server `a` with tool `b__c`. Cursor's form needs the colon and
  // both parts. The Codex, Opencode and Pi rows yield nothing, even for text that is valid
  // elsewhere.
  const Case cases[] = {
      canonical("mcp(github)", ref("github", any)),
      canonical("mcp(github/*)", ref("github", any)),
      canonical("mcp(*)", ref(any, any)),
      canonical("mcp(*/*)", ref(any, any)),
      canonical("mcp(*/search)", ref(any, "search")),
      canonical("MCP(github/search)", ref("github", "search")),
      canonical(" mcp (github/search) ", ref("github", "search")),
      canonical("mcp( a / b )", ref("a", "b")),
      canonical("mcp()", std::nullopt),
      canonical("mcp( )", std::nullopt),
      canonical("mcp(a/b/c)", std::nullopt),
      canonical("mcp(a/)", std::nullopt),
      canonical("mcp(/b)", std::nullopt),
      canonical("mcp(github", std::nullopt),
      canonical("mcpx(a)", std::nullopt),
      canonical("mcp", std::nullopt),
      canonical("mcp__github__search", std::nullopt),
      native("mcp__github__create_issue", TargetHarness::Claude, ref("github", "create_issue")),
      native("MCP__github", TargetHarness::Claude, ref("github", any)),
      native("mcp__a__b__c", TargetHarness::Claude, ref("a", "b__c")),
      native("mcp__*__*", TargetHarness::Claude, ref(any, any)),
      native("mcp__github__", TargetHarness::Claude, std::nullopt),
      native("mcp__", TargetHarness::Claude, std::nullopt),
      native("mcp(github/search)", TargetHarness::Claude, std::nullopt),
      native("Mcp(github:search)", TargetHarness::Cursor, ref("github", "search")),
      native("mcp ( github : * )", TargetHarness::Cursor, ref("github", any)),
      native("Mcp(github)", TargetHarness::Cursor, std::nullopt),
      native("Mcp(:search)", TargetHarness::Cursor, std::nullopt),
      native("mcp__github__search", TargetHarness::Cursor, std::nullopt),
      native("mcp__github__search", TargetHarness::Codex, std::nullopt),
      native("github_search", TargetHarness::Opencode, std::nullopt),
      native("Mcp(github:search)", TargetHarness::Pi, std::nullopt),
  };
  for (const Case& c : cases) {
    std::optional<McpToolRef> got = c.native ? parse_native(c.text, c.harness) : parse(c.text);
    EXPECT_EQ(got, c.expected) << c.text;
  }
  EXPECT_EQ(ref("github", any).fmt(), "mcp(github/*)");
  EXPECT_EQ(ref(any, "search").fmt(), "mcp(*/search)");
}

TEST(McpRefTest, FormatForEveryHarness) {
  using Limit = McpRefLimit;
  struct Case {
    McpToolRef ref;
    TargetHarness harness;
    std::optional<std::string> name;  // none: unrepresentable with `limit`
    Limit limit;
  };
  // Rows that expect a name leave `limit` as `{}`, and the loop does not read it for them. Claude
  // can widen the tool or both parts, but not the server alone, whereas Cursor and Opencode can
  // write that as `Mcp(*:search)` and `*_search`.
  const Case cases[] = {
      {ref("github", "search"), TargetHarness::Claude, "mcp__github__search", {}},
      {ref("github", any), TargetHarness::Claude, "mcp__github__*", {}},
      {ref(any, "search"), TargetHarness::Claude, std::nullopt, Limit::ClaudeCrossServer},
      {ref(any, any), TargetHarness::Claude, "mcp__*", {}},
      {ref("github", "search"), TargetHarness::Cursor, "Mcp(github:search)", {}},
      {ref("github", any), TargetHarness::Cursor, "Mcp(github:*)", {}},
      {ref(any, "search"), TargetHarness::Cursor, "Mcp(*:search)", {}},
      {ref(any, any), TargetHarness::Cursor, "Mcp(*:*)", {}},
      {ref("github", "search"), TargetHarness::Opencode, "github_search", {}},
      {ref("github", any), TargetHarness::Opencode, "github_*", {}},
      {ref(any, "search"), TargetHarness::Opencode, "*_search", {}},
      {ref("github", any), TargetHarness::Codex, std::nullopt, Limit::CodexServerConfig},
      {ref(any, any), TargetHarness::Codex, std::nullopt, Limit::CodexServerConfig},
      {ref("github", "search"), TargetHarness::Pi, std::nullopt, Limit::NoMcpSurface},
  };
  for (const Case& c : cases) {
    // Each reference goes in alone and must land in exactly one of the two lists, so the other
    // list is checked to be empty.
    FormattedMcpRefs formatted = format_for_harness({c.ref}, c.harness);
    if (c.name) {
      EXPECT_EQ(formatted.names, std::vector<std::string>{*c.name}) << c.ref.fmt();
      EXPECT_TRUE(formatted.unrepresentable.empty()) << c.ref.fmt();
    } else {
      EXPECT_TRUE(formatted.names.empty()) << c.ref.fmt();
      using Pair = std::pair<std::string, McpRefLimit>;
      EXPECT_EQ(formatted.unrepresentable, std::vector<Pair>{Pair(c.ref.fmt(), c.limit)});
    }
  }
}

TEST(McpRefTest, SameNameOnceUnrepresentableEveryTime) {
  // Both read as server github, any tool: one Claude name.
  FormattedMcpRefs claude =
      format_for_harness({*parse("mcp(github)"), *parse("mcp(github/*)"), ref("a", "b")}, TargetHarness::Claude);
  // Equal names collapse into one, and the rest keep the order of their references.
  EXPECT_EQ(claude.names, (std::vector<std::string>{"mcp__github__*", "mcp__a__b"}));
  // Two different references, one joined name.
  FormattedMcpRefs opencode = format_for_harness({ref("a_b", "c"), ref("a", "b_c")}, TargetHarness::Opencode);
  // Deduplication works on the finished name, not on the reference: server `a_b` with tool `c` and
  // server `a` with tool `b_c` both join to `a_b_c`.
  EXPECT_EQ(opencode.names, std::vector<std::string>{"a_b_c"});

  // Two unrepresentable references, even equal ones, give two notes.
  const std::vector<McpToolRef> cross = {ref(any, "search"), ref(any, "search"), ref("x", "y")};
  LoweringNotes notes;
  // The representable names are returned while the limits are appended to `notes`, so one bad
  // reference does not cost the caller the good one, `mcp__x__y`.
  EXPECT_EQ(agents::note_agent_tools_mcp(cross, TargetHarness::Claude, "Claude", notes),
            std::vector<std::string>{"mcp__x__y"});
  const LoweringNote cross_note{LoweringNoteKind::Approximate,
                                "Claude cannot scope a single MCP tool across all servers", "tools", "Claude"};
  EXPECT_EQ(notes, (LoweringNotes{cross_note, cross_note}));

  // Cleared once, then shared by three calls, so the expected list also fixes that each call
  // appends after the last. The field in a note depends on the function: `tools`,
  // `disallowed-tools` or `mcp`.
  notes.clear();
  EXPECT_TRUE(agents::note_agent_disallowed_mcp({ref("x", any)}, TargetHarness::Codex, "Codex", notes).empty());
  EXPECT_TRUE(skills::note_skill_mcp({ref("x", any)}, TargetHarness::Pi, "Pi", notes).empty());
  EXPECT_TRUE(skills::note_skill_disallowed_mcp({ref("x", any)}, TargetHarness::Pi, "Pi", notes).empty());
  EXPECT_EQ(notes, (LoweringNotes{
                       {LoweringNoteKind::Approximate,
                        "Codex per-tool MCP gating lives in server config, not the tool list", "disallowed-tools",
                        "Codex"},
                       {LoweringNoteKind::Approximate, "Harness has no MCP tool surface", "mcp", "Pi"},
                       {LoweringNoteKind::Approximate, "Harness has no MCP tool surface", "disallowed-tools", "Pi"},
                   }));
}

TEST(McpRefTest, LaunchStepsWarn) {
  std::vector<std::string> warnings;
  // Launch lowering keeps the names it can express and writes a warning text for each of the
  // others, again adding to the caller's list. The harness label appears in the text as passed,
  // here in lower case.
  EXPECT_EQ(lower_launch_tools({ref(any, "search"), ref("gh", any)}, TargetHarness::Claude, "claude", warnings),
            std::vector<std::string>{"mcp__gh__*"});
  EXPECT_TRUE(lower_launch_disallowed({ref("gh", "push")}, TargetHarness::Codex, "codex", warnings).empty());
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "MCP ref `mcp(*/search)` cannot be represented for claude: Claude cannot scope a single "
                          "MCP tool across all servers",
                          "disallowed MCP ref `mcp(gh/push)` cannot be represented for codex: Codex per-tool MCP "
                          "gating lives in server config, not the tool list",
                      }));
}

TEST(McpRefTest, ToCanonicalListRewritesNativeNamesOnly) {
  // Covers a plain name, native names with and without a YAML tag, a tagged name that is not an
  // MCP reference, and a value that is not a string.
  yamlio::Sequence elements = {yamlio::Value("Read"), yamlio::Value("mcp__github__search"),
                               yamlio::Value(yamlio::Tagged("!t", yamlio::Value("mcp__gh"))),
                               yamlio::Value(yamlio::Tagged("!t", yamlio::Value("Bash"))), yamlio::Value::integer(3)};
  bool changed = false;
  yamlio::Sequence out = to_canonical_list(elements, TargetHarness::Claude, changed);
  EXPECT_TRUE(changed);
  yamlio::Sequence expected = {elements[0], yamlio::Value("mcp(github/search)"), yamlio::Value("mcp(gh/*)"),
                               elements[3], elements[4]};
  EXPECT_EQ(out, expected);

  // Reset so that a true left by the Claude call cannot be taken for the answer about Codex, which
  // has no native form to rewrite.
  changed = false;
  EXPECT_EQ(to_canonical_list(elements, TargetHarness::Codex, changed), elements);
  EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace kivo::compiler::mcp_ref
