/*
 * Keeps one small JSON record of the last failed fetch and decides from its time whether the next
 * one must wait. Writing replaces the whole record, and reading turns any trouble into no record,
 * so a missing or broken file just lets a refresh go ahead. The worker looks at it only after
 * finding models in the cache, since with none to serve it has to try the fetch anyway.
 */
#include "models/catalog_cache/fetch_failure.hpp"

#include <system_error>
#include <tuple>

#include "jsonio/parse.hpp"
#include "jsonio/write.hpp"
#include "jsonio/read.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file.hpp"
#include "text/unicode.hpp"

namespace kivo::models::catalog_cache {

std::filesystem::path last_failure_path(const std::filesystem::path& kivo_dir) {
  return kivo_dir / k_last_failure_file;
}

std::string write_failure_json(const FetchFailure& failure) {
  jsonio::Value out = jsonio::Value::object();
  out.insert("at", jsonio::Value::unsigned_integer(failure.at));
  // A reason quotes error texts, which may hold a path in another encoding.
  out.insert("reason", jsonio::Value::string(text::utf8_lossy(failure.reason)));
  // The result is taken unchecked because the reason has just been made valid UTF-8.
  return jsonio::write(out, jsonio::Layout::Compact).value();
}

jsonio::JsonResult<FetchFailure> parse_failure(std::string_view text) {
  using jsonio::Need;
  static const auto reader = jsonio::RecordReader<FetchFailure>("FetchFailure")
                                 .field("at", &FetchFailure::at, Need::Required)
                                 .field("reason", &FetchFailure::reason, Need::Required);
  KIVO_TRY(jsonio::Value document, jsonio::parse(text));
  return reader.read(document);
}

bool holds_back(const FetchFailure& failure, std::uint64_t now) {
  // A plain subtraction would wrap for a future `at`, so that case counts as age 0. With `at`
  // 1000, a `now` of 1299 gives 299 and holds back, 1300 gives 300 and does not.
  std::uint64_t age = failure.at > now ? 0 : now - failure.at;
  return age < k_cooldown_secs;
}

std::optional<FetchFailure> read_last_failure(const std::filesystem::path& kivo_dir) {
  Result<std::string> text = platform::fs::read_document(last_failure_path(kivo_dir));
  if (!text) {
    return std::nullopt;
  }
  jsonio::JsonResult<FetchFailure> failure = parse_failure(*text);
  if (!failure) {
    return std::nullopt;
  }
  return std::move(failure).value();
}

void record_failure(const std::filesystem::path& kivo_dir, const FetchFailure& failure) {
  // A lost write costs only the cooldown, so the result is dropped.
  std::ignore = fs::atomic_write(last_failure_path(kivo_dir), write_failure_json(failure));
}

void clear_last_failure(const std::filesystem::path& kivo_dir) {
  std::error_code ignored;
  // The overload with an error code reports a failed removal there instead of throwing.
  std::filesystem::remove(last_failure_path(kivo_dir), ignored);
}

}  // namespace kivo::models::catalog_cache
