/*
 * Feeds small YAML texts to the agent profile normalizer and checks both the resulting profile and
 * the exact issues reported on the way. Each table row runs from text through mapping_of to a
 * mapping, then through normalize_profile, and found flattens the issues into message and severity
 * pairs so that whole lists compare in order. Two further tests cover how an issue's field path
 * sets its severity, and how the front matter helpers find a key in either spelling and read
 * booleans. The message wording is pinned word for word, so rewording an issue means changing the
 * expected text here as well.
 */
#include "compiler/agents/profile.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "frontmatter/fields.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/write.hpp"
#include "yamlio/codec.hpp"

namespace kivo::compiler::agents {
namespace {

using types::TargetHarness;

// Comparable and printable form of an issue. Severity is part of equality, so a warning that turns
// into an error fails a row even when its text is unchanged; the stream operator lets gtest print
// readable lists on a mismatch.
struct Found {
  std::string message;
  bool error = false;
  friend bool operator==(const Found&, const Found&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Found& found) {
    return out << (found.error ? "error: " : "warning: ") << found.message;
  }
};

Found err(std::string message) { return Found{std::move(message), true}; }
Found warn(std::string message) { return Found{std::move(message), false}; }

// Builds the expected text of an invalid value and derives its severity from the field path alone.
// A path such as harness-overrides.pi gives a warning, while tools[0] gives an error.
// IssueClassFollowsFieldPath checks the same prefix rule on the real issue type.
Found invalid(const std::string& field, const std::string& value, const std::string& allowed) {
  return Found{"agent field `" + field + "` has invalid value `" + value + "`; allowed: " + allowed,
               !field.starts_with("harness-overrides")};
}

// Uses EXPECT rather than ASSERT because ASSERT can only be used in functions returning void. A
// parse failure therefore marks the test as failed, and the case goes on with an empty mapping.
yamlio::Mapping mapping_of(const std::string& yaml) {
  auto value = yamlio::parse(yaml);
  EXPECT_TRUE(value) << yaml << ": " << (value ? "" : value.error().message);
  // Empty YAML text is a null document, not an empty mapping. Treating null as no keys lets the
  // first table row check the defaults.
  if (!value || value->is_null()) {
    return {};
  }
  const yamlio::Mapping* mapping = value->as_mapping();
  EXPECT_NE(mapping, nullptr) << yaml;
  // The mapping is returned by value because the parsed document it was taken from ends with this
  // function.
  return mapping ? *mapping : yamlio::Mapping();
}

// Keeps the order in which the issues were reported, since the rows compare whole lists element by
// element.
std::vector<Found> found(const AgentFieldIssues& issues) {
  std::vector<Found> out;
  for (const AgentFieldIssue& issue : issues) {
    out.push_back(Found{issue.fmt(), issue.is_error()});
  }
  return out;
}

// Writing can fail, for example on text that is not valid JSON content. The marker then shows up
// as a plain mismatch in the comparison instead of a failed result being dereferenced.
std::string json_text(const jsonio::Value& value) {
  auto text = jsonio::write(value, jsonio::Layout::Compact);
  return text ? *text : "<unwritable>";
}

// Flattens the overrides into one string that also exposes their order. A block Codex with a set
// to 1 followed by gemini with b set to x becomes `Codex=a:1; gemini=b:"x"; `, with a semicolon
// after each value and a space after each block, so expected strings end in a space.
std::string overrides_text(const HarnessOverrides& overrides) {
  std::string out;
  for (const auto& [harness, block] : overrides) {
    out += harness + "=";
    for (const auto& [key, value] : block) {
      out += key + ":" + json_text(value) + ";";
    }
    out += " ";
  }
  return out;
}

// The rejected value is part of this text, so it only fits rows whose harness is gemini.
const std::string k_harness_list = "unknown harness `gemini`; known: claude, codex, opencode, cursor, pi";
const std::string k_mcp_hint =
    "use `mcp(server)` or `mcp(server/tool)` entries in `tools:` / `disallowed-tools:` instead";
// Expected when match is missing or is not a mapping. An empty match mapping is reported with a
// shorter text that lacks the words "mapping with".
const std::string k_one_kind = "mapping with exactly one of model, alias, model-glob";

TEST(AgentProfileTest, FrontMatterToProfileAndIssues) {
  // One row: the text, a check on the profile, and the full list of issues. An empty list asserts
  // that nothing at all is reported, which matters for the values that are ignored silently. The
  // text also serves as the label on failure.
  struct Case {
    const char* yaml;
    std::function<void(const AgentProfile&)> check;
    std::vector<Found> issues;
  };
  const Case cases[] = {
      {"",
       [](const AgentProfile& p) {
         // These fields test true once they hold a value, even zero, so this proves that none was
         // set. The autocompact row with 0 relies on the same difference between 0 and unset.
         EXPECT_FALSE(p.name || p.description || p.harness || p.mode || p.model || p.approval || p.sandbox ||
                      p.effort || p.autocompact || p.autocompact_pct);
         // Both flags default to true, and a separate flag records whether the document set them,
         // so a default can be told from an explicit true.
         EXPECT_TRUE(p.model_invocable && p.user_invocable);
         EXPECT_FALSE(p.model_invocable_set || p.user_invocable_set);
         EXPECT_TRUE(p.skills.load.empty() && p.skills.available.empty() && p.subagents.empty() &&
                     p.tools.empty() && p.tools_denied.empty() && p.disallowed_tools.empty() &&
                     p.harness_overrides.empty() && p.model_policies.empty());
         EXPECT_EQ(p.fanout, 0u);
       },
       {}},
      {"name: 42\ndescription: 'true'\nmodel: '1'",
       [](const AgentProfile& p) {
         // An unquoted 42 is a YAML number, so the name is dropped without an issue. The quoted
         // 'true' and '1' are strings and are kept as they stand.
         EXPECT_FALSE(p.name);
         EXPECT_EQ(p.description, "true");
         EXPECT_EQ(p.model, "1");
       },
       {}},
      {"name: !t coder\nmodel: 5", [](const AgentProfile& p) {
         // A tag on a scalar is looked through, so `!t coder` reads as coder. The untagged 5 is
         // still a number and leaves the model unset.
         EXPECT_EQ(p.name, "coder");
         EXPECT_FALSE(p.model);
       },
       {}},
      {"harness: 'Claude '", [](const AgentProfile& p) { EXPECT_EQ(p.harness, TargetHarness::Claude); }, {}},
      {"harness: PI", [](const AgentProfile& p) { EXPECT_EQ(p.harness, TargetHarness::Pi); }, {}},
      {"harness: gemini", [](const AgentProfile& p) { EXPECT_FALSE(p.harness); }, {err(k_harness_list)}},
      {"mode: Primary", [](const AgentProfile& p) { EXPECT_FALSE(p.mode); },
       {invalid("mode", "Primary", "primary, subagent")}},
      {"mode: 1", [](const AgentProfile& p) { EXPECT_FALSE(p.mode); }, {}},
      {"mode: subagent", [](const AgentProfile& p) { EXPECT_EQ(p.mode, AgentMode::Subagent); }, {}},
      {"model_invocable: false",
       [](const AgentProfile& p) {
         // The underscore spelling is accepted here on its own, with no issue reported.
         EXPECT_FALSE(p.model_invocable);
         EXPECT_TRUE(p.model_invocable_set);
       },
       {}},
      {"model-invocable: true\nmodel_invocable: false\nuser_invocable: false",
       [](const AgentProfile& p) {
         // When both spellings are present the hyphenated one wins: true from model-invocable
         // beats false from model_invocable, and the losing key is not reported.
         EXPECT_TRUE(p.model_invocable && p.model_invocable_set);
         EXPECT_TRUE(!p.user_invocable && p.user_invocable_set);
       },
       {}},
      // YAML 1.2: "no" is a string, not a boolean.
      {"model-invocable: no",
       [](const AgentProfile& p) {
         // A value of the wrong type leaves the default in place and the field marked as not set.
         // The issue names the hyphenated spelling, even when the document used underscores, as
         // the user_invocable row shows.
         EXPECT_TRUE(p.model_invocable);
         EXPECT_FALSE(p.model_invocable_set);
       },
       {invalid("model-invocable", "no", "boolean")}},
      {"user_invocable: 1", [](const AgentProfile& p) { EXPECT_FALSE(p.user_invocable_set); },
       {invalid("user-invocable", "Number(1)", "boolean")}},
      {"approval: yolo", [](const AgentProfile& p) { EXPECT_EQ(p.approval, types::ApprovalMode::Never); },
       {warn("agent uses deprecated `approval: yolo`; use `approval: never` instead")}},
      {"approval: confirm\nsandbox: read-only",
       [](const AgentProfile& p) {
         EXPECT_EQ(p.approval, types::ApprovalMode::Confirm);
         EXPECT_EQ(p.sandbox, types::SandboxMode::ReadOnly);
       },
       {}},
      {"approval: always\nsandbox: open",
       [](const AgentProfile& p) { EXPECT_FALSE(p.approval || p.sandbox); },
       {invalid("approval", "always", "default, auto, confirm, never"),
        invalid("sandbox", "open", "default, read-only, workspace-write, danger-full-access")}},
      {"effort: max", [](const AgentProfile& p) { EXPECT_EQ(p.effort, types::Effort::Xhigh); }, {}},
      {"effort: none", [](const AgentProfile& p) { EXPECT_FALSE(p.effort); }, {}},
      {"effort: maximum", [](const AgentProfile& p) { EXPECT_FALSE(p.effort); },
       {invalid("effort", "maximum", "low, medium, high, xhigh, none")}},
      {"autocompact: 0", [](const AgentProfile& p) { EXPECT_EQ(p.autocompact, 0u); }, {}},
      {"autocompact: 4294967295", [](const AgentProfile& p) { EXPECT_EQ(p.autocompact, 4294967295u); }, {}},
      {"autocompact: 4294967296", [](const AgentProfile& p) { EXPECT_FALSE(p.autocompact); },
       {invalid("autocompact", "4294967296", "integer 0\u20134294967295")}},
      {"autocompact: '5'", [](const AgentProfile& p) { EXPECT_FALSE(p.autocompact); },
       {invalid("autocompact", "String(\"5\")", "integer (token count)")}},
      {"autocompact: -1", [](const AgentProfile& p) { EXPECT_FALSE(p.autocompact); },
       {invalid("autocompact", "Number(-1)", "integer (token count)")}},
      {"autocompact: 1.5", [](const AgentProfile& p) { EXPECT_FALSE(p.autocompact); },
       {invalid("autocompact", "Number(1.5)", "integer (token count)")}},
      {"autocompact_pct: 100", [](const AgentProfile& p) { EXPECT_EQ(p.autocompact_pct, 100u); }, {}},
      {"autocompact_pct: 0\n", [](const AgentProfile& p) { EXPECT_FALSE(p.autocompact_pct); },
       {invalid("autocompact_pct", "0", "integer 1\u2013100")}},
      {"autocompact_pct: 101", [](const AgentProfile& p) { EXPECT_FALSE(p.autocompact_pct); },
       {invalid("autocompact_pct", "101", "integer 1\u2013100")}},
      {"autocompact_pct: -3", [](const AgentProfile& p) { EXPECT_FALSE(p.autocompact_pct); },
       {invalid("autocompact_pct", "Number(-3)", "integer 1\u2013100")}},
      {"autocompact-pct: 50", [](const AgentProfile& p) { EXPECT_FALSE(p.autocompact_pct); }, {}},
      {"skills: {load: [a], available: [b, a]}\nsubagents: helper",
       [](const AgentProfile& p) {
         // Order is kept as written, and a name may be in both load and available. A bare string
         // for subagents counts as a list of one.
         EXPECT_EQ(p.skills.load, (std::vector<std::string>{"a"}));
         EXPECT_EQ(p.skills.available, (std::vector<std::string>{"b", "a"}));
         EXPECT_EQ(p.subagents, (std::vector<std::string>{"helper"}));
       },
       {}},
      {"skills: !t [a]\nsubagents: !t [x]\nfanout: !t [a, b]",
       [](const AgentProfile& p) {
         // Unlike a tagged scalar, a tagged sequence is not looked through. All three fields stay
         // empty or zero, and no issue is raised.
         EXPECT_TRUE(p.skills.load.empty() && p.subagents.empty());
         EXPECT_EQ(p.fanout, 0u);
       },
       {}},
      {"subagents: [a, 1, b]",
       [](const AgentProfile& p) { EXPECT_EQ(p.subagents, (std::vector<std::string>{"a", "b"})); }, {}},
      {"tools: Read, Write, Bash(git log, git status)\ndisallowed-tools: [WebFetch]",
       [](const AgentProfile& p) {
         // A comma inside parentheses does not split an entry, so three tools come out and not
         // four. Names become snake_case, as with WebFetch to web_fetch, while the text in
         // parentheses is left alone.
         EXPECT_EQ(p.tools, (std::vector<std::string>{"read", "write", "bash(git log, git status)"}));
         EXPECT_EQ(p.disallowed_tools, (std::vector<std::string>{"web_fetch"}));
       },
       {}},
      {"tools: {Bash: allow, Read: deny, mcp(github): allow}",
       [](const AgentProfile& p) {
         // In the mapping form the verdict picks the list: allow goes to tools and deny goes to
         // tools_denied, which is separate from disallowed_tools.
         EXPECT_EQ(p.tools, (std::vector<std::string>{"bash", "mcp(github)"}));
         EXPECT_EQ(p.tools_denied, (std::vector<std::string>{"read"}));
       },
       {}},
      {"tools: ['', Bash]\ndisallowed-tools: ['mcp(x']",
       [](const AgentProfile& p) {
         // A bad entry is dropped and the rest survive. The index in the issue is the position in
         // the written list, counted from 0, whereas model-policies rules are counted from 1.
         EXPECT_EQ(p.tools, (std::vector<std::string>{"bash"}));
         EXPECT_TRUE(p.disallowed_tools.empty());
       },
       {invalid("tools[0]", "", "non-empty tool name; known tools use snake_case and scoped payloads use tool(pattern)"),
        invalid("disallowed-tools[0]", "mcp(x",
                "valid mcp(server), mcp(server/tool), mcp(server/*), mcp(*/tool), or mcp(*/*) reference (* is the "
                "only wildcard; segments non-empty)")}},
      {"harness-overrides: {codex: {sandbox_extra: null}}",
       [](const AgentProfile& p) { EXPECT_TRUE(p.harness_overrides.empty()); },
       {invalid("harness-overrides.codex.sandbox_extra", "null", "non-null scalar, array, or map value")}},
      {"harness-overrides: {Codex: {a: 1}, gemini: {b: x}}",
       [](const AgentProfile& p) { EXPECT_EQ(overrides_text(p.harness_overrides), "Codex=a:1; gemini=b:\"x\"; "); },
       {warn("unknown harness override `gemini`; preserving passthrough block")}},
      {"harness-overrides:\n  cursor:\n    z: .nan\n    y: !t 3\n    x: [1, null, -2, 2.5]\n"
       "    w: {d: {f: true, e: 18446744073709551615}, c: 'v', 1: k}\n  pi: 3\n  7: {}\n",
       [](const AgentProfile& p) {
         // Bad values are dropped one by one and good neighbours kept: x loses its null and
         // becomes [1,-2,2.5], while w loses only its numeric key. Keys come out sorted at each
         // level, so w precedes x although it was written later. The value 18446744073709551615 is
         // the largest unsigned 64-bit integer and must not be rounded through a double. The
         // issues, by contrast, follow the written order.
         EXPECT_EQ(overrides_text(p.harness_overrides),
                   "cursor=w:{\"c\":\"v\",\"d\":{\"e\":18446744073709551615,\"f\":true}};x:[1,-2,2.5]; ");
       },
       {invalid("harness-overrides.cursor.z", ".nan", "finite JSON number"),
        invalid("harness-overrides.cursor.y", "TaggedValue { tag: !t, value: Number(3) }",
                "YAML/TOML/JSON-serializable value"),
        invalid("harness-overrides.cursor.x[1]", "null", "non-null scalar, array, or map value"),
        invalid("harness-overrides.cursor.w", "Number(1)", "string keys"),
        invalid("harness-overrides.pi", "Number(3)", "mapping of target-native keys"),
        invalid("harness-overrides", "Number(7)", "string harness keys")}},
      {"harness-overrides: {claude: {1: x}}", [](const AgentProfile& p) { EXPECT_TRUE(p.harness_overrides.empty()); },
       {invalid("harness-overrides.claude", "Number(1)", "string target-native keys")}},
      {"harness-overrides: [claude]", [](const AgentProfile&) {},
       {invalid("harness-overrides", "Sequence [String(\"claude\")]",
                "mapping of harness name to target-native config mapping")}},
      {"model-policies:\n  - match: {model: gpt-5}\n    override: {harness: codex}\n    no-fallback: true\n"
       "  - override: {}\n",
       [](const AgentProfile& p) {
         // The second rule has no match, so it is reported as number 2 and left out. ASSERT leaves
         // the lambda on a wrong size, before the lines below index the list.
         ASSERT_EQ(p.model_policies.size(), 1u);
         EXPECT_EQ(p.model_policies[0].match_value, "gpt-5");
         EXPECT_TRUE(p.model_policies[0].no_fallback);
       },
       {invalid("model-policies[2].match", "<missing>", k_one_kind)}},
      {"model-policies:\n  - 3\n  - match: 1\n  - match: {}\n  - match: {1: x}\n  - match: {size: x}\n"
       "  - match: {model: 3}\n  - match: {foo: ' '}\n  - {match: {alias: a}, override: 1}\n"
       "  - {match: {alias: a}, no-fallback: yes}\n",
       [](const AgentProfile& p) { EXPECT_TRUE(p.model_policies.empty()); },
       {invalid("model-policies[1]", "Number(3)", "mapping with match and override"),
        invalid("model-policies[2].match", "Number(1)", k_one_kind),
        invalid("model-policies[3].match", "Mapping {}", "exactly one of model, alias, model-glob"),
        invalid("model-policies[4].match", "Number(1)", "model, alias, model-glob"),
        invalid("model-policies[5].match", "size", "model, alias, model-glob"),
        invalid("model-policies[6].match.model", "Number(3)", "non-empty string"),
        invalid("model-policies[7].match.foo", "<empty>", "non-empty string"),
        invalid("model-policies[8].override", "Number(1)", "mapping"),
        invalid("model-policies[9].no-fallback", "String(\"yes\")", "boolean")}},
      {"model-policies: {model: x}", [](const AgentProfile&) {},
       {invalid("model-policies", "Mapping {String(\"model\"): String(\"x\")}", "sequence of rules")}},
      {"fanout: [a, b, c]", [](const AgentProfile& p) { EXPECT_EQ(p.fanout, 3u); }, {}},
      {"fanout: 3", [](const AgentProfile& p) { EXPECT_EQ(p.fanout, 0u); }, {}},
      {"models:", [](const AgentProfile&) {},
       {warn("agent uses deprecated `models:` field; rename to `model-overrides:`")}},
      {"mcp-tools: []\nmcp_tools: x", [](const AgentProfile&) {},
       {err("agent field `mcp-tools` has been removed; " + k_mcp_hint),
        err("agent field `mcp_tools` has been removed; " + k_mcp_hint)}},
      // Issues come in the order the keys are read, not the order written.
      {"mcp-tools: x\nmodels: {}\neffort: huge\nharness: gemini\nmode: main", [](const AgentProfile&) {},
       {err(k_harness_list), invalid("mode", "main", "primary, subagent"),
        invalid("effort", "huge", "low, medium, high, xhigh, none"),
        warn("agent uses deprecated `models:` field; rename to `model-overrides:`"),
        err("agent field `mcp-tools` has been removed; " + k_mcp_hint)}},
  };
  // The trace names the YAML text in each failure raised inside the loop, including those from the
  // check lambdas, which know nothing of their row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    // Declared inside the loop so that issues from one row cannot leak into the next.
    AgentFieldIssues issues;
    AgentProfile profile = normalize_profile(mapping_of(c.yaml), issues);
    c.check(profile);
    // Comparing whole lists catches missing, extra, reordered and wrongly graded issues at once.
    EXPECT_EQ(found(issues), c.issues);
  }
}

// Severity is a plain prefix test on the field path. The near miss harness-override, without its
// final s, has to stay an error, and so does a path such as tools[0].
TEST(AgentProfileTest, IssueClassFollowsFieldPath) {
  EXPECT_FALSE(AgentFieldIssue(AgentFieldIssue::InvalidValue{"harness-overrides", "x", "y"}).is_error());
  EXPECT_FALSE(AgentFieldIssue(AgentFieldIssue::InvalidValue{"harness-overrides.codex.k", "x", "y"}).is_error());
  EXPECT_TRUE(AgentFieldIssue(AgentFieldIssue::InvalidValue{"harness-override", "x", "y"}).is_error());
  EXPECT_TRUE(AgentFieldIssue(AgentFieldIssue::InvalidValue{"tools[0]", "x", "y"}).is_error());
  // These two kinds are warnings by nature and carry no field path to decide it.
  EXPECT_FALSE(AgentFieldIssue(AgentFieldIssue::DeprecatedModels{}).is_error());
  EXPECT_FALSE(AgentFieldIssue(AgentFieldIssue::UnknownHarnessOverride{"x"}).is_error());
  // A removed field outside the MCP pair gets no hint after the sentence; the table rows for
  // mcp-tools and mcp_tools show the longer form.
  EXPECT_EQ(AgentFieldIssue(AgentFieldIssue::RemovedField{"color"}).fmt(), "agent field `color` has been removed");
}

// Tests the lookup and the boolean reader directly, apart from the normalizer that the table goes
// through. The pairs found in the first half are the input of the second half.
TEST(FrontmatterFieldsTest, EitherSpellingAndBooleans) {
  yamlio::Mapping mapping = mapping_of("user_invocable: !t false\nmodel-invocable: 'yes'\nx-y_z: 1");
  auto user = frontmatter::get_either_spelling(mapping, "user-invocable");
  ASSERT_TRUE(user);
  // The lookup returns the spelling found in the mapping, not the one asked for, so a caller can
  // name the key as the document wrote it.
  EXPECT_EQ(user->first, "user_invocable");
  auto model = frontmatter::get_either_spelling(mapping, "model-invocable");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->first, "model-invocable");
  // Every '-' is replaced, so a key mixing both spellings is not found.
  EXPECT_FALSE(frontmatter::get_either_spelling(mapping, "x-y-z"));
  EXPECT_FALSE(frontmatter::get_either_spelling(mapping, "absent"));

  // Takes a pointer so that an absent key can be passed as null. The tag on false is looked
  // through, just as for string scalars.
  frontmatter::BoolField tagged = frontmatter::read_bool_field(&user->second);
  EXPECT_FALSE(tagged.value);
  EXPECT_TRUE(tagged.set);
  EXPECT_FALSE(tagged.offending);
  frontmatter::BoolField text = frontmatter::read_bool_field(&model->second);
  // A string is no boolean, so the default true stands, set stays false, and the raw text is
  // handed back as offending for the caller's message.
  EXPECT_TRUE(text.value);
  EXPECT_FALSE(text.set);
  EXPECT_EQ(text.offending, "yes");
  // An absent key gives the default with nothing offending, which is how it differs from a value
  // of the wrong type.
  frontmatter::BoolField none = frontmatter::read_bool_field(nullptr);
  EXPECT_TRUE(none.value && !none.set && !none.offending);
  yamlio::Value list(yamlio::Sequence{yamlio::Value::boolean(true)});
  // A value that is not a string is described in debug form with its type, whereas the string
  // above came back bare.
  EXPECT_EQ(frontmatter::read_bool_field(&list).offending, "Sequence [Bool(true)]");
}

}  // namespace
}  // namespace kivo::compiler::agents
