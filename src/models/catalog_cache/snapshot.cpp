/*
 * Stores the fetched catalog as one JSON file in the kivo dir, reads it back and judges its age.
 * Reading takes no lock, which works because a write replaces the file in one step; a writer holds
 * the cache lock, re-reads the snapshot and stores the revision it found plus 1. The fetch time
 * travels as decimal text and is turned into a number only when freshness is tested.
 */
#include "models/catalog_cache/snapshot.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "harness/probe_cache.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/write.hpp"
#include "jsonio/read.hpp"
#include "models/cached_model_json.hpp"
#include "platform/env.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file.hpp"
#include "text/notation.hpp"
#include "text/unicode.hpp"

namespace kivo::models::catalog_cache {
namespace {

using jsonio::Value;

jsonio::JsonStatus read_rows(const Value& value, std::vector<CachedModel>& out) {
  return jsonio::read_list(value, out, &read_cached_model);
}

}  // namespace

std::filesystem::path cache_path(const std::filesystem::path& kivo_dir) {
  return kivo_dir / paths::StoreLayout::k_models_cache_name;
}

std::filesystem::path cache_lock_path(const std::filesystem::path& kivo_dir) { return kivo_dir / k_cache_lock_file; }

jsonio::JsonResult<std::string> render_snapshot(const Snapshot& snapshot) {
  Value rows = Value::array();
  for (const CachedModel& row : snapshot.models) {
    rows.push_back(cached_model_value(row));
  }
  Value out = Value::object();
  out.insert("models", std::move(rows));
  // An absent time leaves the key out, and `parse_snapshot` reads a missing key back as absent, so
  // the round trip keeps it.
  if (snapshot.fetched_at) {
    out.insert("fetched_at", Value::string(*snapshot.fetched_at));
  }
  out.insert("revision", Value::unsigned_integer(snapshot.revision));
  return jsonio::write(out, jsonio::Layout::Indented);
}

jsonio::JsonResult<Snapshot> parse_snapshot(std::string_view text) {
  using jsonio::Need;
  // Built once, on the first call, and shared by later ones. Fields without `Need::Required` keep
  // the defaults of `Snapshot` when their key is missing: no time and revision 0.
  static const auto reader = jsonio::RecordReader<Snapshot>("Snapshot")
                                 .field("models", &Snapshot::models, &read_rows, Need::Required)
                                 .field("fetched_at", &Snapshot::fetched_at)
                                 .field("revision", &Snapshot::revision);
  KIVO_TRY(Value document, jsonio::parse(text));
  return reader.read(document);
}

Result<Snapshot> read_cache(const std::filesystem::path& kivo_dir) {
  std::filesystem::path path = cache_path(kivo_dir);
  Result<std::string> text = platform::fs::read_document(path, k_max_cache_bytes);
  if (!text) {
    // A project without a cache is no error: the empty snapshot has revision 0, so the first fetch
    // is written as revision 1.
    if (platform::fs::is_missing_file(text.error())) {
      return Snapshot{};
    }
    // An I/O error is rebuilt to name this operation and path while keeping its source and detail;
    // other kinds pass through unchanged.
    if (const auto* io = text.error().get_if<AppError::Io>()) {
      return AppError::Io{"read models cache", path, io->source, io->detail};
    }
    return std::move(text).error();
  }
  jsonio::JsonResult<Snapshot> snapshot = parse_snapshot(*text);
  if (!snapshot) {
    return error::invalid_config("failed to parse models cache: " + snapshot.error().text());
  }
  return std::move(snapshot).value();
}

Result<void> create_kivo_dir(const std::filesystem::path& kivo_dir) {
  std::error_code ec;
  std::filesystem::create_directories(kivo_dir, ec);
  if (ec) {
    return error::io_error(ec);
  }
  return {};
}

Result<void> write_cache(const std::filesystem::path& kivo_dir, const Snapshot& snapshot) {
  // The folder has to exist before the atomic write can put a file into it.
  KIVO_TRY_VOID(create_kivo_dir(kivo_dir));
  jsonio::JsonResult<std::string> text = render_snapshot(snapshot);
  if (!text) {
    return error::invalid_config("failed to serialize models cache: " + text.error().text());
  }
  return fs::atomic_write(cache_path(kivo_dir), *text);
}

// Uses the same clock as `is_fresh`, so a stamp and its later test agree.
std::string now_unix_secs() { return std::to_string(harness::probe::now_unix_secs()); }

bool is_fresh_at(const Snapshot& snapshot, std::uint32_t ttl_hours, std::uint64_t now) {
  if (ttl_hours == 0 || snapshot.models.empty() || !snapshot.fetched_at) {
    return false;
  }
  std::optional<std::uint64_t> fetched = text::parse_unsigned_decimal(*snapshot.fetched_at);
  // Text that is not a number, or a time after now, counts as stale. The second test also keeps
  // the unsigned subtraction below from wrapping.
  if (!fetched || now < *fetched) {
    return false;
  }
  // Fetched at 1000 with a lifetime of 1 hour, the cache is fresh at 4599 (age 3599) and stale at
  // 4600. The cast comes before the product because 1193047 hours or more would overflow 32 bits.
  return now - *fetched < static_cast<std::uint64_t>(ttl_hours) * 3600;
}

bool is_fresh(const Snapshot& snapshot, std::uint32_t ttl_hours) {
  return is_fresh_at(snapshot, ttl_hours, harness::probe::now_unix_secs());
}

bool is_offline() {
  std::optional<std::string> value = platform::env::get("KIVO_OFFLINE");
  if (!value) {
    return false;
  }
  // " Yes " switches offline on; "0", "on" or an empty value does not.
  std::string word = text::ascii_lower(text::trim_white_space(*value));
  return word == "1" || word == "true" || word == "yes";
}

}  // namespace kivo::models::catalog_cache
