#pragma once

// The last failed fetch, `.models-cache.last-fail` in the kivo dir: while it
// is young, refreshes are held back. Written and removed without a lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "jsonio/error.hpp"
#include "paths/store_layout.hpp"

namespace kivo::models::catalog_cache {

inline constexpr std::string_view k_last_failure_file = ".models-cache.last-fail";
// The store refuses items at the names of its own files.
static_assert(k_last_failure_file.starts_with(paths::StoreLayout::k_models_cache_prefix));

// A failure younger than this holds refreshes back.
inline constexpr std::uint64_t k_cooldown_secs = 300;

struct FetchFailure {
  std::uint64_t at = 0;  // Unix seconds of the recording
  std::string reason;

  bool operator==(const FetchFailure&) const = default;
};

std::filesystem::path last_failure_path(const std::filesystem::path& kivo_dir);

// Compact JSON, keys "at" and "reason", no final newline.
std::string write_failure_json(const FetchFailure& failure);

// Both keys required, unknown keys skipped.
jsonio::JsonResult<FetchFailure> parse_failure(std::string_view text);

// True while less than 300 seconds have passed since `at`; a failure dated
// in the future holds refreshes back.
bool holds_back(const FetchFailure& failure, std::uint64_t now);

// The failure on record; none when missing, unreadable or not parseable.
std::optional<FetchFailure> read_last_failure(const std::filesystem::path& kivo_dir);

// Replaces the record atomically; a failure to write is ignored.
void record_failure(const std::filesystem::path& kivo_dir, const FetchFailure& failure);

// Removes the record; every error, a missing file included, is ignored.
void clear_last_failure(const std::filesystem::path& kivo_dir);

}  // namespace kivo::models::catalog_cache
