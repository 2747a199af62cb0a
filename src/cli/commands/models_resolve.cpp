/*
 * Resolves a model name to a concrete model and a harness route, and reports the outcome as text
 * or JSON. `resolve` loads config, lock and catalog, packs what the views need into ResolveInputs
 * and picks a view: an exact alias first, then a catalog match on an alias pattern, then the name
 * passed through as typed. The views share the report helpers at the top and return 0 when a route
 * was found, else 1. In JSON mode warnings and a tolerated cache error go into the object; in text
 * mode warnings go to standard error.
 */
#include "cli/commands/models_resolve.hpp"

#include <fmt/format.h>

#include <utility>

#include "cli/output/console.hpp"
#include "cli/output/json_output.hpp"
#include "cli/output/table.hpp"
#include "config/manifest_files.hpp"
#include "config/targets.hpp"
#include "harness/host.hpp"
#include "harness/program_lookup.hpp"
#include "lock/load.hpp"
#include "models/alias_table.hpp"
#include "models/catalog_cache/ensure.hpp"
#include "models/catalog_cache/snapshot.hpp"
#include "models/inventory_json.hpp"
#include "models/model_pattern.hpp"
#include "models/names.hpp"
#include "models/refresh_modes.hpp"
#include "paths/store_layout.hpp"
#include "routing/assessment.hpp"
#include "routing/availability.hpp"
#include "routing/route_report.hpp"
#include "routing/route_request.hpp"
#include "routing/router.hpp"
#include "text/unicode.hpp"
#include "types/harness.hpp"

