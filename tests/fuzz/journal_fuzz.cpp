// The write journal a crashed sync leaves in `.kivo`: a journal that reads
// is written out again, and that text must read back to the same record.
#include "support/fuzz_support.hpp"
#include "sync/recovery/journal.hpp"

KIVO_FUZZ_TARGET(journal) {
  kivo::Result<kivo::sync::recovery::WriteIntent> intent =
      kivo::sync::recovery::parse_intent(kivo::fuzz::as_text(data, size));
  if (!intent) {
    return 0;
  }
  kivo::Result<std::string> text = kivo::sync::recovery::render_intent(*intent);
  KIVO_FUZZ_CHECK(text, "a journal that reads cannot be written");
  kivo::Result<kivo::sync::recovery::WriteIntent> again = kivo::sync::recovery::parse_intent(*text);
  KIVO_FUZZ_CHECK(again, "a written journal does not read back");
  KIVO_FUZZ_CHECK(kivo::sync::recovery::render_intent(*again).value() == *text, "a journal's text changes on a round trip");
  return 0;
}
