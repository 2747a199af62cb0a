// The same bytes as a project's `kivo.toml`, its `kivo.local.toml` and a
// fetched package's `kivo.toml`, through the loaders the commands call.
#include "config/manifest_files.hpp"
#include "config/source_manifest.hpp"
#include "support/fuzz_support.hpp"

KIVO_FUZZ_TARGET(manifest) {
  std::string_view text = kivo::fuzz::as_text(data, size);
  std::filesystem::path project = kivo::fuzz::fresh_dir("project");
  kivo::fuzz::write_file(project / kivo::config::k_project_manifest_file, text);
  std::ignore = kivo::config::load_project_config(project);
  std::ignore = kivo::config::load_source_manifest(project);

  std::filesystem::path local = kivo::fuzz::fresh_dir("local");
  kivo::fuzz::write_file(local / kivo::config::k_project_manifest_file, "");
  kivo::fuzz::write_file(local / kivo::config::k_local_manifest_file, text);
  std::ignore = kivo::config::load_project_config(local);
  return 0;
}
