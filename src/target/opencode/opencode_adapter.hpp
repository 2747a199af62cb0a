#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "target/json_config.hpp"

namespace kivo::target::opencode {

// ".opencode": hooks as plugin files, MCP servers in "opencode.json", which
// is also cleaned of references into managed hook folders.
class OpencodeAdapter final : public JsonConfigAdapter {
 public:
  OpencodeAdapter();

  Result<void, ConfigRemovalFailure> remove_managed_hooks(const StaleEntrySet& stale,
                                                          const std::filesystem::path& project_root,
                                                          Diagnostics& diagnostics) const override;
  Result<void, ConfigRemovalFailure> remove_managed_mcp_servers(
      const StaleEntrySet& stale, const std::filesystem::path& project_root) const override;
};

// Takes out of "opencode.json" in `target_dir` the servers of the "mcp:"
// keys and, for every "hook:{event}:{hook}" key, the strings under "hooks"
// that point into that hook's folder, dropping the arrays left empty (and
// "hooks" when nothing remains). A missing file, or one that is not an
// object, is left alone; otherwise the file is brought to the written
// layout even when nothing was removed. "mcpServers" emptied by the removal
// goes, and the file goes when the removal left nothing in it.
Result<void> prune_config(const std::set<std::string>& keys, const std::filesystem::path& target_dir);

}  // namespace kivo::target::opencode
