/*
 * Produces a harness's model listing on first request and keeps it in the context's memo. A
 * request first passes the permitted and installed test, then draws on the catalog when the
 * harness has a native provider and on its probe outcome otherwise, and ends sorted with repeated
 * ids removed. Catalog rows carry inferred evidence, while probed slugs go through
 * assess_listed_model, which may refuse one. Asking for a listing can change the context and takes
 * no lock, so threads that share a context must arrange their own.
 */
#include "models/possible.hpp"

#include <algorithm>

#include "harness/probe_cache.hpp"
#include "models/harness_model_id.hpp"
#include "models/names.hpp"

namespace kivo::models::possible {
namespace {

std::vector<ListedModel> catalog_listing(const ListingContext& context, types::Harness harness,
                                         std::string_view native) {
  std::vector<ListedModel> out;
  for (const CachedModel& row : context.catalog()) {
    if (!provider_eq(row.provider, native)) {
      continue;
    }
    ListedModel model;
    model.harness_model_id =
        harness_model_id(harness, row.id, std::nullopt, row.id, std::nullopt, row.provider).model;
    // A catalog id may itself be qualified: "a/m" gives the model id "m", while an id without a
    // usable prefix is kept whole.
    std::optional<ProviderPrefix> prefix = split_provider_prefix(row.id);
    model.model_id = prefix ? std::string(prefix->model) : row.id;
    // Stored normalised, unlike the provider of a probed slug, which keeps the slug's spelling.
    model.provider = normalize_provider(row.provider);
    model.evidence.value = ListingEvidence::Inferred{context.catalog_fetched_at()};
    model.harness = harness;
    out.push_back(std::move(model));
  }
  return out;
}

// The result of an outcome whose listing succeeded; null otherwise.
template <class R>
const R* listed_result(const harness::probe::ProbeOutcome<R>& outcome) {
  // A skipped outcome is refused even if it still carries a result. The success flag is read last,
  // once a result is known to exist.
  if (outcome.status == harness::probe::ProbeStatus::Skipped || !outcome.result ||
      !outcome.result->model_probe_success) {
    return nullptr;
  }
  // Points into the outcome, which must outlive the use of the pointer.
  return &*outcome.result;
}

// The listed slugs of a usable probe result; none when the outcome offers
// nothing to list.
std::optional<std::vector<std::string>> listed_slugs(const harness::HarnessHost& host, types::Harness harness) {
  switch (harness) {
    case types::Harness::Pi:
      // Pi has one condition more than the other two: its result must also be marked compatible. A
      // usable result with no slugs still gives an empty vector, not none.
      if (const harness::probe::PiProbeResult* result = listed_result(host.pi_outcome());
          result != nullptr && result->compatible) {
        return std::vector<std::string>(result->model_slugs.begin(), result->model_slugs.end());
      }
      return std::nullopt;
    case types::Harness::Opencode:
      if (const harness::probe::OpenCodeProbeResult* result = listed_result(host.opencode_outcome())) {
        return result->model_slugs;
      }
      return std::nullopt;
    case types::Harness::Cursor:
      if (const harness::probe::CursorProbeResult* result = listed_result(host.cursor_outcome())) {
        return result->slugs;
      }
      return std::nullopt;
    case types::Harness::Claude:
    case types::Harness::Codex:
      break;
  }
  // compute_listing sends harnesses with a native provider to the catalog, so they should not
  // arrive here. If execution goes on past the assertion, the caller sees an empty listing.
  KIVO_ASSERT(false && "native harness has no listing");
  return std::nullopt;
}

ListingProbe probe_of(types::Harness harness) {
  switch (harness) {
    case types::Harness::Cursor:
      return ListingProbe::Cursor;
    case types::Harness::Opencode:
      return ListingProbe::Opencode;
    default:
      // probe_listing calls this only after slugs were found, which leaves Pi as the one harness
      // that reaches the default.
      return ListingProbe::Pi;
  }
}

std::vector<ListedModel> probe_listing(const harness::HarnessHost& host, types::Harness harness) {
  std::optional<std::vector<std::string>> slugs = listed_slugs(host, harness);
  if (!slugs) {
    return {};
  }
  std::optional<harness::probe::ProbeOutcomeSummary> summary = host.outcome_summary(harness);
  ListingEvidence::Enumerated evidence;
  evidence.probe = probe_of(harness);
  // Without a summary the current time stands in for the time of observation, and the last error
  // stays empty.
  evidence.observed_at = summary ? summary->fetched_at : harness::probe::now_unix_secs();
  evidence.auth_gated = types::descriptor(harness).login_from_listing;
  // This flag later decides in assess_listed_model whether the last error stays on a row.
  evidence.latest_attempt_ok = host.listing_state(harness).latest_attempt_ok;
  evidence.last_error = summary ? summary->last_error : std::nullopt;
  std::vector<ListedModel> out;
  out.reserve(slugs->size());
  for (const std::string& slug : *slugs) {
    // A refused slug is left out without an error, so the listing can be shorter than the probe's
    // list.
    if (std::optional<ListedModel> model = assess_listed_model(harness, evidence, slug)) {
      out.push_back(std::move(*model));
    }
  }
  return out;
}

std::vector<ListedModel> compute_listing(const ListingContext& context, types::Harness harness) {
  // An absent permitted set lets every harness pass this half of the test, while a present but
  // empty one lets none pass.
  if ((context.permitted() && !context.permitted()->contains(harness)) || !context.installed().contains(harness)) {
    return {};
  }
  std::vector<ListedModel> out;
  if (std::optional<std::string_view> native = types::descriptor(harness).native_provider) {
    out = catalog_listing(context, harness, *native);
  } else {
    out = probe_listing(context.host(), harness);
  }
  // Sorting has to come before std::unique, which drops only neighbouring repeats. Because the
  // sort is stable, the first row in source order survives: if catalog rows 3 and 7 both give "m",
  // row 3 stays.
  std::stable_sort(out.begin(), out.end(),
                   [](const ListedModel& a, const ListedModel& b) { return a.harness_model_id < b.harness_model_id; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const ListedModel& a, const ListedModel& b) {
                          return a.harness_model_id == b.harness_model_id;
                        }),
            out.end());
  return out;
}

}  // namespace

