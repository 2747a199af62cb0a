/*
 * Keeps the file by which one process tells others that it has started a background refresh.
 * `create_claim_token` takes the token from the name of a new file, `write_claim_json` and
 * `read_claim` turn the claim into text and back, `is_live` decides by age whether it still
 * counts, and `release_claim` removes it again if the token still matches. The guard calls
 * `release_claim` when it goes out of scope.
 */
#include "models/catalog_cache/claim.hpp"

#include <system_error>
#include <tuple>
#include <utility>

#include "fs/file_lock.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/write.hpp"
#include "jsonio/read.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/temp.hpp"
#include "text/unicode.hpp"

namespace kivo::models::catalog_cache {

std::filesystem::path claim_path(const std::filesystem::path& kivo_dir) { return kivo_dir / k_claim_file; }

std::filesystem::path claim_lock_path(const std::filesystem::path& kivo_dir) { return kivo_dir / k_claim_lock_file; }

std::string write_claim_json(const RefreshClaim& claim) {
  jsonio::Value out = jsonio::Value::object();
  // Tokens are ASCII; the lossy form only keeps the writer from failing.
  out.insert("token", jsonio::Value::string(text::utf8_lossy(claim.token)));
  out.insert("at", jsonio::Value::unsigned_integer(claim.at));
  return jsonio::write(out, jsonio::Layout::Compact).value();
}

jsonio::JsonResult<RefreshClaim> parse_claim(std::string_view bytes) {
  using jsonio::Need;
  static const auto reader = jsonio::RecordReader<RefreshClaim>("RefreshClaim")
                                 .field("token", &RefreshClaim::token, Need::Required)
                                 .field("at", &RefreshClaim::at, Need::Required);
  KIVO_TRY(jsonio::Value document, jsonio::parse(bytes));
  return reader.read(document);
}

bool is_live(const RefreshClaim& claim, std::uint64_t now) {
  // The first test keeps the unsigned subtraction from wrapping. With `at` 1000, the claim is live
  // from 1000 through 1119 and dead at 999 and at 1120.
  return claim.at <= now && now - claim.at < k_claim_live_secs;
}

Result<std::optional<RefreshClaim>> read_claim(const std::filesystem::path& kivo_dir) {
  Result<std::string> bytes = platform::fs::read_capped_file(claim_path(kivo_dir));
  if (!bytes) {
    if (platform::fs::is_missing_file(bytes.error())) {
      return std::optional<RefreshClaim>();
    }
    return error::generic_io(std::move(bytes).error());
  }
  jsonio::JsonResult<RefreshClaim> claim = parse_claim(*bytes);
  // A damaged claim counts as none, so it cannot block refreshes; the next claim is written over
  // it.
  if (!claim) {
    return std::optional<RefreshClaim>();
  }
  return std::optional<RefreshClaim>(std::move(claim).value());
}

Result<std::string> create_claim_token(const std::filesystem::path& kivo_dir) {
  KIVO_TRY(std::filesystem::path file, platform::fs::create_unique_file(kivo_dir, k_claim_token_prefix));
  return file.filename().string();
}

Result<void> release_claim(const std::filesystem::path& kivo_dir, std::string_view token) {
  KIVO_TRY(fs::FileLock lock, fs::lock_exclusive(claim_lock_path(kivo_dir)));
  KIVO_TRY(std::optional<RefreshClaim> claim, read_claim(kivo_dir));
  // A claim that outlived its 120 seconds may have been replaced by another process, and that one
  // must not be removed here.
  if (!claim || claim->token != token) {
    return {};
  }
  std::error_code ec;
  std::filesystem::remove(claim_path(kivo_dir), ec);
  if (ec) {
    return error::io_error(ec);
  }
  return {};
}

RefreshClaimGuard::~RefreshClaimGuard() {
  // Best effort: a claim left behind dies after its 120 seconds.
  std::ignore = release_claim(m_kivo_dir, m_token);
}

}  // namespace kivo::models::catalog_cache
