#include "cli/commands/models.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "harness/listing_cache.hpp"
#include "harness/pi_cache.hpp"
#include "models/catalog_cache/worker.hpp"

namespace kivo::cli::models {
namespace {

std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::canonical(path, ec);
  if (ec) {
    return std::nullopt;
  }
  return out;
}

bool has_leading_components(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto [prefix_end, path_end] = std::mismatch(prefix.begin(), prefix.end(), path.begin(), path.end());
  (void)path_end;
  return prefix_end == prefix.end();
}

// The worker writes into the directory it is given: it must be this
// project's own kivo directory, however the path was spelled.
bool is_project_kivo_dir(const std::filesystem::path& given, const std::filesystem::path& project_root) {
  std::optional<std::filesystem::path> root = canonical_or_none(project_root);
  std::optional<std::filesystem::path> kivo_dir = canonical_or_none(project_root / ".kivo");
  std::optional<std::filesystem::path> named = canonical_or_none(given);
  if (!root || !kivo_dir || !named) {
    return false;
  }
  return *named == *kivo_dir && has_leading_components(*kivo_dir, *root) && *kivo_dir != *root;
}

}  // namespace

Result<int> refresh_probe(const args::RefreshProbeArgs& args) {
  // Compared byte for byte: the spawners write these words themselves.
  if (args.target == "cursor") {
    return harness::probe::run_cursor_refresh();
  }
  if (args.target == "opencode") {
    return harness::probe::run_opencode_refresh();
  }
  if (args.target == "pi") {
    return harness::probe::run_pi_refresh();
  }
  return 1;
}

Result<int> refresh_catalog(const args::RefreshCatalogArgs& args, const config::ProjectContext& context) {
  if (!is_project_kivo_dir(args.kivo_dir, context.project_root)) {
    return error::invalid_config("internal catalog worker path does not match project root");
  }
  KIVO_TRY_VOID(kivo::models::catalog_cache::run_refresh_worker(args.kivo_dir, args.refresh_after_hours, args.providers,
                                                                 args.expected_revision, args.claim_token));
  return 0;
}

}  // namespace kivo::cli::models
