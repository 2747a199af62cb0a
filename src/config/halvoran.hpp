#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "diagnostic/diagnostic.hpp"
#include "tomlio/error.hpp"
#include "tomlio/value.hpp"
#include "types/harness.hpp"

namespace kivo::config {

// `settings.agent_emission`: whether native agent files go into every harness
// target or only as agent copies. Unset counts as `Auto` wherever it is used.
enum class AgentEmission : std::uint8_t { Auto, Always, Never };

inline constexpr std::array<std::string_view, 3> k_agent_emission_names = {"auto", "always", "never"};

std::string_view agent_emission_name(AgentEmission emission);

// `settings.halvoran.agent_copy`: the harnesses that still receive agent
// copies under the launcher. Names are kept as written; only
// `resolve_agent_copy_harnesses` checks them.
struct AgentCopyConfig {
  std::vector<std::string> harnesses;
  bool include_fanout = false;
  // Key `fanout_agents`: read and written back, otherwise only warned about.
  std::vector<std::string> deprecated_fanout_agents;

  bool operator==(const AgentCopyConfig&) const = default;
};

// `settings.halvoran.fanout`: the agents that count as fan-out agents.
struct FanoutConfig {
  std::vector<std::string> agents;

  bool operator==(const FanoutConfig&) const = default;
};

// `settings.halvoran`. Empty when neither sub-table is set.
struct HalvoranSettings {
  std::optional<AgentCopyConfig> agent_copy;
  std::optional<FanoutConfig> fanout;

  bool empty() const { return !agent_copy && !fanout; }
  bool operator==(const HalvoranSettings&) const = default;
};

// The harnesses that receive agent copies: distinct, in order of first valid
// mention, never empty.
struct AgentCopySet {
  std::vector<types::Harness> harnesses;
  bool include_fanout = false;

  bool operator==(const AgentCopySet&) const = default;
};

// What the native agent stage is told to do.
struct NativeEmissionPlan {
  // Native agent files in every harness target.
  struct Full {
    bool operator==(const Full&) const = default;
  };
  // Native agent files only in the targets of these harnesses.
  struct Selective {
    AgentCopySet copies;
    bool operator==(const Selective&) const = default;
  };
  // No native agent files anywhere.
  struct Off {
    bool operator==(const Off&) const = default;
  };

  std::variant<Full, Selective, Off> value;

  bool operator==(const NativeEmissionPlan&) const = default;
};

inline constexpr std::string_view k_agent_copy_fanout_moved_message =
    "settings.halvoran.agent_copy.fanout_agents is deprecated; move agents to [settings.halvoran.fanout].agents "
    "(old value ignored)";

// Turns the agent-copy table into the set of harnesses whose target directory
// is among `targets` (compared exactly), appending the warnings
// `agent-copy-fanout-moved`, `agent-copy-invalid-harness` and
// `agent-copy-harness-not-in-targets` to `diagnostics`. None when the table is
// unset or no harness survives. Never fails.
std::optional<AgentCopySet> resolve_agent_copy_harnesses(const std::optional<AgentCopyConfig>& agent_copy,
                                                         std::span<const std::string> targets,
                                                         Diagnostics& diagnostics);

// `Always`, or `Auto` outside the launcher: `Full`. `Never`, or `Auto` under
// the launcher: `Selective` with the copy set, or `Off` without one.
NativeEmissionPlan native_emission_plan(std::optional<AgentEmission> emission,
                                        const std::optional<AgentCopySet>& copies, bool halvoran_managed);

// Readers of the `settings` entries. The three halvoran tables refuse unknown
// keys and may be given positionally; `agent_emission` is "auto", "always" or
// "never", or a one-key table naming one with an empty table as its value.
tomlio::TomlResult<HalvoranSettings> deserialize_halvoran_settings(const tomlio::Value& value);
tomlio::TomlResult<AgentCopyConfig> deserialize_agent_copy_config(const tomlio::Value& value);
tomlio::TomlResult<FanoutConfig> deserialize_fanout_config(const tomlio::Value& value);
tomlio::TomlResult<AgentEmission> deserialize_agent_emission(const tomlio::Value& value);

// Writers: `agent_copy` and `fanout` only when set; `harnesses`,
// `include_fanout` and `agents` always; `fanout_agents` only when non-empty.
tomlio::Value serialize_halvoran_settings(const HalvoranSettings& settings);
tomlio::Value serialize_agent_copy_config(const AgentCopyConfig& config);
tomlio::Value serialize_fanout_config(const FanoutConfig& config);
tomlio::Value serialize_agent_emission(AgentEmission emission);

// The debug notation of changed values in the save's refusal messages:
// `Never`; AgentCopyConfig { harnesses: ["claude"], include_fanout: false,
// deprecated_fanout_agents: [] }; FanoutConfig { agents: [] }.
std::string debug_text(AgentEmission emission);
std::string debug_text(const AgentCopyConfig& config);
std::string debug_text(const FanoutConfig& config);
// ["a", "b"]: each text quoted with escapes.
std::string debug_text(std::span<const std::string> texts);

}  // namespace kivo::config
