// A harness's JSON configuration file (settings, MCP server lists) as the
// configuration writer reads it before changing it, and its text again.
#include "support/fuzz_support.hpp"
#include "target/json_document.hpp"

KIVO_FUZZ_TARGET(harness_json) {
  const std::filesystem::path path = "settings.json";
  auto document = kivo::target::parse_json_config(kivo::fuzz::as_text(data, size), path);
  if (!document) {
    return 0;
  }
  auto text = kivo::target::serialize_config(*document, path);
  KIVO_FUZZ_CHECK(text, "a read configuration does not serialize");
  auto again = kivo::target::parse_json_config(*text, path);
  KIVO_FUZZ_CHECK(again, "a serialized configuration does not parse");
  KIVO_FUZZ_CHECK(kivo::target::json_equal(*again, *document), "a serialized configuration reads back another");
  return 0;
}
