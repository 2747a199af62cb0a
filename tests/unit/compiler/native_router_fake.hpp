#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compiler/native_agents/router.hpp"
#include "config/settings.hpp"
#include "config/targets.hpp"
#include "routing/route_records.hpp"
#include "types/harness.hpp"

// A router whose routing answers come from a table: which (model token,
// harness) pairs route, with what evidence and chosen slug. It records
// every question it is asked.
namespace kivo::compiler::native_agents::testing {

struct Asked {
  std::string token;
  std::set<types::Harness> linked;
  std::optional<std::string> explicit_provider;
  std::optional<std::string> provider_constraint;

  bool operator==(const Asked&) const = default;
};

struct Route {
  routing::MatchEvidence evidence = routing::MatchEvidence::Confirmed;
  std::optional<std::string> chosen_slug;
};

class FakeRouteHost final : public NativeRouteHost {
 public:
  // (token, harness name) -> the route it gets; others route nowhere.
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::optional<harness::probe::CursorProbeResult> listing;
  std::vector<Asked> asked;

  routing::RouteAttempt route(const routing::RouteRequest& request) override {
    std::set<types::Harness> linked = request.linked_harnesses.value_or(std::set<types::Harness>{});
    auto text = [](std::optional<std::string_view> value) {
      return value ? std::optional<std::string>(*value) : std::nullopt;
    };
    asked.push_back(Asked{std::string(request.model_token), linked, text(request.explicit_provider),
                          text(request.provider_constraint)});
    routing::RouteAttempt attempt;
    for (types::Harness harness : linked) {
      std::string name(types::descriptor(harness).name);
      auto found = routes.find({std::string(request.model_token), name});
      if (found == routes.end()) {
        continue;
      }
      routing::HarnessAssessment assessment;
      assessment.harness = name;
      assessment.installed = true;
      assessment.match_evidence = found->second.evidence;
      assessment.chosen_slug = found->second.chosen_slug;
      attempt.harness = name;
      attempt.match_evidence = found->second.evidence;
      attempt.candidates_tried.push_back(name);
      attempt.assessments.push_back(std::move(assessment));
    }
    return attempt;
  }

  std::optional<harness::probe::CursorProbeResult> cursor_listing() override { return listing; }
};

// A router over `fake` (kept by the caller through the returned pointer),
// every harness installed, no preferences, `catalog` as the catalog.
inline std::pair<NativeModelRouter, FakeRouteHost*> fake_router(std::vector<models::CachedModel> catalog = {},
                                                                models::AliasTable aliases = {}) {
  NativeModelRouter router;
  router.aliases = std::move(aliases);
  router.catalog = std::move(catalog);
  for (const types::HarnessDescriptor& descriptor : types::HARNESS_DESCRIPTORS) {
    router.installed.emplace(descriptor.name);
  }
  router.preferences = config::routing_preferences(config::Settings{});
  auto host = std::make_unique<FakeRouteHost>();
  FakeRouteHost* fake = host.get();
  router.host = std::move(host);
  return {std::move(router), fake};
}

}  // namespace kivo::compiler::native_agents::testing
