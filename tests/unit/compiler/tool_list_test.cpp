/*
 * Reads tool lists in the forms that front matter allows and checks the names, the issues and the
 * split into plain tools and MCP references. A YAML value goes through parse_tools_field or
 * parse_tool_list, which return normalised names and pass each problem to a sink, so one bad entry
 * doesn't end the reading. split_tool_policy then works on the names alone. The last test reads a
 * real collection of agent files the same way and projects the names back to their Claude
 * spelling, which must match what was written.
 */
#include "compiler/tool_names/tool_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "compiler/tool_names/projection.hpp"
#include "frontmatter/frontmatter.hpp"
#include "yamlio/codec.hpp"

namespace kivo::compiler::tool_names {
namespace {

using Strings = std::vector<std::string>;

// Equality and the stream operator let GoogleTest compare whole lists of issues and print them
// when they differ.
struct Issue {
  std::string location;
  std::string value;
  std::string allowed;
  friend bool operator==(const Issue&, const Issue&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Issue& issue) {
    return out << issue.location << " | " << issue.value << " | " << issue.allowed;
  }
};

// The sink holds a pointer to this object, so the object must stay in place for as long as the
// sink is in use.
struct Collected {
  std::vector<Issue> issues;
  ToolIssueSink sink() {
    return [this](std::string_view location, std::string_view value, std::string_view allowed) {
      // The views are copied into strings, because the text behind them need not outlive the call.
      issues.push_back(Issue{std::string(location), std::string(value), std::string(allowed)});
    };
  }
};

// The text is placed behind a key, so it is read just as the value of a front matter field would
// be, tags and flow lists included.
yamlio::Value value_of(const std::string& yaml) {
  auto parsed = yamlio::parse("v: " + yaml);
  EXPECT_TRUE(parsed) << yaml;
  const yamlio::Value* value = parsed ? parsed->as_mapping()->find("v") : nullptr;
  return value ? *value : yamlio::Value();
}

const std::string k_name(k_allowed_tool_name);
const std::string k_mcp(k_allowed_mcp_ref);
const std::string k_word(k_allowed_allow_or_deny);
const std::string k_keys(k_allowed_string_keys);

TEST(ToolListTest, ToolsFieldForms) {
  struct Case {
    const char* yaml;
    Strings allowed;
    Strings denied;
    std::vector<Issue> issues;
  };
  // An index counts the pieces after splitting and skips values that aren't strings: in ['a, b',
  // 7, 'mcp(x', c] a is 0, b is 1, 7 gets no number, and mcp(x is reported as tools[2]. In a
  // mapping the location is the key, or just the field when the key is no string. Name and word
  // are checked separately, so '(x)': maybe gives two issues. A comma inside parentheses doesn't
  // split, even when the parenthesis is never closed.
  const Case cases[] = {
      {"Bash", {"bash"}, {}, {}},
      {"[Bash, bash, ' bash ']", {"bash"}, {}, {}},
      {"['']", {}, {}, {{"tools[0]", "", k_name}}},
      {"[1, '']", {}, {}, {{"tools[0]", "", k_name}}},
      {"1", {}, {}, {}},
      {"true", {}, {}, {}},
      {"!t [Bash]", {"bash"}, {}, {}},
      {"{Bash: allow, Read: deny}", {"bash"}, {"read"}, {}},
      {"{Bash: ALLOW, Read: Deny, bash: allow}", {"bash"}, {"read"}, {}},
      {"!t {Bash: !t deny}", {}, {"bash"}, {}},
      {"{Bash: maybe, Read: allow}", {"read"}, {}, {{"tools.Bash", "maybe", k_word}}},
      {"{Bash: true}", {}, {}, {{"tools.Bash", "Bool(true)", k_word}}},
      {"{Bash: [allow]}", {}, {}, {{"tools.Bash", "Sequence [String(\"allow\")]", k_word}}},
      {"{1: allow, Grep: allow}", {"grep"}, {}, {{"tools", "Number(1)", k_keys}}},
      {"{'mcp(x': allow}", {}, {}, {{"tools.mcp(x", "mcp(x", k_mcp}}},
      {"{'(x)': maybe}", {}, {}, {{"tools.(x)", "(x)", k_name}, {"tools.(x)", "maybe", k_word}}},
      {"{'mcp(github/*)': deny}", {}, {"mcp(github/*)"}, {}},
      // Comma-separated strings, as harness documentation writes them.
      {"Read, Write, Edit, Bash, Glob, Grep", {"read", "write", "edit", "bash", "glob", "grep"}, {}, {}},
      {"'Bash(git log, git status), Read'", {"bash(git log, git status)", "read"}, {}, {}},
      {"'Bash(git log, git status'", {"bash(git log, git status"}, {}, {}},
      {"'a,,b'", {"a", "b"}, {}, {{"tools[1]", "", k_name}}},
      {"'a, b,'", {"a", "b"}, {}, {{"tools[2]", "", k_name}}},
      {"['a, b', 7, 'mcp(x', c]", {"a", "b", "c"}, {}, {{"tools[2]", "mcp(x", k_mcp}}},
      {"'  '", {}, {}, {{"tools[0]", "  ", k_name}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Collected collected;
    ToolsField field = parse_tools_field("tools", value_of(c.yaml), collected.sink());
    EXPECT_EQ(field.allowed, c.allowed);
    EXPECT_EQ(field.denied, c.denied);
    EXPECT_EQ(collected.issues, c.issues);
  }
}

// Bad entries are reported with their position and left out, while the good one is kept in
// normalised form: WebFetch becomes web_fetch.
TEST(ToolListTest, DisallowedListLocations) {
  Collected collected;
  EXPECT_EQ(parse_tool_list("disallowed-tools", value_of("[WebFetch, '(x)', mcp(a/b/c)]"), collected.sink()),
            Strings{"web_fetch"});
  EXPECT_EQ(collected.issues, (std::vector<Issue>{{"disallowed-tools[1]", "(x)", k_name},
                                                  {"disallowed-tools[2]", "mcp(a/b/c)", k_mcp}}));
  // A mapping is no list.
  EXPECT_TRUE(parse_tool_list("disallowed-tools", value_of("{Bash: deny}"), collected.sink()).empty());
}

// Tags are looked through and the number is dropped, but "a, b" stays one string. dedupe_names
// trims before it compares, so " a" and "a " are one name, and blank names vanish.
TEST(ToolListTest, ValueStringsDoesNotSplit) {
  EXPECT_EQ(value_strings(value_of("'a, b'")), Strings{"a, b"});
  EXPECT_EQ(value_strings(value_of("!t [x, 1, !u y]")), (Strings{"x", "y"}));
  EXPECT_EQ(dedupe_names({" a", "", "a ", "b", "  "}), (Strings{"a", "b"}));
}

TEST(ToolListTest, SplitToolPolicy) {
  ToolPolicy policy =
      split_tool_policy({"bash", "mcp(github)", "mcp(github/*)"}, {"read", "mcp(*/x)"}, {" read ", "bash", "mcp(*/x)"});
  EXPECT_EQ(policy.allowed, Strings{"bash"});
  EXPECT_EQ(policy.allowed_mcp, (std::vector<McpToolRef>{{"github", std::nullopt}}));
  EXPECT_EQ(policy.denied, (Strings{"read", "bash"}));
  EXPECT_EQ(policy.denied_mcp, (std::vector<McpToolRef>{{std::nullopt, "x"}}));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Splits at every comma without using the code under test, so it suits only lists with no comma
// inside parentheses. A piece of spaces becomes empty: the first erase removes it all, and then
// npos + 1 wraps to 0.
Strings comma_pieces(const std::string& text) {
  Strings pieces;
  std::stringstream in(text);
  for (std::string piece; std::getline(in, piece, ',');) {
    piece.erase(0, piece.find_first_not_of(' '));
    piece.erase(piece.find_last_not_of(' ') + 1);
    pieces.push_back(piece);
  }
  return pieces;
}

// The "tools:" line of an agent file's front matter, read on its own: a few
// agents of the collection have a description that is not valid YAML.
yamlio::Value tools_line_value(const std::string& text) {
  // The leading newline ties the match to the start of a line, so disallowed-tools: is not taken
  // for it.
  std::size_t at = text.find("\ntools:");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no tools line";
    return {};
  }
  std::size_t end = text.find('\n', at + 1);
  // If the line is the last one and has no newline, end is npos and the length is very large;
  // substr then stops at the end of the text.
  auto parsed = yamlio::parse(text.substr(at + 1, end - at - 1));
  EXPECT_TRUE(parsed);
  const yamlio::Value* value = parsed ? parsed->as_mapping()->find("tools") : nullptr;
  return value ? *value : yamlio::Value();
}

// The published collection writes "tools: Read, Write, Edit" in every agent.
TEST(ToolListTest, RealPackageAgentsKeepTheirTools) {
  const std::filesystem::path root =
      std::filesystem::path(KIVO_REAL_PACKAGES_DIR) / "voltagent-subagents" / "categories";
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  const Strings claude_names = {"Read", "Write", "Edit", "Bash", "Glob", "Grep", "WebFetch", "WebSearch"};
  std::map<std::string, int> seen;
  int agents = 0;
  for (const auto& category : std::filesystem::directory_iterator(root)) {
    for (const auto& file : std::filesystem::directory_iterator(category.path())) {
      if (file.path().extension() != ".md" || file.path().filename() == "README.md") {
        continue;
      }
      SCOPED_TRACE(file.path().string());
      ++agents;
      const std::string text = read_file(file.path());
      const yamlio::Value tools = tools_line_value(text);
      // The field must be one comma-separated string, not a YAML list; the pointer is dereferenced
      // further down.
      ASSERT_NE(tools.as_string(), nullptr);
      // Where the whole front matter parses, it must agree with the line read alone; where it
      // doesn't, this check is left out.
      if (auto parsed = frontmatter::parse(text)) {
        ASSERT_NE(parsed->mapping.find("tools"), nullptr);
        EXPECT_EQ(*parsed->mapping.find("tools"), tools);
      }

      Collected collected;
      ToolsField field = parse_tools_field("tools", tools, collected.sink());
      EXPECT_TRUE(collected.issues.empty());
      EXPECT_TRUE(field.denied.empty());
      const Strings written = comma_pieces(*tools.as_string());
      // Equal counts show that no entry was lost, merged with another or cut in two.
      EXPECT_EQ(field.allowed.size(), written.size());
      Strings projected;
      for (const std::string& entry : field.allowed) {
        EXPECT_EQ(entry.find(','), std::string::npos) << entry;
        // Parsing changes the spelling, as in WebFetch to web_fetch, so the projection has to
        // bring back the name the agent file uses.
        projected.push_back(project_tool(entry, types::TargetHarness::Claude).text);
      }
      for (const std::string& name : written) {
        // Other names, such as those of MCP tools, are covered by the count only.
        if (std::find(claude_names.begin(), claude_names.end(), name) != claude_names.end()) {
          EXPECT_NE(std::find(projected.begin(), projected.end(), name), projected.end()) << name;
          ++seen[name];
        }
      }
    }
  }
  // Guards against a pass on an almost empty folder, where the loop would have checked next to
  // nothing.
  EXPECT_GT(agents, 100);
  for (const std::string& name : claude_names) {
    // The subscript inserts 0 for a name that was never met, so a missing tool fails here by name.
    EXPECT_GT(seen[name], 0) << name;
  }
}

}  // namespace
}  // namespace kivo::compiler::tool_names
