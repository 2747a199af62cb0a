#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "types/item_kind.hpp"

// What a sync installed into the canonical store `.kivo/`, read for the
// commands that show agents and skills. A second project (`--fallback-root`)
// may fill in names the current project lacks.
namespace kivo::content {

struct ContentRoot {
  std::filesystem::path path;  // absolute
  bool is_fallback = false;
};

struct InstalledItem {
  std::string source;
  std::string source_checksum;
  std::string installed_checksum;
  std::string dest_path;
  std::optional<std::string> version;
  types::ItemKind kind = types::ItemKind::Agent;
  bool is_fallback = false;
  std::filesystem::path path;  // the agent's file, or the skill's directory
};

struct InstalledListing {
  std::vector<InstalledItem> items;
  std::vector<std::string> warnings;
};

// The current project first; the fallback after it only when it is another
// directory holding a "kivo.toml" (otherwise dropped without a word).
std::vector<ContentRoot> content_roots(const std::filesystem::path& project_root,
                                       const std::optional<std::filesystem::path>& fallback_root);

// Canonical when that succeeds; else absolute as given, else against the
// current directory, else the path itself.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// `relative` under the first root's ".kivo" when it exists there (or there
// is only one root), else under the second root's when it exists there,
// else under the first root's. `roots` is never empty.
std::filesystem::path locate_in_roots(const std::vector<ContentRoot>& roots, const std::filesystem::path& relative);

std::filesystem::path agent_path(const std::vector<ContentRoot>& roots, std::string_view name);
std::filesystem::path skill_path(const std::vector<ContentRoot>& roots, std::string_view name);

// The installed ".kivo" outputs of `kind` (agents and skills only; nothing
// for other kinds) of every root, in root then lock order; a name both
// roots have is listed from the first root that has its file. A current
// project whose lock does not load fails the call; a fallback one adds the
// warning "skipping fallback content from {}: {}" and is skipped.
Result<InstalledListing> list_installed(const std::vector<ContentRoot>& roots, types::ItemKind kind);

}  // namespace kivo::content
