/*
 * Pins the text of print_list_table, as a plain table, a coloured table and JSON, and of
 * print_item_sections with its kind filter. The helpers table and sections print into a fresh
 * string on each call, so an expectation covers the whole output of one call. Rows and items are
 * filled by position, which ties these cases to the field order of ListRow and ListItemJson.
 */
#include "cli/output/list_output.hpp"

#include "ansi.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::cli::output {
namespace {

std::string table(const std::vector<ListRow>& rows, bool colored, bool json = false) {
  std::string text;
  ColorStream out = colored ? test::colored_into(text) : test::plain_into(text);
  Result<void> printed = print_list_table(out, rows, json);
  EXPECT_TRUE(printed);
  return text;
}

TEST(ListTableTest, ShortValuesKeepTheMinimumWidthsAndStatusesGetTheirColours) {
  const std::vector<ListRow> rows = {
      {"a", "x", "agent", "v1", "ok"},
      {"b", "y", "skill", "v1", "modified"},
      {"c", "z", "skill", "v1", "conflicted"},
      {"d", "w", "skill", "v1", "missing"},
      {"e", "v", "skill", "v1", "OK"},
  };
  // Each column is at least as wide as its heading, with two spaces between columns. SOURCE takes
  // 6 + 2 = 8, so "a" is followed by seven spaces; the kind of a row is not shown in the table.
  const std::string prefix = "SOURCE  ITEM  VERSION  STATUS\n";
  EXPECT_EQ(table(rows, false), prefix +
                                    "a       x     v1       ok\n"
                                    "b       y     v1       modified\n"
                                    "c       z     v1       conflicted\n"
                                    "d       w     v1       missing\n"
                                    "e       v     v1       OK\n");
  // Only the status is coloured, with the line end inside the coloured part. The match is
  // case-sensitive: "OK" falls to white, as "missing" does, while "ok" is green.
  EXPECT_EQ(table(rows, true), prefix + "a       x     v1       " + test::green("ok\n") + "b       y     v1       " +
                                   test::yellow("modified\n") + "c       z     v1       " +
                                   test::red("conflicted\n") + "d       w     v1       " + test::white("missing\n") +
                                   "e       v     v1       " + test::white("OK\n"));
}

TEST(ListTableTest, WidthCountsBytesWhileFillCountsCharacters) {
  // "café-pack" is 10 bytes and 9 characters: the column is 10 wide, so it
  // gets one space of fill more than its byte length suggests.
  const std::vector<ListRow> rows = {
      {"café-pack", "reviewer", "agent", "1.2.3-beta.1", "ok"},
      {"plain", "r", "agent", "1", "ok"},
  };
  // The other columns grow by the same rule: "reviewer" makes ITEM 8 wide and "1.2.3-beta.1" makes
  // VERSION 12 wide, so that heading gets 5 + 2 = 7 spaces after it.
  EXPECT_EQ(table(rows, false),
            "SOURCE      ITEM      VERSION       STATUS\n"
            "café-pack   reviewer  1.2.3-beta.1  ok\n"
            "plain       r         1             ok\n");
}

TEST(ListTableTest, EmptyRowsAndJson) {
  // Colour is on here, yet the notice carries no colour codes. With JSON asked for, no rows give
  // an empty array instead of the notice, so the output still parses.
  EXPECT_EQ(table({}, true), "  no managed items\n");
  EXPECT_EQ(table({}, true, true), "[]\n");
  // The JSON form does hold the kind, and stays uncoloured even on a coloured stream.
  EXPECT_EQ(table({{"s", "i", "agent", "v", "ok"}}, true, true),
            R"([{"source":"s","item":"i","kind":"agent","version":"v","status":"ok"}])"
            "\n");
}

// A kind of std::nullopt means no filter; a word limits the output to the sections it allows.
std::string sections(const std::vector<ListItemJson>& agents, const std::vector<ListItemJson>& skills,
                     const std::vector<ListItemJson>& bootstrap, std::optional<std::string_view> kind) {
  std::string text;
  print_item_sections(Sink::buffer(text), agents, skills, bootstrap, kind);
  return text;
}

TEST(ItemSectionsTest, SectionsFormsAndSeparators) {
  // The two agents cover both optional parts: without variants the bracket is left out, and with
  // an empty description the colon goes too.
  const std::vector<ListItemJson> agents = {
      {"reviewer", "Reviews code", "agent", std::nullopt},
      {"planner", "", "agent", "claude, codex"},
  };
  const std::vector<ListItemJson> skills = {{"lint", "Runs linters", "skill", "fast"}};
  // Variants set on a bootstrap item are not printed, so "ignored" must not appear in the expected
  // text.
  const std::vector<ListItemJson> docs = {{"intro", "Start here", "bootstrap-doc", "ignored"},
                                          {"bare", "", "bootstrap-doc", std::nullopt}};

  EXPECT_EQ(sections(agents, skills, docs, std::nullopt),
            "AGENTS\n"
            "- reviewer: Reviews code\n"
            "- planner [variants: claude, codex]\n"
            "\n"
            "SKILLS\n"
            "- lint [variants: fast]: Runs linters\n"
            "\n"
            "BOOTSTRAP\n"
            "- intro: Start here\n"
            "- bare\n");
  // An empty section drops its heading along with its separator, leaving one blank line between
  // AGENTS and BOOTSTRAP.
  EXPECT_EQ(sections(agents, {}, docs, std::nullopt),
            "AGENTS\n- reviewer: Reviews code\n- planner [variants: claude, codex]\n\nBOOTSTRAP\n- intro: Start "
            "here\n- bare\n");
  // Both the plural heading word and the singular kind work as filters, and a section printed
  // alone has no blank line around it.
  EXPECT_EQ(sections(agents, skills, docs, "skills"), "SKILLS\n- lint [variants: fast]: Runs linters\n");
  EXPECT_EQ(sections(agents, skills, docs, "bootstrap-doc"), "BOOTSTRAP\n- intro: Start here\n- bare\n");
}

TEST(ItemSectionsTest, FilterWordsDecideTheEmptyLine) {
  // Only skills are filled, so a filter that allows agents or bootstrap documents finds nothing to
  // print.
  const std::vector<ListItemJson> skills = {{"lint", "", "skill", std::nullopt}};
  struct Case {
    std::optional<std::string_view> kind;
    const char* expected;
  };
  const Case cases[] = {
      {"agent", "  no managed items\n"},   // allowed but empty, even though skills exist
      {"agents", "  no managed items\n"},
      {"bootstrap", "  no managed items\n"},
      {"skill", "SKILLS\n- lint\n"},
      {"Skills", ""},  // case-sensitive: allows no section, prints nothing at all
      {"mcp-server", ""},
  };
  for (const Case& c : cases) {
    // The failure message dereferences the kind, so each case in the table must set one; the
    // unfiltered call is checked separately below.
    EXPECT_EQ(sections({}, skills, {}, c.kind), c.expected) << *c.kind;
  }
  EXPECT_EQ(sections({}, {}, {}, std::nullopt), "  no managed items\n");
}

}  // namespace
}  // namespace kivo::cli::output
