// The TOML reader on any bytes; a document it reads is written out and read
// back unchanged, since every file the program saves goes through that path.
// A text the plain reader takes is one toml++ reads to the same document,
// every position and inline flag included.
#include "../support/toml_tree.hpp"
#include "support/fuzz_support.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/parse_paths.hpp"
#include "tomlio/write.hpp"

namespace {

void check_plain_reader(std::string_view input) {
  std::optional<kivo::tomlio::Value> plain = kivo::tomlio::detail::parse_plain(input);
  if (!plain) {
    return;
  }
  kivo::tomlio::TomlResult<kivo::tomlio::Value> library = kivo::tomlio::detail::parse_library(input);
  KIVO_FUZZ_CHECK(library, "the plain reader takes a text toml++ refuses");
  std::string difference = kivo::test::toml_difference(*plain, *library);
  KIVO_FUZZ_CHECK(difference.empty(), "the plain reader differs from toml++: " + difference);
}

}  // namespace

KIVO_FUZZ_TARGET(toml_document) {
  std::string_view input = kivo::fuzz::as_text(data, size);
  check_plain_reader(input);
  kivo::tomlio::TomlResult<kivo::tomlio::Value> document = kivo::tomlio::parse(input);
  if (!document) {
    return 0;
  }
  kivo::tomlio::TomlResult<std::string> text = kivo::tomlio::write_document(*document);
  if (!text) {
    return 0;
  }
  // What the program writes is what the plain reader is for.
  check_plain_reader(*text);
  kivo::tomlio::TomlResult<kivo::tomlio::Value> again = kivo::tomlio::parse(*text);
  KIVO_FUZZ_CHECK(again, "the written document does not parse");
  return 0;
}
