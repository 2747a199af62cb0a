#include "lock/lock_file.hpp"

#include <fmt/format.h>

#include "types/path_text.hpp"

namespace kivo::lock {

namespace {

constexpr std::string_view k_managed_root = ".kivo";

}  // namespace

LockedItemV2 LockedItemV2::with_canonical_output(CanonicalCopy copy) {
  LockedItemV2 item;
  item.source = std::move(copy.source);
  item.kind = copy.kind;
  item.version = std::move(copy.version);
  item.source_checksum = std::move(copy.source_checksum);
  item.outputs.push_back(OutputRecord{std::string(k_managed_root), std::move(copy.dest_path),
                                      OutputState::installed(std::move(copy.installed_checksum))});
  return item;
}

std::string item_key(types::ItemKind kind, std::string_view name) {
  return fmt::format("{}/{}", types::display_item_kind(kind), name);
}

OutputOwner owner_from(const LockedItemV2& item, const OutputRecord& output) {
  const std::string* checksum = output.state.installed_checksum();
  return OutputOwner{item.source,      item.source_checksum, checksum != nullptr ? *checksum : std::string(),
                     output.dest_path, item.version,         item.kind};
}

bool LockFile::has_output(std::string_view target_root, std::string_view dest_path) const {
  for (const auto& [key, item] : items) {
    for (const OutputRecord& output : item.outputs) {
      if (output.target_root == target_root && types::slash_paths_equal(output.dest_path.str(), dest_path)) {
        return true;
      }
    }
  }
  return false;
}

std::optional<OutputOwner> LockFile::find_installed_owner(std::string_view dest_path) const {
  for (const auto& [key, item] : items) {
    for (const OutputRecord& output : item.outputs) {
      if (output.state.is_installed() && types::slash_paths_equal(output.dest_path.str(), dest_path)) {
        return owner_from(item, output);
      }
    }
  }
  return std::nullopt;
}

std::vector<std::pair<types::DestPath, OutputOwner>> LockFile::managed_root_items() const {
  std::vector<std::pair<types::DestPath, OutputOwner>> out;
  for (const auto& [key, item] : items) {
    for (const OutputRecord& output : item.outputs) {
      if (output.target_root == k_managed_root && output.state.is_installed()) {
        out.emplace_back(output.dest_path, owner_from(item, output));
      }
    }
  }
  return out;
}

}  // namespace kivo::lock
