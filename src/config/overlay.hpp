#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/model_policy.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"
#include "types/ordered_map.hpp"

// Per-agent and per-skill overrides, `[agents.<name>]` and `[skills.<name>]`
// of both manifests. Values are taken unchanged: the compiler and the launch
// policy judge them.
namespace kivo::config {

// The `tools` sub-table of an overlay. Empty lists mean "no list".
struct AgentOverlayTools {
  std::vector<std::string> allowed;
  std::vector<std::string> disallowed;

  bool empty() const { return allowed.empty() && disallowed.empty(); }
  bool operator==(const AgentOverlayTools&) const = default;
};

struct AgentOverlay {
  std::optional<std::string> description;
  // A model token: an alias name or a model id.
  std::optional<std::string> model;
  std::optional<std::string> harness;
  std::optional<std::string> effort;
  std::optional<std::string> approval;
  std::optional<std::string> sandbox;
  // Token count and percentage, any integer (no range check here).
  std::optional<std::int64_t> autocompact;
  std::optional<std::int64_t> autocompact_pct;
  // Also read as `model-invocable` and `user-invocable`.
  std::optional<bool> model_invocable;
  std::optional<bool> user_invocable;
  AgentOverlayTools tools;
  std::vector<ModelPolicyRule> model_policies;

  bool operator==(const AgentOverlay&) const = default;
};

struct SkillOverlay {
  std::optional<std::string> description;
  std::optional<bool> model_invocable;
  std::optional<bool> user_invocable;
  AgentOverlayTools tools;

  bool operator==(const SkillOverlay&) const = default;
};

using AgentOverlays = types::OrderedMap<AgentOverlay>;
using SkillOverlays = types::OrderedMap<SkillOverlay>;

// Readers of one overlay: a table (unknown keys skipped; both spellings of an
// invocation flag in one table is "duplicate field `model_invocable`") or a
// positional array (short arrays leave defaults, extra elements are not looked
// at); any other value is an invalid type naming "struct AgentOverlay",
// "struct SkillOverlay" or "struct AgentOverlayTools".
tomlio::TomlResult<AgentOverlay> deserialize_agent_overlay(const tomlio::Value& value);
tomlio::TomlResult<SkillOverlay> deserialize_skill_overlay(const tomlio::Value& value);
tomlio::TomlResult<AgentOverlayTools> deserialize_overlay_tools(const tomlio::Value& value);

// The `agents` and `skills` tables (maps by name, in file order).
tomlio::TomlResult<AgentOverlays> deserialize_agent_overlays(const tomlio::Value& value);
tomlio::TomlResult<SkillOverlays> deserialize_skill_overlays(const tomlio::Value& value);

// Writers: set fields in record order (flags under their underscore
// spelling, false included), `tools` and `model-policies` only when non-empty.
// An overlay with nothing set is an empty table, so its name survives. Only a
// model policy rule whose override TOML cannot hold makes them fail.
tomlio::TomlResult<tomlio::Value> serialize_agent_overlay(const AgentOverlay& overlay);
tomlio::Value serialize_skill_overlay(const SkillOverlay& overlay);
tomlio::Value serialize_overlay_tools(const AgentOverlayTools& tools);
tomlio::TomlResult<tomlio::Value> serialize_agent_overlays(const AgentOverlays& overlays);
tomlio::Value serialize_skill_overlays(const SkillOverlays& overlays);

}  // namespace kivo::config
