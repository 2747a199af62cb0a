#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace kivo::paths {

// The canonical store of a project and kivo's own entries inside it, built
// from the project root. Stored projects rely on these names: they never
// change. The store's folder name is also the target root under which the
// lock records the store's copies.
class StoreLayout {
 public:
  static constexpr std::string_view k_root_name = ".kivo";

  // kivo's own entries directly in the store.
  static constexpr std::string_view k_staging_name = "staging";
  static constexpr std::string_view k_cache_name = "cache";
  static constexpr std::string_view k_sync_lock_name = "sync.lock";
  static constexpr std::string_view k_journal_name = "pending-canonical.json";
  static constexpr std::string_view k_native_agents_name = "native-agents.json";
  static constexpr std::string_view k_models_cache_name = "models-cache.json";
  // The models cache's lock, claim and failure files begin so.
  static constexpr std::string_view k_models_cache_prefix = ".models-cache.";

  // Inside the cache folder: the stat index of the files the sync hashed,
  // what lowering each agent for a harness gave, what compiling each skill
  // for a harness gave, the skills agents name, and the items found in
  // each staged package.
  static constexpr std::string_view k_stat_index_name = "stat-index";
  static constexpr std::string_view k_native_renders_name = "native-renders";
  static constexpr std::string_view k_skill_projections_name = "skill-projections";
  static constexpr std::string_view k_skill_refs_name = "skill-refs";
  static constexpr std::string_view k_discovered_items_name = "discovered-items";
  // Beside each staged copy in the staging folder: the record of what it
  // was staged from, the copy's name with this suffix.
  static constexpr std::string_view k_staged_record_suffix = ".staged";

  // Items are installed beside kivo's own entries, so these names (and
  // every name with the models cache prefix) are never an item's.
  static constexpr std::array<std::string_view, 6> k_own_entries = {
      k_journal_name, k_staging_name, k_cache_name, k_sync_lock_name, k_native_agents_name, k_models_cache_name};

  explicit StoreLayout(const std::filesystem::path& project_root);

  std::filesystem::path root() const { return m_root; }
  std::filesystem::path staging() const;
  std::filesystem::path cache() const;
  std::filesystem::path sync_lock() const;
  std::filesystem::path journal() const;
  std::filesystem::path native_agents() const;
  std::filesystem::path stat_index() const;
  std::filesystem::path native_renders() const;
  std::filesystem::path skill_projections() const;
  std::filesystem::path skill_refs() const;
  std::filesystem::path discovered_items() const;

  // The record beside the staged copy at `staged`.
  static std::filesystem::path staged_record(const std::filesystem::path& staged);

  // Whether `segment`, a name directly in the store, is one of kivo's own
  // entries (`k_own_entries`, or a name with the models cache prefix),
  // ignoring ASCII letter case and trailing dots and spaces, as file
  // systems that fold them would.
  static bool is_own_entry(std::string_view segment);

 private:
  std::filesystem::path m_root;
};

}  // namespace kivo::paths
