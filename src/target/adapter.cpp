#include "target/adapter.hpp"

#include "target/fixed_adapter.hpp"

namespace kivo::target {
namespace {

// The destination a template gives `name`, or none when the text does not
// stay what it says once made a `DestPath` ("." or ".." segments, a
// trailing '/', a backslash): item names are single names of discovered
// items, and placing a stray one nowhere is the safe answer.
std::optional<types::DestPath> exact_destination(std::string_view template_text, std::string_view name) {
  std::string text = fill_template(template_text, name);
  auto dest = types::DestPath::create(text);
  if (!dest || dest->str() != text) {
    return std::nullopt;
  }
  return std::move(dest).value();
}

}  // namespace

bool HarnessAdapter::holds_recorded_hooks(const StaleEntrySet& /*stale*/,
                                          const std::filesystem::path& /*project_root*/) const {
  return false;
}

void HarnessAdapter::check_hook_entries(const std::vector<ConfigEntry>& /*entries*/,
                                        Diagnostics& /*diagnostics*/) const {}

ConfigWriteOutcome no_config_entries(ConfigEntryPayload /*payload*/) { return {}; }

Result<void, ConfigRemovalFailure> no_stale_removal() { return {}; }

std::optional<types::DestPath> skill_item_destination(types::ItemKind kind, std::string_view name) {
  return types::skill_dest_path(kind, name);
}

std::string_view canonical_destination_template(types::ItemKind kind) {
  switch (kind) {
    case types::ItemKind::Agent:
      return "agents/{}.md";
    case types::ItemKind::Skill:
      return "skills/{}";
    case types::ItemKind::Hook:
      return "hooks/{}";
    case types::ItemKind::McpServer:
      return "mcp/{}";
    case types::ItemKind::BootstrapDoc:
      return "bootstrap/{}/BOOTSTRAP.md";
  }
  return "{}";
}

std::optional<types::DestPath> agents_item_destination(types::ItemKind kind, std::string_view name) {
  return exact_destination(canonical_destination_template(kind), name);
}

std::string fill_template(std::string_view text, std::string_view value) {
  std::string out(text);
  std::size_t hole = out.find("{}");
  if (hole != std::string::npos) {
    out.replace(hole, 2, value);
  }
  return out;
}

std::optional<std::string> FixedAdapter::hook_plugin_path(std::string_view hook_name) const {
  if (!m_facts.plugin_template) {
    return std::nullopt;
  }
  return fill_template(*m_facts.plugin_template, hook_name);
}

std::optional<types::DestPath> FixedAdapter::item_destination(types::ItemKind kind, std::string_view name) const {
  return skill_item_destination(kind, name);
}

}  // namespace kivo::target
