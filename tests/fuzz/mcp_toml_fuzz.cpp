// A package's `mcp/<name>/mcp.toml`, through the server loader and its
// environment check.
#include "compiler/config_entries/mcp_server.hpp"
#include "support/fuzz_support.hpp"

KIVO_FUZZ_TARGET(mcp_toml) {
  namespace entries = kivo::compiler::config_entries;
  std::filesystem::path root = kivo::fuzz::fresh_dir("package");
  kivo::fuzz::write_file(root / "mcp" / "server" / "mcp.toml", kivo::fuzz::as_text(data, size));
  auto servers = entries::load_mcp_servers(root, "pkg", 1);
  if (servers) {
    kivo::Diagnostics diagnostics;
    entries::check_mcp_env(*servers, diagnostics);
  }
  return 0;
}
