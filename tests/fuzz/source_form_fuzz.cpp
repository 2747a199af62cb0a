// The forms of a source, as typed after `kivo add` or written in a
// manifest, with the URL reader under it.
#include "source/parse/source_parser.hpp"
#include "source/parse/url.hpp"
#include "support/fuzz_support.hpp"

KIVO_FUZZ_TARGET(source_form) {
  std::string_view text = kivo::fuzz::as_text(data, size);
  auto spec = kivo::source::parse::parse_source_spec(text);
  if (!spec) {
    std::ignore = spec.error().message();
  }
  std::ignore = kivo::source::parse::as_local_path(text);
  std::ignore = kivo::source::parse::parse_url(text);
  std::ignore = kivo::source::parse::mask_url_password(text);
  return 0;
}
