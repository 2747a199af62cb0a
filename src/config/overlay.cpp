/*
 * Reads and writes the agent and skill overlays of a manifest. Reading goes from the map of names
 * to one overlay per entry, and each overlay is filled by a record reader that lists its keys; the
 * nested tools and policy rules have readers of their own. Writing is done by hand, key by key,
 * and leaves out what is not set. The two sides share no key list, so a new field has to be added
 * to both the reader and the writer. Only agent overlays can fail to be written, because of their
 * policy rules.
 */
#include "config/overlay.hpp"

#include "config/manifest_tables.hpp"
#include "tomlio/read.hpp"
#include "tomlio/write.hpp"

namespace kivo::config {
namespace {

// Built on the first call and kept for the rest of the run, so returning a reference is sound.
// Agent and skill overlays both read their `tools` table through it.
const tomlio::RecordReader<AgentOverlayTools>& tools_reader() {
  static const auto reader =
      tomlio::RecordReader<AgentOverlayTools>("AgentOverlayTools", tomlio::UnknownKeys::Ignore,
                                              tomlio::ArrayForm::ExtraIgnored)
          .field("allowed", &AgentOverlayTools::allowed)
          .field("disallowed", &AgentOverlayTools::disallowed);
  return reader;
}

// `also_spelled` belongs to the field just before it, so the order of the chain matters. Both
// spellings fill the same member, but the writer knows only the underscore one: a
// `model-invocable` that was read is saved as `model_invocable`.
const tomlio::RecordReader<AgentOverlay>& agent_reader() {
  static const auto reader =
      tomlio::RecordReader<AgentOverlay>("AgentOverlay", tomlio::UnknownKeys::Ignore, tomlio::ArrayForm::ExtraIgnored)
          .field("description", &AgentOverlay::description)
          .field("model", &AgentOverlay::model)
          .field("harness", &AgentOverlay::harness)
          .field("effort", &AgentOverlay::effort)
          .field("approval", &AgentOverlay::approval)
          .field("sandbox", &AgentOverlay::sandbox)
          .field("autocompact", &AgentOverlay::autocompact)
          .field("autocompact_pct", &AgentOverlay::autocompact_pct)
          .field("model_invocable", &AgentOverlay::model_invocable)
          .also_spelled("model-invocable")
          .field("user_invocable", &AgentOverlay::user_invocable)
          .also_spelled("user-invocable")
          .field("tools", &AgentOverlay::tools, deserialize_overlay_tools)
          .field("model-policies", &AgentOverlay::model_policies, deserialize_model_policy_rules);
  return reader;
}

// Skill overlays have fewer keys than agent overlays. One such as `model` is unknown here and is
// ignored, not refused.
const tomlio::RecordReader<SkillOverlay>& skill_reader() {
  static const auto reader =
      tomlio::RecordReader<SkillOverlay>("SkillOverlay", tomlio::UnknownKeys::Ignore, tomlio::ArrayForm::ExtraIgnored)
          .field("description", &SkillOverlay::description)
          .field("model_invocable", &SkillOverlay::model_invocable)
          .also_spelled("model-invocable")
          .field("user_invocable", &SkillOverlay::user_invocable)
          .also_spelled("user-invocable")
          .field("tools", &SkillOverlay::tools, deserialize_overlay_tools);
  return reader;
}

// Tests whether the flag is set, not its value: an explicit false is written, and only an unset
// flag is left out.
void insert_flag(tomlio::Value& table, std::string_view key, std::optional<bool> flag) {
  if (flag) {
    table.insert(std::string(key), tomlio::Value::boolean(*flag));
  }
}

// Keeps an empty `tools` table out of the overlay.
void insert_tools(tomlio::Value& table, const AgentOverlayTools& tools) {
  if (!tools.empty()) {
    table.insert("tools", serialize_overlay_tools(tools));
  }
}

}  // namespace

tomlio::TomlResult<AgentOverlayTools> deserialize_overlay_tools(const tomlio::Value& value) {
  return tools_reader().read(value);
}

tomlio::TomlResult<AgentOverlay> deserialize_agent_overlay(const tomlio::Value& value) {
  return agent_reader().read(value);
}

tomlio::TomlResult<SkillOverlay> deserialize_skill_overlay(const tomlio::Value& value) {
  return skill_reader().read(value);
}

// When an entry fails, the error is returned and the partly filled map is dropped.
tomlio::TomlResult<AgentOverlays> deserialize_agent_overlays(const tomlio::Value& value) {
  AgentOverlays overlays;
  KIVO_TRY_VOID(tomlio::read_map(value, overlays, deserialize_agent_overlay));
  return overlays;
}

tomlio::TomlResult<SkillOverlays> deserialize_skill_overlays(const tomlio::Value& value) {
  SkillOverlays overlays;
  KIVO_TRY_VOID(tomlio::read_map(value, overlays, deserialize_skill_overlay));
  return overlays;
}

// The lists are tested separately, so a tools record with only `allowed` filled gives a table with
// that one key.
tomlio::Value serialize_overlay_tools(const AgentOverlayTools& tools) {
  tomlio::Value table = tomlio::Value::table();
  if (!tools.allowed.empty()) {
    table.insert("allowed", tomlio::string_array(tools.allowed));
  }
  if (!tools.disallowed.empty()) {
    table.insert("disallowed", tomlio::string_array(tools.disallowed));
  }
  return table;
}

// The plain values go in before `tools` and `model-policies`. In TOML text, a plain key that
// follows a table header belongs to that table.
tomlio::TomlResult<tomlio::Value> serialize_agent_overlay(const AgentOverlay& overlay) {
  tomlio::Value table = tomlio::Value::table();
  tomlio::insert_text(table, "description", overlay.description);
  tomlio::insert_text(table, "model", overlay.model);
  tomlio::insert_text(table, "harness", overlay.harness);
  tomlio::insert_text(table, "effort", overlay.effort);
  tomlio::insert_text(table, "approval", overlay.approval);
  tomlio::insert_text(table, "sandbox", overlay.sandbox);
  // Presence decides here too, so a stored 0 is written.
  if (overlay.autocompact) {
    table.insert("autocompact", tomlio::Value::integer(*overlay.autocompact));
  }
  if (overlay.autocompact_pct) {
    table.insert("autocompact_pct", tomlio::Value::integer(*overlay.autocompact_pct));
  }
  insert_flag(table, "model_invocable", overlay.model_invocable);
  insert_flag(table, "user_invocable", overlay.user_invocable);
  insert_tools(table, overlay.tools);
  if (!overlay.model_policies.empty()) {
    // The path of an error grows on its way out: index and `override` come from the rule writers,
    // this key is added here, then the agent's name and `agents` by the callers.
    KIVO_TRY(tomlio::Value rules, placed_under("model-policies", serialize_model_policy_rules(overlay.model_policies)));
    table.insert("model-policies", std::move(rules));
  }
  return table;
}

// Returns a plain value, since a skill overlay has no policy rules and nothing else in it can fail
// to convert.
tomlio::Value serialize_skill_overlay(const SkillOverlay& overlay) {
  tomlio::Value table = tomlio::Value::table();
  tomlio::insert_text(table, "description", overlay.description);
  insert_flag(table, "model_invocable", overlay.model_invocable);
  insert_flag(table, "user_invocable", overlay.user_invocable);
  insert_tools(table, overlay.tools);
  return table;
}

// An overlay with nothing set still gets an empty table under its name, so the entry itself is not
// lost. The first overlay that fails ends the whole write.
tomlio::TomlResult<tomlio::Value> serialize_agent_overlays(const AgentOverlays& overlays) {
  tomlio::Value table = tomlio::Value::table();
  for (const auto& [name, overlay] : overlays) {
    KIVO_TRY(tomlio::Value entry, placed_under(name, serialize_agent_overlay(overlay)));
    table.insert(name, std::move(entry));
  }
  return table;
}

tomlio::Value serialize_skill_overlays(const SkillOverlays& overlays) {
  tomlio::Value table = tomlio::Value::table();
  for (const auto& [name, overlay] : overlays) {
    table.insert(name, serialize_skill_overlay(overlay));
  }
  return table;
}

}  // namespace kivo::config
