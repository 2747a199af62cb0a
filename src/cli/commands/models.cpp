#include "cli/commands/models.hpp"

#include "harness/listing_cache.hpp"
#include "harness/pi_cache.hpp"

namespace kivo::cli::models {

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

}  // namespace kivo::cli::models
