/*
 * Assembles the system instruction of a launch from the agent's body, its skills and the agent
 * inventory. Skill names are first cleaned and split into those to load and those merely to list;
 * loaded skills contribute their body, listed ones a name under a heading for their type. A skill
 * that cannot be found, read or parsed is recorded as missing and the work goes on. The sections
 * are joined last, in a fixed order: profile, loaded skills, available skills, inventory, report
 * contract.
 */
#include "build/prompt/compose.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <utility>

#include "build/agent_text.hpp"
#include "build/prompt/inventory.hpp"
#include "compiler/variants/variants.hpp"
#include "frontmatter/frontmatter.hpp"
#include "text/unicode.hpp"

namespace kivo::build::prompt {
namespace {

// A skill belongs to a group when its type equals `type` exactly; the array's order is the order
// of the headings in the prompt.
struct SkillTypeGroup {
  std::string_view heading;
  std::string_view type;
  std::string_view guidance;
};

constexpr std::array<SkillTypeGroup, 4> k_skill_type_groups = {{
    {"Principles", "principle", "Override other guidance when loaded."},
    {"Guardrails", "guardrail", "Load before acting in sensitive areas."},
    {"Mode-shift", "mode-shift", "Change how you operate when loaded."},
    {"Checkpoint", "checkpoint", "Load at decision points to verify before continuing."},
}};

// Stands in for a missing type. It has no entry in the table above, so such skills are listed
// after the fixed groups, under "Reference".
constexpr std::string_view k_reference_type = "reference";

// Trimmed, blank names dropped, each name once; names in `taken` skipped.
std::vector<std::string> requested_names(std::span<const std::string> first, std::span<const std::string> second,
                                         const std::set<std::string>& taken) {
  std::vector<std::string> names;
  // Shared by both lists, so a name in the second is dropped when the first had it: {"a", " b "}
  // and {"b", ""} give a, b. The first mention sets the position.
  std::set<std::string> seen;
  for (std::span<const std::string> list : {first, second}) {
    for (const std::string& raw : list) {
      std::string name(text::trim_white_space(raw));
      if (name.empty() || taken.contains(name) || !seen.insert(name).second) {
        continue;
      }
      names.push_back(std::move(name));
    }
  }
  return names;
}

// The skill's SKILL.md in the store, when a file is there.
std::optional<std::filesystem::path> locate_skill(const std::vector<content::ContentRoot>& roots,
                                                  std::string_view name) {
  // The name is checked before it becomes part of a path, so a rejected name never reaches the
  // file system.
  if (!is_store_file_name(name)) {
    return std::nullopt;
  }
  std::filesystem::path path = content::skill_path(roots, name);
  // With the error code, a failing file check returns false instead of throwing, and the skill
  // counts as not there.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::nullopt;
  }
  return path;
}

SkillFailure read_failure(std::string_view name, const std::filesystem::path& path, std::string_view detail) {
  return SkillFailure{"failed to read skill `" + std::string(name) + "` from " + path.string() + ": " + std::string(detail)};
}

SkillFailure parse_failure(std::string_view name, const std::filesystem::path& path,
                           const frontmatter::FrontmatterError& error) {
  return SkillFailure{"failed to parse skill `" + std::string(name) + "` from " + path.string() + ": " +
                      error.message()};
}

// Splits field issues into those that make a skill unusable and the rest, which
// `load_skill_document` turns into warnings.
bool stops_loading(const frontmatter::SkillFieldIssue& issue) {
  using Issue = frontmatter::SkillFieldIssue;
  return std::holds_alternative<Issue::InvalidValue>(issue.value) ||
         std::holds_alternative<Issue::RemovedField>(issue.value) ||
         std::holds_alternative<Issue::Malformed>(issue.value);
}

// Keeps the prompt document and the skill record of one skill together while sorting, so the two
// lists made from it stay in the same order.
struct LoadedEntry {
  SupplementalDocument document;
  LoadedSkill skill;
  int rank = 2;
};

// The body a harness variant of the skill gives, or the base body.
Result<std::string, SkillFailure> chosen_body(std::string_view name, const std::filesystem::path& base,
                                             std::string base_body, std::string_view harness) {
  std::optional<std::filesystem::path> variant = compiler::variants::variant_skill_file(base.parent_path(), harness);
  // When the variant is the base file itself, the body already parsed is used instead of reading
  // the file twice.
  if (!variant || *variant == base) {
    return base_body;
  }
  Result<std::string, ReadFailure> text = read_launch_file(*variant);
  // A variant that exists but cannot be read or parsed is a failure; the base body is not used in
  // its place.
  if (!text) {
    return read_failure(name, *variant, text.error().detail);
  }
  Result<frontmatter::Frontmatter, frontmatter::FrontmatterError> split = frontmatter::parse(*text);
  if (!split) {
    return parse_failure(name, *variant, split.error());
  }
  // The variant's front matter is dropped here, so a skill's type comes from its base file even
  // when the body does not.
  return std::move(split->body);
}

std::string ascii_capitalised(std::string text) {
  // Changes a leading a to z and nothing else, so the bytes of a non-ASCII first character stay
  // intact.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  return text;
}

std::string available_section(const std::vector<AvailableSkill>& available) {
  std::string out = "# Available Skills\n\nNot yet loaded. Load proactively when the task fits.";
  for (const SkillTypeGroup& group : k_skill_type_groups) {
    // Collected before the heading is written, so a group without skills leaves no empty heading.
    std::string lines;
    for (const AvailableSkill& skill : available) {
      if (skill.skill_type == group.type) {
        lines += "\n- " + skill.name;
      }
    }
    if (!lines.empty()) {
      out += "\n\n## " + std::string(group.heading) + "\n" + std::string(group.guidance) + lines;
    }
  }
  std::vector<AvailableSkill> others = other_skill_types(available);
  // Types in order of first appearance. Skills typed reference, guardrail, tooling, reference give
  // the headings Guardrails, Reference, Tooling, with both reference skills under one heading.
  std::vector<std::string> types;
  for (const AvailableSkill& skill : others) {
    if (std::find(types.begin(), types.end(), skill.skill_type) == types.end()) {
      types.push_back(skill.skill_type);
    }
  }
  for (const std::string& type : types) {
    out += "\n\n## " + ascii_capitalised(type);
    for (const AvailableSkill& skill : others) {
      if (skill.skill_type == type) {
        out += "\n- " + skill.name;
      }
    }
  }
  return out;
}

// Puts a blank line between sections but none before the first, and drops a blank section along
// with its separator.
void add_prompt_section(std::string& instruction, std::string_view section) {
  if (text::trim_white_space(section).empty()) {
    return;
  }
  if (!instruction.empty()) {
    instruction += "\n\n";
  }
  instruction += section;
}

}  // namespace

