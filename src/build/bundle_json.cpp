/*
 * Turns a launch bundle into JSON text in three steps: check the paths, build a tree of values
 * through one small writer per record, then print the tree and append it to the caller's buffer.
 * The writers insert keys in the order they are to appear, and the printer is told to keep that
 * order, so moving an `insert` call changes the document. The printer replaces ill-formed text,
 * which is why paths are checked before any of this starts.
 */
#include "build/bundle_json.hpp"

#include "jsonio/write.hpp"
#include "routing/route_trace_json.hpp"
#include "text/unicode.hpp"

namespace kivo::build {
namespace {

using jsonio::Value;

// The whole text of the failure; it does not say which path was bad.
constexpr const char* k_invalid_path = "path contains invalid UTF-8 characters";

// The platform's own path text, unchanged.
std::string bundle_path_text(const std::filesystem::path& path) { return path.native(); }

// Tests the same native text that `bundle_path_text` hands to the document, so the check and the
// output cannot differ.
bool utf8_path(const std::filesystem::path& path) { return text::is_valid_utf8(path.native()); }

// Covers the three places where the document holds a path: the agent's, the loaded skills' and the
// available skills'. A new path field needs a check here too, or the printer would alter its bad
// bytes without an error.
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

// An absent value becomes null and its key stays in the document. A field whose key is to be left
// out has to be tested by the caller instead.
Value bundle_optional(const std::optional<std::string>& value) { return jsonio::string_or_null(value); }

Value bundle_optional(const std::optional<std::uint32_t>& value) {
  return value ? Value::unsigned_integer(*value) : Value::null();
}

// Keeps the records in the order held. An empty list gives an empty array, not null.
template <class T, class Writer>
Value bundle_record_array(const std::vector<T>& records, Writer write) {
  Value out = Value::array();
  for (const T& record : records) {
    out.push_back(write(record));
  }
  return out;
}

Value bundle_native_config(const NativeConfig& config) {
  Value out = Value::object();
  for (const auto& [key, value] : config) {
    // The map already gives the outer keys in byte order. Objects inside a value may hold theirs
    // in another order, and the printer keeps keys as held, so they are sorted here.
    out.insert(key, jsonio::sorted(value));
  }
  return out;
}

// No sorting is needed: the map yields its keys in byte order and the values are plain strings.
Value bundle_provenance(const Provenance& provenance) {
  Value out = Value::object();
  for (const auto& [key, value] : provenance) {
    out.insert(key, Value::string(value));
  }
  return out;
}

}  // namespace

// Among these fields the provider constraint alone may be null; an empty text elsewhere is written
// as an empty string.
Value serialize_routing(const LaunchRouting& routing) {
  Value out = Value::object();
  out.insert("model", Value::string(routing.model));
  out.insert("model_token", Value::string(routing.model_token));
  out.insert("provider_constraint", bundle_optional(routing.provider_constraint));
  out.insert("harness", Value::string(routing.harness));
  out.insert("selection_kind", Value::string(routing.selection_kind));
  out.insert("match_evidence", Value::string(routing.match_evidence));
  out.insert("harness_model", Value::string(routing.harness_model));
  out.insert("harness_model_source", Value::string(routing.harness_model_source));
  out.insert("harness_model_confidence", Value::string(routing.harness_model_confidence));
  out.insert("candidate_slugs", jsonio::string_array(routing.candidate_slugs));
  out.insert("route_trace", routing::report::write_route_trace(routing.route_trace));
  return out;
}

// The first six keys are present in every document, null when unset, so a reader can rely on
// finding them.
Value serialize_execution_policy(const ExecutionPolicy& policy) {
  Value out = Value::object();
  out.insert("effort", bundle_optional(policy.effort));
  out.insert("approval", bundle_optional(policy.approval));
  out.insert("sandbox", bundle_optional(policy.sandbox));
  out.insert("autocompact", bundle_optional(policy.autocompact));
  out.insert("autocompact_pct",
             policy.autocompact_pct ? Value::unsigned_integer(*policy.autocompact_pct) : Value::null());
  out.insert("timeout", bundle_optional(policy.timeout));
  // Presence is what counts, not content: a block that is set but empty is written as an empty
  // object, while an unset one has no key.
  if (policy.native_config) {
    out.insert("native_config", bundle_native_config(*policy.native_config));
  }
  // Likewise, a list that is set but has no rules gives an empty array.
  if (policy.codex_rules) {
    out.insert("codex_rules", bundle_record_array(*policy.codex_rules, serialize_codex_rules));
  }
  return out;
}

Value serialize_codex_rules(const CodexRules& rules) {
  Value out = Value::object();
  out.insert("name", Value::string(rules.name));
  out.insert("content", Value::string(rules.content));
  return out;
}

// The documents keep the order in which the prompt composition left them.
Value serialize_prompt_surface(const PromptSurface& surface) {
  Value out = Value::object();
  out.insert("system_instruction", Value::string(surface.system_instruction));
  out.insert("supplemental_documents",
             bundle_record_array(surface.supplemental_documents, serialize_supplemental_document));
  out.insert("inventory_prompt", Value::string(surface.inventory_prompt));
  return out;
}

Value serialize_supplemental_document(const SupplementalDocument& document) {
  Value out = Value::object();
  out.insert("kind", Value::string(document.kind));
  out.insert("name", Value::string(document.name));
  out.insert("content", Value::string(document.content));
  out.insert("skill_type", Value::string(document.skill_type));
  return out;
}

Value serialize_scaffold_slots(const ScaffoldSlots& slots) {
  Value out = Value::object();
  out.insert("completion_contract", Value::string(slots.completion_contract));
  out.insert("context_prompt", Value::string(slots.context_prompt));
  out.insert("user_prompt_file", Value::string(slots.user_prompt_file));
  out.insert("context_files", Value::string(slots.context_files));
  out.insert("prior_session_context", Value::string(slots.prior_session_context));
  out.insert("spawn_metadata", Value::string(slots.spawn_metadata));
  return out;
}

Value serialize_bundle_tools(const BundleTools& tools) {
  Value out = Value::object();
  out.insert("allowed", jsonio::string_array(tools.allowed));
  out.insert("disallowed", jsonio::string_array(tools.disallowed));
  out.insert("mcp", jsonio::string_array(tools.mcp));
  return out;
}

// Loaded and available skills are written as records, but a missing skill is known by its name
// alone.
Value serialize_bundle_skills(const BundleSkills& skills) {
  Value out = Value::object();
  out.insert("loaded", bundle_record_array(skills.loaded, serialize_loaded_skill));
  out.insert("available", bundle_record_array(skills.available, serialize_available_skill));
  out.insert("missing", jsonio::string_array(skills.missing));
  return out;
}

// Carries the skill's body, where the record of an available skill has its description instead.
Value serialize_loaded_skill(const LoadedSkill& skill) {
  Value out = Value::object();
  out.insert("name", Value::string(skill.name));
  out.insert("skill_type", Value::string(skill.skill_type));
  out.insert("source_path", Value::string(bundle_path_text(skill.source_path)));
  out.insert("body", Value::string(skill.body));
  return out;
}

Value serialize_available_skill(const AvailableSkill& skill) {
  Value out = Value::object();
  out.insert("name", Value::string(skill.name));
  out.insert("skill_type", Value::string(skill.skill_type));
  // An empty description is written as an empty string; the key is not left out.
  out.insert("description", Value::string(skill.description));
  out.insert("source_path", Value::string(bundle_path_text(skill.source_path)));
  return out;
}

// The error side is a plain text. On either failure below the buffer is left exactly as the caller
// passed it.
Result<void, std::string> serialize_launch_bundle(const LaunchBundle& bundle, std::string& buffer) {
  // This must come first: once a path is inside the tree, the printer would replace its bad bytes
  // and report success.
  if (!bundle_paths_valid(bundle)) {
    return std::string(k_invalid_path);
  }
  Value out = Value::object();
  out.insert("version", Value::unsigned_integer(bundle.version));
  out.insert("agent", bundle_optional(bundle.agent));
  // For a launch without an agent the document has "agent" as null and neither of the two keys
  // tested here.
  if (bundle.agent_source_path) {
    out.insert("agent_source_path", Value::string(bundle_path_text(*bundle.agent_source_path)));
  }
  if (bundle.agent_body) {
    out.insert("agent_body", Value::string(*bundle.agent_body));
  }
  out.insert("routing", serialize_routing(bundle.routing));
  out.insert("execution_policy", serialize_execution_policy(bundle.execution_policy));
  out.insert("prompt_surface", serialize_prompt_surface(bundle.prompt_surface));
  out.insert("scaffold_slots", serialize_scaffold_slots(bundle.scaffold_slots));
  out.insert("tools", serialize_bundle_tools(bundle.tools));
  out.insert("skills", serialize_bundle_skills(bundle.skills));
  out.insert("provenance", bundle_provenance(bundle.provenance));
  out.insert("warnings", jsonio::string_array(bundle.warnings));
  // `AsHeld` keeps the insertion order built above; sorting the keys here would undo the fixed
  // order of the records.
  jsonio::JsonResult<std::string> text = jsonio::write(
      out, jsonio::Format{jsonio::Layout::Indented, jsonio::Keys::AsHeld, jsonio::Floats::Grisu2,
                          jsonio::BadText::Replaced});
  if (!text) {
    return text.error().text();
  }
  // Appended rather than assigned, so text already in the buffer is kept, and done only once the
  // whole document has been printed.
  buffer += *text;
  return {};
}

}  // namespace kivo::build
