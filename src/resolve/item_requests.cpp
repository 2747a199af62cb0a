/*
 * Empties the stack of wanted items and follows the skills they reference until nothing new turns
 * up. Each request is looked up in the registry and its front matter is read. The first request
 * for an item is checked against its package's recorded version, remembered in the shared state,
 * and expanded into requests for its skills. A repeated request is only compared with the first.
 * The packages must be registered before this runs, since a request for an unknown package is an
 * error.
 */
#include "resolve/item_requests.hpp"

#include "frontmatter/skill_refs.hpp"
#include "hash/tree_digest.hpp"
#include "resolve/item_package_version.hpp"
#include "types/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <set>

namespace kivo::resolve {
namespace {

bool has_skill(const RegisteredPackage& package, const std::string& skill) {
  return package.items.contains({types::ItemKind::Skill, skill});
}

// The package that provides `skill` to an item of `requester`: the
// requester itself, then its dependencies breadth first, then every other
// package in registration order. None when no package has it.
const std::string* find_skill_provider(const ResolverState& state, const std::string& requester,
                                       const std::string& skill) {
  std::set<std::string> visited{requester};
  // The queue holds pointers to the names inside the registry, not copies, and the function
  // returns one of them; the registry must not change while they are in use. The requester itself
  // must be registered, as its position is used unchecked.
  std::deque<const std::string*> queue{&state.registry.entries()[state.registry.position(requester)].first};
  while (!queue.empty()) {
    const std::string* name = queue.front();
    queue.pop_front();
    const RegisteredPackage& package = *state.registry.find(*name);
    if (has_skill(package, skill)) {
      return name;
    }
    for (const std::string& dependency : package.package.dependencies) {
      std::size_t at = state.registry.position(dependency);
      // A dependency that is not registered is passed over. Marking a name when it is queued, not
      // when it is taken out, keeps a package that two others depend on from being queued twice,
      // and ends cycles.
      if (at < state.registry.size() && visited.insert(dependency).second) {
        queue.push_back(&state.registry.entries()[at].first);
      }
    }
  }
  for (const auto& [name, package] : state.registry) {
    // Packages already visited were found to lack the skill, so only the rest are tested.
    if (!visited.contains(name) && has_skill(package, skill)) {
      return &name;
    }
  }
  return nullptr;
}

// A skill counts as excluded when any exclude filter lists it by name or by its path in the
// package. No filters at all means nothing is excluded.
bool excluded_by_root(const std::vector<config::DependencyFilter>* filters, const std::string& skill,
                      const std::string& skill_path) {
  if (filters == nullptr) {
    return false;
  }
  return std::any_of(filters->begin(), filters->end(), [&](const config::DependencyFilter& filter) {
    const auto* exclude = std::get_if<config::DependencyFilter::Exclude>(&filter.value);
    return exclude != nullptr &&
           std::any_of(exclude->names.begin(), exclude->names.end(), [&](const std::string& listed) {
             return listed == skill || types::slash_paths_equal(listed, skill_path);
           });
  });
}

// Queues one referenced skill from whichever package provides it. An excluded skill is dropped
// quietly and counts as success, while a skill that no package has is an error listing the
// searched packages in sorted order.
Result<void> request_skill(ResolverState& state, const ItemRequest& from, const std::string& skill) {
  const std::string* provider = find_skill_provider(state, from.package, skill);
  if (provider == nullptr) {
    std::vector<std::string> searched;
    for (const auto& [name, package] : state.registry) {
      searched.push_back(name);
    }
    std::sort(searched.begin(), searched.end());
    return AppError::Resolution{
        ResolutionError::SkillNotFound{skill, fmt::format("{}/{}", from.package, from.item), std::move(searched)}};
  }
  const RegisteredPackage& package = *state.registry.find(*provider);
  VersionConstraint constraint = package.constraint;
  // The first constraint recorded for the provider is preferred to the one it was registered with.
  // Using the same one for every reference keeps these requests from conflicting with each other.
  if (auto recorded = state.constraints.find(*provider);
      recorded != state.constraints.end() && !recorded->second.empty()) {
    constraint = recorded->second.front().constraint;
  }
  auto filters = state.root_filters.find(*provider);
  const discover::DiscoveredItem& item = package.items.at({types::ItemKind::Skill, skill});
  if (excluded_by_root(filters == state.root_filters.end() ? nullptr : &filters->second, skill,
                       item.path.generic_string())) {
    return {};
  }
  // The provider's filters gain an include for this skill, so the filter list shows it as wanted.
  // An include does not affect `excluded_by_root`, which looks at exclude filters alone.
  state.root_filters[*provider].push_back(config::DependencyFilter{config::DependencyFilter::Include{{}, {skill}}});
  state.item_requests.push_back(ItemRequest{std::move(constraint), *provider, skill,
                                            fmt::format("{}/{}", from.package, from.item), package.path_source,
                                            types::ItemKind::Skill});
  return {};
}

// The file, relative to its package's root, whose front matter names the
// skills an item uses; none for items that reference none.
std::optional<std::filesystem::path> reference_file(const discover::DiscoveredItem& item) {
  if (item.kind == types::ItemKind::Agent) {
    return item.path;
  }
  if (item.kind == types::ItemKind::Skill) {
    // A skill whose folder is the package root has the path ".". It is written as plain "SKILL.md"
    // because the same text is the key for the digest lookup, where "./SKILL.md" would be a
    // different key.
    return item.path == "." ? std::filesystem::path("SKILL.md") : item.path / "SKILL.md";
  }
  return std::nullopt;
}

}  // namespace

Result<void> process_item_requests(ResolverState& state, ResolutionReport& report) {
  while (!state.item_requests.empty()) {
    // Moved out and popped before any work, because `request_skill` appends to the same vector and
    // could reallocate it under a reference.
    ItemRequest request = std::move(state.item_requests.back());
    state.item_requests.pop_back();
    const RegisteredPackage* package = state.registry.find(request.package);
    if (package == nullptr) {
      return AppError::Resolution{ResolutionError::SourceNotFound{request.package}};
    }
    auto item = package->items.find({request.kind, request.item});
    if (item == package->items.end()) {
      // An item its package does not have is skipped without a message.
      continue;
    }
    // Read also for a repeated request, before it is classified.
    std::vector<std::string> references;
    if (std::optional<std::filesystem::path> relative = reference_file(item->second)) {
      const std::filesystem::path file = package->package.located.package_root / *relative;
      // A staged copy kept from an earlier sync knows its files' digests.
      const hash::TreeListing* listing = package->package.staged_listing.get();
      std::optional<hash::Digest> digest =
          listing != nullptr ? listing->file_digest(relative->generic_string()) : std::nullopt;
      // With a known digest the reader is given it along with the file; without a staged listing,
      // or when the listing lacks the file, it gets the path alone.
      KIVO_TRY(references, digest ? frontmatter::read_agent_skill_refs(file, *digest)
                                  : frontmatter::read_agent_skill_refs(file));
    }
    std::pair<std::string, std::string> key{request.package, request.item};
    auto seen = state.seen_items.find(key);
    if (seen == state.seen_items.end()) {
      Result<void, ResolutionError> agreed =
          check_item_package_version(state.item_package_versions, request.package, package->package.resolved,
                                     request.constraint, request.required_by, request.path_source);
      if (!agreed) {
        return AppError::Resolution{std::move(agreed).error()};
      }
      state.seen_items.emplace(std::move(key), SeenItem{request.constraint, package->package.resolved});
      // Only the first sight of an item expands its references, which makes the loop end: two
      // skills that name each other are expanded once each, and the next request for either is
      // merely compared.
      for (const std::string& skill : references) {
        KIVO_TRY_VOID(request_skill(state, request, skill));
      }
      continue;
    }
    const SeenItem& first = seen->second;
    // The comparison is with the first request, not the latest, so the entry in `seen_items` stays
    // the fixed reference point however many requests follow.
    switch (constraint::compatibility(first.constraint, request.constraint, first.resolved.version)) {
      case constraint::Compatibility::compatible:
        break;
      case constraint::Compatibility::soft_difference:
        diagnostic::push_warning(report.diagnostics, "potential-version-drift",
                                 fmt::format("potential version drift: item '{}' from '{}' requested as {} but "
                                             "already seen as {}",
                                             request.item, request.package, constraint::to_string(request.constraint),
                                             constraint::to_string(first.constraint)));
        break;
      case constraint::Compatibility::hard_conflict:
        // A path source is let through even on a hard conflict, in line with
        // `check_item_package_version`, which does not compare path requests either.
        if (!request.path_source) {
          return AppError::Resolution{ResolutionError::ItemVersionConflict{
              request.item, request.package, constraint::to_string(first.constraint),
              constraint::to_string(request.constraint), request.required_by}};
        }
        break;
    }
  }
  return {};
}

}  // namespace kivo::resolve
