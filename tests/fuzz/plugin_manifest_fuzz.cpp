// A package's `.claude-plugin/plugin.json`, through the package discovery
// that follows the paths it lists.
#include "discover/discover.hpp"
#include "support/fuzz_support.hpp"

KIVO_FUZZ_TARGET(plugin_manifest) {
  std::filesystem::path root = kivo::fuzz::fresh_dir("package");
  kivo::fuzz::write_file(root / ".claude-plugin" / "plugin.json", kivo::fuzz::as_text(data, size));
  kivo::fuzz::write_file(root / "agents" / "coder.md", "---\nname: coder\n---\nBody\n");
  kivo::fuzz::write_file(root / "skills" / "lint" / "SKILL.md", "---\nname: lint\n---\nBody\n");
  std::ignore = kivo::discover::discover_package(root, std::string("pkg"));
  return 0;
}
