/*
 * Joins fixed names onto the store folder under the project root, kept from construction, and
 * tests whether a name is reserved there. The path methods only compute: nothing here looks at the
 * disk, so a path given back may not exist.
 */
#include "paths/store_layout.hpp"

#include <string>

#include "text/unicode.hpp"

namespace kivo::paths {

StoreLayout::StoreLayout(const std::filesystem::path& project_root) : m_root(project_root / k_root_name) {}

std::filesystem::path StoreLayout::staging() const { return m_root / k_staging_name; }

std::filesystem::path StoreLayout::cache() const { return m_root / k_cache_name; }

std::filesystem::path StoreLayout::sync_lock() const { return m_root / k_sync_lock_name; }

std::filesystem::path StoreLayout::journal() const { return m_root / k_journal_name; }

std::filesystem::path StoreLayout::native_agents() const { return m_root / k_native_agents_name; }

std::filesystem::path StoreLayout::stat_index() const { return cache() / k_stat_index_name; }

std::filesystem::path StoreLayout::native_renders() const { return cache() / k_native_renders_name; }
std::filesystem::path StoreLayout::skill_projections() const { return cache() / k_skill_projections_name; }
std::filesystem::path StoreLayout::skill_refs() const { return cache() / k_skill_refs_name; }

std::filesystem::path StoreLayout::discovered_items() const { return cache() / k_discovered_items_name; }

// The suffix goes after the whole file name, extension included: `staging/a.b` gives
// `staging/a.b.staged`.
std::filesystem::path StoreLayout::staged_record(const std::filesystem::path& staged) {
  return staged.parent_path() / (staged.filename().string() + std::string(k_staged_record_suffix));
}

bool StoreLayout::is_own_entry(std::string_view segment) {
  std::string folded = text::ascii_lower(segment);
  std::string_view trimmed = folded;
  // Only the end is trimmed, after folding: "Cache. " becomes "cache" and matches, while " cache"
  // does not.
  while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) {
    trimmed.remove_suffix(1);
  }
  for (std::string_view name : k_own_entries) {
    if (trimmed == name) {
      return true;
    }
  }
  // The prefix is tested on the untrimmed name because trimming takes its last dot:
  // ".models-cache." would become ".models-cache". The second test reserves that dotless form too.
  return std::string_view(folded).starts_with(k_models_cache_prefix) ||
         trimmed == k_models_cache_prefix.substr(0, k_models_cache_prefix.size() - 1);
}

}  // namespace kivo::paths
