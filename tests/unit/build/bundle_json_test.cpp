/*
 * Builds launch bundles in memory, has serialize_launch_bundle turn them into JSON text, and
 * checks that text. Two shapes are compared whole with golden files, one with its parts filled in
 * and one without an agent. The other tests look for exact fragments, so indentation, commas and
 * key order count as part of the result. Tests of successful output mostly go through a helper
 * that returns the text, while the tests of failure and of appending call the serializer
 * themselves, because they need to see the buffer they passed in.
 */
#include "build/bundle_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "support/golden.hpp"

namespace kivo::build::bundle_json_test {
namespace {

// Lets the nested literals below list their members in any order, including ones that are not
// sorted.
jsonio::Value object(std::vector<jsonio::Member> members) { return jsonio::Value::object(std::move(members)); }

// A small but complete routing result: one attempt holding one assessed row, so the zeros in
// `selected` refer to entries that exist.
routing::RouteTrace selected_trace() {
  routing::RouteTrace trace;
  trace.scope.mode = "only";
  trace.scope.enabled_harnesses = {"claude", "cursor"};
  trace.scope.target_source = {"targets", "project", "/p/kivo.toml"};
  routing::ModelAttempt attempt;
  attempt.model_token = "fast";
  attempt.canonical_model = "claude-x";
  attempt.model_source = "profile";
  attempt.source = "config-order";
  attempt.selection_kind = "auto";
  attempt.match_evidence = "confirmed";
  attempt.harness = "claude";
  attempt.harness_order_position = 0;
  attempt.candidates_tried = {"claude"};
  routing::AssessmentRow row;
  row.verdict = "eligible";
  row.harness = "claude";
  row.installed = true;
  row.match_evidence = "confirmed";
  attempt.assessments = {row};
  trace.model_attempts = {attempt};
  trace.selected = routing::SelectedRoute{0, 0};
  trace.outcome = routing::RouteOutcome::Selected;
  return trace;
}

// Shared by the golden test and the invalid UTF-8 test. Every text here must stay valid UTF-8,
// since the latter breaks one path per copy and expects that path alone to cause the failure.
LaunchBundle full_bundle() {
  LaunchBundle bundle;
  bundle.agent = "c\u00f6der";
  bundle.agent_source_path = "/p/.kivo/agents/c\u00f6der.md";
  // Mixes characters that JSON must escape: newline, tab, quotes, backslash and control bytes. A
  // hex escape in C++ swallows every hex digit after it, so \x01 and \x1f are each followed by a
  // backslash, which ends them.
  bundle.agent_body = "Line one\n\tTabbed \"quoted\" \\ back\x01\x1f\b\f\r end";
  bundle.routing.model = "claude-x";
  bundle.routing.model_token = "fast";
  bundle.routing.provider_constraint = "anthropic";
  bundle.routing.harness = "claude";
  bundle.routing.selection_kind = "auto";
  bundle.routing.match_evidence = "confirmed";
  bundle.routing.harness_model = "claude-x";
  bundle.routing.harness_model_source = "provider-match";
  bundle.routing.harness_model_confidence = "likely";
  bundle.routing.candidate_slugs = {"claude-x", "claude-x-thinking"};
  bundle.routing.route_trace = selected_trace();
  ExecutionPolicy& policy = bundle.execution_policy;
  policy.effort = "high";
  policy.approval = "never";
  policy.sandbox = "workspace-write";
  // The largest 32-bit unsigned value. Written through a signed 32-bit type it would come out as
  // -1, and the golden text would differ.
  policy.autocompact = 4294967295u;
  policy.autocompact_pct = 80;
  policy.timeout = 600;
  // Keys go in unsorted, here and in the nested objects, with upper case and non-ASCII among them,
  // so the golden text pins the order in which they are printed.
  NativeConfig native;
  native["zeta"] = jsonio::Value::string("last");
  native["Alpha"] = object({{"z", jsonio::Value::integer(-1)},
                            {"b", object({{"y", jsonio::Value::boolean(true)}, {"a", jsonio::Value::null()}})},
                            {"a", jsonio::Value::array({jsonio::Value::floating(1.5),
                                                        object({{"k2", jsonio::Value::string("v")},
                                                                {"k1", jsonio::Value::unsigned_integer(7)}})})}});
  native["\u00e9t\u00e9"] = jsonio::Value::string("\u00e9");
  policy.native_config = std::move(native);
  // Present but empty, which is different from unset: the ad-hoc test below shows that an unset
  // value leaves its key out.
  policy.codex_rules = std::vector<CodexRules>{};
  bundle.prompt_surface.system_instruction = "You are c\u00f6der.\n\nBe brief.";
  bundle.prompt_surface.supplemental_documents = {{"skill", "review", "# Skill: review\n\nRead it.", "reference"}};
  bundle.prompt_surface.inventory_prompt = "";
  bundle.scaffold_slots = scaffold_slots();
  bundle.tools = {{"Read", "Edit"}, {"Bash"}, {"mcp__github__search"}};
  bundle.skills.loaded = {{"review", "reference", "/p/.kivo/skills/review/SKILL.md", "Read it."}};
  bundle.skills.available = {{"style", "guardrail", "", "/p/.kivo/skills/style/SKILL.md"}};
  bundle.skills.missing = {"ghost"};
  bundle.provenance["selection_kind"] = "auto";
  // Byte order puts 'Z' (0x5A) before 'e' (0x65), so this key precedes "effort_source" although it
  // is inserted after "selection_kind".
  bundle.provenance["Zed"] = "upper sorts first";
  bundle.provenance["effort_source"] = "profile";
  bundle.provenance["model_source"] = "profile";
  bundle.warnings = {"agent `c\u00f6der`: raised first", "raised second"};
  return bundle;
}

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. The error
// text is read only when the check fails, and the test then continues with whatever the buffer
// holds.
std::string written(const LaunchBundle& bundle) {
  std::string buffer;
  Result<void, std::string> status = serialize_launch_bundle(bundle, buffer);
  EXPECT_TRUE(status) << status.error();
  return buffer;
}

TEST(BundleJsonTest, FullBundleMatchesGolden) {
  std::string text = written(full_bundle());
  test::expect_golden("launch-bundle/full.json", text);
  // The document ends at its closing brace, without a line break.
  EXPECT_NE(text.back(), '\n');
  // Raw UTF-8 and the short and long escapes of control characters.
  EXPECT_NE(text.find("\"c\u00f6der\""), std::string::npos);
  EXPECT_NE(text.find("\\t"), std::string::npos);
  EXPECT_NE(text.find("\\u0001\\u001f\\b\\f\\r"), std::string::npos);
}

TEST(BundleJsonTest, AdHocBundleMatchesGolden) {
  LaunchBundle bundle;
  bundle.routing.model = "claude-test-model-1";
  bundle.routing.model_token = "claude-test-model-1";
  bundle.routing.harness = "claude";
  bundle.routing.selection_kind = "fixed";
  bundle.routing.match_evidence = "confirmed";
  bundle.routing.harness_model = "claude-test-model-1";
  bundle.routing.harness_model_source = "provider-match";
  bundle.routing.harness_model_confidence = "likely";
  bundle.routing.route_trace.scope.mode = "unrestricted";
  bundle.routing.route_trace.scope.target_source = {"none", "unset", std::nullopt};
  bundle.scaffold_slots = scaffold_slots();
  test::expect_golden("launch-bundle/ad-hoc.json", written(bundle));

  // Parsing throws on malformed text, so this also proves that the output is valid JSON.
  nlohmann::ordered_json document = nlohmann::ordered_json::parse(written(bundle));
  EXPECT_TRUE(document["agent"].is_null());
  // These parts are unset in the bundle, and their keys are missing altogether instead of holding
  // null.
  EXPECT_FALSE(document.contains("agent_source_path"));
  EXPECT_FALSE(document.contains("agent_body"));
  EXPECT_FALSE(document["execution_policy"].contains("native_config"));
  EXPECT_FALSE(document["execution_policy"].contains("codex_rules"));
  for (const auto& [key, slot] : document["scaffold_slots"].items()) {
    EXPECT_EQ(slot, "###SLOT###") << key;
  }
}

TEST(BundleJsonTest, EmptyPresentPartsPrintEmpty) {
  LaunchBundle bundle;
  bundle.agent = "a";
  bundle.agent_source_path = "/p/.kivo/agents/a.md";
  bundle.agent_body = "";
  bundle.execution_policy.native_config = NativeConfig{};
  std::string text = written(bundle);
  // An empty body still prints its key, because the optional holds a value.
  EXPECT_NE(text.find("\n  \"agent_body\": \"\",\n"), std::string::npos);
  // No comma follows, so native_config closes its object here; codex_rules is unset and prints
  // nothing after it.
  EXPECT_NE(text.find("\n    \"native_config\": {}\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"provenance\": {},\n  \"warnings\": []\n}"), std::string::npos);
}

TEST(BundleJsonTest, InvalidUtf8PathFailsWithNothingWritten) {
  // Each copy gets one bad path, in three different places and of three kinds: 0xff, which never
  // occurs in UTF-8; 0xc3, a lead byte without its continuation byte; and ed a0 80, an encoded
  // surrogate.
  std::vector<LaunchBundle> bundles(3, full_bundle());
  bundles[0].agent_source_path = "/p/.kivo/agents/bad\xff.md";
  bundles[1].skills.loaded[0].source_path = "/p/skills/\xc3/SKILL.md";
  bundles[2].skills.available[0].source_path = "/p/skills/\xed\xa0\x80/SKILL.md";
  for (const LaunchBundle& bundle : bundles) {
    // Starting with text in the buffer shows that a failure neither clears it nor leaves half a
    // document behind.
    std::string buffer = "kept";
    Result<void, std::string> status = serialize_launch_bundle(bundle, buffer);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(buffer, "kept");
  }
}

// Paths are refused when they are malformed, but these texts are repaired with U+FFFD, whose UTF-8
// bytes are ef bf bd.
TEST(BundleJsonTest, InvalidUtf8InOtherTextsIsReplaced) {
  LaunchBundle bundle;
  bundle.warnings = {"bad \xff byte"};
  // The first two bytes of a three-byte character. The cut sequence becomes one replacement
  // character, not one for each byte.
  bundle.prompt_surface.system_instruction = "cut \xe2\x82";
  std::string text = written(bundle);
  EXPECT_NE(text.find("\"bad \xef\xbf\xbd byte\""), std::string::npos);
  EXPECT_NE(text.find("\"cut \xef\xbf\xbd\""), std::string::npos);
}

TEST(BundleJsonTest, BufferGrowsByAppending) {
  std::string buffer = "prefix:";
  ASSERT_TRUE(serialize_launch_bundle(LaunchBundle{}, buffer));
  // The caller's text stays in front, and even a default bundle begins with version, agent and
  // routing in this order.
  EXPECT_TRUE(buffer.starts_with("prefix:{\n  \"version\": 4,\n  \"agent\": null,\n  \"routing\": {\n"));
}

}  // namespace
}  // namespace kivo::build::bundle_json_test
