#pragma once

// The per-command view of the harness programs on this machine: which are
// installed, their probe outcomes (loaded when first asked, at most once
// per host) and their login states (memoised by the caller).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "harness/listing_cache.hpp"
#include "harness/pi_cache.hpp"
#include "harness/probe_cache.hpp"
#include "harness/probe_records.hpp"
#include "harness/probe_view.hpp"
#include "types/harness.hpp"

namespace kivo::harness {

using ProgramLocator = std::function<std::optional<std::filesystem::path>(std::string_view name)>;

class HarnessHost final : public ProbeView {
 public:
  HarnessHost(bool offline, probe::ProbeRefreshMode probe_refresh, const ProgramLocator& locate);

  // The names of the harnesses whose program was found.
  const probe::InstalledHarnesses& installed() const { return m_installed; }
  // Every harness, with its program path or none.
  const std::map<types::Harness, std::optional<std::filesystem::path>>& programs() const { return m_programs; }
  bool offline() const { return m_offline; }
  probe::ProbeRefreshMode probe_refresh() const { return m_probe_refresh; }

  // Each loads its outcome on first use; the reference lives as long as
  // the host.
  const probe::OpenCodeOutcome& opencode_outcome() const;
  const probe::PiOutcome& pi_outcome() const;
  const probe::CursorOutcome& cursor_outcome() const;

  std::optional<probe::OpenCodeProbeResult> opencode_result() const override;
  std::optional<probe::PiProbeResult> pi_result() const override;
  std::optional<probe::CursorProbeResult> cursor_result() const override;
  // Claude and Codex have no listing: (false, false), nothing loaded.
  ListingState listing_state(types::Harness harness) const override;
  // The cache side of the harness's outcome; none for Claude and Codex
  // (nothing loaded) and for an outcome that read no cache.
  std::optional<probe::ProbeOutcomeSummary> outcome_summary(types::Harness harness) const;
  // The OpenCode outcome when something has asked for it; loads nothing.
  const probe::OpenCodeOutcome* loaded_opencode_outcome() const { return m_opencode ? &*m_opencode : nullptr; }

 private:
  probe::InstalledHarnesses m_installed;
  std::map<types::Harness, std::optional<std::filesystem::path>> m_programs;
  bool m_offline = false;
  probe::ProbeRefreshMode m_probe_refresh = probe::ProbeRefreshMode::Auto;
  // Filled once, on first use; the host belongs to one thread.
  mutable std::optional<probe::OpenCodeOutcome> m_opencode;
  mutable std::optional<probe::PiOutcome> m_pi;
  mutable std::optional<probe::CursorOutcome> m_cursor;
};

// The login states found during one command (or one routing request),
// owned by the caller.
struct NativeAuthMemo {
  std::map<types::Harness, probe::NativeAuthStatus> statuses;
};

namespace host {

// Locates each harness's program with `locate` (every caller passes
// `probe::find_harness_program`); probes nothing and reads no file.
HarnessHost build_host(bool offline, probe::ProbeRefreshMode probe_refresh, const ProgramLocator& locate);

// The login state of the harness named `harness_name` (any letter case),
// checked at most once per memo; errors are memoised too. A name that is
// no harness gives Error "unknown harness" and leaves the memo alone.
probe::NativeAuthStatus native_auth_status(NativeAuthMemo& memo, std::string_view harness_name);

}  // namespace host
}  // namespace kivo::harness
