// Front matter parse and render: the render of a parse parses to the same
// block and body, and renders to the same text again.
#include "frontmatter/frontmatter.hpp"
#include "support/fuzz_support.hpp"

KIVO_FUZZ_TARGET(frontmatter) {
  namespace fm = kivo::frontmatter;
  auto parsed = fm::parse(kivo::fuzz::as_text(data, size));
  if (!parsed) {
    return 0;
  }
  auto text = fm::render(*parsed);
  KIVO_FUZZ_CHECK(text, "read front matter does not render");
  auto again = fm::parse(*text);
  KIVO_FUZZ_CHECK(again, "rendered front matter does not parse");
  KIVO_FUZZ_CHECK(again->mapping == parsed->mapping, "rendered front matter reads back another mapping");
  KIVO_FUZZ_CHECK(again->body == parsed->body, "rendered front matter reads back another body");
  KIVO_FUZZ_CHECK(fm::render(*again).value() == *text, "front matter renders differently the second time");
  return 0;
}
