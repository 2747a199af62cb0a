/*
 * Parses skill files into a SkillDoc and checks both the normalised fields and the issues gathered
 * on the way. Issues are compared as short strings, which diagnostics_of makes by sending them
 * through emit_schema_diagnostics, so level, code, category and wording are tested together. A bad
 * field still yields a document, whereas malformed front matter yields an error and none. The last
 * test calls the description and canonical-key checks directly on parsed front matter.
 */
#include "compiler/skills/document.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "compiler/tool_names/tool_list.hpp"

namespace kivo::compiler::skills {
namespace {

using Strings = std::vector<std::string>;

// "E:message" or "W:message": the schema diagnostics of the issues, with
// their level, the code and category checked on the way.
Strings diagnostics_of(const SkillFieldIssues& issues) {
  Diagnostics diagnostics;
  // The skill name `s` is fixed because the prefix check and the cut below both depend on its
  // length.
  emit_schema_diagnostics(diagnostics, "s", issues);
  Strings out;
  for (const Diagnostic& d : diagnostics) {
    const bool error = d.level == DiagnosticLevel::Error;
    // Errors carry the Validation category; warnings carry none.
    EXPECT_EQ(d.code, error ? "skill-schema-error" : "skill-schema-warning");
    EXPECT_EQ(d.category, error ? std::optional(DiagnosticCategory::Validation) : std::nullopt);
    EXPECT_FALSE(d.context.has_value());
    EXPECT_TRUE(d.message.starts_with("skill `s`: ")) << d.message;
    // Drops the 11 characters of "skill `s`: ", leaving the part that starts at "skill field" or
    // "skill frontmatter".
    out.push_back((error ? "E:" : "W:") + d.message.substr(11));
  }
  return out;
}

// Keeps the order of `extra`, so rows can check source order as well as which keys were left
// unclaimed.
Strings extra_keys(const SkillDoc& doc) {
  Strings out;
  for (const auto& [key, value] : doc.extra) {
    out.push_back(key);
  }
  return out;
}

// The fixed body lets the loop below expect "Body\n" for each row that has a block.
std::string block(const std::string& front) { return "---\n" + front + "\n---\nBody\n"; }

TEST(SkillDocumentTest, NormalisesFieldsAndReportsIssues) {
  const std::string k_mcp_hint =
      "use `mcp(server)` or `mcp(server/tool)` entries in `tools:` / `disallowed-tools:` instead";
  const std::string k_flags_hint = "use `model-invocable` / `user-invocable` instead";
  struct Case {
    std::string text;
    Strings diagnostics;
    std::function<void(const SkillDoc&)> check;
  };
  // Diagnostics are compared in order, and that order is not the source's: `invocation` is
  // reported before `mcp-tools` although it is written after it.
  const Case cases[] = {
      {"No block at all.\n", {}, [](const SkillDoc& doc) {
         EXPECT_FALSE(doc.has_frontmatter);
         EXPECT_FALSE(doc.name.has_value());
         // Both flags default to true, and without a block the missing name is no error.
         EXPECT_TRUE(doc.model_invocable);
         EXPECT_TRUE(doc.user_invocable);
       }},
      {block("description: d"), {"E:skill field `name` has invalid value `missing`; allowed: string"},
       [](const SkillDoc& doc) {
         EXPECT_TRUE(doc.has_frontmatter);
         EXPECT_EQ(doc.description, "d");
       }},
      {block("name: 42"), {"E:skill field `name` has invalid value `Number(42)`; allowed: string"},
       [](const SkillDoc& doc) { EXPECT_FALSE(doc.name.has_value()); }},
      {block("name: !t tagged\ndescription: !t also"), {}, [](const SkillDoc& doc) {
         EXPECT_EQ(doc.name, "tagged");
         EXPECT_EQ(doc.description, "also");
       }},
      {block("name: a\nmodel-invocable: 'false'"),
       {"W:skill field `model-invocable` has unsupported value `false`; expected: boolean"},
       [](const SkillDoc& doc) {
         // The quoted 'false' is a string, so it is rejected with a warning; the default stays and
         // the flag doesn't count as set.
         EXPECT_TRUE(doc.model_invocable);
         EXPECT_FALSE(doc.model_invocable_set);
       }},
      {block("name: a\nmodel_invocable: false"), {}, [](const SkillDoc& doc) {
         EXPECT_FALSE(doc.model_invocable);
         EXPECT_TRUE(doc.model_invocable_set);
         EXPECT_EQ(extra_keys(doc), Strings{});
       }},
      {block("name: a\nmodel_invocable: true\nmodel-invocable: false"), {}, [](const SkillDoc& doc) {
         // The canonical spelling wins even when written second, and the losing alias ends up in
         // `extra`. An alias used on its own, as in the row before, is claimed and doesn't appear
         // there.
         EXPECT_FALSE(doc.model_invocable);
         EXPECT_EQ(extra_keys(doc), Strings{"model_invocable"});
       }},
      {block("name: a\nuser_invocable: !b false\nmodel-invocable: 1"),
       {"W:skill field `model-invocable` has unsupported value `Number(1)`; expected: boolean"},
       [](const SkillDoc& doc) {
         EXPECT_FALSE(doc.user_invocable);
         EXPECT_TRUE(doc.model_invocable);
       }},
      {block("name: a\nwhen_to_use: [x]\nlicense: MIT\ntype: 3"),
       {"W:skill field `when_to_use` has unsupported value `Sequence [String(\"x\")]`; expected: string",
        "W:skill field `type` has unsupported value `Number(3)`; expected: string"},
       [](const SkillDoc& doc) {
         EXPECT_FALSE(doc.when_to_use.has_value());
         EXPECT_EQ(doc.license, "MIT");
         EXPECT_FALSE(doc.skill_type.has_value());
       }},
      {block("name: a\ndisallowed_tools: [Bash]\nallowed-tools: [Read]"),
       {"W:skill field `allowed-tools` is not canonical; use `tools:` instead",
        "W:skill field `disallowed_tools` is not canonical; use `disallowed-tools:` instead"},
       [](const SkillDoc& doc) {
         // Tool names are lowercased. The `disallowed_tools` alias is still read despite its
         // warning, while `allowed-tools` leaves `tools` empty.
         EXPECT_EQ(doc.disallowed_tools, Strings{"bash"});
         EXPECT_EQ(doc.tools, Strings{});
         EXPECT_EQ(extra_keys(doc), Strings{});
       }},
      {block("name: a\ndisallowed-tools: Write\ndisallowed_tools: Bash\ntools: {read: allow, grep: deny, x: maybe}"),
       {std::string("E:skill field `tools.x` has invalid value `maybe`; allowed: ") +
            std::string(tool_names::k_allowed_allow_or_deny),
        "W:skill field `disallowed_tools` is not canonical; use `disallowed-tools:` instead"},
       [](const SkillDoc& doc) {
         // In the mapping form `allow` and `deny` sort names into two lists; `x: maybe` is an
         // error and lands in neither. The canonical `disallowed-tools` supplies `write`, so the
         // alias's Bash is not merged in.
         EXPECT_EQ(doc.tools, Strings{"read"});
         EXPECT_EQ(doc.tools_denied, Strings{"grep"});
         EXPECT_EQ(doc.disallowed_tools, Strings{"write"});
       }},
      {block("name: a\nmcp-tools: [x]\ninvocation: auto\nmcp_tools: y"),
       {"E:skill field `invocation` has been removed; " + k_flags_hint,
        "E:skill field `mcp-tools` has been removed; " + k_mcp_hint,
        "E:skill field `mcp_tools` has been removed; " + k_mcp_hint},
       [](const SkillDoc& doc) { EXPECT_EQ(extra_keys(doc), Strings{}); }},
      {block("zeta: 1\nname: a\n7: seven\nmetadata: {v: 2}\nalpha: [b]\nkivo.imported-without-description: true"), {},
       [](const SkillDoc& doc) {
         // The unclaimed string keys keep source order, zeta before alpha. The integer key 7 and
         // the `kivo.` marker are left out, here without a diagnostic.
         EXPECT_EQ(extra_keys(doc), (Strings{"zeta", "alpha"}));
         EXPECT_EQ(doc.extra[1].second, yamlio::Value(yamlio::Sequence{yamlio::Value("b")}));
         ASSERT_TRUE(doc.metadata.has_value());
         EXPECT_NE(doc.metadata->as_mapping(), nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SkillFieldIssues issues;
    auto document = parse_skill_document(c.text, issues);
    ASSERT_TRUE(document);
    EXPECT_EQ(diagnostics_of(issues), c.diagnostics);
    c.check(document->doc);
    // Without a block the whole text is the body.
    EXPECT_EQ(document->frontmatter.body, c.text.starts_with("---") ? "Body\n" : c.text);
  }
}

TEST(SkillDocumentTest, MalformedFrontMatterIsOneErrorAndNoDocument) {
  const std::pair<const char*, const char*> cases[] = {
      {"---\n- a\n- b\n---\nBody\n", "frontmatter is not a YAML mapping"},
      {"---\nname: [unclosed\n---\nBody\n", "malformed YAML frontmatter: "},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    SkillFieldIssues issues;
    auto document = parse_skill_document(text, issues);
    ASSERT_FALSE(document);
    Strings diagnostics = diagnostics_of(issues);
    // Must stop the test here on a mismatch, since the next check indexes the first element.
    ASSERT_EQ(diagnostics.size(), 1u);
    // Only the start is compared, leaving room for the YAML parser's own detail after "malformed
    // YAML frontmatter: ".
    EXPECT_TRUE(diagnostics[0].starts_with(std::string("E:skill frontmatter is malformed; raw fallback used: ") +
                                           message))
        << diagnostics[0];
  }
}

TEST(SkillDocumentTest, DescriptionCheckAndCanonicalKeysAreSeparateSteps) {
  struct Case {
    const char* text;
    Strings diagnostics;
  };
  // A description is required only where a block exists. These errors come from check_description
  // alone: parse_skill_document accepts `name: a` without one and reports nothing.
  const Case cases[] = {
      {"---\nname: a\n---\n", {"E:skill field `description` has invalid value `missing`; allowed: string"}},
      {"---\nname: a\ndescription: [x]\n---\n",
       {"E:skill field `description` has invalid value `Sequence [String(\"x\")]`; allowed: string"}},
      {"---\nname: a\ndescription: d\nkivo.imported-without-description: true\n---\n",
       {"E:skill field `kivo.imported-without-description` has been removed; use `model-invocable` / "
        "`user-invocable` instead"}},
      {"No block: nothing is required.\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = frontmatter::parse(c.text);
    ASSERT_TRUE(parsed);
    SkillFieldIssues issues;
    check_description(*parsed, issues);
    EXPECT_EQ(diagnostics_of(issues), c.diagnostics);
  }

  // Each non-canonical key gets its own warning, even when two stand for the same list, and
  // `allowed-tools` is reported first although it is written last.
  auto parsed = frontmatter::parse("---\nallowed_tools: a\ndisallowed_tools: b\nallowed-tools: c\n---\n");
  ASSERT_TRUE(parsed);
  SkillFieldIssues issues;
  check_canonical_tool_keys(parsed->mapping, issues);
  EXPECT_EQ(diagnostics_of(issues),
            (Strings{"W:skill field `allowed-tools` is not canonical; use `tools:` instead",
                     "W:skill field `allowed_tools` is not canonical; use `tools:` instead",
                     "W:skill field `disallowed_tools` is not canonical; use `disallowed-tools:` instead"}));
}

}  // namespace
}  // namespace kivo::compiler::skills
