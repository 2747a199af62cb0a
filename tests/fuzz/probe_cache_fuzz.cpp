// The probe caches the program keeps of the harnesses' model listings.
#include "harness/listing_cache.hpp"
#include "harness/pi_cache.hpp"
#include "support/fuzz_support.hpp"

KIVO_FUZZ_TARGET(probe_cache) {
  std::string_view text = kivo::fuzz::as_text(data, size);
  std::ignore = kivo::harness::probe::parse_cursor_cache_entry(text);
  std::ignore = kivo::harness::probe::parse_opencode_cache_entry(text);
  std::ignore = kivo::harness::probe::parse_pi_cache_entry(text);
  return 0;
}
