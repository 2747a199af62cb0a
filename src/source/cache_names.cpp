/*
 * Picks the folder the cache lives in and derives the names of the entries inside it.
 */
#include "source/cache_names.hpp"

#include "hash/sha256.hpp"
#include "paths/store_layout.hpp"
#include "platform/env.hpp"
#include "platform/fs/segment.hpp"
#include "platform/user_dirs.hpp"

#include <fmt/format.h>

namespace kivo::source {
namespace {

// With "_" and 8 hex digits added, an entry name stays within 69 bytes.
constexpr std::size_t k_max_name_bytes = 60;

}  // namespace

std::filesystem::path cache_root() {
  if (std::optional<std::string> dir = platform::env::get_folder("KIVO_CACHE_DIR")) {
    return std::filesystem::path(*dir);
  }
  if (std::optional<std::filesystem::path> local = platform::user_dirs::local_data()) {
    return *local / "kivo" / "cache";
  }
  // The error_code overload reports a failed lookup without throwing, and "." then stands in.
  std::error_code ec;
  std::filesystem::path current = std::filesystem::current_path(ec);
  if (ec) {
    current = ".";
  }
  return paths::StoreLayout(current).cache();
}

Result<std::string> cache_entry_name(std::string_view key) {
  std::string safe = platform::fs::sanitize_path_segment(key);
  // The digest covers the whole key, so keys that sanitize or shorten to the same text still get
  // different suffixes, barring a collision in those 4 bytes.
  KIVO_TRY(hash::Digest digest, hash::sha256_digest(key));
  return fmt::format("{}_{:02x}{:02x}{:02x}{:02x}", platform::fs::utf8_prefix(safe, k_max_name_bytes), digest[0],
                     digest[1], digest[2], digest[3]);
}

}  // namespace kivo::source
