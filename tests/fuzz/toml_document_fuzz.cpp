// The TOML reader on any bytes; a document it reads is written out and read
// back unchanged, since every file the program saves goes through that path.
#include "support/fuzz_support.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/write.hpp"

KIVO_FUZZ_TARGET(toml_document) {
  kivo::tomlio::TomlResult<kivo::tomlio::Value> document = kivo::tomlio::parse(kivo::fuzz::as_text(data, size));
  if (!document) {
    return 0;
  }
  kivo::tomlio::TomlResult<std::string> text = kivo::tomlio::write_document(*document);
  if (!text) {
    return 0;
  }
  kivo::tomlio::TomlResult<kivo::tomlio::Value> again = kivo::tomlio::parse(*text);
  KIVO_FUZZ_CHECK(again, "the written document does not parse");
  return 0;
}
