/*
 * Pins how tool names are canonicalized, normalized and projected into the spelling of five
 * harnesses. One table drives the main test: the loop sends each entry through canonicalize,
 * normalize_entry and project_tool, so a row also shows where the three disagree about the same
 * text. Smaller tests cover the case helpers, the uniqueness of names and aliases in the shared
 * tool table, and the note left when a projected list holds an unknown tool. Expected projections
 * are matched to harnesses by position, so the harness array and the row columns must keep the
 * same order.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>

#include "compiler/harness_traits.hpp"
#include "compiler/tool_names/canonical.hpp"
#include "compiler/tool_names/projection.hpp"

namespace kivo::compiler::tool_names {
namespace {

using types::TargetHarness;

// Position i here selects projected[i] in a row, so moving or inserting a harness means changing
// the columns of the whole table. The loop runs to this array's size, which therefore must not
// exceed that of Row::projected.
constexpr std::array<TargetHarness, 5> k_harnesses = {TargetHarness::Claude, TargetHarness::Codex,
                                                      TargetHarness::Opencode, TargetHarness::Cursor,
                                                      TargetHarness::Pi};

// Expected outcome of normalize_entry, either a text with its known flag or an error. The test
// reads error only when text is null, and text and known only when it is not.
struct Normalized {
  const char* text;  // null: the error below
  bool known;
  ToolEntryError error;
};

// EmptyName is filler here: a non-null text selects the success branch, where error is not read.
constexpr Normalized ok(const char* text, bool known) { return {text, known, ToolEntryError::EmptyName}; }
constexpr Normalized fails(ToolEntryError error) { return {nullptr, false, error}; }

// One entry through the three functions. `canonical` is canonicalize of the
// trimmed name part (null when there is none); `projected` is in harness
// order: Claude, Codex, Opencode, Cursor, Pi.
struct Row {
  const char* entry;
  const char* canonical;
  bool is_canonical;
  Normalized normalized;
  std::array<const char*, 5> projected;
  // One expectation covers the five projections, so a row cannot express an origin that varies by
  // harness.
  ToolOrigin origin;
};

// Take request_user_input: it is an alias, so it canonicalizes and normalizes to ask_user, yet
// Codex gets request_user_input back as its own spelling while Cursor gets AskQuestion. A name
// outside the table has no such special spellings: custom_tool becomes CustomTool for Claude and
// Cursor and stays custom_tool for the other three.
const Row k_rows[] = {
    // Spellings that reach a canonical name: exactly, lowered, by alias.
    {"Bash", "bash", true, ok("bash", true), {"Bash", "exec_command", "bash", "Shell", "bash"}, ToolOrigin::Known},
    {"BASH", "bash", true, ok("bash", true), {"Bash", "exec_command", "bash", "Shell", "bash"}, ToolOrigin::Known},
    {"shell", "bash", true, ok("bash", true), {"Bash", "exec_command", "bash", "Shell", "bash"}, ToolOrigin::Known},
    {"  Grep\t", "grep", true, ok("grep", true), {"Grep", "grep", "grep", "Grep", "grep"}, ToolOrigin::Known},
    {"WebFetch", "web_fetch", true, ok("web_fetch", true),
     {"WebFetch", "web_fetch", "fetch", "WebFetch", "webfetch"}, ToolOrigin::Known},
    {"webfetch", "web_fetch", true, ok("web_fetch", true),
     {"WebFetch", "web_fetch", "fetch", "WebFetch", "webfetch"}, ToolOrigin::Known},
    {"TodoWrite", "todo_write", true, ok("todo_write", true),
     {"TodoWrite", "todo_write", "todowrite", "TodoWrite", "todowrite"}, ToolOrigin::Known},
    {"web_search", "web_search", true, ok("web_search", true),
     {"WebSearch", "web_search", "browser", "WebSearch", "websearch"}, ToolOrigin::Known},
    {"lsp", "lsp", true, ok("lsp", true), {"LSP", "lsp", "lsp", "LSP", "lsp"}, ToolOrigin::Known},
    {"glob", "glob", true, ok("glob", true), {"Glob", "glob", "glob", "Glob", "find"}, ToolOrigin::Known},
    {"read", "read", true, ok("read", true), {"Read", "exec_command", "view", "Read", "read"}, ToolOrigin::Known},
    {"send_user_file", "send_user_file", true, ok("send_user_file", true),
     {"SendUserFile", "send_user_file", "senduserfile", "SendUserFile", "senduserfile"}, ToolOrigin::Known},
    {"request_user_input", "ask_user", true, ok("ask_user", true),
     {"AskUser", "request_user_input", "askuser", "AskQuestion", "askuser"}, ToolOrigin::Known},
    {"Task", "agent", true, ok("agent", true), {"Agent", "spawn_agent", "agent", "Task", "agent"}, ToolOrigin::Known},
    {"update_plan", "plan_mode", true, ok("plan_mode", true),
     {"PlanMode", "update_plan", "planmode", "SwitchMode", "planmode"}, ToolOrigin::Known},
    {"jupyter", "notebook", true, ok("notebook", true),
     {"Notebook", "notebook", "notebook", "EditNotebook", "notebook"}, ToolOrigin::Known},
    // The snake_case form of a mixed-case name is looked up among names only.
    {"str_replace", "edit", true, ok("edit", true), {"Edit", "apply_patch", "edit", "StrReplace", "edit"},
     ToolOrigin::Known},
    {"StrReplace", "str_replace", false, ok("str_replace", false),
     {"StrReplace", "str_replace", "str_replace", "StrReplace", "str_replace"}, ToolOrigin::Unknown},
    {"SendUserFile", "send_user_file", true, ok("send_user_file", true),
     {"SendUserFile", "send_user_file", "senduserfile", "SendUserFile", "senduserfile"}, ToolOrigin::Known},
    // Unknown names: a predictable lower-case form, spelled by convention.
    {"MultiEdit", "multi_edit", false, ok("multi_edit", false),
     {"MultiEdit", "multi_edit", "multi_edit", "MultiEdit", "multi_edit"}, ToolOrigin::Unknown},
    {"LS", "ls", false, ok("ls", false), {"Ls", "ls", "ls", "Ls", "ls"}, ToolOrigin::Unknown},
    {"Tool_X", "tool_x", false, ok("tool_x", false), {"ToolX", "tool_x", "tool_x", "ToolX", "tool_x"},
     ToolOrigin::Unknown},
    {"v2", "v2", false, ok("v2", false), {"V2", "v2", "v2", "V2", "v2"}, ToolOrigin::Unknown},
    {"custom_tool", "custom_tool", false, ok("custom_tool", false),
     {"CustomTool", "custom_tool", "custom_tool", "CustomTool", "custom_tool"}, ToolOrigin::Unknown},
    // Letter case is ASCII only: other bytes pass through.
    {"B\u00c4sh", "b\u00c4sh", false, ok("b\u00c4sh", false),
     {"B\u00c4sh", "b\u00c4sh", "b\u00c4sh", "B\u00c4sh", "b\u00c4sh"}, ToolOrigin::Unknown},
    // Suffixes are kept byte for byte; a blank before "(" goes with the trim.
    {"Bash(git *)", "bash", true, ok("bash(git *)", true),
     {"Bash(git *)", "exec_command(git *)", "bash(git *)", "Shell(git *)", "bash(git *)"}, ToolOrigin::Known},
    {"Bash (GIT \u00c4)", "bash", true, ok("bash(GIT \u00c4)", true),
     {"Bash(GIT \u00c4)", "exec_command(GIT \u00c4)", "bash(GIT \u00c4)", "Shell(GIT \u00c4)", "bash(GIT \u00c4)"},
     ToolOrigin::Known},
    // Harness-native MCP names pass through unchanged.
    {"mcp__github__create_issue", "mcp__github__create_issue", false, ok("mcp__github__create_issue", false),
     {"mcp__github__create_issue", "mcp__github__create_issue", "mcp__github__create_issue",
      "mcp__github__create_issue", "mcp__github__create_issue"},
     ToolOrigin::McpPassthrough},
    {"MCP__Github__X", "MCP__Github__X", false, ok("MCP__Github__X", false),
     {"MCP__Github__X", "MCP__Github__X", "MCP__Github__X", "MCP__Github__X", "MCP__Github__X"},
     ToolOrigin::McpPassthrough},
    // Canonical MCP references stay as written; a broken one is refused.
    {"mcp(github/*)", "mcp", false, ok("mcp(github/*)", true),
     {"Mcp(github/*)", "mcp(github/*)", "mcp(github/*)", "Mcp(github/*)", "mcp(github/*)"}, ToolOrigin::Unknown},
    {"mcp(github", "mcp", false, fails(ToolEntryError::MalformedMcpRef),
     {"Mcp(github", "mcp(github", "mcp(github", "Mcp(github", "mcp(github"}, ToolOrigin::Unknown},
    {"mcp", "mcp", false, ok("mcp", false), {"Mcp", "mcp", "mcp", "Mcp", "mcp"}, ToolOrigin::Unknown},
    // Empty names.
    {" (x) ", nullptr, false, fails(ToolEntryError::EmptyName), {"(x)", "(x)", "(x)", "(x)", "(x)"},
     ToolOrigin::Unknown},
    {"  ", nullptr, false, fails(ToolEntryError::EmptyName), {"", "", "", "", ""}, ToolOrigin::Unknown},
};

// A failed ASSERT leaves the whole test, so the rows after it are not tried, while a failed EXPECT
// lets the loop go on.
TEST(ToolNamesTest, EntriesThroughEveryHarness) {
  for (const Row& row : k_rows) {
    SCOPED_TRACE(row.entry);
    if (row.canonical != nullptr) {
      std::string name(row.entry);
      // Cuts at the first parenthesis. Without one, find gives npos and substr keeps the whole
      // text. An entry such as "Bash (GIT x)" is "Bash " here and "Bash" after the trims below.
      name = name.substr(0, name.find('('));
      name.erase(0, name.find_first_not_of(" \t"));
      // On a text of blanks alone the erase above has already emptied the string, and npos + 1
      // wraps to 0 here, so the trim still works.
      name.erase(name.find_last_not_of(" \t") + 1);
      EXPECT_EQ(canonicalize(name), (CanonicalizedName{row.canonical, row.is_canonical}));
    }
    // Gets the raw entry, so its own trimming and suffix handling are under test, unlike
    // canonicalize, which was handed a prepared name.
    Result<NormalizedToolEntry, ToolEntryError> normalized = normalize_entry(row.entry);
    if (row.normalized.text != nullptr) {
      // Must stop the test on failure, because the next line dereferences the result.
      ASSERT_TRUE(normalized);
      EXPECT_EQ(*normalized, (NormalizedToolEntry{row.normalized.text, row.normalized.known}));
    } else {
      ASSERT_FALSE(normalized);
      EXPECT_EQ(normalized.error(), row.normalized.error);
    }
    for (std::size_t i = 0; i < k_harnesses.size(); ++i) {
      // The suffix is part of the expected text and has to be carried over: Bash(git *) becomes
      // exec_command(git *) for Codex. The harness name is streamed because the trace gives only
      // the entry.
      EXPECT_EQ(project_tool(row.entry, k_harnesses[i]), (ProjectedTool{row.projected[i], row.origin}))
          << harness_traits(k_harnesses[i]).name;
    }
  }
}

TEST(ToolNamesTest, CaseHelpers) {
  EXPECT_EQ(camel_to_snake("WebFetch"), "web_fetch");
  // Each capital after the first starts a new word, so a run of capitals is split letter by
  // letter.
  EXPECT_EQ(camel_to_snake("ABC"), "a_b_c");
  EXPECT_EQ(to_pascal_case("send_user_file"), "SendUserFile");
  // Empty parts between and after underscores add nothing: web, empty, x, empty gives WebX.
  EXPECT_EQ(to_pascal_case("web__x_"), "WebX");
  // An exception to plain capitalizing, which would give Lsp; the row for LS in the table does end
  // as Ls.
  EXPECT_EQ(to_pascal_case("lsp"), "LSP");
  EXPECT_EQ(to_pascal_case("_"), "");
  EXPECT_TRUE(has_mixed_case("aB"));
  // A digit does not count as a lower-case letter, so capitals with a digit are not mixed.
  EXPECT_FALSE(has_mixed_case("AB1"));
  // The leading letter is outside ASCII and does not count as a capital, which leaves only the
  // lower-case b.
  EXPECT_FALSE(has_mixed_case("\u00c4b"));
  ASSERT_NE(lookup_canonical("web_fetch"), nullptr);
  // The lookup matches canonical names exactly. An alias and a capitalized name both give null
  // here, though canonicalize resolves both to bash.
  EXPECT_EQ(lookup_canonical("shell"), nullptr);
  EXPECT_EQ(lookup_canonical("Bash"), nullptr);
}

// Puts names and aliases into one set while counting the insertions; a repeat of either kind
// leaves the set smaller than the count. A spelling shared by two tools would have no single
// canonical name.
TEST(ToolNamesTest, NoAliasRepeatsANameOrAnotherAlias) {
  std::set<std::string_view> seen;
  std::size_t count = 0;
  for (const CanonicalTool& tool : canonical_tools()) {
    seen.insert(tool.name);
    ++count;
    for (std::string_view alias : tool.aliases) {
      seen.insert(alias);
      ++count;
    }
  }
  EXPECT_EQ(seen.size(), count);
  // Adding or removing a tool fails here until the number is updated, and likewise for the native
  // names below.
  EXPECT_EQ(canonical_tools().size(), 25u);
  EXPECT_EQ(native_tool_names().size(), 17u);
}

// The unknown custom_tool stays in the list and yields the one note. The repeated bash stays too,
// so the output keeps the input's length and order.
TEST(ToolNamesTest, ProjectListNotesUnknownEntriesOnly) {
  LoweringNotes notes;
  EXPECT_EQ(project_list_with_notes({"bash", "custom_tool", "bash"}, TargetHarness::Pi, "tools", notes),
            (std::vector<std::string>{"bash", "custom_tool", "bash"}));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (LoweringNote{LoweringNoteKind::Approximate,
                                    "unknown tool projected via harness naming convention", "tools", "pi"}));
}

}  // namespace
}  // namespace kivo::compiler::tool_names