namespace kivo::cli::models {
namespace {

namespace km = kivo::models;
using harness::probe::ProbeStatus;
using jsonio::Value;

void print_out(const Value& out) {
  // A failed write of the report leaves nothing else to tell.
  (void)output::print_json(out, output::JsonLayout::Indented, jsonio::Keys::Sorted);
}

void write_err(const std::string& text) { output::stderr_stream().write(text); }
void write_out(const std::string& text) { output::stdout_stream().write(text); }

// Without a catalog there is no status to warn about; `resolve` then carries the reason in
// cache_error.
std::optional<std::string> cache_warning(const ResolveInputs& in) {
  return in.catalog != nullptr ? km::catalog_cache::catalog_warning(in.catalog->status) : std::nullopt;
}

void print_cache_warning(const ResolveInputs& in) {
  if (std::optional<std::string> warning = cache_warning(in)) {
    write_err("warning: " + *warning + "\n");
  }
}

std::string_view harness_source_text(km::HarnessSource source) {
  switch (source) {
    case km::HarnessSource::Explicit:
      return "explicit";
    case km::HarnessSource::AutoDetected:
      return "auto-detected";
    // Leaves the switch to share the final return, which also covers a value outside the enum.
    // With no default label, a compiler can still flag an enumerator that isn't handled.
    case km::HarnessSource::Unavailable:
      break;
  }
  return "unavailable";
}

// Nullopt means the host has no opencode outcome loaded, which probe_cache_label reports just like
// a skipped probe.
std::optional<ProbeStatus> opencode_status(const harness::HarnessHost& host) {
  const harness::probe::OpenCodeOutcome* outcome = host.loaded_opencode_outcome();
  return outcome != nullptr ? std::optional<ProbeStatus>(outcome->status) : std::nullopt;
}

std::string_view probe_cache_label(std::optional<ProbeStatus> status) {
  if (!status) {
    return "skipped";
  }
  switch (*status) {
    case ProbeStatus::Hit:
      return "hit";
    // Both stale states get one label, so the JSON output doesn't tell them apart.
    case ProbeStatus::Stale:
    case ProbeStatus::StaleRetained:
      return "stale";
    case ProbeStatus::Miss:
      return "miss";
    case ProbeStatus::Failed:
      return "failed";
    case ProbeStatus::Skipped:
      break;
  }
  return "skipped";
}

void print_probe_note(const ResolveInputs& in) {
  std::optional<ProbeStatus> status = opencode_status(in.host);
  // The note speaks of a background refresh, so it is limited to Auto mode. An empty status
  // compares unequal to both values, so nothing is printed when no outcome is loaded.
  if (in.probe_mode == harness::probe::ProbeRefreshMode::Auto &&
      (status == ProbeStatus::Stale || status == ProbeStatus::StaleRetained)) {
    write_err("note: using cached opencode probe (stale, background refresh triggered)\n");
  }
}

std::string no_runnable_harness(std::string_view model) {
  return fmt::format("No permitted, runnable harness for model '{}'", model);
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    // The separator depends on what has been gathered so far: {"gpt-*", "o3"} becomes "gpt-*, o3",
    // and an empty list gives an empty string.
    out += (out.empty() ? "" : ", ") + text;
  }
  return out;
}

// The "Route:" line when the trace selected a route, then the trace text.
std::string route_lines(const routing::RouteTrace& trace) {
  std::string text;
  if (std::optional<routing::RouteChoice> choice = routing::report::route_choice(trace)) {
    text += fmt::format("Route:    {} ({}, {}, {})\n", choice->harness, choice->source, choice->selection_kind,
                        choice->match_evidence);
  }
  return text + routing::report::route_trace_text(trace) + "\n";
}

std::string mode_block(const km::AliasSpec& spec, const km::ResolvedModelAlias& row) {
  auto patterns = [](std::string_view label, const std::vector<std::string>& list) {
    // An empty list drops its whole line, label included.
    return list.empty() ? std::string() : fmt::format("{}{}\n", label, joined(list));
  };
  // A plain pin prints no "Resolved:" line. The other two forms carry patterns, so the id they
  // ended up with is shown beside them.
  if (const auto* pinned = std::get_if<km::AliasSpec::Pinned>(&spec.value)) {
    return fmt::format("Mode:     pinned\nModel:    {}\n", pinned->model);
  }
  if (const auto* matched = std::get_if<km::AliasSpec::PinnedMatch>(&spec.value)) {
    return fmt::format("Mode:     pinned\nModel:    {}\n", matched->model) + patterns("Match:    ", matched->match) +
           patterns("Exclude:  ", matched->exclude) + fmt::format("Resolved: {}\n", row.model_id);
  }
  // std::get throws on a wrong alternative, so a further kind of spec would need its own branch
  // above this line.
  const auto& automatic = std::get<km::AliasSpec::AutoResolve>(spec.value);
  return std::string("Mode:     auto-resolve\n") + patterns("Match:    ", automatic.match) +
         patterns("Exclude:  ", automatic.exclude) + fmt::format("Resolved: {}\n", row.model_id);
}

// The report of a routed row; `mode` is the alias view's block, or the
// pattern view's "Resolved:" line.
void print_row_report(const km::ResolvedModelAlias& row, std::string_view label, const std::string& mode,
                      const routing::RouteTrace& trace) {
  std::string text = fmt::format("Alias:    {}\nSource:   {}\nHarness:  {} ({})\nProvider: {}\n", row.name, label,
                                 row.harness ? std::string_view(*row.harness) : output::k_em_dash,
                                 harness_source_text(row.harness_source), row.provider);
  text += mode;
  // The row's harness source drives this line, while the exit code comes from the route decision
  // through routed_exit_code.
  if (row.harness_source == km::HarnessSource::Unavailable) {
    text += fmt::format("Error:    {}\n", no_runnable_harness(row.model_id));
  }
  // print_runnable_via does its own printing, so the text gathered so far has to be written first
  // or the lines would come out in the wrong order. The string is then reused for the rest.
  write_out(text);
  print_runnable_via(row.availability);
  text.clear();
  if (row.description) {
    text += fmt::format("Desc:     {}\n", *row.description);
  }
  write_out(text + route_lines(trace));
}

Value row_object(const ResolveInputs& in, const km::ResolvedModelAlias& row, std::string_view label,
                 const routing::RouteTrace& trace) {
  // Builds the keys shared by the alias and pattern views; each caller then adds or replaces what
  // differs. Compaction and effort values appear only when the row has them, while description and
  // harness get a key in every case. The order of the set calls doesn't affect the output, because
  // print_out sorts the keys.
  Value out = Value::object();
  if (row.autocompact) {
    out.set("autocompact", Value::unsigned_integer(*row.autocompact));
  }
  if (row.autocompact_pct) {
    out.set("autocompact_pct", Value::unsigned_integer(*row.autocompact_pct));
  }
  availability_json(out, row.availability);
  if (std::optional<std::string> warning = cache_warning(in)) {
    out.set("cache_warning", Value::string(*warning));
  }
  if (row.default_effort) {
    out.set("default_effort", Value::string(*row.default_effort));
  }
  out.set("description", km::nullable_text_json(row.description));
  if (row.harness_source == km::HarnessSource::Unavailable) {
    out.set("error", Value::string(no_runnable_harness(row.model_id)));
  }
  out.set("harness", km::nullable_text_json(row.harness));
  out.set("harness_candidates", jsonio::string_array(row.harness_candidates));
  out.set("harness_source", Value::string(std::string(km::harness_source_json(row.harness_source))));
  out.set("model_id", Value::string(row.model_id));
  out.set("name", Value::string(row.name));
  out.set("probe_cache", Value::string(std::string(probe_cache_label(opencode_status(in.host)))));
  out.set("provider", Value::string(row.provider));
  out.set("resolved_model", Value::string(row.model_id));
  route_json(out, trace);
  diagnostics_json(out, in.preferences.warnings);
  out.set("source", Value::string(std::string(label)));
  return out;
}

// An empty harness name marks a failed route, so a model that resolved but can't be run still
// exits with 1.
int routed_exit_code(const routing::RouteAttempt& decision) { return decision.harness.empty() ? 1 : 0; }

Value error_object(std::string_view code, std::string message) {
  Value error = Value::object();
  error.set("code", Value::string(std::string(code)));
  error.set("message", Value::string(std::move(message)));
  return error;
}

// The passthrough route check's refusal: the message and "route_rejection".
std::pair<std::string, Value> rejection(const routing::HarnessAvailability& check, std::string_view name) {
  using Kind = routing::HarnessAvailability::Kind;
  Value out = Value::object();
  switch (check.kind) {
    case Kind::NotInstalled:
      // NotInstalled covers two situations. With an empty harness nothing was selected, so the
      // reason is "no_runnable_route" and the harness is null. With a name, one harness was chosen
      // but is missing, so the reason is "harness_not_installed".
      if (check.harness.empty()) {
        out.set("reason", Value::string("no_runnable_route"));
        out.set("harness", Value::null());
        return {no_runnable_harness(name), std::move(out)};
      }
      out.set("reason", Value::string("harness_not_installed"));
      out.set("harness", Value::string(check.harness));
      return {fmt::format("model '{}' selected harness '{}', but that harness is not installed", name, check.harness),
              std::move(out)};
    case Kind::NoSlugEvidence:
      out.set("reason", Value::string("no_slug_evidence"));
      out.set("harness", Value::string(check.harness));
      return {fmt::format("model '{}' could not be confirmed by an available harness model listing", name),
              std::move(out)};
    // Handled after the switch, so that the function returns a value on every path.
    case Kind::AssessmentFailed:
      break;
  }
  out.set("reason", Value::string("assessment_failed"));
  out.set("harness", Value::string(check.harness));
  // Without a reason the object holds null, while the message says "unavailable" to keep its
  // parentheses filled.
  out.set("skip_reason", check.reason ? Value::string(std::string(*check.reason)) : Value::null());
  return {fmt::format("model '{}' failed model-first routing assessment on harness '{}' ({})", name, check.harness,
                      check.reason ? *check.reason : std::string_view("unavailable")),
          std::move(out)};
}

void add_cache_keys(Value& out, const ResolveInputs& in) {
  // With inputs built by `resolve`, at most one of the two keys is written: cache_error is set
  // when loading gave no catalog, and a warning needs a catalog.
  if (in.cache_error) {
    out.set("cache_error", Value::string(*in.cache_error));
  }
  if (std::optional<std::string> warning = cache_warning(in)) {
    out.set("cache_warning", Value::string(*warning));
  }
}

}  // namespace

