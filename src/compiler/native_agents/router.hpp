#pragma once

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/halvoran.hpp"
#include "config/targets.hpp"
#include "harness/host.hpp"
#include "harness/probe_records.hpp"
#include "models/alias.hpp"
#include "models/cached_model.hpp"
#include "routing/route_records.hpp"

// The per-command context in which native agent files get their models.
namespace kivo::compiler::native_agents {

// Which harnesses get native agent files: `Full` every configured harness
// target, `Selective` only the agent-copy harnesses and only where the
// agent's model routes, `Off` none.
using NativeAgentSelection = config::NativeEmissionPlan;

// What choosing a model asks of the machine: a route, and Cursor's model
// listing. The sync routes through the harness host; tests answer with fakes.
class NativeRouteHost {
 public:
  virtual ~NativeRouteHost() = default;
  virtual routing::RouteAttempt route(const routing::RouteRequest& request) = 0;
  // None when the Cursor probe is skipped or has no result.
  virtual std::optional<harness::probe::CursorProbeResult> cursor_listing() = 0;

 protected:
  NativeRouteHost() = default;
  NativeRouteHost(const NativeRouteHost&) = default;
  NativeRouteHost& operator=(const NativeRouteHost&) = default;
};

// The router over `host`'s probes in listing-only mode: no login is
// checked, so a harness is judged by its listing and the catalog alone.
class ProbeRouteHost final : public NativeRouteHost {
 public:
  explicit ProbeRouteHost(harness::HarnessHost host) : m_host(std::move(host)) {}

  routing::RouteAttempt route(const routing::RouteRequest& request) override;
  std::optional<harness::probe::CursorProbeResult> cursor_listing() override;

  const harness::HarnessHost& host() const { return m_host; }

 private:
  harness::HarnessHost m_host;
};

// One remembered routing question: the candidate token, the harness name
// and the effort (Cursor only).
struct CompileMemoKey {
  std::string token;
  std::string harness;
  std::optional<std::string> effort;

  friend auto operator<=>(const CompileMemoKey&, const CompileMemoKey&) = default;
  friend bool operator==(const CompileMemoKey&, const CompileMemoKey&) = default;
};

// Built once per command and handed by reference to every compile; only the
// memo changes. A remembered none is as final as a remembered model id.
struct NativeModelRouter {
  models::AliasTable aliases;
  std::vector<models::CachedModel> catalog;  // in catalog order
  harness::probe::InstalledHarnesses installed;
  config::RoutingPreferences preferences;
  // "{provider}/{id}" of every catalog row, in row order.
  std::vector<std::string> catalog_model_keys;
  std::unique_ptr<NativeRouteHost> host;
  std::map<CompileMemoKey, std::optional<std::string>> memo;
};

}  // namespace kivo::compiler::native_agents
