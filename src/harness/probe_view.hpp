#pragma once

// The probe state the route assessors read, without knowing the host.

#include <optional>

#include "harness/probe_records.hpp"
#include "types/harness.hpp"

namespace kivo::harness {

// Whether a harness's model listing can be matched against, and whether
// its latest probe attempt succeeded.
struct ListingState {
  bool listing_usable = false;
  bool latest_attempt_ok = false;  // status Hit, Stale or Miss

  bool operator==(const ListingState&) const = default;
};

class ProbeView {
 public:
  virtual ~ProbeView() = default;

  // Copies of the probe results; none for a Skipped outcome.
  virtual std::optional<probe::OpenCodeProbeResult> opencode_result() const = 0;
  virtual std::optional<probe::PiProbeResult> pi_result() const = 0;
  virtual std::optional<probe::CursorProbeResult> cursor_result() const = 0;
  virtual ListingState listing_state(types::Harness harness) const = 0;

 protected:
  ProbeView() = default;
  ProbeView(const ProbeView&) = default;
  ProbeView& operator=(const ProbeView&) = default;
};

// A view that has loaded no probe: assessments over it judge Pi, OpenCode
// and Cursor without a listing, from the catalog and the request alone.
class NoProbeView final : public ProbeView {
 public:
  std::optional<probe::OpenCodeProbeResult> opencode_result() const override { return std::nullopt; }
  std::optional<probe::PiProbeResult> pi_result() const override { return std::nullopt; }
  std::optional<probe::CursorProbeResult> cursor_result() const override { return std::nullopt; }
  ListingState listing_state(types::Harness) const override { return {}; }
};

}  // namespace kivo::harness
