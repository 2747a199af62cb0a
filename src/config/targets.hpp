#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/settings.hpp"
#include "types/harness.hpp"

// The harness targets a project installs into, and what the settings say
// about choosing a harness for a model. Nothing here fails: a value that
// cannot be used becomes a warning text.
namespace kivo::config {

enum class TargetKind : std::uint8_t { Harness, Directory, Path };

// One target as parsed from its text.
struct TargetEntry {
  // Exactly as written, before any trimming.
  std::string as_written;
  // The target directory: ".claude" for a harness, ".name" for a directory,
  // the text itself for a path (inner separators untouched).
  std::string dir_name;
  TargetKind kind = TargetKind::Directory;
  // Set only for a harness entry.
  std::optional<types::Harness> harness;

  bool operator==(const TargetEntry&) const = default;
};

// Which settings key supplied the configured target list.
enum class TargetSourceField : std::uint8_t { Targets, ManagedRoot, None };
// Which manifest supplied it.
enum class TargetSourceOrigin : std::uint8_t { Project, Local, Unset };

// "targets", "managed_root", "none".
std::string_view target_source_field_label(TargetSourceField field);
// "project", "local", "unset".
std::string_view target_source_origin_label(TargetSourceOrigin origin);

// Where the target settings came from, as route traces report it.
struct TargetSource {
  TargetSourceField field = TargetSourceField::None;
  TargetSourceOrigin origin = TargetSourceOrigin::Unset;
  // The manifest file that supplied them.
  std::optional<std::filesystem::path> path;

  bool operator==(const TargetSource&) const = default;
};

// One recognised entry of `settings.harness_order`.
struct HarnessOrderEntry {
  // As written: untrimmed, case unchanged.
  std::string name;
  // Index in the configured list; skipped entries still count.
  std::uint64_t position = 0;
  types::Harness harness = types::Harness::Claude;

  bool operator==(const HarnessOrderEntry&) const = default;
};

enum class HarnessOrderState : std::uint8_t {
  Empty,    // the configured list was empty
  NoValid,  // it had entries, none recognised
  Listed,   // at least one recognised, or the default order applies
};

struct RoutingPreferences {
  // The harnesses the configured targets allow, in `Harness` order; absent
  // when neither `targets` nor `managed_root` is set, possibly empty otherwise.
  std::optional<std::set<types::Harness>> enabled_harnesses;
  // Plain texts, in the order they arose; callers report them as warnings.
  std::vector<std::string> warnings;
  // Recognised entries in list order, repeats included.
  std::vector<HarnessOrderEntry> harness_order;
  HarnessOrderState harness_order_state = HarnessOrderState::Listed;
  // Normalised; absent when `provider_order` is not set.
  std::optional<std::vector<std::string>> provider_order;
  // The setting as written and the harness it names.
  std::optional<std::pair<std::string, types::Harness>> default_harness;
  // None, unset and no path here; a caller that loaded the project through
  // `load_project_config` puts the loader's source in its place.
  TargetSource target_source;

  bool operator==(const RoutingPreferences&) const = default;
};

// A harness name (any case, with or without its dot) is that harness's
// directory; a text with '/' or '\' is a path; any other name is a directory
// ".{name}". Surrounding white space and trailing separators do not count.
TargetEntry parse_target(std::string_view text);

struct ConfiguredTargets {
  std::vector<TargetEntry> entries;
  TargetSourceField field = TargetSourceField::None;
};

// `targets` when set (even empty), else the one entry of `managed_root`, else nothing.
ConfiguredTargets configured_target_list(const std::optional<std::vector<std::string>>& targets,
                                         const std::optional<std::string>& managed_root);

// The configured targets' directory names, each once, in first-occurrence order.
std::vector<std::string> effective_targets(const Settings& settings);

// The harnesses of the harness entries, each once, in first-occurrence order.
std::vector<types::Harness> target_harnesses(const std::vector<TargetEntry>& entries);

// The compiler's indices of the effective targets that are harness
// directories, in their order.
std::vector<types::TargetHarness> target_indices(const Settings& settings);

RoutingPreferences routing_preferences(const Settings& settings);

// The warnings of the routing settings, shared with the router, which
// checks the same settings again.
std::string unrecognized_harness_order_warning(std::string_view entry);
std::string invalid_default_harness_warning(std::string_view value);
std::string unknown_order_provider_warning(std::string_view entry);

// Whether an already trimmed and lowered provider is one routing knows by
// name; others are kept, with a warning, so that a newer manifest still routes.
bool is_known_order_provider(std::string_view name);

// Trimmed and ASCII-lowered, empty entries dropped; an unknown name is kept
// with a warning appended to `warnings`.
std::vector<std::string> normalize_provider_order(const std::vector<std::string>& providers,
                                                  std::vector<std::string>& warnings);

}  // namespace kivo::config
