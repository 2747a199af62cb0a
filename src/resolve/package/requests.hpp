#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "config/source_manifest.hpp"
#include "error/result.hpp"
#include "resolve/options.hpp"
#include "resolve/records.hpp"

// The requests one package node makes: its own dependencies, and the items
// a request wants of it.
namespace kivo::resolve::package {

// Where a fetched package came from, as child requests see it.
struct ParentLocation {
  // The package root as fetched (the checkout root, or the subpath under
  // it), never the staged copy: relative child paths are taken from here.
  std::filesystem::path package_root;
  std::filesystem::path checkout_root;
  // The package itself is a local path source.
  bool path_source = false;
};

// One request per entry of the manifest's `dependencies`, in entry order,
// each required by `package_name`; none without a manifest. A local
// override in `options` replaces an entry's source with its folder and the
// constraint with `Latest`. The first bad entry fails the whole list with
// `ConfigError::Invalid`: neither or both of `url` and `path`, or (for a
// parent that is no path source, unless overridden) a path that is absolute
// or leaves the parent's checkout.
Result<std::vector<DependencyRequest>> child_requests(std::string_view package_name, const ParentLocation& parent,
                                                      const std::optional<config::SourceManifest>& manifest,
                                                      const ResolveOptions& options);

// The items of `registered` that `request`'s filter selects, in registered
// order, each as an item request carrying the request's constraint, name
// and `required_by`.
std::vector<ItemRequest> select_items(const DependencyRequest& request, const RegisteredPackage& registered);

}  // namespace kivo::resolve::package