std::string source_label(std::string_view name, const config::ProjectConfig* config) {
  // A missing config gives "unknown" before either lookup. The local file is asked first, so an
  // alias defined in both files is labelled local, and a name found in neither is taken to come
  // from a dependency.
  if (config == nullptr) {
    return "unknown";
  }
  if (config->local.models.find(name) != nullptr) {
    return "consumer local (kivo.local.toml)";
  }
  if (config->config.models.find(name) != nullptr) {
    return "consumer (kivo.toml)";
  }
  return "dependency";
}

Value alias_spec_json(const km::AliasSpec& spec) {
  Value out = Value::object();
  // Points at the provider of whichever alternative matches, so the key is written in one place
  // below. One of the three branches has set it by then; the double dereference goes through the
  // pointer and then the optional.
  const std::optional<std::string>* provider = nullptr;
  if (const auto* pinned = std::get_if<km::AliasSpec::Pinned>(&spec.value)) {
    out.set("mode", Value::string("pinned"));
    out.set("model", Value::string(pinned->model));
    provider = &pinned->provider;
  } else if (const auto* matched = std::get_if<km::AliasSpec::PinnedMatch>(&spec.value)) {
    // Both pinned forms report the mode "pinned". The match and exclude keys tell them apart,
    // since they are written here even when the lists are empty.
    out.set("mode", Value::string("pinned"));
    out.set("model", Value::string(matched->model));
    out.set("match", jsonio::string_array(matched->match));
    out.set("exclude", jsonio::string_array(matched->exclude));
    provider = &matched->provider;
  } else {
    const auto& automatic = std::get<km::AliasSpec::AutoResolve>(spec.value);
    out.set("mode", Value::string("auto-resolve"));
    out.set("match", jsonio::string_array(automatic.match));
    out.set("exclude", jsonio::string_array(automatic.exclude));
    provider = &automatic.provider;
  }
  if (*provider) {
    out.set("provider", Value::string(**provider));
  }
  return jsonio::sorted(std::move(out));
}

