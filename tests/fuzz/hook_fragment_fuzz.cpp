// The JSON fragment a hook package ships for a harness, compiled for its
// configuration file.
#include <array>

#include "compiler/hooks/fragment.hpp"
#include "compiler/hooks/hook_package.hpp"
#include "support/fuzz_support.hpp"

// Both harness targets get the same input bytes as their fragment. The hook.toml around them is
// fixed, so a package that fails to load points at this setup and not at the input.
KIVO_FUZZ_TARGET(hook_fragment) {
  namespace hooks = kivo::compiler::hooks;
  std::filesystem::path root = kivo::fuzz::fresh_dir("package");
  std::filesystem::path dir = root / "hooks" / "guard";
  kivo::fuzz::write_file(dir / "hook.toml", "[targets.claude]\n[targets.opencode]\nunchecked = true\n");
  kivo::fuzz::write_file(dir / "claude.json", kivo::fuzz::as_text(data, size));
  kivo::fuzz::write_file(dir / "opencode.json", kivo::fuzz::as_text(data, size));
  auto packages = hooks::load_hook_packages(root, "pkg", 1, 1);
  // Also guards the `front()` below, which needs a package to be there.
  KIVO_FUZZ_CHECK(packages && packages->size() == 1, "the fixed hook.toml does not load");
  constexpr std::array<std::string_view, 2> k_events = {"PreToolUse", "PostToolUse"};
  for (std::string_view target : {"claude", "opencode"}) {
    // Fresh for each target, so the findings of one compile do not carry over into the next.
    kivo::Diagnostics diagnostics;
    std::ignore = hooks::compile_native_fragment(packages->front(), target, k_events, dir, diagnostics,
                                                 hooks::ReportUnchecked::yes);
  }
  return 0;
}
