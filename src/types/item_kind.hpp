#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo::types {

enum class ItemKind : std::uint8_t { Agent, Skill, Hook, McpServer, BootstrapDoc };

inline constexpr std::array<ItemKind, 5> k_all_item_kinds = {ItemKind::Agent, ItemKind::Skill, ItemKind::Hook,
                                                           ItemKind::McpServer, ItemKind::BootstrapDoc};

// The names written to and read from the lock file and the journal.
inline constexpr std::array<std::string_view, 5> k_item_kind_stored_names = {"agent", "skill", "hook", "mcpserver",
                                                                           "bootstrapdoc"};

// "agent", "skill", "hook", "mcp-server", "bootstrap-doc": the form shown to people.
std::string_view display_item_kind(ItemKind kind);

std::string_view stored_item_kind(ItemKind kind);

// Exact, case-sensitive match with one of the stored names; the display
// names "mcp-server" and "bootstrap-doc" are not stored names.
std::optional<ItemKind> parse_stored_item_kind(std::string_view text);

enum class Dialect : std::uint8_t { Claude, Codex, OpenCode, Cursor, KivoNative };

inline constexpr std::array<std::string_view, 5> k_dialect_stored_names = {"claude", "codex", "open-code", "cursor",
                                                                         "kivo-native"};

std::string_view stored_dialect(Dialect dialect);

std::optional<Dialect> parse_stored_dialect(std::string_view text);

}  // namespace kivo::types
