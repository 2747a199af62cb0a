// A package's `hooks/<name>/hook.toml`, through the hook loader.
#include "compiler/hooks/hook_package.hpp"
#include "support/fuzz_support.hpp"

KIVO_FUZZ_TARGET(hook_toml) {
  std::filesystem::path root = kivo::fuzz::fresh_dir("package");
  // The folder is emptied for each input and holds only this file, so other package files it names
  // are absent.
  kivo::fuzz::write_file(root / "hooks" / "guard" / "hook.toml", kivo::fuzz::as_text(data, size));
  std::ignore = kivo::compiler::hooks::load_hook_packages(root, "pkg", 1, 1);
  return 0;
}