int resolve_alias_view(const ResolveInputs& in, const km::ModelAlias& alias) {
  // In JSON mode the same warning becomes the cache_warning key instead.
  if (!in.json) {
    print_cache_warning(in);
  }
  std::string label = source_label(in.name, in.config);
  // Stays empty without a catalog. `resolve` sends auto-resolving aliases elsewhere in that case,
  // so only the forms that name a model arrive here with no rows.
  std::span<const km::CachedModel> rows;
  if (in.catalog != nullptr) {
    rows = in.catalog->models;
  }
  std::optional<km::ResolvedModelAlias> row = km::resolve_alias(in.name, in.table, rows);
  // Decision and trace are filled exactly when row is, which is why the code below dereferences
  // them after testing only row. A use placed above that test could read an empty optional.
  std::optional<routing::RouteAttempt> decision;
  std::optional<routing::RouteTrace> trace;
  if (row) {
    std::optional<std::string> declared = km::alias_declared_provider(alias);
    // RouteParts is filled by position, so the values must follow its field order. The three
    // nullopts stand for explicit provider, explicit harness and catalog keys, set below only
    // where the alias or the catalog supplies them.
    RouteParts parts{row->model_id,  row->provider, std::nullopt, in.installed,
                     in.preferences, std::nullopt,  std::nullopt};
    if (declared) {
      parts.explicit_provider = *declared;
    }
    if (alias.harness) {
      parts.explicit_harness = *alias.harness;
    }
    if (in.catalog_keys) {
      parts.catalog_keys = *in.catalog_keys;
    }
    decision = resolve_route(parts);
    // Takes the decision, so it has to follow resolve_route, and it must run before the reports
    // read the row.
    route_candidates(*row, *decision, in.installed, in.preferences);
    trace = resolve_trace(std::string(in.name), row->model_id, label, *decision, in.preferences);
  }
  std::string unresolved = fmt::format("alias `{}` did not resolve to a model ID", in.name);
  if (!in.json) {
    print_probe_note(in);
    if (!row) {
      write_err("error: " + unresolved + "\n");
      return 1;
    }
    print_row_report(*row, label, mode_block(alias.spec, *row), *trace);
    return routed_exit_code(*decision);
  }
  if (!row) {
    // With no row there is no model id, harness or route to report, so the object holds just the
    // error, a possible cache warning and the diagnostics.
    Value out = Value::object();
    out.set("error", error_object("model_unresolved", unresolved));
    if (std::optional<std::string> warning = cache_warning(in)) {
      out.set("cache_warning", Value::string(*warning));
    }
    diagnostics_json(out, in.preferences.warnings);
    print_out(out);
    return 1;
  }
  Value out = row_object(in, *row, label, *trace);
  out.set("spec", alias_spec_json(alias.spec));
  print_out(out);
  return routed_exit_code(*decision);
}

