#pragma once

// The JSON form of a launch bundle: pretty-printed with two spaces per
// level, every record's keys in their fixed order, texts as raw UTF-8.

#include <string>

#include "build/launch_bundle.hpp"
#include "error/result.hpp"
#include "jsonio/value.hpp"

namespace kivo::build {

// Appends the bundle's document to `buffer`, without a final line break.
// A path (the agent's, a skill's) that is not valid UTF-8 fails with "path
// contains invalid UTF-8 characters" before anything is appended: the
// launcher would be handed another file's name. Other texts have their
// ill-formed sequences replaced by U+FFFD.
Result<void, std::string> serialize_launch_bundle(const LaunchBundle& bundle, std::string& buffer);

// The writers of the nested records, in the bundle's key order.
jsonio::Value serialize_routing(const LaunchRouting& routing);
jsonio::Value serialize_execution_policy(const ExecutionPolicy& policy);
jsonio::Value serialize_codex_rules(const CodexRules& rules);
jsonio::Value serialize_prompt_surface(const PromptSurface& surface);
jsonio::Value serialize_supplemental_document(const SupplementalDocument& document);
jsonio::Value serialize_scaffold_slots(const ScaffoldSlots& slots);
jsonio::Value serialize_bundle_tools(const BundleTools& tools);
jsonio::Value serialize_bundle_skills(const BundleSkills& skills);
jsonio::Value serialize_loaded_skill(const LoadedSkill& skill);
jsonio::Value serialize_available_skill(const AvailableSkill& skill);

}  // namespace kivo::build
