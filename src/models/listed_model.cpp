/*
 * Turns a listing's probe and its kind of evidence into fixed lowercase words; the returned views
 * point at string literals, so callers may keep them.
 */
#include "models/listed_model.hpp"

namespace kivo::models {

std::string_view listing_probe_label(ListingProbe probe) {
  switch (probe) {
    case ListingProbe::Pi:
      return "pi";
    case ListingProbe::Cursor:
      return "cursor";
    case ListingProbe::Opencode:
      break;
  }
  return "opencode";
}

std::string_view listing_evidence_kind_label(const ListingEvidence& evidence) {
  return std::holds_alternative<ListingEvidence::Enumerated>(evidence.value) ? "enumerated" : "inferred";
}

}  // namespace kivo::models