int resolve_pattern_view(const ResolveInputs& in, const km::ResolvedModelAlias& row,
                         const routing::RouteAttempt& decision) {
  constexpr std::string_view label = "alias_prefix";
  if (!in.json) {
    print_cache_warning(in);
  }
  // The decision was already made in `resolve`; this view traces and reports it. The fixed label
  // replaces source_label, since the typed name is not itself an alias in the table.
  routing::RouteTrace trace =
      resolve_trace(std::string(in.name), row.model_id, std::string(label), decision, in.preferences);
  if (!in.json) {
    print_probe_note(in);
    print_row_report(row, label, fmt::format("Resolved: {}\n", row.model_id), trace);
    return routed_exit_code(decision);
  }
  Value out = row_object(in, row, label, trace);
  // Replaces the row's name set by row_object with the name as typed. The text report prints
  // row.name.
  out.set("name", Value::string(std::string(in.name)));
  print_out(out);
  return routed_exit_code(decision);
}

int resolve_passthrough_view(const ResolveInputs& in) {
  // A name made only of white space counts as empty. The test comes before splitting and routing,
  // so neither has to handle a blank name.
  if (text::trim_white_space(in.name).empty()) {
    constexpr const char* message = "model name cannot be empty";
    if (!in.json) {
      write_err(std::string("error: ") + message + "\n");
      return 1;
    }
    Value out = Value::object();
    out.set("error", error_object("invalid_request", message));
    if (in.cache_error) {
      out.set("cache_error", Value::string(*in.cache_error));
    }
    diagnostics_json(out, in.preferences.warnings);
    print_out(out);
    return 1;
  }
  if (!in.json) {
    print_cache_warning(in);
  }
  km::QualifiedModel split = km::split_qualified_model(in.name);
  // Guessed from the model part, without the qualifier. The guess feeds the availability and the
  // provider shown, not the route request.
  std::optional<std::string> guessed = km::guess_provider(split.model);
  // Only a written qualifier pins the provider; a guess leaves the order open.
  std::string request_provider = split.provider.value_or("unknown");
  // A view into split.provider, so split must stay alive and unchanged while the request is in
  // use. With a qualifier, request_provider and constraint both carry it; without one, the
  // provider is "unknown" and the constraint is empty.
  std::optional<std::string_view> constraint;
  if (split.provider) {
    constraint = *split.provider;
  }
  // Nullopt says that no catalog was loaded, which differs from a loaded catalog without keys, an
  // empty span.
  std::optional<std::span<const std::string>> keys;
  if (in.catalog_keys) {
    keys = *in.catalog_keys;
  }
  routing::RouteRequestData data =
      routing::build_route_request(split.model, request_provider, constraint, in.installed, keys, in.preferences);
  routing::RouteRequest request = routing::route_request_input(data);
  harness::NativeAuthMemo memo;
  routing::ProbeAssessor assessor(in.host, memo);
  routing::RouteAttempt decision = routing::route_model(request, assessor);
  routing::RouteTrace trace = resolve_trace(std::string(in.name), split.model, "passthrough", decision, in.preferences);
  // Availability uses the guessed provider first, then the written one, then "unknown". The route
  // request above uses only the written one.
  km::ModelAvailability availability =
      runnable_path(split.model, guessed ? *guessed : split.provider.value_or("unknown"), decision);
  // An empty result means no objection to the route. A value tells why it is refused and leads to
  // the error report at the end.
  std::optional<routing::HarnessAvailability> check =
      routing::lookup_harness_availability(decision, in.installed, false);

  if (!check) {
    std::vector<std::string> candidates;
    // These are the harnesses in the provider's order, not the ones tried. An unqualified name
    // gets the order for "unknown" even when a provider was guessed, because request_provider
    // leaves the guess out.
    for (types::Harness harness : types::harness_order_for_provider(request_provider)) {
      candidates.emplace_back(types::descriptor(harness).name);
    }
    if (!in.json) {
      std::string text =
          fmt::format("Model:      {}\nSource:     passthrough\nHarness:    {} (pattern_guess)\n", in.name,
                      decision.harness.empty() ? output::k_em_dash : std::string_view(decision.harness));
      if (guessed) {
        text += fmt::format("Provider:   {}\n", *guessed);
      }
      if (!candidates.empty()) {
        text += fmt::format("Candidates: {}\n", joined(candidates));
      }
      write_out(text + route_lines(trace));
      return 0;
    }
    Value out = Value::object();
    availability_json(out, availability);
    add_cache_keys(out, in);
    out.set("description", Value::null());
    out.set("harness", Value::string(decision.harness));
    out.set("harness_candidates", jsonio::string_array(candidates));
    out.set("harness_source", Value::string("pattern_guess"));
    out.set("model_id", Value::string(split.model));
    out.set("name", Value::string(std::string(in.name)));
    // Holds the guess only; a qualifier in the typed name is not reported under this key.
    out.set("provider", km::nullable_text_json(guessed));
    out.set("resolved_model", Value::string(split.model));
    route_json(out, trace);
    diagnostics_json(out, in.preferences.warnings);
    out.set("source", Value::string("passthrough"));
    print_out(out);
    return 0;
  }

  // One check yields both the message and the JSON detail, so they agree on the cause. In text
  // mode the error goes to standard error, while the route trace still goes to standard output to
  // show how the decision came about.
  auto [message, route_rejection] = rejection(*check, in.name);
  if (!in.json) {
    write_err("error: " + message + "\n");
    write_out(route_lines(trace));
    print_runnable_via(availability);
    return 1;
  }
  Value out = Value::object();
  availability_json(out, availability);
  add_cache_keys(out, in);
  if (!decision.diagnostics.empty()) {
    out.set("diagnostics", jsonio::string_array(decision.diagnostics));
  }
  // A plain string, as in row_object, while the invalid_request and model_unresolved reports use
  // an object with code and message.
  out.set("error", Value::string(message));
  // Taken from the decision itself, unlike harness_candidates in the success report, which lists
  // the provider's order.
  out.set("harnesses_tried", jsonio::string_array(decision.candidates_tried));
  out.set("model_id", Value::string(split.model));
  out.set("provider_constraint", km::nullable_text_json(split.provider));
  out.set("resolved_model", Value::string(split.model));
  route_json(out, trace);
  out.set("route_rejection", std::move(route_rejection));
  diagnostics_json(out, in.preferences.warnings);
  out.set("source", Value::string("passthrough"));
  print_out(out);
  return 1;
}