std::optional<std::string> skill_type_of(const yamlio::Mapping& mapping) {
  const yamlio::Value* value = mapping.find("type");
  if (value == nullptr) {
    return std::nullopt;
  }
  // Looks through a tag on the value. A type that is not text, such as a number or a list, counts
  // as absent, just like a blank one.
  const std::string* text = value->untagged().as_string();
  if (text == nullptr) {
    return std::nullopt;
  }
  std::string_view trimmed = text::trim_white_space(*text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

// Copies the skills whose type has no fixed group, in their given order. A differently cased type
// such as "Principle" also lands here, since types are compared exactly.
std::vector<AvailableSkill> other_skill_types(std::span<const AvailableSkill> available) {
  std::vector<AvailableSkill> others;
  for (const AvailableSkill& skill : available) {
    bool grouped = std::any_of(k_skill_type_groups.begin(), k_skill_type_groups.end(),
                               [&](const SkillTypeGroup& group) { return group.type == skill.skill_type; });
    if (!grouped) {
      others.push_back(skill);
    }
  }
  return others;
}

Result<compiler::skills::SkillDocument, SkillFailure> load_skill_document(std::string_view name,
                                                                         const std::filesystem::path& path,
                                                                         std::vector<std::string>& warnings) {
  Result<std::string, ReadFailure> text = read_launch_file(path);
  if (!text) {
    return read_failure(name, path, text.error().detail);
  }
  compiler::skills::SkillFieldIssues issues;
  Result<compiler::skills::SkillDocument, frontmatter::FrontmatterError> document =
      compiler::skills::parse_skill_document(*text, issues);
  if (!document) {
    return parse_failure(name, path, document.error());
  }
  for (const frontmatter::SkillFieldIssue& issue : issues) {
    // The first issue that stops loading ends the loop, but warnings already added for earlier
    // issues of this skill remain in the caller's list.
    if (stops_loading(issue)) {
      return SkillFailure{"skill `" + std::string(name) + "` has invalid frontmatter in " + path.string() + ": " +
                          issue.message()};
    }
    warnings.push_back("skill `" + std::string(name) + "` has frontmatter warning in " + path.string() + ": " +
                       issue.message());
  }
  return std::move(document).value();
}

Result<ComposedPrompt> compose_system_prompt(const std::vector<content::ContentRoot>& roots, std::string_view agent_body,
                                             const frontmatter::SkillRefs& refs,
                                             std::span<const std::string> extra_skills, std::string_view harness,
                                             std::span<const std::string> subagents,
                                             std::span<const std::string> fanout_agents) {
  ComposedPrompt composed;
  std::vector<std::string>& warnings = composed.warnings;
  std::vector<std::string> load = requested_names(refs.load, extra_skills, {});
  // A name in both lists is loaded and not listed. This holds even if loading it fails later,
  // since the names are taken from the request and not from the outcome.
  std::vector<std::string> available_names =
      requested_names(refs.available, {}, std::set<std::string>(load.begin(), load.end()));

  std::vector<LoadedEntry> loaded;
  std::vector<std::string> missing_available;
  for (const std::string& name : load) {
    std::optional<std::filesystem::path> path = locate_skill(roots, name);
    if (!path) {
      composed.skills.missing.push_back(name);
      continue;
    }
    Result<compiler::skills::SkillDocument, SkillFailure> document = load_skill_document(name, *path, warnings);
    // Folds a failed document and a failed variant into one result, so both are handled by the
    // same branch below. The base body is passed as a copy because the document's mapping and type
    // are still needed afterwards.
    Result<std::string, SkillFailure> body =
        document ? chosen_body(name, *path, document->frontmatter.body, harness)
                 : Result<std::string, SkillFailure>(std::move(document).error());
    if (!body) {
      warnings.push_back(std::move(body).error().text);
      composed.skills.missing.push_back(name);
      continue;
    }
    std::string trimmed(text::trim_white_space(*body));
    std::string type = skill_type_of(document->frontmatter.mapping).value_or(std::string(k_reference_type));
    // A skill with an empty body still gets its heading, so the prompt shows that it was loaded.
    std::string section = "# Skill: " + name + (trimmed.empty() ? "" : "\n\n" + trimmed);
    // Principles come first, then guardrails, then everything else; mode-shift and checkpoint
    // skills have no place of their own here.
    int rank = type == "principle" ? 0 : type == "guardrail" ? 1 : 2;
    // The recorded path is the base file's, also when the body came from a variant. `trimmed` can
    // be moved because `section` already holds its text.
    loaded.push_back(LoadedEntry{SupplementalDocument{"skill", name, std::move(section), type},
                                 LoadedSkill{name, type, *path, std::move(trimmed)}, rank});
  }
  // Stability keeps the requested order within a rank: a (reference), b (guardrail), c
  // (principle), d (reference) become c, b, a, d.
  std::stable_sort(loaded.begin(), loaded.end(),
                   [](const LoadedEntry& a, const LoadedEntry& b) { return a.rank < b.rank; });
  for (LoadedEntry& entry : loaded) {
    composed.surface.supplemental_documents.push_back(std::move(entry.document));
    composed.skills.loaded.push_back(std::move(entry.skill));
  }

  // These skills are parsed for their type and description; no harness variant is looked up
  // because their body is not put in the prompt.
  for (const std::string& name : available_names) {
    std::optional<std::filesystem::path> path = locate_skill(roots, name);
    if (!path) {
      composed.skills.missing.push_back(name);
      continue;
    }
    Result<compiler::skills::SkillDocument, SkillFailure> document = load_skill_document(name, *path, warnings);
    if (!document) {
      warnings.push_back(std::move(document).error().text);
      composed.skills.missing.push_back(name);
      continue;
    }
    composed.skills.available.push_back(
        AvailableSkill{name, skill_type_of(document->frontmatter.mapping).value_or(std::string(k_reference_type)),
                       document->doc.description.value_or(""), *path});
  }

  // Takes the same warning list, so its warnings follow those of the skills.
  KIVO_TRY(std::string inventory, agent_inventory_sections(roots, subagents, harness, fanout_agents, warnings));

  std::string instruction;
  std::string_view body = text::trim_white_space(agent_body);
  if (!body.empty()) {
    add_prompt_section(instruction, "# Agent Profile\n\n" + std::string(body));
  }
  // Reads the documents after sorting, so the prompt and the supplemental documents agree in
  // order.
  for (const SupplementalDocument& document : composed.surface.supplemental_documents) {
    add_prompt_section(instruction, text::trim_white_space(document.content));
  }
  if (!composed.skills.available.empty()) {
    add_prompt_section(instruction, available_section(composed.skills.available));
  }
  // Trimmed for the joined text alone; `inventory_prompt` below receives the inventory as it was
  // returned, which is why it is moved only after this use.
  add_prompt_section(instruction, text::trim_white_space(inventory));
  add_prompt_section(instruction, k_report_contract);
  composed.surface.system_instruction = std::move(instruction);
  composed.surface.inventory_prompt = std::move(inventory);
  return composed;
}

}  // namespace kivo::build::prompt
