// The YAML value model: every document that reads renders, and its text
// reads back as the same value.
#include "support/fuzz_support.hpp"
#include "yamlio/codec.hpp"

KIVO_FUZZ_TARGET(yaml) {
  namespace yaml = kivo::yamlio;
  auto value = yaml::parse(kivo::fuzz::as_text(data, size));
  if (!value) {
    return 0;
  }
  std::ignore = yaml::debug_notation(*value);
  auto text = yaml::render(*value);
  KIVO_FUZZ_CHECK(text, "a read value does not render");
  auto again = yaml::parse(*text);
  KIVO_FUZZ_CHECK(again, "rendered YAML does not parse");
  KIVO_FUZZ_CHECK(*again == *value, "rendered YAML reads back another value");
  return 0;
}
