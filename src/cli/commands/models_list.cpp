// `models list`: the curated harness models, with their curation, origin,
// listing age, aliases and, with `--live`, their eligibility.

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "cli/commands/models_inventory.hpp"
#include "cli/output/console.hpp"
#include "cli/output/json_output.hpp"
#include "cli/output/table.hpp"
#include "config/manifest_files.hpp"
#include "config/targets.hpp"
#include "harness/host.hpp"
#include "harness/probe_cache.hpp"
#include "harness/program_lookup.hpp"
#include "lock/load.hpp"
#include "models/alias_table.hpp"
#include "models/catalog_cache/snapshot.hpp"
#include "models/catalog_cache/status_json.hpp"
#include "models/catalog_choice.hpp"
#include "models/curated_tier.hpp"
#include "models/harness_model_id.hpp"
#include "models/names.hpp"
#include "routing/assessment.hpp"
#include "routing/route_request.hpp"
#include "text/unicode.hpp"
#include "types/harness.hpp"

namespace kivo::cli::models_inventory {
namespace {

namespace km = kivo::models;
using jsonio::Value;
using km::catalog_cache::CatalogView;

// The harnesses in listing order.
constexpr types::Harness k_listing_order[] = {types::Harness::Claude, types::Harness::Codex, types::Harness::Pi,
                                              types::Harness::Opencode, types::Harness::Cursor};

// "45s", "12m", "3h": whole units, rounded down.
std::string listing_age(std::uint64_t now, std::uint64_t observed_at) {
  // The subtraction is unsigned, so a timestamp ahead of the clock would wrap to a huge age; it
  // counts as 0 and shows as "0s".
  std::uint64_t age = now > observed_at ? now - observed_at : 0;
  // The limits meet without a gap: 59 gives "59s", 60 gives "1m", 3599 gives "59m" and 3600 gives
  // "1h". Hours are the largest unit, so 90000 seconds read "25h".
  if (age <= 59) {
    return fmt::format("{}s", age);
  }
  if (age < 3600) {
    return fmt::format("{}m", age / 60);
  }
  return fmt::format("{}h", age / 3600);
}

// Tells where the row's model was seen: the dash when no possible model stands behind the row,
// "catalog" when the evidence is anything but a harness's own listing, else the age of that
// listing.
std::string via_text(const km::CuratedModelRow& row, std::uint64_t now) {
  if (!row.possible) {
    return std::string(output::k_em_dash);
  }
  const auto* listed = std::get_if<km::ListingEvidence::Enumerated>(&row.possible->evidence.value);
  if (listed == nullptr) {
    return "catalog";
  }
  std::string text = "listed " + listing_age(now, listed->observed_at);
  // The age is that of the listing being served, so after a failed attempt it keeps growing, as in
  // "listed 3h, refresh failed".
  if (!listed->latest_attempt_ok) {
    text += ", refresh failed";
  }
  return text;
}

// Why the listing of a probed harness cannot be trusted as current; none
// when it can, and for the harnesses that were not listed at all (not
// installed, or outside the targets), whose emptiness is no failure.
std::optional<std::string> listing_diagnostic(const km::possible::ListingContext& context, types::Harness harness) {
  // An absent permitted set means that the targets restrict nothing, so it must be tested before
  // it is searched.
  if (types::descriptor(harness).native_provider || !context.installed().contains(harness) ||
      (context.permitted() && !context.permitted()->contains(harness))) {
    return std::nullopt;
  }
  harness::ListingState state = context.host().listing_state(harness);
  // Both conditions are needed: a usable listing whose latest refresh failed is still served, but
  // gets a diagnostic.
  if (state.listing_usable && state.latest_attempt_ok) {
    return std::nullopt;
  }
  std::string text(types::descriptor(harness).name);
  text += state.listing_usable ? ": refresh failed; serving last successful listing" : ": listing unavailable";
  std::optional<harness::probe::ProbeOutcomeSummary> summary = context.host().outcome_summary(harness);
  // The probe's last error is added when there is one, so the text reads as harness name, state,
  // then cause, separated by colons.
  if (summary && summary->last_error) {
    text += ": " + *summary->last_error;
  }
  return text;
}

// Both members stay empty when `--live` was not given or no verdict applies; the JSON then shows
// null and the table a dash.
struct Eligibility {
  std::optional<std::string> verdict;
  std::optional<std::string> reason;
};

// What the command's routing knows, asked once per row with `--live`.
struct LiveCheck {
  // Everything here is borrowed from the locals of `list`, which outlive the loop over the rows.
  // The memo is not const: the same one goes into each row's assessment, so it must not be created
  // anew per row.
  const harness::HarnessHost& host;
  harness::NativeAuthMemo& memo;
  std::span<const std::string> catalog_keys;
  const config::RoutingPreferences& preferences;
};

// Whether routing would run the row's model on the row's harness now. No
// verdict when the route would hand the harness another model text than
// the row's.
Eligibility live_eligibility(const km::CuratedModelRow& row, const LiveCheck& live) {
  const types::HarnessDescriptor& descriptor = types::descriptor(row.harness);
  // Answered before any route is built, because a harness that is not installed cannot run the
  // model whatever the routing would say.
  if (!live.host.installed().contains(descriptor.name)) {
    return {"blocked", "not_installed"};
  }
  // A harness with a native provider is asked for by the plain model id, the others by the id they
  // use themselves.
  std::string_view token = descriptor.native_provider ? row.model_id : row.harness_model_id;
  std::optional<std::string_view> provider;
  if (row.provider) {
    provider = *row.provider;
  }
  // The data is a named local so that it outlives the request made from it, which is still in use
  // in the assessment below.
  routing::RouteRequestData data = routing::build_route_request(token, provider, provider, live.host.installed(),
                                                                live.catalog_keys, live.preferences);
  routing::RouteRequest request = routing::route_request_input(data);
  std::vector<std::string> provider_order = live.preferences.provider_order.value_or(std::vector<std::string>{});
  routing::HarnessAssessment assessment = routing::assess_harness_with_auth(request, descriptor.name, row.harness,
                                                                            provider_order, live.host, live.memo);
  // Repeats the step that turns the chosen route into the text handed to the harness. If that text
  // differs from the row's own id, the verdict would be about another model, so none is given.
  km::HarnessModelId routed = km::harness_model_id(row.harness, row.model_id, assessment.chosen_slug,
                                                   assessment.chosen_model, row.provider, row.provider);
  if (!km::model_id_eq(routed.model, row.harness_model_id)) {
    return {};
  }
  Eligibility out;
  out.verdict = std::string(routing::assessment_verdict_label(routing::assessment_verdict(assessment)));
  if (std::optional<std::string_view> reason = routing::availability_reason(assessment)) {
    out.reason = std::string(*reason);
  }
  return out;
}

// Builds the row once for both outputs: the JSON prints it as it is, and `list_table` reads its
// cells back by key. Renaming a key here therefore blanks or dashes a table column without a
// compile error.
Value row_object(const km::CuratedModelRow& row, const AliasRows& alias_list, std::uint64_t now,
                 const Eligibility& eligibility) {
  Value names = Value::array();
  for (const auto& [name, alias] : alias_list) {
    // Several aliases may point at one row; they are collected in table order, and the array is
    // empty when none does.
    if (alias_matches_row(row, alias)) {
      names.push_back(Value::string(name));
    }
  }
  Value curated = Value::object(
      {{"decision", Value::string(std::string(km::visibility_label(row.curated.decision)))},
       {"tier", row.curated.tier ? tier_scope_json(*row.curated.tier) : Value::null()}});
  return Value::object(
      {{"aliases", std::move(names)},
       {"curated", std::move(curated)},
       {"eligibility", km::nullable_text_json(eligibility.verdict)},
       {"harness", Value::string(std::string(types::descriptor(row.harness).name))},
       {"harness_model_id", Value::string(row.harness_model_id)},
       {"model_id", Value::string(row.model_id)},
       {"origin", row_kind_json(row.origin)},
       {"provenance", row.possible ? availability_evidence_json(row.possible->evidence) : Value::null()},
       {"provider", km::nullable_text_json(row.provider)},
       {"reason", km::nullable_text_json(eligibility.reason)},
       {"via", Value::string(via_text(row, now))}});
}

// The member `key` of `row` when it is a string.
const std::string* string_member(const Value& row, const char* key) {
  // A non-object, a missing key and a value that is not a string, null included, all give a null
  // pointer. A returned pointer refers into `row` and lasts only as long as that value does.
  const Value* found = row.is_object() ? row.find(key) : nullptr;
  return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

std::string text_field(const Value& row, const char* key) {
  const std::string* text = string_member(row, key);
  return text != nullptr ? *text : std::string();
}

// Differs from `text_field` only in the fallback: a dash for columns where absence means
// something, against an empty cell there.
std::string dash_when_null(const Value& row, const char* key) {
  const std::string* text = string_member(row, key);
  return text != nullptr ? *text : std::string(output::k_em_dash);
}

// With decision D and tier T the cell reads "D (T)"; a null tier leaves just "D". A missing or
// empty decision falls back to "unmatched".
std::string curation_text(const Value& row) {
  const Value* curated = row.find("curated");
  if (curated == nullptr || !curated->is_object()) {
    return "unmatched";
  }
  std::string decision = text_field(*curated, "decision");
  if (decision.empty()) {
    decision = "unmatched";
  }
  if (const std::string* tier = string_member(*curated, "tier")) {
    return decision + " (" + *tier + ")";
  }
  return decision;
}

std::string aliases_text(const Value& row) {
  std::string text;
  const Value* names = row.find("aliases");
  if (names == nullptr || !names->is_array()) {
    return text;
  }
  for (const Value& name : names->items()) {
    if (name.is_string()) {
      // Joined by a bare comma, so two aliases a and b read "a,b"; a row without aliases gives an
      // empty cell.
      text += (text.empty() ? "" : ",") + name.as_string();
    }
  }
  return text;
}

std::string list_table(std::span<const Value> rows) {
  // Seven widths for eight headings, ALIASES being the one without an entry. The VIA width is
  // measured over the rows about to be printed, so the columns after it stay aligned even with
  // long texts.
  const output::Column columns[] = {{10}, {36}, {16}, {10}, {via_width(rows)}, {18}, {12}};
  std::string text;
  output::append_row(text, columns,
                     {"HARNESS", "MODEL", "PROVIDER", "ORIGIN", "VIA", "CURATION", "ELIGIBILITY", "ALIASES"});
  for (const Value& row : rows) {
    // The temporaries live until the row is written.
    output::append_row(text, columns,
                       {text_field(row, "harness"), text_field(row, "harness_model_id"), dash_when_null(row, "provider"),
                        text_field(row, "origin"), text_field(row, "via"), curation_text(row),
                        dash_when_null(row, "eligibility"), aliases_text(row)});
  }
  return text;
}

harness::probe::ProbeRefreshMode probe_mode(const args::ModelsListArgs& args) {
  // A refresh request is tested first, but the order decides nothing in `list`: the two flags
  // together have already been refused by `load_catalog`.
  if (args.refresh_models) {
    return harness::probe::ProbeRefreshMode::Refresh;
  }
  return args.no_refresh_models ? harness::probe::ProbeRefreshMode::None : harness::probe::ProbeRefreshMode::Auto;
}

}  // namespace

km::possible::ListingContext build_listing_context(const CatalogView& view, const harness::HarnessHost& host,
                                                   const config::RoutingPreferences& preferences) {
  // The enabled harnesses passed here are what the context later reports as its permitted set,
  // which `listing_diagnostic` consults.
  return km::possible::ListingContext(view.models, view.fetched_at, host, preferences.enabled_harnesses);
}

std::vector<HarnessListing> take_listings(km::possible::ListingContext& context) {
  std::vector<HarnessListing> out;
  for (auto& [harness, models] : context.memo()) {
    // Moves the models out of the memo and leaves hollow entries behind; clearing it afterwards
    // keeps them from passing for computed, empty listings.
    out.emplace_back(harness, std::move(models));
  }
  context.memo().clear();
  return out;
}

bool alias_matches_row(const km::CuratedModelRow& row, const km::ResolvedModelAlias& alias) {
  std::string_view model = alias.model_id;
  std::size_t slash = model.find('/');
  // Only the first slash counts, and only with text on both sides: "a/b" gives "b" and "a/b/c"
  // gives "b/c", while "/b" and "a/" are compared whole.
  if (slash != std::string_view::npos && slash != 0 && slash + 1 != model.size()) {
    model.remove_prefix(slash + 1);
  }
  if (!km::model_id_eq(model, row.model_id)) {
    return false;
  }
  // A row that names no provider matches on the model id alone, so aliases of different providers
  // can all point at it.
  return !row.provider || km::provider_eq(alias.provider, *row.provider);
}

std::size_t via_width(std::span<const Value> rows) {
  std::size_t width = 18;
  for (const Value& row : rows) {
    // Measured in bytes: "listed 3h, refresh failed" has 25 and widens the column from 18 to 25.
    // The dash counts with more than one byte, which does no harm below the minimum.
    width = std::max(width, text_field(row, "via").size());
  }
  return width;
}

Result<int> list(const args::ModelsListArgs& args, const config::ProjectContext& context, bool json) {
  // Stays empty when no harness was asked for, which the row filter reads as no restriction. An
  // unknown name ends the command before any project file is read.
  std::optional<types::Harness> only;
  if (args.harness) {
    only = types::parse_harness(*args.harness);
    if (!only) {
      return error::invalid_config(
          fmt::format("unknown harness `{}`; valid harnesses: {}", *args.harness, types::harness_names_joined()));
    }
  }
  const std::filesystem::path& root = context.project_root;
  KIVO_TRY(std::optional<config::ProjectConfig> config, config::load_project_config_if_present(root));
  // Without a manifest the preferences are derived from default settings; the target source is
  // carried over only from a manifest that was loaded.
  config::RoutingPreferences preferences = config::routing_preferences(config ? config->settings : config::Settings{});
  if (config) {
    preferences.target_source = config->target_source;
  }
  if (!json) {
    // Written at once: they stand even when a later step fails.
    for (const std::string& warning : preferences.warnings) {
      output::stderr_stream().write("warning: " + warning + "\n");
    }
  }
  // Curated tiers and the lock are read before the catalog, so an error in either ends the run
  // before a fetch might be started.
  KIVO_TRY(std::vector<km::CuratedTier> tiers, km::load_curated_tiers(root));
  KIVO_TRY(lock::LockFile lock, lock::load_with_alias_check(root));
  km::AliasTable table = km::build_alias_table(lock.dependency_model_aliases, config ? &config->models : nullptr);

  Result<CatalogView> loaded =
      load_catalog(root, config ? &*config : nullptr, args.refresh_models, args.no_refresh_models);
  // Only an empty model cache in JSON mode becomes a document with exit code 1. Every other
  // failure, and this one too in table mode, goes back to the front end as an error.
  if (!loaded) {
    if (!json || loaded.error().get_if<AppError::ModelsCacheEmpty>() == nullptr) {
      return std::move(loaded).error();
    }
    Value error = Value::object(
        {{"code", Value::string("model_cache_unavailable")}, {"message", Value::string(loaded.error().message())}});
    Value out = Value::object(
        {{"error", std::move(error)}, {"routing_diagnostics", jsonio::string_array(preferences.warnings)}});
    KIVO_TRY_VOID(output::print_json(out, output::JsonLayout::Indented, jsonio::Keys::Sorted));
    return 1;
  }
  const CatalogView& view = *loaded;

  // Built after the catalog has loaded, so a run that ends on a catalog error sets up no host. The
  // refresh flags govern the harness probes here as well as the catalog.
  harness::HarnessHost host =
      harness::host::build_host(km::catalog_cache::is_offline(), probe_mode(args), &harness::probe::find_harness_program);
  km::possible::ListingContext listing = build_listing_context(view, host, preferences);
  std::vector<km::PossibleModelRow> possible;
  // Goes through every harness even when one was asked for, since that choice only filters the
  // finished rows; diagnostics about the other harnesses therefore still appear.
  for (types::Harness harness : k_listing_order) {
    const std::vector<km::possible::ListedModel>& listed = km::possible::harness_listing(listing, harness);
    // The rows are copied here, while the listing is intact. This has to come before
    // `take_listings`, which moves the models away.
    possible.insert(possible.end(), listed.begin(), listed.end());
  }
  std::vector<std::string> diagnostics;
  // Only the harness of each entry is used; the context itself remains good for its host,
  // installed and permitted sets after its memo has been emptied.
  for (const HarnessListing& entry : take_listings(listing)) {
    if (std::optional<std::string> diagnostic = listing_diagnostic(listing, entry.first)) {
      diagnostics.push_back(std::move(*diagnostic));
    }
  }
  km::CurationResult curation = km::curate_model_rows(tiers, possible, preferences.enabled_harnesses);
  // Curation warnings follow the listing diagnostics, and both outputs keep that order.
  diagnostics.insert(diagnostics.end(), curation.warnings.begin(), curation.warnings.end());

  AliasRows alias_list = alias_rows(table, view);
  std::vector<std::string> catalog_keys = km::catalog_model_keys(view.models);
  // One memo serves all rows of the run, as do the catalog keys above; without `--live` neither is
  // consulted.
  harness::NativeAuthMemo memo;
  LiveCheck live{host, memo, catalog_keys, preferences};
  std::optional<std::string> pattern;
  if (args.match) {
    // Lowered once here, and each row's id is lowered below, so the match ignores case.
    pattern = text::unicode_lower(*args.match);
  }
  // Read once, so that all ages in the output are counted from the same moment.
  const std::uint64_t now = harness::probe::now_unix_secs();
  std::vector<Value> rows;
  for (const km::CuratedModelRow& row : curation.rows) {
    // `--all` lifts only the curation filter; the harness and pattern filters still apply. The
    // pattern is held against the harness's own model id, the text in the MODEL column, and not
    // against `model_id`.
    if ((!args.all && row.curated.decision != km::Visibility::Shown) || (only && row.harness != *only) ||
        (pattern && !km::glob_match(*pattern, text::unicode_lower(row.harness_model_id)))) {
      continue;
    }
    // Runs after the filters, so a row that is not printed costs no eligibility check.
    rows.push_back(row_object(row, alias_list, now, args.live ? live_eligibility(row, live) : Eligibility{}));
  }

  if (json) {
    // The manifest's routing warnings and the listing and curation diagnostics stay under separate
    // keys. In JSON mode this document is the only place where they appear.
    Value out = Value::object(
        {{"cache_refresh", km::catalog_cache::catalog_status_json(view.status)},
         {"cache_warning", km::nullable_text_json(km::catalog_cache::catalog_warning(view.status))},
         {"diagnostics", jsonio::string_array(diagnostics)},
         {"models", Value::array(std::move(rows))},
         {"routing_diagnostics", jsonio::string_array(preferences.warnings)}});
    KIVO_TRY_VOID(output::print_json(out, output::JsonLayout::Indented, jsonio::Keys::Sorted));
    return 0;
  }
  // The routing warnings are not repeated here, as table mode has already written them near the
  // start.
  print_catalog_warning(view);
  for (const std::string& diagnostic : diagnostics) {
    output::stderr_stream().write("warning: " + diagnostic + "\n");
  }
  output::stdout_stream().write(list_table(rows));
  return 0;
}

}  // namespace kivo::cli::models_inventory
