#include "discover/discover.hpp"

#include "hash/digest_memo.hpp"

#include <string>
#include <vector>

namespace kivo::discover {
namespace {

// The items of the trees discovered, by the tree's digest and the source
// name: a package's staged copy is most often the one of the last sync.
hash::DigestMemo& items_memo() {
  static hash::DigestMemo memo("discovered items");
  return memo;
}

Result<hash::Digest> memo_key(const std::optional<std::string>& source_name, const hash::Digest& tree) {
  std::string text;
  hash::append_digest_hex(text, tree);
  // No source name reads apart from an empty one.
  text.append(source_name ? "\n=" + *source_name : "\n-");
  return hash::sha256_digest(text);
}

// Three fields an item: its stored kind, its name and its path.
std::vector<std::string> fields_of(const std::vector<DiscoveredItem>& items) {
  std::vector<std::string> fields;
  fields.reserve(items.size() * 3);
  for (const DiscoveredItem& item : items) {
    fields.emplace_back(types::stored_item_kind(item.kind));
    fields.push_back(item.name);
    fields.push_back(item.path.string());
  }
  return fields;
}

std::optional<std::vector<DiscoveredItem>> items_of(const std::vector<std::string>& fields) {
  if (fields.size() % 3 != 0) {
    return std::nullopt;
  }
  std::vector<DiscoveredItem> items;
  items.reserve(fields.size() / 3);
  for (std::size_t i = 0; i < fields.size(); i += 3) {
    std::optional<types::ItemKind> kind = types::parse_stored_item_kind(fields[i]);
    if (!kind || *kind == types::ItemKind::McpServer || fields[i + 2].empty()) {
      return std::nullopt;
    }
    items.push_back(DiscoveredItem{*kind, fields[i + 1], std::filesystem::path(fields[i + 2])});
  }
  return items;
}

}  // namespace

Result<std::vector<DiscoveredItem>> discover_known_tree(const std::filesystem::path& root,
                                                        const std::optional<std::string>& source_name,
                                                        const hash::Digest& tree) {
  Result<hash::Digest> key = memo_key(source_name, tree);
  if (key) {
    if (std::optional<std::vector<std::string>> fields = items_memo().find(*key)) {
      if (std::optional<std::vector<DiscoveredItem>> items = items_of(*fields)) {
        return std::move(*items);
      }
    }
  }
  KIVO_TRY(std::vector<DiscoveredItem> items, discover_package(root, source_name));
  if (key) {
    items_memo().remember(*key, fields_of(items));
  }
  return items;
}

void keep_discovered_items_at(std::filesystem::path file) { items_memo().load(std::move(file)); }

Result<void> save_kept_discovered_items() { return items_memo().save(); }

void release_kept_discovered_items() { items_memo().release(); }

}  // namespace kivo::discover
