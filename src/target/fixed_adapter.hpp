#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "target/adapter.hpp"

namespace kivo::target {

// The constant answers of one adapter.
struct AdapterFacts {
  std::string_view debug_name;
  std::string_view target_dir;
  std::optional<std::span<const std::string_view>> native_hook_events;
  HookMode hook_mode = HookMode::Unsupported;
  // With "{}" where the hook name goes; none unless hooks are plugin files.
  std::optional<std::string_view> plugin_template;
  std::optional<std::string_view> harness_name;
  std::span<const std::string_view> mcp_config_files;
  std::span<const std::string_view> hook_config_files;
  std::span<const std::string_view> extra_config_files;
};

// An adapter whose fixed answers come from its facts. Items follow the
// skills-only rule unless an implementor says otherwise.
class FixedAdapter : public HarnessAdapter {
 public:
  // `facts` must outlive the adapter (a static table).
  explicit FixedAdapter(const AdapterFacts& facts) : m_facts(facts) {}

  std::string_view debug_name() const override { return m_facts.debug_name; }
  std::string_view target_dir() const override { return m_facts.target_dir; }
  std::optional<std::span<const std::string_view>> native_hook_events() const override {
    return m_facts.native_hook_events;
  }
  HookMode hook_mode() const override { return m_facts.hook_mode; }
  std::optional<std::string> hook_plugin_path(std::string_view hook_name) const override;
  std::optional<std::string_view> harness_name() const override { return m_facts.harness_name; }
  std::optional<types::DestPath> item_destination(types::ItemKind kind, std::string_view name) const override;
  std::span<const std::string_view> mcp_config_files() const override { return m_facts.mcp_config_files; }
  std::span<const std::string_view> hook_config_files() const override { return m_facts.hook_config_files; }
  std::span<const std::string_view> extra_config_files() const override { return m_facts.extra_config_files; }

 private:
  const AdapterFacts& m_facts;
};

// An adapter of a target without configuration files: writes nothing and
// removes nothing.
class NoConfigAdapter : public FixedAdapter {
 public:
  using FixedAdapter::FixedAdapter;

  Result<ConfigWriteOutcome> write_config_entries(ConfigEntryPayload payload,
                                                  const std::filesystem::path& /*project_root*/,
                                                  const ConfigWriteOptions& /*options*/) const override {
    return no_config_entries(std::move(payload));
  }
  Result<void, ConfigRemovalFailure> remove_managed_hooks(const StaleEntrySet& /*stale*/,
                                                          const std::filesystem::path& /*project_root*/,
                                                          Diagnostics& /*diagnostics*/) const override {
    return no_stale_removal();
  }
  Result<void, ConfigRemovalFailure> remove_managed_mcp_servers(
      const StaleEntrySet& /*stale*/, const std::filesystem::path& /*project_root*/) const override {
    return no_stale_removal();
  }
};

// `text` with its first "{}" replaced by `value`, unchanged otherwise.
std::string fill_template(std::string_view text, std::string_view value);

}  // namespace kivo::target
