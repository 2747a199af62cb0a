#include "text/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>

namespace kivo::text {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

std::string unicode_lower(std::string_view text) {
  // Pure ASCII lowers the same way without ICU: no case map is opened on
  // the sync's road for every model id compared.
  bool ascii = true;
  for (char c : text) {
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  if (ascii) {
    return ascii_lower(text);
  }
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no Turkish dotless i or other language-specific rules.
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) {
    return ascii_lower(text);
  }
  const auto length = static_cast<int32_t>(text.size());
  // Lower-casing grows UTF-8 text by at most half (U+0130 turns two bytes
  // into three); the second pass covers any miscount.
  std::string out(text.size() + text.size() / 2 + 4, '\0');
  int32_t written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(written), '\0');
    written = ucasemap_utf8ToLower(map.get(), out.data(), written, text.data(), length, &status);
  }
  if (U_FAILURE(status)) {
    return ascii_lower(text);
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace kivo::text
