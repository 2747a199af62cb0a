// The YAML value model: every document that reads renders, and its text
// reads back as the same value. Whatever the simple reader or writer takes,
// it gives what the library's path gives.
#include "support/fuzz_support.hpp"
#include "yamlio/codec.hpp"
#include "yamlio/simple.hpp"

KIVO_FUZZ_TARGET(yaml) {
  namespace yaml = kivo::yamlio;
  std::string_view input = kivo::fuzz::as_text(data, size);
  auto library = yaml::parse_library(input);
  if (auto simple = yaml::parse_simple(input)) {
    KIVO_FUZZ_CHECK(library, "the simple reader takes a text the library refuses");
    KIVO_FUZZ_CHECK(*simple == *library, "the simple reader reads another value than the library");
  }
  auto value = yaml::parse(input);
  KIVO_FUZZ_CHECK(value.has_value() == library.has_value(), "parse and the library disagree on a text");
  if (!value) {
    KIVO_FUZZ_CHECK(value.error().message == library.error().message, "parse refuses with another message");
    return 0;
  }
  std::ignore = yaml::debug_notation(*value);
  auto text = yaml::render(*value);
  KIVO_FUZZ_CHECK(text, "a read value does not render");
  if (auto simple = yaml::render_simple(*value)) {
    auto written = yaml::render_library(*value);
    KIVO_FUZZ_CHECK(written && *written == *simple, "the simple writer writes another text than the library");
  }
  auto again = yaml::parse(*text);
  KIVO_FUZZ_CHECK(again, "rendered YAML does not parse");
  KIVO_FUZZ_CHECK(*again == *value, "rendered YAML reads back another value");
  return 0;
}
