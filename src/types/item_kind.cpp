/*
 * Converts item kinds and dialects to stored names by indexing a table with the enum value, and
 * back by taking the matching position as the value, so reordering only the enum or only the table
 * changes what already stored text means.
 */
#include "types/item_kind.hpp"

namespace kivo::types {

std::string_view display_item_kind(ItemKind kind) {
  switch (kind) {
    case ItemKind::McpServer:
      return "mcp-server";
    case ItemKind::BootstrapDoc:
      return "bootstrap-doc";
    // The other kinds are shown as stored; McpServer is stored as "mcpserver".
    default:
      return stored_item_kind(kind);
  }
}

std::string_view stored_item_kind(ItemKind kind) { return k_item_kind_stored_names[static_cast<std::size_t>(kind)]; }

std::optional<ItemKind> parse_stored_item_kind(std::string_view text) {
  for (std::size_t i = 0; i < k_item_kind_stored_names.size(); ++i) {
    if (k_item_kind_stored_names[i] == text) {
      return static_cast<ItemKind>(i);
    }
  }
  return std::nullopt;
}

std::string_view stored_dialect(Dialect dialect) { return k_dialect_stored_names[static_cast<std::size_t>(dialect)]; }

std::optional<Dialect> parse_stored_dialect(std::string_view text) {
  for (std::size_t i = 0; i < k_dialect_stored_names.size(); ++i) {
    if (k_dialect_stored_names[i] == text) {
      return static_cast<Dialect>(i);
    }
  }
  return std::nullopt;
}

}  // namespace kivo::types
