/*
 * Picks, for one target, a single candidate from each set that shares a name, and sorts the chosen
 * hook entries for writing. The three resolve functions group their candidates in a std::map and
 * hand each group to a detect function, and all of those end in the `pick_winner` template. The
 * `standing_of` overloads let that template rank three candidate types by the same fields. Results
 * are pointers into the caller's vectors, so those must outlive the results and stay unchanged
 * while they are in use.
 */
#include "compiler/config_entries/resolve/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "compiler/config_entries/entries.hpp"

namespace kivo::compiler::config_entries::resolve {
namespace {

// What collisions look at in a candidate.
struct Standing {
  // A view of the candidate's own string, so a Standing must not outlive the candidate it was made
  // from.
  std::string_view source;
  std::uint64_t root_order = 0;
};

Standing standing_of(const McpServerDef& server) { return {server.source, server.root_order}; }
Standing standing_of(const hooks::HookPackage& package) { return {package.source, package.root_order}; }
// An event ranks by its hook package. `package` is null by default and must be set before a
// candidate gets here.
Standing standing_of(const HookEventCandidate& candidate) { return standing_of(*candidate.package); }

// Sorts a copy of the pointers, so the winner comes first and the losers follow in rank order,
// which is also the order of the warnings.
template <class T>
const T* pick_winner(const std::vector<const T*>& group, std::string_view label, std::string_view name,
                     std::string_view target, Diagnostics& diagnostics) {
  KIVO_ASSERT(!group.empty());
  if (group.size() == 1) {
    return group.front();
  }
  std::vector<const T*> sorted = group;
  std::stable_sort(sorted.begin(), sorted.end(), [](const T* a, const T* b) {
    Standing x = standing_of(*a);
    Standing y = standing_of(*b);
    // False sorts before true, so the first field puts the project's own ahead whatever the root
    // orders are: an own candidate with root order 5 gives (false, 5) and beats a package's (true,
    // 1).
    return std::make_tuple(x.source != k_self_source, x.root_order, x.source) <
           std::make_tuple(y.source != k_self_source, y.root_order, y.source);
  });
  const T* winner = sorted.front();
  std::string_view winner_source = standing_of(*winner).source;
  // Own candidates sort to the front, so a second one would be among the rest. With two own
  // candidates and one package's, the override is not silent and both losers are reported, the
  // package's too.
  bool self_wins_alone =
      winner_source == k_self_source &&
      std::none_of(sorted.begin() + 1, sorted.end(), [](const T* c) { return standing_of(*c).source == k_self_source; });
  if (self_wins_alone) {
    return winner;
  }
  for (auto loser = sorted.begin() + 1; loser != sorted.end(); ++loser) {
    diagnostic::push_warning(diagnostics, "config-entry-collision",
                             fmt::format("{} `{}` collision in target `{}`: `{}` wins over `{}`", label, name, target,
                                         winner_source, standing_of(**loser).source));
  }
  return winner;
}

}  // namespace

std::vector<const McpServerDef*> resolve_mcp_servers(const std::vector<McpServerDef>& servers,
                                                     std::string_view target, Diagnostics& diagnostics) {
  // The keys are views of the names inside `servers`, valid because the vector is not changed
  // here. The map's key order becomes the order of the winners.
  std::map<std::string_view, std::vector<const McpServerDef*>> groups;
  for (const McpServerDef& server : servers) {
    bool meant = server.targets.empty() ||
                 std::find(server.targets.begin(), server.targets.end(), target) != server.targets.end();
    if (meant) {
      groups[server.name].push_back(&server);
    }
  }
  std::vector<const McpServerDef*> winners;
  for (const auto& [name, group] : groups) {
    winners.push_back(detect_mcp_collisions(group, target, diagnostics));
  }
  return winners;
}

std::vector<const HookEventCandidate*> resolve_hook_entries(const std::vector<HookEventCandidate>& entries,
                                                            std::string_view target, Diagnostics& diagnostics) {
  // The event is part of the key, so a hook name offered by two packages for two events makes two
  // groups, and each can give its own warnings.
  std::map<std::pair<std::string_view, std::string_view>, std::vector<const HookEventCandidate*>> groups;
  for (const HookEventCandidate& entry : entries) {
    groups[{entry.event, entry.package->name}].push_back(&entry);
  }
  std::vector<const HookEventCandidate*> winners;
  for (const auto& [key, group] : groups) {
    std::string label = fmt::format("hook event `{}`", key.first);
    winners.push_back(detect_collisions(group, target, label, diagnostics));
  }
  return winners;
}

std::vector<const hooks::HookPackage*> resolve_file_hooks(const std::vector<hooks::HookPackage>& packages,
                                                          std::string_view target, Diagnostics& diagnostics) {
  std::map<std::string_view, std::vector<const hooks::HookPackage*>> groups;
  for (const hooks::HookPackage& package : packages) {
    // Packages without the target drop out before grouping, so they can neither win nor cause a
    // collision warning.
    if (package.targets.contains(std::string(target))) {
      groups[package.name].push_back(&package);
    }
  }
  std::vector<const hooks::HookPackage*> winners;
  for (const auto& [name, group] : groups) {
    winners.push_back(detect_file_hook_collisions(group, target, diagnostics));
  }
  return winners;
}

const HookEventCandidate* detect_collisions(const std::vector<const HookEventCandidate*>& group,
                                            std::string_view target, std::string_view label,
                                            Diagnostics& diagnostics) {
  KIVO_ASSERT(!group.empty());
  // Any member could supply the name, since a group holds candidates of one hook name only.
  return pick_winner(group, label, group.front()->package->name, target, diagnostics);
}

const McpServerDef* detect_mcp_collisions(const std::vector<const McpServerDef*>& group, std::string_view target,
                                          Diagnostics& diagnostics) {
  KIVO_ASSERT(!group.empty());
  return pick_winner(group, "MCP server", group.front()->name, target, diagnostics);
}

const hooks::HookPackage* detect_file_hook_collisions(const std::vector<const hooks::HookPackage*>& group,
                                                      std::string_view target, Diagnostics& diagnostics) {
  KIVO_ASSERT(!group.empty());
  return pick_winner(group, "file hook", group.front()->name, target, diagnostics);
}

void order_hook_entries(std::vector<const HookEventCandidate*>& winners) {
  std::stable_sort(winners.begin(), winners.end(), [](const HookEventCandidate* a, const HookEventCandidate* b) {
    const hooks::HookPackage& x = *a->package;
    const hooks::HookPackage& y = *b->package;
    // This replaces the (event, name) order of `resolve_hook_entries`. Depth 0 with root order 2
    // goes before depth 1 with root order 0, and the event decides only when all four package
    // fields are equal.
    return std::tie(x.depth, x.root_order, x.order, x.name, a->event) <
           std::tie(y.depth, y.root_order, y.order, y.name, b->event);
  });
}

target::ConfigEntry hook_entry(const HookEventCandidate& candidate) {
  return target::ConfigEntry{target::ConfigEntry::Hook{candidate.package->name, candidate.event, candidate.entries}};
}

}  // namespace kivo::compiler::config_entries::resolve