int resolve_unavailable_cache_error(const ResolveInputs& in, const km::ModelAlias& alias) {
  std::string label = source_label(in.name, in.config);
  // Built before the mode test because both outputs use it. Without a stored error, a general
  // phrase fills the parentheses.
  std::string message =
      fmt::format("alias `{}` requires models cache for auto-resolve, but cache is unavailable ({})", in.name,
                  in.cache_error ? std::string_view(*in.cache_error) : std::string_view("models cache unavailable"));
  if (!in.json) {
    write_err("error: " + message + "\n");
    return 1;
  }
  Value out = Value::object();
  out.set("name", Value::string(std::string(in.name)));
  out.set("source", Value::string(std::move(label)));
  out.set("spec", alias_spec_json(alias.spec));
  // The message is moved from here, so it must not be read after this line.
  out.set("error", error_object("model_unresolved", std::move(message)));
  if (in.cache_error) {
    out.set("cache_error", Value::string(*in.cache_error));
  }
  diagnostics_json(out, in.preferences.warnings);
  print_out(out);
  return 1;
}

Result<ModelsProject> load_models_project(const std::filesystem::path& root, bool refresh_models,
                                          bool no_refresh_models) {
  ModelsProject project;
  // The first failure returns at once, so a config error is reported ahead of a lock error, and
  // both ahead of an error in the refresh flags.
  KIVO_TRY(project.config, config::load_project_config_if_present(root));
  KIVO_TRY(lock::LockFile lock, lock::load_with_alias_check(root));
  // Without a config file the null pointer leaves the lock's dependency aliases as the only source
  // of the table.
  project.table =
      km::build_alias_table(lock.dependency_model_aliases, project.config ? &project.config->models : nullptr);
  KIVO_TRY(project.modes, km::refresh_modes_from_flags(refresh_models, no_refresh_models));
  return project;
}

