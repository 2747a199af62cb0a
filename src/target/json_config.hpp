#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "target/fixed_adapter.hpp"

// The harness configuration files in JSON: what the Claude, Codex, Cursor
// and OpenCode adapters share. Every procedure reads its file afresh and
// writes it whole; members kivo does not own survive, their key order and
// spacing do not; a file that is not valid JSON is never overwritten.
namespace kivo::target {

// How the environment references of an MCP server are written as "env".
enum class EnvForm : std::uint8_t {
  // {"KEY": "${VAR}"}
  DollarBraces,
  // ["VAR", ...]: the variable names alone, in the definition's order.
  VariableNames,
  // {"KEY": "VAR"}
  BareNames,
  // {"KEY": "${env:VAR}"}
  DollarEnvBraces,
};

// How an MCP server entry is laid out.
enum class EntryForm : std::uint8_t {
  // "args" (always), "command", and "env" when there are references.
  ArgsCommandEnv,
};

// How hook entries written by an older kivo, whose records carry no JSON
// text, are found in a file.
enum class HookWalk : std::uint8_t {
  // Not at all: such records are skipped.
  None,
  // Inner commands of matcher groups ({"hooks": [{"command": ...}]}) that
  // run something in the hook's folder go; a group goes only when its
  // commands are all gone, so the user's own commands beside them stay.
  GroupCommands,
  // The same, and bare command strings that run something in the folder.
  GroupCommandsAndStrings,
};

// Everything that differs between the harnesses' files: one record per
// adapter, so moving a harness to another file or shape changes its record.
struct JsonConfigSettings {
  // The target root, as the divergence warning names it (".claude").
  std::string_view target;
  std::string_view mcp_file;
  std::string_view mcp_member;
  EntryForm entry_form = EntryForm::ArgsCommandEnv;
  EnvForm env_form = EnvForm::DollarBraces;
  // None: the harness takes no hook entries in files (they are ignored).
  std::optional<std::string_view> hook_file;
  std::string_view hook_member;
  // Whether a written hook file gets the format member "version": 1.
  bool sets_version = false;
  // A further file that is only cleaned, by the walk, of old hook entries.
  std::optional<std::string_view> cleaned_hook_file;
  HookWalk walk = HookWalk::None;
};

// The shape check of one configuration file before a sync writes anything:
// success when `path` is not an existing regular file; otherwise its read
// error, or in this order "{} is not a JSON object", "{}: mcpServers is not
// an object", "{}: hooks is not an object", "{}: hooks.{} is not an array"
// (the first such event in key order). Changes nothing.
Result<void> check_existing_config(const std::filesystem::path& path);

// The shared procedures, with one adapter's settings. Paths are
// `project_root`/`payload.target` (or `stale.target`)/the file.
Result<ConfigWriteOutcome> write_json_config_entries(const JsonConfigSettings& settings,
                                                     const ConfigEntryPayload& payload,
                                                     const std::filesystem::path& project_root,
                                                     const ConfigWriteOptions& options);
// Removes the servers of the set's "mcp:" keys; the file is brought to the
// written layout even when none was there. A missing file stays missing.
// Servers emptied by the removal go as a member, and the file goes when
// nothing else is left in it.
Result<void, ConfigRemovalFailure> remove_json_mcp_servers(const JsonConfigSettings& settings,
                                                           const StaleEntrySet& stale,
                                                           const std::filesystem::path& project_root);
// Strips the hook file with every record, then the cleaned file, if any,
// with the records that carry no JSON text and without warnings. A failure
// of the first strip keeps every record; of the second, those it was given.
// The hook file, which kivo writes, goes when the strip leaves it empty; the
// cleaned file, which kivo never writes, always stays.
Result<void, ConfigRemovalFailure> remove_json_managed_hooks(const JsonConfigSettings& settings,
                                                             const StaleEntrySet& stale,
                                                             const std::filesystem::path& project_root,
                                                             Diagnostics& diagnostics);

// What a strip does with a file it leaves empty.
enum class EmptiedFile : std::uint8_t { Keep, Remove };

// Strips one file: the entries of each "hook:{event}:{hook}" record, by its
// JSON text when that is an array (a recorded entry not found as written is
// one "config-divergence" warning when `diagnostics` is given), else by the
// walk. The file is rewritten only when something was removed; "hooks"
// emptied by it goes, and with `EmptiedFile::Remove` so does a file left
// with nothing in it (Cursor's "version" alone counting as nothing).
Result<void> strip_managed_hooks(const JsonConfigSettings& settings, const std::filesystem::path& file,
                                 const EntryRecords& records, Diagnostics* diagnostics, EmptiedFile emptied);

// An adapter whose configuration files follow `settings`.
class JsonConfigAdapter : public FixedAdapter {
 public:
  // Both must outlive the adapter (static tables).
  JsonConfigAdapter(const AdapterFacts& facts, const JsonConfigSettings& settings)
      : FixedAdapter(facts), m_settings(settings) {}

  const JsonConfigSettings& settings() const { return m_settings; }

  Result<ConfigWriteOutcome> write_config_entries(ConfigEntryPayload payload, const std::filesystem::path& project_root,
                                                  const ConfigWriteOptions& options) const override;
  Result<void, ConfigRemovalFailure> remove_managed_hooks(const StaleEntrySet& stale,
                                                          const std::filesystem::path& project_root,
                                                          Diagnostics& diagnostics) const override;
  Result<void, ConfigRemovalFailure> remove_managed_mcp_servers(
      const StaleEntrySet& stale, const std::filesystem::path& project_root) const override;
  bool holds_recorded_hooks(const StaleEntrySet& stale, const std::filesystem::path& project_root) const override;

 private:
  const JsonConfigSettings& m_settings;
};

namespace testing {

// Called with the file's path after a procedure has read a configuration
// file and built its new text, before it checks the file again and replaces
// it: where a test plays the harness writing the same file meanwhile. Empty
// by default; tests set it and clear it again.
void set_before_replace(std::function<void(const std::filesystem::path&)> hook);

}  // namespace testing

}  // namespace kivo::target
