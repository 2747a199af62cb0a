#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "models/tier_rule.hpp"

// The curated tier files, which say which harness models the models
// commands show and hide: the user's `curated.toml`, then the project's
// `kivo.curated.toml` and `kivo.curated.local.toml`. They are only read.
namespace kivo::models {

enum class TierScope : std::uint8_t { User = 0, Project = 1, Local = 2 };

// "user", "project", "local".
std::string_view tier_scope_label(TierScope scope);

enum class DefaultAction : std::uint8_t { Show = 0, Hide = 1 };

struct CuratedTier {
  // As built; every message about the file names it.
  std::filesystem::path path;
  TierScope scope = TierScope::User;
  // False starts the chain at this tier: the tiers before it are ignored.
  bool inherit = true;
  // The verdict for rows that no rule of the chain matches.
  std::optional<DefaultAction> default_action;
  std::vector<CompiledTierRule> show;  // file order
  std::vector<CompiledTierRule> hide;  // file order

  bool operator==(const CuratedTier&) const = default;
};

inline constexpr std::string_view k_user_tier_file = "curated.toml";
inline constexpr std::string_view k_project_tier_file = "kivo.curated.toml";
inline constexpr std::string_view k_local_tier_file = "kivo.curated.local.toml";

// The tiers that exist, in the order user, project, local. The user file is
// `KIVO_CONFIG_DIR`/curated.toml when the variable is set (even empty),
// else the user's configuration folder /kivo/curated.toml. The first bad
// file fails the load (a configuration error) and the later files are not
// read.
Result<std::vector<CuratedTier>> load_curated_tiers(const std::filesystem::path& project_root);

// None when nothing stands at `path` (a final link is not followed for that
// test; the file is then read through it). Any other failure is a
// configuration error whose message starts with the path.
Result<std::optional<CuratedTier>> read_tier_file(const std::filesystem::path& path, TierScope scope);

}  // namespace kivo::models
