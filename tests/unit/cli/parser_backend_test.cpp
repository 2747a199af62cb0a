/*
 * Exercises the matching layer on a made-up program, apart from the real kivo grammar.
 * match_arguments compares a list of words with a grammar::Command and yields either a tree of
 * ParsedLevel objects or a ParseFailure. An ArgReader then reads one level of that tree by
 * argument name and steps down to the next through subcommand(). Bad user input is refused while
 * matching. A reader that finds a field or subcommand missing puts a message into an optional
 * UsageError owned by its caller.
 */
#include "cli/parser_backend.hpp"

#include <gtest/gtest.h>

#include "cli/arg_reader.hpp"
#include "cli/grammar.hpp"

namespace kivo::cli {
namespace {

using grammar::ValueKind;

// A small program using every feature of the declarations.
grammar::Command test_program() {
  grammar::Command program;
  program.name = "tool";
  program.about = "A test tool";
  program.subcommand_required = true;
  program.flag("json", "JSON please").make_global();

  // Filled in completely before the next subcommand is declared, so this reference is not used
  // after the program gains another one.
  grammar::Command& add = program.subcommand("add", "Add things");
  add.positional("sources", ValueKind::Text, "Sources").require().repeat();
  // Only this option splits at commas. `link` repeats without splitting, and the tests set the two
  // against each other.
  add.option("agents", ValueKind::Text, "Agents").repeat().split_at(',');
  add.option("link", ValueKind::Text, "Links").repeat().value("DIR");
  add.option("hours", ValueKind::U32, "Hours");
  add.option("revision", ValueKind::U64, "Revision");
  add.option("harness", ValueKind::Harness, "Harness");
  // Declared and read with an underscore, but typed as --exclude-harness.
  add.option("exclude_harness", ValueKind::Harness, "Excluded").repeat();
  add.option("effort", ValueKind::Effort, "Effort level");
  add.option("model", ValueKind::Text, "Model");
  add.flag("literal_model", "Literal").needs_arg("model");
  add.option("alias_harness", ValueKind::Text, "Alias harness").defaults_to("claude");
  // The short text is for -h and the long one for --help; the help test tells them apart by "The
  // long story."
  add.option("kind", ValueKind::Text, "Filter by kind").with_long_help("Filter by kind.\n\nThe long story.");
  add.after_help = "Examples:\n  tool add x";

  grammar::Command& agents = program.subcommand("agents", "Agents");
  // A global declared on a subcommand and not on the program, so it is shared by `agents` and the
  // commands below it.
  agents.option("mode", ValueKind::Text, "Mode").make_global();
  agents.subcommand("list", "List them");
  agents.subcommand("show", "Show one").positional("name", ValueKind::Text, "Name").require();
  agents.subcommand("secret", "Hidden one").hidden = true;
  return program;
}

// Keeps the grammar, the match result and the reader's error together for one argument list. Test
// ok() first, since top() and refusal() each read one alternative of the result and throw on the
// other.
struct Matched {
  // Must stay declared before `result`: members are initialised in this order, and match_arguments
  // reads the program to produce the result.
  grammar::Command program = test_program();
  std::variant<std::unique_ptr<ParsedLevel>, ParseFailure> result;
  // Shared by the readers handed out below, so an error met by one of them can be checked here
  // afterwards.
  std::optional<UsageError> failure;

  explicit Matched(const std::vector<std::string>& args) : result(match_arguments(program, args)) {}

