#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "frontmatter/frontmatter.hpp"
#include "frontmatter/skill_field_issue.hpp"
#include "yamlio/value.hpp"

// Reading a skill's SKILL.md into one normalised record. Reading never fails
// on a bad field: the field keeps its default and an issue is appended. Only
// a block that is not YAML, or not a mapping, stops it.
namespace kivo::compiler::skills {

using frontmatter::SkillFieldIssue;
using SkillFieldIssues = std::vector<SkillFieldIssue>;

struct SkillDoc {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> when_to_use;
  std::optional<std::string> license;
  std::optional<std::string> skill_type;  // `type`
  std::optional<yamlio::Value> metadata;  // as written
  std::vector<std::string> tools;         // allowed entries of `tools`
  std::vector<std::string> tools_denied;  // `deny` entries of the map form of `tools`
  std::vector<std::string> disallowed_tools;
  bool model_invocable = true;
  bool user_invocable = true;
  bool model_invocable_set = false;  // the key held a boolean
  bool has_frontmatter = false;
  // Every other string key, in the mapping's order, values as written.
  std::vector<std::pair<std::string, yamlio::Value>> extra;
};

struct SkillDocument {
  SkillDoc doc;
  frontmatter::Frontmatter frontmatter;  // what `doc` was read from
};

// `text` split and normalised. A front-matter error appends one `Malformed`
// issue and is returned; a text without a block gives the defaults and no
// issue.
Result<SkillDocument, frontmatter::FrontmatterError> parse_skill_document(std::string_view text,
                                                                           SkillFieldIssues& issues);

// Every known key of `frontmatter` read, issues appended in reading order.
SkillDoc normalize_skill(const frontmatter::Frontmatter& frontmatter, SkillFieldIssues& issues);

struct CheckedSkillBool {
  bool value = true;
  bool set = false;
};

// `value` null (no key) gives true, not set; a boolean gives itself, set;
// anything else true, not set, and an `UnsupportedValue` under `field`.
CheckedSkillBool check_bool_field(std::string_view field, const yamlio::Value* value, SkillFieldIssues& issues);

// An `InvalidValue` ("missing" when `value` is null) unless `value` is a
// string.
void require_string_field(std::string_view field, const yamlio::Value* value, SkillFieldIssues& issues);

// A block without a string `description` is an issue; so is the removed
// "kivo.imported-without-description" key, block or not. Staging and the
// package check call it; the reader does not.
void check_description(const frontmatter::Frontmatter& frontmatter, SkillFieldIssues& issues);

// One `NotCanonical` per tool-key alias present, in alias table order.
void check_canonical_tool_keys(const yamlio::Mapping& mapping, SkillFieldIssues& issues);

// One `InvalidValue` for a bad tool entry: the sink of the tool-list readers.
void push_tool_issue(SkillFieldIssues& issues, std::string_view field, std::string_view value,
                     std::string_view allowed);

// One diagnostic per issue, "skill `{name}`: {issue}": errors ("skill-schema-error",
// category validation) for invalid, removed and malformed fields, warnings
// ("skill-schema-warning") for the rest.
void emit_schema_diagnostics(Diagnostics& diagnostics, std::string_view skill_name, const SkillFieldIssues& issues);

}  // namespace kivo::compiler::skills
