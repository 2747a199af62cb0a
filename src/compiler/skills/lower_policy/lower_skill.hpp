#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/lowering_report.hpp"
#include "compiler/skills/document.hpp"
#include "types/harness.hpp"

// The SKILL.md one harness receives: a front matter built key by key from
// the harness's rule list, then the body. Reads and writes no file.
namespace kivo::compiler::skills::lower_policy {

// Where Codex reads a skill's invocation policy, inside the skill folder.
inline constexpr std::string_view k_codex_policy_file = "agents/openai.yaml";

// One step of a harness's rule list, written in list order.
enum class SkillRule : std::uint8_t {
  NameAndDescription = 0,
  LicenseAndMetadata = 1,
  ExtraKeys = 2,
  ModelInvocation = 3,
  UserInvocation = 4,
  Tools = 5,
  DisallowedTools = 6,
  McpTools = 7,
  WhenToUse = 8,
  PiUserInvocation = 9,
  CursorAlwaysApply = 10,
};

enum class SkillMcpSupport : std::uint8_t { NativeList, Note, None };
enum class SkillToolsMode : std::uint8_t { ProjectWithNotes, ProjectQuietly, Drop };
enum class ModelInvocationForm : std::uint8_t { Key, PolicyFile, None, Cursor };

struct SkillLoweringRules {
  std::string_view label;  // the harness text of every note
  SkillMcpSupport mcp_support;
  std::string_view mcp_note;  // reason of the "mcp" note; empty: none
  std::span<const SkillRule> rules;
  bool drops_user_invocable;
  bool drops_disallowed_tools;
  bool merges_when_to_use;
  SkillToolsMode tools_mode;
  ModelInvocationForm model_invocation;
};

// The record of `harness`, through its traits.
const SkillLoweringRules& skill_lowering_rules(types::TargetHarness harness);

struct LoweredSkill {
  std::string content;  // the SKILL.md text
  LoweringNotes notes;  // in the order made
  // (relative path, text) of each file beside SKILL.md: only Codex's policy file.
  std::vector<std::pair<std::string, std::string>> extra_files;
};

// `doc` lowered for `harness` with `body` after the front matter; the body
// alone when no key is written. Never fails.
LoweredSkill lower_skill(types::TargetHarness harness, const SkillDoc& doc, std::string_view body);

// The text of Codex's policy file that turns implicit invocation off.
std::string codex_policy_text();

}  // namespace kivo::compiler::skills::lower_policy
