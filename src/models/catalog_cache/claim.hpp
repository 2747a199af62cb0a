#pragma once

// The refresh claim, `.models-cache.refresh-claim` in the kivo dir: which
// process started the background refresh and when. It is read, written and
// removed only under `.models-cache.refresh-claim.lock`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "jsonio/error.hpp"
#include "paths/store_layout.hpp"

namespace kivo::models::catalog_cache {

inline constexpr std::string_view k_claim_file = ".models-cache.refresh-claim";
inline constexpr std::string_view k_claim_lock_file = ".models-cache.refresh-claim.lock";
// The store refuses items at the names of its own files.
static_assert(k_claim_file.starts_with(paths::StoreLayout::k_models_cache_prefix) &&
              k_claim_lock_file.starts_with(paths::StoreLayout::k_models_cache_prefix));
inline constexpr std::string_view k_claim_token_prefix = ".models-claim-token-";

// A claim younger than this keeps other processes from starting a worker.
inline constexpr std::uint64_t k_claim_live_secs = 120;

struct RefreshClaim {
  // The name of a file made exclusively in the kivo dir: the prefix and six
  // random letters or digits.
  std::string token;
  std::uint64_t at = 0;  // Unix seconds of the writing

  bool operator==(const RefreshClaim&) const = default;
};

std::filesystem::path claim_path(const std::filesystem::path& kivo_dir);
std::filesystem::path claim_lock_path(const std::filesystem::path& kivo_dir);

// Compact JSON, keys "token" and "at", no final newline.
std::string write_claim_json(const RefreshClaim& claim);

// Both keys required, unknown keys skipped.
jsonio::JsonResult<RefreshClaim> parse_claim(std::string_view bytes);

// Live while `at` is not after `now` and less than 120 seconds before it: a
// claim dated in the future is dead.
bool is_live(const RefreshClaim& claim, std::uint64_t now);

// The claim on file; none when the file is missing or does not parse. Any
// other read failure is the generic I/O error. The caller holds the claim lock.
Result<std::optional<RefreshClaim>> read_claim(const std::filesystem::path& kivo_dir);

// Makes a new token file in `kivo_dir` and gives its name, the token. The
// caller deletes the file once the claim holding the token is written.
Result<std::string> create_claim_token(const std::filesystem::path& kivo_dir);

// Under the claim lock, removes the claim file when it holds exactly
// `token`; another claim, or none, stays. Errors: the lock's, the read's,
// the generic I/O error of the removal.
Result<void> release_claim(const std::filesystem::path& kivo_dir, std::string_view token);

// Releases its claim when dropped, on every way out (unwinding included),
// ignoring any error. Never hold the claim lock while it is dropped.
class RefreshClaimGuard {
 public:
  RefreshClaimGuard(std::filesystem::path kivo_dir, std::string token)
      : m_kivo_dir(std::move(kivo_dir)), m_token(std::move(token)) {}
  ~RefreshClaimGuard();
  RefreshClaimGuard(const RefreshClaimGuard&) = delete;
  RefreshClaimGuard& operator=(const RefreshClaimGuard&) = delete;

 private:
  std::filesystem::path m_kivo_dir;
  std::string m_token;
};

}  // namespace kivo::models::catalog_cache
