#pragma once

// The records of a launch bundle: the one document the launcher reads to
// start one agent on one harness program. Filled by the launch policy and
// the prompt composition, written once by `serialize_launch_bundle`, never
// read back.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "jsonio/value.hpp"
#include "routing/route_trace.hpp"

namespace kivo::build {

// The format number a launcher tells bundles apart by.
inline constexpr std::uint32_t k_launch_bundle_version = 4;

// What the launcher replaces in every scaffold slot at spawn time.
inline constexpr std::string_view k_scaffold_slot_placeholder = "###SLOT###";

// The model and harness chosen, with the evidence behind the choice.
struct LaunchRouting {
  std::string model;
  std::string model_token;
  std::optional<std::string> provider_constraint;
  std::string harness;
  std::string selection_kind;  // "auto" or "fixed"
  std::string match_evidence;  // "confirmed", "constrained", "passthrough" or "none"
  std::string harness_model;
  std::string harness_model_source;      // "cached-probe", "provider-match" or "passthrough"
  std::string harness_model_confidence;  // "confirmed", "likely" or "unknown"
  std::vector<std::string> candidate_slugs;
  routing::RouteTrace route_trace;
};

struct CodexRules {
  std::string name;
  std::string content;
};

// A harness-native configuration block: keys, and the keys of every object
// inside, are written in byte order whatever order they are held in.
using NativeConfig = std::map<std::string, jsonio::Value>;

// How the harness is to run the agent; an absent value is written as null,
// except the last two, which are then left out.
struct ExecutionPolicy {
  std::optional<std::string> effort;
  std::optional<std::string> approval;
  std::optional<std::string> sandbox;
  std::optional<std::uint32_t> autocompact;
  std::optional<std::uint8_t> autocompact_pct;
  std::optional<std::uint32_t> timeout;
  std::optional<NativeConfig> native_config;
  std::optional<std::vector<CodexRules>> codex_rules;
};

// One loaded skill handed beside the instruction.
struct SupplementalDocument {
  std::string kind;  // "skill"
  std::string name;
  std::string content;
  std::string skill_type;
};

struct PromptSurface {
  std::string system_instruction;
  std::vector<SupplementalDocument> supplemental_documents;
  std::string inventory_prompt;
};

struct ScaffoldSlots {
  std::string completion_contract;
  std::string context_prompt;
  std::string user_prompt_file;
  std::string context_files;
  std::string prior_session_context;
  std::string spawn_metadata;
};

// The tool lists lowered for the chosen harness.
struct BundleTools {
  std::vector<std::string> allowed;
  std::vector<std::string> disallowed;
  std::vector<std::string> mcp;
};

struct LoadedSkill {
  std::string name;
  std::string skill_type;
  std::filesystem::path source_path;
  std::string body;
};

struct AvailableSkill {
  std::string name;
  std::string skill_type;
  std::string description;  // empty when the skill has none
  std::filesystem::path source_path;
};

struct BundleSkills {
  std::vector<LoadedSkill> loaded;
  std::vector<AvailableSkill> available;
  std::vector<std::string> missing;
};

// Provenance keys to values, held (and written) in byte order of the keys.
using Provenance = std::map<std::string, std::string>;

struct LaunchBundle {
  std::uint32_t version = k_launch_bundle_version;
  // None for a launch without an agent; then the two fields after it are
  // none too and their keys are left out.
  std::optional<std::string> agent;
  std::optional<std::filesystem::path> agent_source_path;
  std::optional<std::string> agent_body;
  LaunchRouting routing;
  ExecutionPolicy execution_policy;
  PromptSurface prompt_surface;
  ScaffoldSlots scaffold_slots;
  BundleTools tools;
  BundleSkills skills;
  Provenance provenance;
  std::vector<std::string> warnings;  // in the order they were raised
};

// Every slot holding the placeholder.
ScaffoldSlots scaffold_slots();

}  // namespace kivo::build
