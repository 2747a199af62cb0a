/*
 * Builds and takes apart the ownership keys that tie an entry to its lock record, and makes the
 * text recorded for hooks. `ownership_key` and `split_hook_key` must agree on the format.
 */
#include "target/config_entry.hpp"

#include "jsonio/write.hpp"

namespace kivo::target {

std::string_view debug_name(ConfigEntrySurface surface) {
  return surface == ConfigEntrySurface::Mcp ? "Mcp" : "Hook";
}

ConfigEntrySurface surface_of_key(std::string_view key) {
  return key.starts_with("hook:") ? ConfigEntrySurface::Hook : ConfigEntrySurface::Mcp;
}

std::optional<HookKey> split_hook_key(std::string_view key) {
  constexpr std::string_view k_hook_prefix = "hook:";
  if (!key.starts_with(k_hook_prefix)) {
    return std::nullopt;
  }
  // The first colon ends the event, so an event must hold none while a hook may: "hook:Stop:a:b"
  // gives "Stop" and "a:b", and "hook:Stop" gives none.
  std::string_view rest = key.substr(k_hook_prefix.size());
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  return HookKey{rest.substr(0, colon), rest.substr(colon + 1)};
}

ConfigEntrySurface ConfigEntry::surface() const {
  return std::holds_alternative<Mcp>(value) ? ConfigEntrySurface::Mcp : ConfigEntrySurface::Hook;
}

std::string ConfigEntry::ownership_key() const {
  if (const Mcp* mcp = std::get_if<Mcp>(&value)) {
    return "mcp:" + mcp->name;
  }
  const Hook& hook = std::get<Hook>(value);
  return "hook:" + hook.event + ":" + hook.hook;
}

std::optional<std::string> emitted_json(const std::vector<jsonio::Value>& entries) {
  // Sorting keeps the order of members out of the comparison; the order of the entries still
  // counts.
  jsonio::JsonResult<std::string> text = jsonio::write_sorted_compact(jsonio::Value::array(entries));
  if (!text) {
    return std::nullopt;
  }
  return std::move(text).value();
}

std::optional<std::string> entry_record(const ConfigEntry& entry) {
  if (const ConfigEntry::Hook* hook = std::get_if<ConfigEntry::Hook>(&entry.value)) {
    return emitted_json(hook->entries);
  }
  return std::nullopt;
}

}  // namespace kivo::target
