#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "types/harness.hpp"

// One model a harness can be asked to run, with the evidence behind it: the
// row that the harness listings produce and the curation reads.
namespace kivo::models {

// The probe whose listing named a model.
enum class ListingProbe : std::uint8_t { Pi = 0, Cursor = 1, Opencode = 2 };

// A probe listing named the model.
struct EnumeratedEvidence {
  ListingProbe probe = ListingProbe::Pi;
  std::uint64_t observed_at = 0;  // Unix seconds
  // A usable listing of this harness counts as login evidence.
  bool auth_gated = false;
  bool latest_attempt_ok = false;
  // Kept only when the latest attempt failed.
  std::optional<std::string> last_error;

  bool operator==(const EnumeratedEvidence&) const = default;
};

// The public catalog names the model for the harness's native provider.
struct InferredEvidence {
  std::optional<std::string> catalog_fetched_at;

  bool operator==(const InferredEvidence&) const = default;
};

struct ListingEvidence {
  using Enumerated = EnumeratedEvidence;
  using Inferred = InferredEvidence;

  std::variant<Enumerated, Inferred> value;

  bool operator==(const ListingEvidence&) const = default;
};

struct PossibleModelRow {
  // The model text handed to the harness.
  std::string harness_model_id;
  // The model part, without a provider.
  std::string model_id;
  std::optional<std::string> provider;
  ListingEvidence evidence;
  types::Harness harness = types::Harness::Claude;

  bool operator==(const PossibleModelRow&) const = default;
};

}  // namespace kivo::models
