#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "target/config_entry.hpp"
#include "types/dest_path.hpp"
#include "types/item_kind.hpp"

namespace kivo::target {

// How a harness receives hooks.
enum class HookMode : std::uint8_t {
  // Fragments are merged as entries into a JSON configuration file.
  NativeConfig = 0,
  // Each hook is one plugin source file at `hook_plugin_path`.
  PluginFile = 1,
  // No hook mechanism; a target without an adapter counts as this too.
  Unsupported = 2,
};

// The adapter of one managed target directory: where installed items land
// in it, how its harness receives hooks and which of its configuration files
// hold MCP servers and hook entries. Adapters hold no state; the registry's
// instances are shared read-only. Every answer here is fixed per adapter.
class HarnessAdapter {
 public:
  virtual ~HarnessAdapter() = default;

  // The implementor's type name, such as "ClaudeAdapter".
  virtual std::string_view debug_name() const = 0;
  // The target root name served, such as ".claude".
  virtual std::string_view target_dir() const = 0;
  // The native hook event names the harness accepts in its configuration
  // file, in the adapter's order; none without configuration-file hooks.
  virtual std::optional<std::span<const std::string_view>> native_hook_events() const = 0;
  virtual HookMode hook_mode() const = 0;
  // Where the plugin file of `hook_name` goes, relative to the target
  // directory (the name put in unchanged); none unless hooks are plugin files.
  virtual std::optional<std::string> hook_plugin_path(std::string_view hook_name) const = 0;
  // "claude", "codex", "opencode", "pi", "cursor"; none for ".agents".
  virtual std::optional<std::string_view> harness_name() const = 0;
  // Where an installed item of `kind` named `name` lands in the target;
  // none when the target takes no items of that kind, or when the name
  // would not land exactly where its text says.
  virtual std::optional<types::DestPath> item_destination(types::ItemKind kind, std::string_view name) const = 0;
  // Writes the payload's MCP servers and then its hook entries into the
  // harness's configuration files in `project_root`/`payload.target`.
  // Entries of a kind the harness does not keep in files are ignored. The
  // first error ends the write; a file written before stays written.
  virtual Result<ConfigWriteOutcome> write_config_entries(ConfigEntryPayload payload,
                                                          const std::filesystem::path& project_root,
                                                          const ConfigWriteOptions& options) const = 0;
  // Configuration files, relative to the target directory, that hold MCP
  // servers; that receive hook entries; that are only cleaned of old hook
  // entries and never written with new ones.
  virtual std::span<const std::string_view> mcp_config_files() const = 0;
  virtual std::span<const std::string_view> hook_config_files() const = 0;
  virtual std::span<const std::string_view> extra_config_files() const = 0;
  // A harness-specific look at the target's desired entries before any is
  // removed or written. No adapter has one: the default adds nothing.
  virtual void check_hook_entries(const std::vector<ConfigEntry>& entries, Diagnostics& diagnostics) const;
  // Takes the hook entries of the stale set's records out of the target's
  // files, warning "config-divergence" for a recorded entry that is no
  // longer there as written.
  virtual Result<void, ConfigRemovalFailure> remove_managed_hooks(const StaleEntrySet& stale,
                                                                  const std::filesystem::path& project_root,
                                                                  Diagnostics& diagnostics) const = 0;
  // Whether the target's files hold every hook entry of the stale set's
  // records exactly as recorded, so that taking them out and writing the
  // same ones again would change nothing. The default cannot tell: false.
  virtual bool holds_recorded_hooks(const StaleEntrySet& stale, const std::filesystem::path& project_root) const;
  // Takes the servers of the stale set's "mcp:" keys out of the target's files.
  virtual Result<void, ConfigRemovalFailure> remove_managed_mcp_servers(
      const StaleEntrySet& stale, const std::filesystem::path& project_root) const = 0;
};

// The write of a target without configuration files: the payload is
// dropped, nothing is written.
ConfigWriteOutcome no_config_entries(ConfigEntryPayload payload);

// The removal of a target without configuration files: success, nothing touched.
Result<void, ConfigRemovalFailure> no_stale_removal();

// The skills-only rule of the harness adapters: "skills/{name}" for a skill.
std::optional<types::DestPath> skill_item_destination(types::ItemKind kind, std::string_view name);

// Where an item of `kind` lies in the canonical store and in ".agents", with
// "{}" for its name: "agents/{}.md", "skills/{}", "hooks/{}", "mcp/{}",
// "bootstrap/{}/BOOTSTRAP.md".
std::string_view canonical_destination_template(types::ItemKind kind);

// The rule of ".agents", which takes every kind: the canonical template
// filled with `name`, none when the text would not stay as filled.
std::optional<types::DestPath> agents_item_destination(types::ItemKind kind, std::string_view name);

}  // namespace kivo::target