  bool ok() const { return std::holds_alternative<std::unique_ptr<ParsedLevel>>(result); }
  // May be streamed after ASSERT_TRUE(m.ok()), because the streamed text is evaluated only when
  // the assertion fails.
  const ParseFailure& refusal() const { return std::get<ParseFailure>(result); }
  ArgReader top() { return ArgReader(*std::get<std::unique_ptr<ParsedLevel>>(result), failure); }
  // A reader for the first command word's level, such as `add` or `agents`; the program's own
  // globals are read through top().
  ArgReader command() { return top().subcommand(); }
};

TEST(ParserBackendTest, RepeatedOptionsAppendAndSplitOnlyWhereDeclared) {
  Matched m({"add", "a,b", "c", "--agents", "x,y", "--agents", "z", "--link", ".codex", "--link", ".cursor,.pi"});
  ASSERT_TRUE(m.ok()) << m.refusal().text;
  ArgReader add = m.command();
  // A comma in a positional is plain text, so "a,b" stays one source. For `agents`, "x,y" and "z"
  // give three values, while `link` keeps ".cursor,.pi" whole.
  EXPECT_EQ(add.texts("sources"), (std::vector<std::string>{"a,b", "c"}));
  EXPECT_EQ(add.texts("agents"), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(add.texts("link"), (std::vector<std::string>{".codex", ".cursor,.pi"}));
  EXPECT_FALSE(m.failure);
}

TEST(ParserBackendTest, AnOptionTakesOneValuePerOccurrence) {
  // The second word is not taken by --link and falls through to the sources. It also fills that
  // required argument, without which the line would be refused.
  Matched m({"add", "--link", ".codex", ".cursor"});
  ASSERT_TRUE(m.ok()) << m.refusal().text;
  ArgReader add = m.command();
  EXPECT_EQ(add.texts("link"), (std::vector<std::string>{".codex"}));
  EXPECT_EQ(add.texts("sources"), (std::vector<std::string>{".cursor"}));
}

TEST(ParserBackendTest, UnsignedValuesKeepToTheirRange) {
  // The two ends of the 32-bit range. The value is turned back into text, so a wrapped or cut
  // number would differ from what was typed.
  for (std::string ok : {"0", "4294967295"}) {
    Matched m({"add", "s", "--hours", ok});
    ASSERT_TRUE(m.ok()) << ok << m.refusal().text;
    EXPECT_EQ(std::to_string(m.command().u32("hours")), ok);
  }
  Matched max({"add", "s", "--revision", "18446744073709551615"});
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max.command().u64("revision"), 18446744073709551615ull);
  // 4294967296 and 18446744073709551616 are each one past the largest value. Signs and exponents
  // are refused by form, even where the number would fit, as with "+1" and "-0".
  for (const auto& [option, value] : std::vector<std::pair<std::string, std::string>>{{"--hours", "4294967296"},
                                                                                       {"--hours", "-1"},
                                                                                       {"--hours", "+1"},
                                                                                       {"--hours", "1e3"},
                                                                                       {"--revision", "-0"},
                                                                                       {"--revision", "18446744073709551616"}}) {
    Matched m({"add", "s", option, value});
    ASSERT_FALSE(m.ok()) << option << " " << value;
    EXPECT_NE(m.refusal().text.find(option), std::string::npos) << m.refusal().text;
  }
}

TEST(ParserBackendTest, EnumeratedValuesAreCheckedWhileParsing) {
  // Harness names are matched without regard to case or surrounding spaces, so " Codex " is
  // accepted.
  Matched codex({"add", "s", "--harness", " Codex ", "--exclude-harness", "pi", "--exclude-harness", "claude",
                 "--effort", "xhigh"});
  ASSERT_TRUE(codex.ok()) << codex.refusal().text;
  ArgReader add = codex.command();
  EXPECT_EQ(add.optional_harness("harness"), types::Harness::Codex);
  // Repeated values keep the order they were typed in, not that of the enumeration.
  EXPECT_EQ(add.harnesses("exclude_harness"), (std::vector<types::Harness>{types::Harness::Pi, types::Harness::Claude}));
  EXPECT_EQ(add.optional_effort("effort"), types::Effort::Xhigh);

  Matched unknown({"add", "s", "--harness", "claude-code"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.refusal().text.find(
                "--harness: unknown harness `claude-code`; expected one of: claude, codex, pi, cursor, opencode"),
            std::string::npos)
      << unknown.refusal().text;
  // The option repeats but has no split declared, so the pair is looked up as one unknown name.
  Matched listed({"add", "s", "--exclude-harness", "claude,codex"});
  EXPECT_FALSE(listed.ok());
  Matched effort({"add", "s", "--effort", "max"});
  ASSERT_FALSE(effort.ok());
  EXPECT_NE(effort.refusal().text.find("max not in {low,medium,high,xhigh}"), std::string::npos)
      << effort.refusal().text;
}

TEST(ParserBackendTest, HelpShowsValueNamesPossibleValuesDefaultsAndLongHelp) {
  Matched brief({"add", "-h"});
  ASSERT_FALSE(brief.ok());
  const std::string& text = brief.refusal().text;
  EXPECT_EQ(brief.refusal().kind, ParseFailure::Kind::Help);
  EXPECT_NE(text.find("Usage: tool add [OPTIONS] <SOURCES>..."), std::string::npos) << text;
  EXPECT_NE(text.find("--link <DIR>..."), std::string::npos) << text;
  EXPECT_NE(text.find("Effort level [possible values: low, medium, high, xhigh]"), std::string::npos) << text;
  // The newline right after the word shows that no list of possible values follows. A harness
  // option names them only in its error message, whereas an effort option shows them in the help.
  EXPECT_NE(text.find("Harness\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Alias harness [default: claude]"), std::string::npos) << text;
  EXPECT_NE(text.find("Filter by kind\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("The long story."), std::string::npos) << text;
  EXPECT_NE(text.find("Examples:\n  tool add x"), std::string::npos) << text;

  Matched full({"add", "--help"});
  ASSERT_FALSE(full.ok());
  EXPECT_NE(full.refusal().text.find("The long story."), std::string::npos) << full.refusal().text;
}

TEST(ParserBackendTest, AFlagTakesNoValueNotEvenItsOwn) {
  for (const char* form : {"--json=true", "--json=false", "--json=1"}) {
    Matched m({"add", "s", form});
    ASSERT_FALSE(m.ok()) << form;
    EXPECT_EQ(m.refusal().kind, ParseFailure::Kind::Usage);
    // The message names the flag without the value that was attached to it.
    EXPECT_NE(m.refusal().text.find("'--json'"), std::string::npos) << m.refusal().text;
  }
  Matched plain({"add", "s", "--json"});
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain.top().flag("json"));
}

TEST(ParserBackendTest, DefaultsAndRelationsApply) {
  Matched plain({"add", "s"});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.command().text("alias_harness"), "claude");
  // needs_arg makes the flag invalid without --model on the same line.
  Matched literal({"add", "s", "--literal-model"});
  EXPECT_FALSE(literal.ok());
  // An empty model still counts as given, so the relation goes by presence and not by content.
  Matched empty_model({"add", "s", "--model", "", "--literal-model"});
  ASSERT_TRUE(empty_model.ok()) << empty_model.refusal().text;
  ArgReader add = empty_model.command();
  EXPECT_EQ(add.optional_text("model"), "");
  EXPECT_TRUE(add.flag("literal_model"));
}

TEST(ParserBackendTest, GlobalOfACommandReachesItFromItsSubcommands) {
  // In the third case both levels give a value and the inner one, "sub", wins. All three are read
  // from the `agents` level, even when the option was typed after `list`.
  for (const auto& args : std::vector<std::vector<std::string>>{{"agents", "--mode", "sub", "list"},
                                                                {"agents", "list", "--mode", "sub"},
                                                                {"agents", "--mode", "primary", "list", "--mode", "sub"}}) {
    Matched m(args);
    ASSERT_TRUE(m.ok()) << m.refusal().text;
    ArgReader agents = m.command();
    EXPECT_EQ(agents.optional_text("mode"), "sub");
    EXPECT_EQ(agents.subcommand_name(), "list");
  }
  // Both globals come after the last command word, yet each goes back to the level that declared
  // it: --json to the program and --mode to `agents`.
  Matched show({"agents", "show", "reviewer", "--mode", "x", "--json"});
  ASSERT_TRUE(show.ok()) << show.refusal().text;
  EXPECT_TRUE(show.top().flag("json"));
  ArgReader agents = show.command();
  EXPECT_EQ(agents.optional_text("mode"), "x");
  EXPECT_EQ(agents.subcommand().text("name"), "reviewer");
}

TEST(ParserBackendTest, OptionalSubcommandsMayBeLeftOutAndHiddenOnesStillParse) {
  Matched bare({"agents"});
  ASSERT_TRUE(bare.ok());
  // Only the program itself demands a subcommand; `agents` does not, so the name is simply absent.
  EXPECT_FALSE(bare.command().subcommand_name());
  Matched secret({"agents", "secret"});
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(secret.command().subcommand_name(), "secret");
  Matched help({"agents", "--help"});
  ASSERT_FALSE(help.ok());
  EXPECT_EQ(help.refusal().text.find("secret"), std::string::npos) << help.refusal().text;
}

TEST(ParserBackendTest, ReaderReportsTheFirstMissingFieldAndSubcommand) {
  Matched m({"agents"});
  ASSERT_TRUE(m.ok());
  ArgReader agents = m.command();
  // A read that finds nothing returns a neutral value and records the error, so a caller can read
  // all its fields and check once at the end. The second miss does not replace the first message.
  EXPECT_EQ(agents.text("nope"), "");
  EXPECT_FALSE(agents.flag("also_missing"));
  ASSERT_TRUE(m.failure);
  EXPECT_EQ(m.failure->message, "the following required argument was not provided: nope");

  // A fresh optional is needed because m.failure already holds the earlier message, and the first
  // one recorded is kept.
  std::optional<UsageError> failure;
  ArgReader again(*std::get<std::unique_ptr<ParsedLevel>>(m.result), failure);
  // subcommand() yields a usable reader even though no command word was given.
  again.subcommand().fail_missing_subcommand();
  EXPECT_EQ(failure->message, "a subcommand is required but one was not provided");
  std::optional<UsageError> unknown;
  ArgReader third(*std::get<std::unique_ptr<ParsedLevel>>(m.result), unknown);
  third.fail_unknown_subcommand("frob");
  EXPECT_EQ(unknown->message, "the subcommand 'frob' wasn't recognized");
}

// Reading `sources`, a repeated text argument, as a flag is a mistake in the program and not in
// the user's input, so it ends the process instead of filling in a UsageError. EXPECT_DEATH runs
// the call in a child process, and GoogleTest runs suites whose names end in DeathTest before the
// others.
TEST(ParserBackendDeathTest, ReadingAFieldUnderAnotherKindStopsTheProgram) {
  Matched m({"add", "s"});
  ASSERT_TRUE(m.ok());
  EXPECT_DEATH(m.command().flag("sources"), "argument `sources` read under a type");
}

}  // namespace
}  // namespace kivo::cli
