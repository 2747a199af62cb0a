/*
 * Reads a skill's front matter into a record with defaults and collects problems as issues, which
 * are later turned into diagnostics. `parse_skill_document` splits the text and passes the mapping
 * to `normalize_skill`, which reads the known keys one after another, checks for aliases and
 * removed keys, and gathers the remaining string keys in `extra`. Bad fields do not stop the
 * reading; only a front-matter error does. All steps append to the caller's issue list, so the
 * order of the reads is the order of the reports. `emit_schema_diagnostics` then sorts issues into
 * errors and warnings by their kind.
 */
#include "compiler/skills/document.hpp"

#include <algorithm>
#include <array>

#include "compiler/skills/overlay.hpp"
#include "compiler/tool_names/tool_list.hpp"
#include "frontmatter/fields.hpp"

namespace kivo::compiler::skills {
namespace {

// Keys listed here stay out of `extra`, including removed keys and aliases that are reported
// elsewhere. The size must match the list: `std::array` fills missing places with empty views, and
// an empty key would then pass as known.
constexpr std::array<std::string_view, 19> k_fixed_known_keys = {
    "name",          "description",     "when_to_use",      "kivo.imported-without-description",
    "tools",         "disallowed-tools", "disallowed_tools", "license",
    "type",          "metadata",        "allowed-tools",    "allowed_tools",
    "invocation",    "disable-model-invocation",             "allow_implicit_invocation",
    "mcp-tools",     "mcp_tools",       "model-invocable",  "user-invocable",
};

// These must also be in the list above, or a removed key would be reported and copied to `extra`
// as well.
constexpr std::array<std::string_view, 5> k_removed_keys = {"invocation", "disable-model-invocation",
                                                            "allow_implicit_invocation", "mcp-tools", "mcp_tools"};

// A string as it is; any other value in its debug notation.
std::string value_text(const yamlio::Value& value) {
  if (const std::string* text = value.untagged().as_string()) {
    return *text;
  }
  return yamlio::debug_notation(value);
}

// A wrong type gives none without an issue. `name` and `description` are read this way because
// `require_string_field` reports them separately, and `optional_string` would report the same
// value a second time.
std::optional<std::string> string_value(const yamlio::Mapping& mapping, std::string_view key) {
  const yamlio::Value* value = mapping.find(key);
  const std::string* text = value ? value->untagged().as_string() : nullptr;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A string is kept; anything else present is an `UnsupportedValue`.
std::optional<std::string> optional_string(const yamlio::Mapping& mapping, std::string_view key,
                                           SkillFieldIssues& issues) {
  const yamlio::Value* value = mapping.find(key);
  if (value == nullptr) {
    return std::nullopt;
  }
  // The tag is looked through, so a tagged string is accepted like a plain one.
  if (const std::string* text = value->untagged().as_string()) {
    return *text;
  }
  issues.push_back(SkillFieldIssue::UnsupportedValue{std::string(key), value_text(*value), "string"});
  return std::nullopt;
}

// The invocability key in either spelling, checked under `field`; the
// spelling found joins `known`.
CheckedSkillBool read_invocable(const yamlio::Mapping& mapping, std::string_view field,
                                std::vector<std::string>& known, SkillFieldIssues& issues) {
  auto found = frontmatter::get_either_spelling(mapping, field);
  if (!found) {
    return check_bool_field(field, nullptr, issues);
  }
  // The spelling is recorded as it was written, even when its value turns out not to be a boolean,
  // so a bad value is reported but not copied to `extra`.
  known.push_back(found->first);
  return check_bool_field(field, &found->second, issues);
}

}  // namespace

Result<SkillDocument, frontmatter::FrontmatterError> parse_skill_document(std::string_view text,
                                                                           SkillFieldIssues& issues) {
  auto parsed = frontmatter::parse(text);
  if (!parsed) {
    issues.push_back(SkillFieldIssue::Malformed{parsed.error().message()});
    return std::move(parsed).error();
  }
  SkillDocument document;
  // The record has to be built before the next line moves the front matter out of `parsed`.
  document.doc = normalize_skill(*parsed, issues);
  document.frontmatter = std::move(parsed).value();
  return document;
}

SkillDoc normalize_skill(const frontmatter::Frontmatter& frontmatter, SkillFieldIssues& issues) {
  const yamlio::Mapping& mapping = frontmatter.mapping;
  SkillDoc doc;
  doc.name = string_value(mapping, "name");
  doc.description = string_value(mapping, "description");
  doc.when_to_use = optional_string(mapping, "when_to_use", issues);
  // A text without a block owes no name, so it passes without an issue. A block without `name`
  // gets one with the value "missing".
  if (frontmatter.has_block) {
    require_string_field("name", mapping.find("name"), issues);
  }

  // The tool readers report bad entries through this callback. It holds `issues` by reference, so
  // it must not outlive this call.
  tool_names::ToolIssueSink sink = [&issues](std::string_view field, std::string_view value,
                                             std::string_view allowed) {
    push_tool_issue(issues, field, value, allowed);
  };
  // Without the key both lists stay empty, which looks the same as an empty `tools` list in the
  // record.
  if (const yamlio::Value* tools = mapping.find("tools")) {
    tool_names::ToolsField field = tool_names::parse_tools_field("tools", *tools, sink);
    doc.tools = std::move(field.allowed);
    doc.tools_denied = std::move(field.denied);
  }
  // The hyphenated key wins and the underscore one is then not read at all. Issues name
  // `disallowed-tools` in both cases.
  const yamlio::Value* denied = mapping.find("disallowed-tools");
  if (denied == nullptr) {
    denied = mapping.find("disallowed_tools");
  }
  if (denied != nullptr) {
    doc.disallowed_tools = tool_names::parse_tool_list("disallowed-tools", *denied, sink);
  }

  doc.license = optional_string(mapping, "license", issues);
  doc.skill_type = optional_string(mapping, "type", issues);
  if (const yamlio::Value* metadata = mapping.find("metadata")) {
    doc.metadata = *metadata;
  }

  // The fixed list names the hyphenated spellings; an underscore spelling is
  // known only when it was the one read.
  std::vector<std::string> known_spellings;
  // A quoted "no" under `model-invocable` is a string, so it gives true, not set, and one issue.
  // For `user-invocable` only the value is kept, so the record cannot tell a written true from the
  // default.
  CheckedSkillBool model = read_invocable(mapping, "model-invocable", known_spellings, issues);
  doc.model_invocable = model.value;
  doc.model_invocable_set = model.set;
  doc.user_invocable = read_invocable(mapping, "user-invocable", known_spellings, issues).value;

  check_canonical_tool_keys(mapping, issues);
  for (std::string_view removed : k_removed_keys) {
    if (mapping.contains(removed)) {
      issues.push_back(SkillFieldIssue::RemovedField{std::string(removed)});
    }
  }

  for (const yamlio::Entry& entry : mapping.entries()) {
    const std::string* key = entry.key.as_string();
    // A key that is not a string cannot be stored in `extra`, so the entry is left out without an
    // issue.
    if (key == nullptr) {
      continue;
    }
    bool fixed = std::find(k_fixed_known_keys.begin(), k_fixed_known_keys.end(), *key) != k_fixed_known_keys.end();
    bool read = std::find(known_spellings.begin(), known_spellings.end(), *key) != known_spellings.end();
    // With `model_invocable: false` and `color: red`, the first is in `known_spellings` and is
    // skipped, while `color` goes to `extra` with its value.
    if (!fixed && !read) {
      doc.extra.emplace_back(*key, entry.value);
    }
  }
  doc.has_frontmatter = frontmatter.has_block;
  return doc;
}

CheckedSkillBool check_bool_field(std::string_view field, const yamlio::Value* value, SkillFieldIssues& issues) {
  frontmatter::BoolField read = frontmatter::read_bool_field(value);
  // An offending value adds an issue but does not stop the caller, which goes on with the default.
  if (read.offending) {
    issues.push_back(SkillFieldIssue::UnsupportedValue{std::string(field), *read.offending, "boolean"});
  }
  return CheckedSkillBool{read.value, read.set};
}

void require_string_field(std::string_view field, const yamlio::Value* value, SkillFieldIssues& issues) {
  // Null and a wrong type need separate texts: there is no value to print for a missing key, so
  // the word "missing" takes its place.
  if (value == nullptr) {
    issues.push_back(SkillFieldIssue::InvalidValue{std::string(field), "missing", "string"});
    return;
  }
  if (value->untagged().as_string() == nullptr) {
    issues.push_back(SkillFieldIssue::InvalidValue{std::string(field), yamlio::debug_notation(*value), "string"});
  }
}

void check_description(const frontmatter::Frontmatter& frontmatter, SkillFieldIssues& issues) {
  if (frontmatter.has_block) {
    require_string_field("description", frontmatter.mapping.find("description"), issues);
  }
  constexpr std::string_view k_imported = "kivo.imported-without-description";
  // This is tested outside the block check. `normalize_skill` knows the key but raises nothing for
  // it, so this function is where it gets reported.
  if (frontmatter.mapping.contains(k_imported)) {
    issues.push_back(SkillFieldIssue::RemovedField{std::string(k_imported)});
  }
}

void check_canonical_tool_keys(const yamlio::Mapping& mapping, SkillFieldIssues& issues) {
  // The values are not looked at, and one mapping can give several issues, for instance when two
  // aliases of one key are both written.
  for (const ToolKeyAlias& alias : k_tool_key_aliases) {
    if (mapping.contains(alias.alias)) {
      issues.push_back(SkillFieldIssue::NotCanonical{std::string(alias.alias), std::string(alias.canonical)});
    }
  }
}

void push_tool_issue(SkillFieldIssues& issues, std::string_view field, std::string_view value,
                     std::string_view allowed) {
  // The views are copied into strings, because the issue stays in the list after the caller's
  // buffers may be gone.
  issues.push_back(SkillFieldIssue::InvalidValue{std::string(field), std::string(value), std::string(allowed)});
}

// The record is filled in by hand because the level must be Error, while `push_warning` serves the
// other branch of its caller.
void push_schema_error(Diagnostics& diagnostics, std::string message) {
  Diagnostic diagnostic;
  diagnostic.message = std::move(message);
  diagnostic.code = "skill-schema-error";
  diagnostic.level = DiagnosticLevel::Error;
  diagnostic.category = DiagnosticCategory::Validation;
  diagnostics.push_back(std::move(diagnostic));
}

void emit_schema_diagnostics(Diagnostics& diagnostics, std::string_view skill_name, const SkillFieldIssues& issues) {
  for (const SkillFieldIssue& issue : issues) {
    // The three kinds named here are errors and any other kind falls through to a warning, so a
    // new kind that should be an error must be added to this test. A missing `name` is an
    // `InvalidValue` and gives an error; `license: 5` is an `UnsupportedValue` and gives a
    // warning.
    bool error = std::holds_alternative<SkillFieldIssue::InvalidValue>(issue.value) ||
                 std::holds_alternative<SkillFieldIssue::RemovedField>(issue.value) ||
                 std::holds_alternative<SkillFieldIssue::Malformed>(issue.value);
    std::string message = "skill `" + std::string(skill_name) + "`: " + issue.message();
    if (error) {
      push_schema_error(diagnostics, std::move(message));
    } else {
      diagnostic::push_warning(diagnostics, "skill-schema-warning", std::move(message));
    }
  }
}

}  // namespace kivo::compiler::skills
