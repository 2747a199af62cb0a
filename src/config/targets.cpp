/*
 * Interprets the target and routing settings as typed values. Target texts go through
 * `parse_target`, and `configured_target_list` decides which setting supplies them; directory
 * names, harness lists and target indices are all derived from that one list, so they agree on
 * what a text means. `routing_preferences` combines the harnesses with the harness order, the
 * default harness and the provider order. Its helpers append to a single warning list, so the
 * order of the calls is the order in which the warnings appear.
 */
#include "config/targets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "text/unicode.hpp"

namespace kivo::config {
namespace {

constexpr std::array<std::string_view, 10> k_known_providers = {
    "anthropic", "openai", "google",     "meta",         "deepseek",
    "mistral",   "cohere", "openrouter", "openai-codex", "anthropic-claude"};

// Removes a whole run of one separator, so "a//" gives "a"; a text made only of separators becomes
// empty.
std::string_view cut_trailing(std::string_view text, char separator) {
  while (!text.empty() && text.back() == separator) {
    text.remove_suffix(1);
  }
  return text;
}

// Returns the recognised entries, and as a side effect sets the state and appends warnings in
// `out`. It does not touch `out.harness_order`, which the caller assigns from the result.
std::vector<HarnessOrderEntry> read_harness_order(const std::optional<std::vector<std::string>>& configured,
                                                  RoutingPreferences& out) {
  // Declared outside the branch because `names` below may refer to it for the rest of the
  // function.
  std::vector<std::string> defaults;
  if (!configured) {
    for (types::Harness harness : types::DEFAULT_HARNESS_ORDER) {
      defaults.emplace_back(types::descriptor(harness).name);
    }
  }
  // Both arms are lvalues, so this binds to one of the two lists without copying it. The default
  // names then pass through the same loop as configured ones.
  const std::vector<std::string>& names = configured ? *configured : defaults;
  std::vector<HarnessOrderEntry> entries;
  // The index counts every name: if the second of three is unrecognised, the entries carry
  // positions 0 and 2.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (std::optional<types::Harness> harness = types::parse_harness(names[i])) {
      entries.push_back(HarnessOrderEntry{names[i], i, *harness});
    } else {
      out.warnings.push_back(unrecognized_harness_order_warning(names[i]));
    }
  }
  // Must be tested before `entries.empty()`, which also holds for an empty list and would report
  // the wrong state.
  if (names.empty()) {
    out.warnings.emplace_back("settings.harness_order is empty; trying default and remaining permitted harnesses");
    out.harness_order_state = HarnessOrderState::Empty;
  } else if (entries.empty()) {
    out.warnings.emplace_back(
        "settings.harness_order has no valid candidates; trying default and remaining permitted harnesses");
    out.harness_order_state = HarnessOrderState::NoValid;
  } else {
    out.harness_order_state = HarnessOrderState::Listed;
  }
  return entries;
}

}  // namespace

std::string_view target_source_field_label(TargetSourceField field) {
  switch (field) {
    case TargetSourceField::Targets:
      return "targets";
    case TargetSourceField::ManagedRoot:
      return "managed_root";
    // Leaves the switch for the shared return, which also answers for a value outside the
    // enumerators. Without a `default`, compilers can warn when a new enumerator is not handled.
    case TargetSourceField::None:
      break;
  }
  return "none";
}

std::string_view target_source_origin_label(TargetSourceOrigin origin) {
  switch (origin) {
    case TargetSourceOrigin::Project:
      return "project";
    case TargetSourceOrigin::Local:
      return "local";
    case TargetSourceOrigin::Unset:
      break;
  }
  return "unset";
}

TargetEntry parse_target(std::string_view text) {
  TargetEntry entry;
  entry.as_written = std::string(text);
  // One cut of each kind, '/' first: "a/\" keeps its '/'.
  std::string_view rest = cut_trailing(cut_trailing(text::trim_white_space(text), '/'), '\\');
  // Separators still present after the cuts are inner or leading ones, so "a/b/" is the path
  // "a/b", while "tools/" has become "tools" and goes on as a name.
  if (rest.find_first_of("/\\") != std::string_view::npos) {
    entry.dir_name = std::string(rest);
    entry.kind = TargetKind::Path;
    return entry;
  }
  // Drops at most one dot, so "tools" and ".tools" both end as ".tools" when no harness has that
  // name.
  std::string_view name = rest.starts_with('.') ? rest.substr(1) : rest;
  if (std::optional<types::Harness> harness = types::parse_harness(name)) {
    entry.dir_name = std::string(types::descriptor(*harness).target_dir);
    entry.kind = TargetKind::Harness;
    entry.harness = harness;
  } else if (!name.empty()) {
    entry.dir_name = fmt::format(".{}", name);
    entry.kind = TargetKind::Directory;
  } else {
    // Nothing but a dot, or nothing at all.
    entry.dir_name = std::string(rest);
    // "." keeps its dot as the directory name; "", "/" and pure white space give an empty one.
    entry.kind = TargetKind::Directory;
  }
  return entry;
}

