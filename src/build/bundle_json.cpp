#include "build/bundle_json.hpp"

#include <nlohmann/json.hpp>

#include "jsonio/sorted_tree.hpp"
#include "routing/route_trace_json.hpp"
#include "text/unicode.hpp"

namespace kivo::build {
namespace {

using nlohmann::ordered_json;

constexpr const char* k_invalid_path = "path contains invalid UTF-8 characters";

// The platform's own path text, unchanged.
std::string bundle_path_text(const std::filesystem::path& path) { return path.native(); }

bool utf8_path(const std::filesystem::path& path) { return text::is_valid_utf8(path.native()); }

bool bundle_paths_valid(const LaunchBundle& bundle) {
  if (bundle.agent_source_path && !utf8_path(*bundle.agent_source_path)) {
    return false;
  }
  for (const LoadedSkill& skill : bundle.skills.loaded) {
    if (!utf8_path(skill.source_path)) {
      return false;
    }
  }
  for (const AvailableSkill& skill : bundle.skills.available) {
    if (!utf8_path(skill.source_path)) {
      return false;
    }
  }
  return true;
}

template <class T>
ordered_json bundle_optional(const std::optional<T>& value) {
  if (!value) {
    return nullptr;
  }
  return *value;
}

template <class T, class Writer>
ordered_json bundle_record_array(const std::vector<T>& records, Writer write) {
  ordered_json out = ordered_json::array();
  for (const T& record : records) {
    out.push_back(write(record));
  }
  return out;
}

ordered_json bundle_native_config(const NativeConfig& config) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, value] : config) {
    out[key] = jsonio::to_ordered_tree(value, jsonio::MemberOrder::Sorted);
  }
  return out;
}

ordered_json bundle_provenance(const Provenance& provenance) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, value] : provenance) {
    out[key] = value;
  }
  return out;
}

}  // namespace

ordered_json serialize_routing(const LaunchRouting& routing) {
  ordered_json out = ordered_json::object();
  out["model"] = routing.model;
  out["model_token"] = routing.model_token;
  out["provider_constraint"] = bundle_optional(routing.provider_constraint);
  out["harness"] = routing.harness;
  out["selection_kind"] = routing.selection_kind;
  out["match_evidence"] = routing.match_evidence;
  out["harness_model"] = routing.harness_model;
  out["harness_model_source"] = routing.harness_model_source;
  out["harness_model_confidence"] = routing.harness_model_confidence;
  out["candidate_slugs"] = routing.candidate_slugs;
  out["route_trace"] =
      jsonio::to_ordered_tree(routing::report::write_route_trace(routing.route_trace), jsonio::MemberOrder::Declared);
  return out;
}

ordered_json serialize_execution_policy(const ExecutionPolicy& policy) {
  ordered_json out = ordered_json::object();
  out["effort"] = bundle_optional(policy.effort);
  out["approval"] = bundle_optional(policy.approval);
  out["sandbox"] = bundle_optional(policy.sandbox);
  out["autocompact"] = bundle_optional(policy.autocompact);
  out["autocompact_pct"] = policy.autocompact_pct ? ordered_json(static_cast<std::uint64_t>(*policy.autocompact_pct))
                                                  : ordered_json(nullptr);
  out["timeout"] = bundle_optional(policy.timeout);
  if (policy.native_config) {
    out["native_config"] = bundle_native_config(*policy.native_config);
  }
  if (policy.codex_rules) {
    out["codex_rules"] = bundle_record_array(*policy.codex_rules, serialize_codex_rules);
  }
  return out;
}

ordered_json serialize_codex_rules(const CodexRules& rules) {
  ordered_json out = ordered_json::object();
  out["name"] = rules.name;
  out["content"] = rules.content;
  return out;
}

ordered_json serialize_prompt_surface(const PromptSurface& surface) {
  ordered_json out = ordered_json::object();
  out["system_instruction"] = surface.system_instruction;
  out["supplemental_documents"] = bundle_record_array(surface.supplemental_documents, serialize_supplemental_document);
  out["inventory_prompt"] = surface.inventory_prompt;
  return out;
}

ordered_json serialize_supplemental_document(const SupplementalDocument& document) {
  ordered_json out = ordered_json::object();
  out["kind"] = document.kind;
  out["name"] = document.name;
  out["content"] = document.content;
  out["skill_type"] = document.skill_type;
  return out;
}

ordered_json serialize_scaffold_slots(const ScaffoldSlots& slots) {
  ordered_json out = ordered_json::object();
  out["completion_contract"] = slots.completion_contract;
  out["context_prompt"] = slots.context_prompt;
  out["user_prompt_file"] = slots.user_prompt_file;
  out["context_files"] = slots.context_files;
  out["prior_session_context"] = slots.prior_session_context;
  out["spawn_metadata"] = slots.spawn_metadata;
  return out;
}

ordered_json serialize_bundle_tools(const BundleTools& tools) {
  ordered_json out = ordered_json::object();
  out["allowed"] = tools.allowed;
  out["disallowed"] = tools.disallowed;
  out["mcp"] = tools.mcp;
  return out;
}

ordered_json serialize_bundle_skills(const BundleSkills& skills) {
  ordered_json out = ordered_json::object();
  out["loaded"] = bundle_record_array(skills.loaded, serialize_loaded_skill);
  out["available"] = bundle_record_array(skills.available, serialize_available_skill);
  out["missing"] = skills.missing;
  return out;
}

ordered_json serialize_loaded_skill(const LoadedSkill& skill) {
  ordered_json out = ordered_json::object();
  out["name"] = skill.name;
  out["skill_type"] = skill.skill_type;
  out["source_path"] = bundle_path_text(skill.source_path);
  out["body"] = skill.body;
  return out;
}

ordered_json serialize_available_skill(const AvailableSkill& skill) {
  ordered_json out = ordered_json::object();
  out["name"] = skill.name;
  out["skill_type"] = skill.skill_type;
  out["description"] = skill.description;
  out["source_path"] = bundle_path_text(skill.source_path);
  return out;
}

Result<void, std::string> serialize_launch_bundle(const LaunchBundle& bundle, std::string& buffer) {
  if (!bundle_paths_valid(bundle)) {
    return std::string(k_invalid_path);
  }
  ordered_json out = ordered_json::object();
  out["version"] = bundle.version;
  out["agent"] = bundle_optional(bundle.agent);
  if (bundle.agent_source_path) {
    out["agent_source_path"] = bundle_path_text(*bundle.agent_source_path);
  }
  if (bundle.agent_body) {
    out["agent_body"] = *bundle.agent_body;
  }
  out["routing"] = serialize_routing(bundle.routing);
  out["execution_policy"] = serialize_execution_policy(bundle.execution_policy);
  out["prompt_surface"] = serialize_prompt_surface(bundle.prompt_surface);
  out["scaffold_slots"] = serialize_scaffold_slots(bundle.scaffold_slots);
  out["tools"] = serialize_bundle_tools(bundle.tools);
  out["skills"] = serialize_bundle_skills(bundle.skills);
  out["provenance"] = bundle_provenance(bundle.provenance);
  out["warnings"] = bundle.warnings;
  try {
    buffer += out.dump(2, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& error) {
    return std::string(error.what());
  }
  return {};
}

}  // namespace kivo::build
