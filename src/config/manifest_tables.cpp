/*
 * Adds the alias and overlay records to a manifest being written, each as one top-level table, and
 * labels a failed conversion with the key it happened under.
 */
#include "config/manifest_tables.hpp"

#include <string>
#include <utility>

namespace kivo::config {

tomlio::TomlResult<tomlio::Value> placed_under(std::string_view key, tomlio::TomlResult<tomlio::Value> value) {
  if (!value) {
    tomlio::TomlError error = std::move(value).error();
    error.within(std::string(key));
    return error;
  }
  return value;
}

tomlio::TomlStatus insert_alias_and_overlay_tables(tomlio::Value& document, const models::AliasTable& aliases,
                                                   const AgentOverlays& agents, const SkillOverlays& skills) {
  if (!aliases.empty()) {
    document.insert("models", models::write_alias_table(aliases));
  }
  if (!agents.empty()) {
    // Adding the key here makes the error's path start at `agents`. A failure returns with
    // `models` possibly already in `document`.
    KIVO_TRY(tomlio::Value table, placed_under("agents", serialize_agent_overlays(agents)));
    document.insert("agents", std::move(table));
  }
  if (!skills.empty()) {
    document.insert("skills", serialize_skill_overlays(skills));
  }
  return {};
}

}  // namespace kivo::config