Result<int> resolve(const args::ResolveAliasArgs& args, const config::ProjectContext& context, bool json) {
  const std::filesystem::path& root = context.project_root;
  KIVO_TRY(ModelsProject project, load_models_project(root, args.refresh_models, args.no_refresh_models));
  const std::optional<config::ProjectConfig>& config = project.config;
  const km::AliasTable& table = project.table;
  const km::RefreshModes& modes = project.modes;

  const config::Settings* settings = config ? &config->settings : nullptr;
  // A project without config gets default settings here, while `settings` above stays null for the
  // catalog helpers.
  config::RoutingPreferences preferences = config::routing_preferences(config ? config->settings : config::Settings{});
  if (config) {
    preferences.target_source = config->target_source;
  }
  // In JSON mode the views hand these warnings to diagnostics_json instead.
  if (!json) {
    for (const std::string& warning : preferences.warnings) {
      write_err("warning: " + warning + "\n");
    }
  }

  std::optional<km::catalog_cache::CatalogView> catalog;
  std::optional<std::string> cache_error;
  Result<km::catalog_cache::CatalogView> loaded =
      km::catalog_cache::ensure_catalog(paths::StoreLayout(root).root(), config::models_cache_ttl_hours(settings),
                                        modes.catalog, config::catalog_providers_or_default(settings));
  if (loaded) {
    // An empty models cache is survivable only in JSON mode: its message is kept and the command
    // goes on without a catalog, so pinned aliases and passed-through names can still be answered.
    // Other errors, and any catalog error in text mode, end the command here.
    catalog = std::move(loaded).value();
  } else if (json && loaded.error().get_if<AppError::ModelsCacheEmpty>() != nullptr) {
    cache_error = loaded.error().message();
  } else {
    return std::move(loaded).error();
  }

  harness::HarnessHost host =
      harness::host::build_host(km::catalog_cache::is_offline(), modes.probe, &harness::probe::find_harness_program);
  // Also filled by position, so the order must follow the fields of ResolveInputs. It holds
  // pointers to the catalog and config, which must stay in place until the chosen view returns.
  ResolveInputs in{args.name,        table,       catalog ? &*catalog : nullptr, std::nullopt, cache_error, host,
                   host.installed(), preferences, config ? &*config : nullptr,   modes.probe,  json};
  // Keys are set exactly when the catalog is. The pattern branch below relies on this when it
  // dereferences catalog_keys without a test.
  if (catalog) {
    in.catalog_keys = km::catalog_model_keys(catalog->models);
  }

  // An exact alias must be tried first, or a name that is also matched by a pattern would lose the
  // alias's own spec and source label.
  if (const km::ModelAlias* alias = table.find(args.name)) {
    // An auto-resolving alias names no model, so without a catalog there is nothing to route and
    // it gets its own error report. Pinned forms go on.
    if (!catalog && std::holds_alternative<km::AliasSpec::AutoResolve>(alias->spec.value)) {
      return resolve_unavailable_cache_error(in, *alias);
    }
    return resolve_alias_view(in, *alias);
  }
  if (catalog) {
    // Pattern matching needs catalog rows. Without a catalog this step is skipped and the name is
    // passed through.
    if (std::optional<km::ResolvedModelAlias> row = km::alias_from_model_pattern(args.name, table, catalog->models)) {
      // May be null even though a row matched; the row is then routed with neither provider nor
      // harness forced.
      const km::AliasTable::Entry* prefix = km::alias_for_model_prefix(args.name, table);
      std::optional<std::string> guessed = km::guess_provider(row->model_id);
      std::optional<std::string> declared = prefix ? km::alias_declared_provider(prefix->second) : std::nullopt;
      // The provider guessed from the model id goes ahead of the row's own. One declared by the
      // alias is passed separately as the explicit provider, so it doesn't overwrite this value.
      RouteParts parts{
          row->model_id,   guessed ? *guessed : row->provider, std::nullopt, in.installed, preferences, std::nullopt,
          *in.catalog_keys};
      if (declared) {
        parts.explicit_provider = *declared;
      }
      if (prefix && prefix->second.harness) {
        parts.explicit_harness = *prefix->second.harness;
      }
      routing::RouteAttempt decision = resolve_route(parts);
      route_candidates(*row, decision, in.installed, preferences);
      return resolve_pattern_view(in, *row, decision);
    }
  }
  // Reached when the name is no alias and either no pattern matched or there was no catalog to
  // match against.
  return resolve_passthrough_view(in);
}

}  // namespace kivo::cli::models
