/*
 * Reads and writes the `halvoran` settings and decides how far native agents are emitted. Tables
 * come in through record readers that refuse unknown keys, the outer one handing its sub-tables to
 * the other two, and go out through the serialize functions. resolve_agent_copy_harnesses narrows
 * the configured names to a usable set, and native_emission_plan weighs that set against the
 * emission mode and whether the run is managed.
 */
#include "config/halvoran.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "text/notation.hpp"
#include "text/unicode.hpp"
#include "tomlio/read.hpp"
#include "tomlio/write.hpp"

namespace kivo::config {
namespace {

// Built on the first call and shared afterwards; initialisation of a local static is thread-safe.
// `fanout_agents` stays a known key so that a manifest still using it loads, and
// resolve_agent_copy_harnesses can warn about it.
const tomlio::RecordReader<AgentCopyConfig>& agent_copy_reader() {
  static const auto reader =
      tomlio::RecordReader<AgentCopyConfig>("AgentCopyConfig", tomlio::UnknownKeys::Refuse,
                                            tomlio::ArrayForm::ExtraIgnored)
          .field("harnesses", &AgentCopyConfig::harnesses)
          .field("include_fanout", &AgentCopyConfig::include_fanout)
          .field("fanout_agents", &AgentCopyConfig::deprecated_fanout_agents);
  return reader;
}

const tomlio::RecordReader<FanoutConfig>& fanout_reader() {
  static const auto reader = tomlio::RecordReader<FanoutConfig>("FanoutConfig", tomlio::UnknownKeys::Refuse,
                                                                tomlio::ArrayForm::ExtraIgnored)
                                 .field("agents", &FanoutConfig::agents);
  return reader;
}

// The sub-tables are read by their own deserializers, so an unknown key inside them is refused
// too.
const tomlio::RecordReader<HalvoranSettings>& halvoran_reader() {
  static const auto reader =
      tomlio::RecordReader<HalvoranSettings>("HalvoranSettings", tomlio::UnknownKeys::Refuse,
                                             tomlio::ArrayForm::ExtraIgnored)
          .field("agent_copy", &HalvoranSettings::agent_copy, deserialize_agent_copy_config)
          .field("fanout", &HalvoranSettings::fanout, deserialize_fanout_config);
  return reader;
}

}  // namespace

// The enumerator's value is the index, so the name table must keep the order of the enumerators.
std::string_view agent_emission_name(AgentEmission emission) {
  return k_agent_emission_names[static_cast<std::size_t>(emission)];
}

// Bad entries are dropped with a warning and never fail the call. No value comes back both when
// nothing is configured and when no entry survives.
std::optional<AgentCopySet> resolve_agent_copy_harnesses(const std::optional<AgentCopyConfig>& agent_copy,
                                                         std::span<const std::string> targets,
                                                         Diagnostics& diagnostics) {
  if (!agent_copy) {
    return std::nullopt;
  }
  if (!agent_copy->deprecated_fanout_agents.empty()) {
    diagnostic::push_warning(diagnostics, "agent-copy-fanout-moved", std::string(k_agent_copy_fanout_moved_message));
  }
  AgentCopySet set{{}, agent_copy->include_fanout};
  for (const std::string& entry : agent_copy->harnesses) {
    std::string_view name = text::trim_white_space(entry);
    // A blank entry is skipped without a warning.
    if (name.empty()) {
      continue;
    }
    std::optional<types::Harness> harness = types::parse_harness(name);
    if (!harness) {
      diagnostic::push_warning(
          diagnostics, "agent-copy-invalid-harness",
          fmt::format("settings.halvoran.agent_copy.harnesses: unknown harness '{}'; valid harnesses: {}", name,
                      types::harness_names_joined()));
      continue;
    }
    std::string_view dir = types::descriptor(*harness).target_dir;
    // The harness's directory must appear in `targets` as exactly the same text; another spelling
    // of the path does not match.
    if (std::find(targets.begin(), targets.end(), dir) == targets.end()) {
      diagnostic::push_warning(diagnostics, "agent-copy-harness-not-in-targets",
                               fmt::format("settings.halvoran.agent_copy.harnesses: harness '{}' maps to target `{}` "
                                           "which is not in settings.targets; add `{}` to settings.targets to emit "
                                           "native agents there",
                                           name, dir, dir));
      continue;
    }
    // A repeated harness is kept once, at its first position, so the set follows the configured
    // order.
    if (std::find(set.harnesses.begin(), set.harnesses.end(), *harness) == set.harnesses.end()) {
      set.harnesses.push_back(*harness);
    }
  }
  // With no harness left, `include_fanout` is dropped along with the set.
  if (set.harnesses.empty()) {
    return std::nullopt;
  }
  return set;
}

// An unset mode counts as Auto. Always, or Auto outside a managed run, gives Full and ignores
// `copies`. Never, or Auto in a managed run, gives Selective when `copies` is present and Off
// otherwise, so Never alone does not rule out selective copies.
NativeEmissionPlan native_emission_plan(std::optional<AgentEmission> emission,
                                        const std::optional<AgentCopySet>& copies, bool halvoran_managed) {
  AgentEmission mode = emission.value_or(AgentEmission::Auto);
  bool full = mode == AgentEmission::Always || (mode == AgentEmission::Auto && !halvoran_managed);
  if (full) {
    return NativeEmissionPlan{NativeEmissionPlan::Full{}};
  }
  if (copies) {
    return NativeEmissionPlan{NativeEmissionPlan::Selective{*copies}};
  }
  return NativeEmissionPlan{NativeEmissionPlan::Off{}};
}

tomlio::TomlResult<HalvoranSettings> deserialize_halvoran_settings(const tomlio::Value& value) {
  return halvoran_reader().read(value);
}

tomlio::TomlResult<AgentCopyConfig> deserialize_agent_copy_config(const tomlio::Value& value) {
  return agent_copy_reader().read(value);
}

tomlio::TomlResult<FanoutConfig> deserialize_fanout_config(const tomlio::Value& value) {
  return fanout_reader().read(value);
}

tomlio::TomlResult<AgentEmission> deserialize_agent_emission(const tomlio::Value& value) {
  // Auto is only a starting value: a failed read returns its error, not this default.
  AgentEmission emission = AgentEmission::Auto;
  KIVO_TRY_VOID(tomlio::read_enum(value, emission, k_agent_emission_names, tomlio::VariantForm::NameOrMap));
  return emission;
}

tomlio::Value serialize_agent_copy_config(const AgentCopyConfig& config) {
  tomlio::Value table = tomlio::Value::table();
  table.insert("harnesses", tomlio::string_array(config.harnesses));
  table.insert("include_fanout", tomlio::Value::boolean(config.include_fanout));
  // Written only when it holds something, so the deprecated key survives a rewrite but is not
  // introduced into a table without it.
  if (!config.deprecated_fanout_agents.empty()) {
    table.insert("fanout_agents", tomlio::string_array(config.deprecated_fanout_agents));
  }
  return table;
}

tomlio::Value serialize_fanout_config(const FanoutConfig& config) {
  tomlio::Value table = tomlio::Value::table();
  table.insert("agents", tomlio::string_array(config.agents));
  return table;
}

// An unset sub-table is left out instead of written empty, which keeps "not set" distinct from
// "set to defaults" when the table is read back.
tomlio::Value serialize_halvoran_settings(const HalvoranSettings& settings) {
  tomlio::Value table = tomlio::Value::table();
  if (settings.agent_copy) {
    table.insert("agent_copy", serialize_agent_copy_config(*settings.agent_copy));
  }
  if (settings.fanout) {
    table.insert("fanout", serialize_fanout_config(*settings.fanout));
  }
  return table;
}

tomlio::Value serialize_agent_emission(AgentEmission emission) {
  return tomlio::Value::string(std::string(agent_emission_name(emission)));
}

std::string debug_text(AgentEmission emission) {
  switch (emission) {
    case AgentEmission::Auto:
      return "Auto";
    case AgentEmission::Always:
      return "Always";
    case AgentEmission::Never:
      return "Never";
  }
  // Reached only for a value outside the enumerators. With no default label in the switch, a
  // compiler can warn when a new enumerator is not handled.
  return "Auto";
}

std::string debug_text(std::span<const std::string> texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The separator goes before every element but the first, so an empty list gives `[]`.
    out += (i > 0 ? ", " : "") + text::debug_quote(texts[i]);
  }
  return out + ']';
}

std::string debug_text(const AgentCopyConfig& config) {
  // Doubled braces are fmt's escape for literal ones; the single pairs take the values.
  return fmt::format("AgentCopyConfig {{ harnesses: {}, include_fanout: {}, deprecated_fanout_agents: {} }}",
                     debug_text(config.harnesses), config.include_fanout,
                     debug_text(config.deprecated_fanout_agents));
}

std::string debug_text(const FanoutConfig& config) {
  return fmt::format("FanoutConfig {{ agents: {} }}", debug_text(config.agents));
}

}  // namespace kivo::config