ListingContext::ListingContext(std::span<const CachedModel> catalog, std::optional<std::string> catalog_fetched_at,
                               const harness::HarnessHost& host, std::optional<std::set<types::Harness>> permitted)
    : m_catalog(catalog),
      m_catalog_fetched_at(std::move(catalog_fetched_at)),
      m_host(host),
      m_permitted(std::move(permitted)) {
  // The host's names are read once, here, so a later change in the host's installed names does not
  // reach this context.
  for (const std::string& name : host.installed()) {
    if (std::optional<types::Harness> harness = types::parse_harness(name)) {
      m_installed.insert(*harness);
    }
  }
}

const std::vector<ListedModel>& harness_listing(ListingContext& context, types::Harness harness) {
  auto found = context.memo().find(harness);
  if (found == context.memo().end()) {
    // An empty listing is stored too, so a harness that yields nothing is not computed again.
    // Adding to a std::map leaves references to its other entries valid, so listings handed out
    // earlier stay usable.
    found = context.memo().emplace(harness, compute_listing(context, harness)).first;
  }
  return found->second;
}

std::optional<ListedModel> assess_listed_model(types::Harness harness, const ListingEvidence::Enumerated& evidence,
                                               std::string_view slug) {
  ListedModel model;
  std::optional<std::string> provider;
  // A Cursor slug is taken whole, even with a '/' in it, and the row gets no provider.
  if (harness == types::Harness::Cursor) {
    model.model_id = std::string(slug);
  } else {
    std::optional<ProviderPrefix> prefix = split_provider_prefix(slug);
    if (!prefix) {
      return std::nullopt;
    }
    provider = std::string(prefix->provider);
    model.model_id = std::string(prefix->model);
  }
  model.harness_model_id =
      harness_model_id(harness, slug, std::string(slug), model.model_id, std::nullopt, provider).model;
  // Moved only here, because the call above still reads the provider.
  model.provider = std::move(provider);
  // A copy is changed, since probe_listing passes the same evidence for each slug.
  ListingEvidence::Enumerated kept = evidence;
  if (kept.latest_attempt_ok) {
    kept.last_error.reset();
  }
  model.evidence.value = std::move(kept);
  model.harness = harness;
  return model;
}

}  // namespace kivo::models::possible
