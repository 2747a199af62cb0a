// A curated tier file (`kivo.curated.toml` and its siblings), with the model
// patterns of its rules compiled.
#include "models/curated_tier.hpp"
#include "support/fuzz_support.hpp"

KIVO_FUZZ_TARGET(curated_tier) {
  std::filesystem::path project = kivo::fuzz::fresh_dir("project");
  std::filesystem::path file = project / kivo::models::k_project_tier_file;
  kivo::fuzz::write_file(file, kivo::fuzz::as_text(data, size));
  std::ignore = kivo::models::read_tier_file(file, kivo::models::TierScope::Project);
  return 0;
}
