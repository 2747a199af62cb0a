/*
 * Turns a package's manifest into requests for its own dependencies, and a request's filter into
 * the items wanted of a registered package. Each manifest entry is checked, given a source and
 * constraint, and identified twice: once as declared and once after a local override. The first
 * error stops the list and goes back to the caller. Item selection is separate: it reads the
 * registered items and the request's filter, and cannot fail. No state is kept between calls.
 */
#include "resolve/package/requests.hpp"

#include "paths/containment.hpp"
#include "source/source_identity.hpp"
#include "types/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kivo::resolve::package {
namespace {

bool names_hold(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A path declared by a fetched package may only name a folder inside what
// was fetched: outside it lies the user's machine.
bool leaves_checkout(const std::filesystem::path& declared, const ParentLocation& parent) {
  // Refused even when it points into the checkout; joining an absolute path would also discard the
  // package root.
  if (declared.is_absolute()) {
    return true;
  }
  // Joined to the package root but measured against the checkout root, so a package in a subpath
  // may name a sibling: with root `/c/a` and checkout `/c`, `../b` stays inside while `../../b`
  // leaves.
  return !paths::lies_within(paths::resolve_as_created(parent.package_root / declared),
                             paths::resolve_as_created(parent.checkout_root));
}

source::DeclaredSource declared_of(const DependencySource& source) {
  if (const auto* url = std::get_if<DependencySource::Url>(&source.value)) {
    return types::SourceIdentity::Url{url->url};
  }
  return types::SourceIdentity::Path{std::get<DependencySource::Path>(source.value).path};
}

Result<DependencyRequest> child_request(std::string_view package_name, const std::string& name,
                                        const config::InstallDep& entry, const ParentLocation& parent,
                                        const ResolveOptions& options) {
  // Together with the next check this leaves exactly one of the two set, which the plain `else`
  // below relies on when it dereferences `entry.url`.
  if (!entry.url && !entry.path) {
    return error::invalid_config(fmt::format("source `{}` has neither `url` nor `path` — one is required", name));
  }
  if (entry.url && entry.path) {
    return error::invalid_config(fmt::format("source `{}` has both `url` and `path` — pick one", name));
  }
  // Looked up by the entry's name in the manifest; null means no override.
  const std::filesystem::path* override_path = options.overrides.find(name);
  DependencyRequest request;
  request.name = name;
  request.required_by = std::string(package_name);
  request.subpath = entry.subpath;
  request.filter = config::dependency_filter(entry.filter);
  if (entry.path) {
    // An override skips the check because its folder replaces the declared path, and a path source
    // parent is not confined to a checkout.
    if (override_path == nullptr && !parent.path_source && leaves_checkout(*entry.path, parent)) {
      return error::invalid_config(
          fmt::format("source `{}` of package `{}` has path `{}` outside the package's checkout", name, package_name,
                      types::serialize_slash_path(*entry.path)));
    }
    std::filesystem::path joined = entry.path->is_absolute() ? *entry.path : parent.package_root / *entry.path;
    request.source = DependencySource{DependencySource::Path{std::move(joined)}};
    request.constraint = VersionConstraint{VersionConstraint::Latest{}};
  } else {
    request.source = DependencySource{DependencySource::Url{*entry.url, entry.version}};
    request.constraint = constraint::parse_version_constraint(entry.version);
  }
  // Must run before the override replaces `request.source`, or the declared identity would be
  // lost.
  request.declared_identity = source::source_identity(parent.package_root, declared_of(request.source), entry.subpath);
  if (override_path != nullptr) {
    request.source = DependencySource{DependencySource::Path{*override_path}};
    request.constraint = VersionConstraint{VersionConstraint::Latest{}};
  }
  // Equals the declared identity unless an override changed the source; the entry's subpath
  // applies in both cases.
  request.identity = source::source_identity(parent.package_root, declared_of(request.source), entry.subpath);
  return request;
}

bool selected_by(const config::DependencyFilter& filter, const discover::DiscoveredItem& item) {
  using Filter = config::DependencyFilter;
  if (const auto* include = std::get_if<Filter::Include>(&filter.value)) {
    switch (item.kind) {
      case types::ItemKind::Agent:
        return names_hold(include->agents, item.name);
      case types::ItemKind::Skill:
        return names_hold(include->skills, item.name);
      // An include filter lists only agents and skills, so bootstrap docs come along unasked,
      // while hooks and MCP servers are left out.
      case types::ItemKind::BootstrapDoc:
        return true;
      case types::ItemKind::Hook:
      case types::ItemKind::McpServer:
        return false;
    }
    return false;
  }
  if (const auto* exclude = std::get_if<Filter::Exclude>(&filter.value)) {
    std::string path = item.path.generic_string();
    // An entry excludes by item name or by path, so one listed name can drop several items of
    // different kinds.
    return std::none_of(exclude->names.begin(), exclude->names.end(), [&](const std::string& listed) {
      return listed == item.name || types::slash_paths_equal(listed, path);
    });
  }
  if (std::holds_alternative<Filter::OnlySkills>(filter.value)) {
    return item.kind == types::ItemKind::Skill;
  }
  if (std::holds_alternative<Filter::OnlyAgents>(filter.value)) {
    return item.kind == types::ItemKind::Agent;
  }
  // Any remaining filter alternative selects everything.
  return true;
}

}  // namespace

Result<std::vector<DependencyRequest>> child_requests(std::string_view package_name, const ParentLocation& parent,
                                                      const std::optional<config::SourceManifest>& manifest,
                                                      const ResolveOptions& options) {
  std::vector<DependencyRequest> requests;
  if (!manifest) {
    return requests;
  }
  for (const auto& [name, entry] : manifest->dependencies) {
    KIVO_TRY(DependencyRequest request, child_request(package_name, name, entry, parent, options));
    requests.push_back(std::move(request));
  }
  return requests;
}

std::vector<ItemRequest> select_items(const DependencyRequest& request, const RegisteredPackage& registered) {
  std::vector<ItemRequest> out;
  for (const auto& [key, item] : registered.items) {
    if (selected_by(request.filter, item)) {
      // The constraint is the request's own, not the one the package was registered with, so the
      // two may differ.
      out.push_back(ItemRequest{request.constraint, request.name, item.name, request.required_by,
                                registered.path_source, item.kind});
    }
  }
  return out;
}

}  // namespace kivo::resolve::package