ConfiguredTargets configured_target_list(const std::optional<std::vector<std::string>>& targets,
                                         const std::optional<std::string>& managed_root) {
  ConfiguredTargets out;
  // Tests presence, not content: an empty `targets` list still hides `managed_root` and records
  // `Targets` as the field.
  if (targets) {
    out.field = TargetSourceField::Targets;
    for (const std::string& target : *targets) {
      out.entries.push_back(parse_target(target));
    }
  } else if (managed_root) {
    out.field = TargetSourceField::ManagedRoot;
    out.entries.push_back(parse_target(*managed_root));
  }
  return out;
}

std::vector<std::string> effective_targets(const Settings& settings) {
  std::vector<std::string> names;
  // A hashed set keeps a manifest of many targets linear.
  std::unordered_set<std::string> seen;
  // Binding the loop to a member of the returned temporary keeps the whole temporary alive until
  // the loop ends, so names can be moved out of it.
  for (TargetEntry& entry : configured_target_list(settings.targets, settings.managed_root).entries) {
    // The set takes its own copy before the move below. Comparing parsed names rather than the
    // written texts makes "tools" and ".tools" count as one target.
    if (seen.insert(entry.dir_name).second) {
      names.push_back(std::move(entry.dir_name));
    }
  }
  return names;
}

std::vector<types::Harness> target_harnesses(const std::vector<TargetEntry>& entries) {
  std::vector<types::Harness> harnesses;
  for (const TargetEntry& entry : entries) {
    if (entry.harness && std::find(harnesses.begin(), harnesses.end(), *entry.harness) == harnesses.end()) {
      harnesses.push_back(*entry.harness);
    }
  }
  return harnesses;
}

std::vector<types::TargetHarness> target_indices(const Settings& settings) {
  std::vector<types::TargetHarness> indices;
  for (const std::string& name : effective_targets(settings)) {
    if (std::optional<types::TargetHarness> index = types::harness_from_target_dir(name)) {
      indices.push_back(*index);
    }
  }
  return indices;
}

RoutingPreferences routing_preferences(const Settings& settings) {
  RoutingPreferences out;
  // Runs first, so its warnings precede those of the default harness and the providers.
  out.harness_order = read_harness_order(settings.harness_order, out);
  if (settings.default_harness) {
    if (std::optional<types::Harness> harness = types::parse_harness(*settings.default_harness)) {
      out.default_harness = std::make_pair(*settings.default_harness, *harness);
    } else {
      out.warnings.push_back(invalid_default_harness_warning(*settings.default_harness));
    }
  }
  if (settings.provider_order) {
    out.provider_order = normalize_provider_order(*settings.provider_order, out.warnings);
  }
  ConfiguredTargets configured = configured_target_list(settings.targets, settings.managed_root);
  // Tests the field rather than the entries: an empty `targets` list, or one without harness
  // entries, must give an empty set, which differs from the absent set of unset targets.
  if (configured.field != TargetSourceField::None) {
    std::vector<types::Harness> harnesses = target_harnesses(configured.entries);
    out.enabled_harnesses = std::set<types::Harness>(harnesses.begin(), harnesses.end());
  }
  return out;
}

std::string unrecognized_harness_order_warning(std::string_view entry) {
  return fmt::format("settings.harness_order contains unrecognized harness `{}`; skipping (valid: {})", entry,
                     types::harness_names_joined());
}

std::string invalid_default_harness_warning(std::string_view value) {
  return fmt::format("settings.default_harness `{}` is invalid; expected one of: {}", value,
                     types::harness_names_joined());
}

std::string unknown_order_provider_warning(std::string_view entry) {
  return fmt::format(
      "settings.provider_order contains unknown provider `{}`; keeping it for forward-compat routing preferences",
      entry);
}

bool is_known_order_provider(std::string_view name) {
  return std::find(k_known_providers.begin(), k_known_providers.end(), name) != k_known_providers.end();
}

std::vector<std::string> normalize_provider_order(const std::vector<std::string>& providers,
                                                  std::vector<std::string>& warnings) {
  std::vector<std::string> out;
  for (const std::string& provider : providers) {
    std::string_view trimmed = text::trim_white_space(provider);
    if (trimmed.empty()) {
      continue;
    }
    // Lowering comes before the lookup because the known names are lower case and compared
    // exactly. " OpenAI " becomes "openai" and passes without a warning; an unknown name is quoted
    // in its normalised form. Repeated names are kept.
    std::string name = text::ascii_lower(trimmed);
    if (!is_known_order_provider(name)) {
      warnings.push_back(unknown_order_provider_warning(name));
    }
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace kivo::config
