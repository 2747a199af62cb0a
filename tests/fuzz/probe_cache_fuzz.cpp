// The probe caches the program keeps of the harnesses' model listings.
#include "harness/listing_cache.hpp"
#include "harness/pi_cache.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = kivo::fuzz::as_text(data, size);
  std::ignore = kivo::harness::probe::parse_cursor_cache_entry(text);
  std::ignore = kivo::harness::probe::parse_opencode_cache_entry(text);
  std::ignore = kivo::harness::probe::parse_pi_cache_entry(text);
  return 0;
}
