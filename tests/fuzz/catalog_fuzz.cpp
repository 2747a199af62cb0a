// The models catalog: the API response, the cache built from it, and the
// refresh claim and failure records beside the cache. A cache that reads
// is rendered and must read back the same.
#include "models/catalog_cache/claim.hpp"
#include "models/catalog_cache/fetch_failure.hpp"
#include "models/catalog_cache/snapshot.hpp"
#include "models/catalog_fetch.hpp"
#include "support/fuzz_support.hpp"

KIVO_FUZZ_TARGET(catalog) {
  namespace models = kivo::models;
  std::string_view text = kivo::fuzz::as_text(data, size);
  std::ignore = models::catalog_rows(text, models::default_catalog_providers());
  std::ignore = models::catalog_cache::parse_claim(text);
  std::ignore = models::catalog_cache::parse_failure(text);
  auto snapshot = models::catalog_cache::parse_snapshot(text);
  if (!snapshot) {
    return 0;
  }
  auto rendered = models::catalog_cache::render_snapshot(*snapshot);
  KIVO_FUZZ_CHECK(rendered, "a read cache does not render");
  auto again = models::catalog_cache::parse_snapshot(*rendered);
  KIVO_FUZZ_CHECK(again, "a rendered cache does not read");
  KIVO_FUZZ_CHECK(*again == *snapshot, "a rendered cache reads back another");
  return 0;
}
