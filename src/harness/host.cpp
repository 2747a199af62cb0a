/*
 * Answers which harness programs are installed, what their probes found and whether they are
 * logged in. The constructor locates the programs; probe outcomes come later, through one cell per
 * harness that the result, listing and summary queries share, so their answers agree. Login states
 * go through the caller's memo instead. The cells are filled from const methods without a lock, so
 * a host must stay on one thread.
 */
#include "harness/host.hpp"

#include <string>

#include "harness/native_auth.hpp"

namespace kivo::harness {
namespace {

// True for the three statuses that count as a good latest attempt; every other one, Skipped
// included, gives false.
bool latest_attempt_ok(probe::ProbeStatus status) {
  return status == probe::ProbeStatus::Hit || status == probe::ProbeStatus::Stale ||
         status == probe::ProbeStatus::Miss;
}

// Skipped gives none even if the outcome carries a result. Otherwise the result is copied as it
// stands and may itself be empty.
template <class R>
std::optional<R> result_unless_skipped(const probe::ProbeOutcome<R>& outcome) {
  if (outcome.status == probe::ProbeStatus::Skipped) {
    return std::nullopt;
  }
  return outcome.result;
}

// An outcome without a result fills the cell too, so a failure is not loaded again for this host.
template <class Outcome, class Load>
const Outcome& loaded_once(std::optional<Outcome>& cell, Load load) {
  if (!cell) {
    cell.emplace(load());
  }
  return *cell;
}

}  // namespace

HarnessHost::HarnessHost(bool offline, probe::ProbeRefreshMode probe_refresh, const ProgramLocator& locate)
    : m_offline(offline), m_probe_refresh(probe_refresh) {
  for (const types::HarnessDescriptor& row : types::HARNESS_DESCRIPTORS) {
    std::optional<std::filesystem::path> program = locate(row.executable);
    // The set holds the row's harness name, not the name of the executable that was looked up.
    if (program) {
      m_installed.emplace(row.name);
    }
    m_programs.emplace(row.harness, std::move(program));
  }
}

const probe::OpenCodeOutcome& HarnessHost::opencode_outcome() const {
  return loaded_once(m_opencode,
                     [this] { return probe::load_opencode_outcome(m_installed, m_offline, m_probe_refresh); });
}

const probe::PiOutcome& HarnessHost::pi_outcome() const {
  return loaded_once(m_pi, [this] { return probe::load_pi_outcome(m_installed, m_offline, m_probe_refresh); });
}

const probe::CursorOutcome& HarnessHost::cursor_outcome() const {
  return loaded_once(m_cursor, [this] { return probe::load_cursor_outcome(m_installed, m_offline, m_probe_refresh); });
}

std::optional<probe::OpenCodeProbeResult> HarnessHost::opencode_result() const {
  return result_unless_skipped(opencode_outcome());
}

std::optional<probe::PiProbeResult> HarnessHost::pi_result() const { return result_unless_skipped(pi_outcome()); }

std::optional<probe::CursorProbeResult> HarnessHost::cursor_result() const {
  return result_unless_skipped(cursor_outcome());
}

// The first flag comes from the result at hand, the second from the status of the latest attempt.
// A good older listing whose latest attempt failed therefore gives (true, false).
ListingState HarnessHost::listing_state(types::Harness harness) const {
  switch (harness) {
    case types::Harness::Cursor: {
      const probe::CursorOutcome& outcome = cursor_outcome();
      if (outcome.status == probe::ProbeStatus::Skipped || !outcome.result) {
        return {};
      }
      // An empty Cursor listing matches nothing.
      return {outcome.result->model_probe_success && !outcome.result->slugs.empty(),
              latest_attempt_ok(outcome.status)};
    }
    case types::Harness::Opencode: {
      const probe::OpenCodeOutcome& outcome = opencode_outcome();
      if (outcome.status == probe::ProbeStatus::Skipped || !outcome.result) {
        return {};
      }
      // Unlike for Cursor, a successful probe counts here without a look at whether it listed
      // anything.
      return {outcome.result->model_probe_success, latest_attempt_ok(outcome.status)};
    }
    case types::Harness::Pi: {
      const probe::PiOutcome& outcome = pi_outcome();
      if (outcome.status == probe::ProbeStatus::Skipped || !outcome.result) {
        return {};
      }
      return {outcome.result->model_probe_success, latest_attempt_ok(outcome.status)};
    }
    // Named instead of left to a default label, so that a compiler can warn when a new harness has
    // no case.
    case types::Harness::Claude:
    case types::Harness::Codex:
      break;
  }
  return {};
}

std::optional<probe::ProbeOutcomeSummary> HarnessHost::outcome_summary(types::Harness harness) const {
  switch (harness) {
    case types::Harness::Cursor:
      return cursor_outcome().cache;
    case types::Harness::Opencode:
      return opencode_outcome().cache;
    case types::Harness::Pi:
      return pi_outcome().cache;
    case types::Harness::Claude:
    case types::Harness::Codex:
      break;
  }
  return std::nullopt;
}

namespace host {

HarnessHost build_host(bool offline, probe::ProbeRefreshMode probe_refresh, const ProgramLocator& locate) {
  return HarnessHost(offline, probe_refresh, locate);
}

probe::NativeAuthStatus native_auth_status(NativeAuthMemo& memo, std::string_view harness_name) {
  std::optional<types::Harness> harness = types::parse_harness(harness_name);
  if (!harness) {
    return probe::NativeAuthStatus::error("unknown harness");
  }
  // Looked up before the probe because `emplace` alone would evaluate its argument, and so probe,
  // on every call.
  auto found = memo.statuses.find(*harness);
  if (found == memo.statuses.end()) {
    std::string_view name = types::descriptor(*harness).name;
    found = memo.statuses.emplace(*harness, probe::probe_native_auth(name)).first;
  }
  return found->second;
}

}  // namespace host
}  // namespace kivo::harness
