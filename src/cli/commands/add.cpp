/*
 * Turns the sources on the command line into dependency entries and hands them to one sync, which
 * records and installs them. `run` first refuses option combinations that make no sense for
 * several sources, then parses every source with `parse_source_arg`, and only then builds the
 * request. The filter is built once and copied into each entry. After the sync, the outcomes it
 * reports are printed ahead of the general sync report.
 */
#include "cli/commands/add.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "cli/commands/sync_command.hpp"
#include "cli/output/console.hpp"
#include "cli/output/status_lines.hpp"
#include "cli/output/sync_report.hpp"
#include "error/command_hint.hpp"
#include "source/parse/source_parser.hpp"
#include "source/parse/url.hpp"
#include "sync/execute.hpp"
#include "text/unicode.hpp"
#include "types/dest_path.hpp"

namespace kivo::cli::add {
namespace {

// An empty list must become "not given", because `filter_is_set` and `describe_filter` look only
// at whether a list is present. Kept as an empty list, it would make a plain `kivo add a b` count
// as filtered and be refused.
std::optional<std::vector<std::string>> given_list(const std::vector<std::string>& names) {
  if (names.empty()) {
    return std::nullopt;
  }
  return names;
}

std::string add_filter_part(std::string_view key, const std::vector<std::string>& names) {
  return fmt::format("{}=[{}]", key, fmt::join(names, ","));
}

// One mutation for the whole command, so a failure writes nothing at all.
sync::ConfigMutation add_mutation(std::vector<std::pair<std::string, config::InstallDep>> deps) {
  // Any other count, zero included, takes the plural form below.
  if (deps.size() == 1) {
    return sync::ConfigMutation{sync::ConfigMutation::UpsertDependency{std::move(deps[0].first),
                                                                       std::move(deps[0].second)}};
  }
  return sync::ConfigMutation{sync::ConfigMutation::UpsertDependencies{std::move(deps)}};
}

// The form that works for a local repository whose file:// URL the grammar
// refuses: the URL of a work tree (not ending in ".git") or of its ".git"
// folder (which leaves no name). Empty for every other refusal.
std::string local_repository_hint(std::string_view source, const source::parse::SourceParseError& error) {
  using source::parse::SourceParseError;
  // Three slashes mean a URL without a host, so the rest is a path on this machine. The text is
  // trimmed first because it is still as the user typed it.
  if (!text::trim_white_space(source).starts_with("file:///")) {
    return "";
  }
  const auto* unsupported = std::get_if<SourceParseError::UnsupportedForm>(&error.value);
  const auto* nameless = std::get_if<SourceParseError::CannotDeriveName>(&error.value);
  std::optional<source::parse::ParsedUrl> url;
  // An unsupported form with another reason leaves `url` empty and so gets no hint.
  if (unsupported != nullptr && unsupported->reason == source::parse::k_endpoint_url_reason) {
    url = source::parse::parse_url(unsupported->spec);
  } else if (nameless != nullptr) {
    url = source::parse::parse_url("file:///" + nameless->text);
  }
  if (!url) {
    return "";
  }
  std::vector<std::string> segments = url->segments;
  // For `/srv/tool/.git` the folder to add is the one above, `/srv/tool`. When nothing is left
  // after this, as for `/.git`, there is no folder to name and the hint stays empty.
  if (nameless != nullptr && !segments.empty() && segments.back() == ".git") {
    segments.pop_back();
  }
  if (segments.empty()) {
    return "";
  }
  std::string folder = fmt::format("/{}", fmt::join(segments, "/"));
  std::string hint = fmt::format("; a local repository is added by its folder's path: `{}`",
                                 config::command_hint("kivo add " + folder));
  if (unsupported != nullptr) {
    hint += ", or, when it is bare, by a file:// URL ending in `.git`";
  }
  return hint;
}

}  // namespace

config::FilterConfig command_filter(const args::AddArgs& args) {
  config::FilterConfig filter;
  filter.agents = given_list(args.agents);
  filter.skills = given_list(args.skills);
  filter.exclude = given_list(args.exclude);
  filter.only_skills = args.only_skills;
  filter.only_agents = args.only_agents;
  return filter;
}

bool filter_is_set(const config::FilterConfig& filter) {
  return filter.agents || filter.skills || filter.exclude || filter.only_skills || filter.only_agents;
}

Result<std::pair<std::string, config::InstallDep>> parse_source_arg(std::string_view source,
                                                                    const args::AddArgs& args,
                                                                    const config::FilterConfig& filter) {
  auto spec = source::parse::parse_source_spec(source);
  if (!spec) {
    return error::invalid_config(spec.error().message() + local_repository_hint(source, spec.error()));
  }
  std::optional<types::SourceSubpath> option;
  if (args.subpath) {
    auto normalised = types::SourceSubpath::create(*args.subpath);
    if (!normalised) {
      return error::invalid_config(normalised.error().message());
    }
    option = std::move(normalised).value();
  }
  // The option has been normalised by now, so a mere difference in spelling that `create` evens
  // out is no conflict.
  if (spec->subpath && option && spec->subpath->str() != option->str()) {
    return AppError::InvalidRequest{
        fmt::format("conflicting subpath input: source provides `{}` but --subpath provides `{}`",
                    spec->subpath->str(), option->str())};
  }
  // When both are set they are equal here, so it does not matter which one is taken.
  std::optional<types::SourceSubpath> subpath = spec->subpath ? spec->subpath : option;

  // Cut at the first '/' so that a subpath already in the name is not added twice: `base/tools`
  // with the subpath `tools` gives `base/tools`, not `base/tools/tools`. Without a '/', `find`
  // returns `npos` and the whole name is kept.
  std::string name = spec->name.substr(0, spec->name.find('/'));
  if (subpath) {
    name += "/" + subpath->str();
  }
  config::InstallDep dep;
  dep.url = spec->url;
  dep.path = spec->path;
  dep.subpath = std::move(subpath);
  dep.version = spec->ref;
  dep.filter = filter;
  return std::pair<std::string, config::InstallDep>{std::move(name), std::move(dep)};
}

// A flag hides the lists: once either one is set, they are not shown. With both flags set, only
// `only_skills` is named.
std::string describe_filter(const config::FilterConfig& filter) {
  if (filter.only_skills) {
    return "only_skills=true";
  }
  if (filter.only_agents) {
    return "only_agents=true";
  }
  std::vector<std::string> parts;
  if (filter.agents) {
    parts.push_back(add_filter_part("agents", *filter.agents));
  }
  if (filter.skills) {
    parts.push_back(add_filter_part("skills", *filter.skills));
  }
  if (filter.exclude) {
    parts.push_back(add_filter_part("exclude", *filter.exclude));
  }
  if (parts.empty()) {
    return "all";
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

// Builds the text apart from printing it, so it can be had without touching standard output. The
// colour choice comes from the environment, as the sink is a string.
std::string added_text(const std::vector<sync::UpsertOutcome>& upserts) {
  std::string text;
  output::ColorStream out(output::Sink::buffer(text), output::color_choice_from_env());
  for (const sync::UpsertOutcome& outcome : upserts) {
    if (!outcome.existed) {
      out.write(fmt::format("  added dependency `{}`\n", outcome.name));
      continue;
    }
    output::print_warning(out, fmt::format("dependency `{}` already exists — updated", outcome.name));
    // Needs a former filter to compare with; without one, an update prints the warning alone.
    // Going from no filter to the agent `a` prints "all → agents=[a]".
    if (outcome.previous_filter && *outcome.previous_filter != outcome.filter) {
      out.write(fmt::format("  filters changed: {} → {}\n", describe_filter(*outcome.previous_filter),
                            describe_filter(outcome.filter)));
    }
  }
  return text;
}

void report_added(const std::vector<sync::UpsertOutcome>& upserts) {
  output::Sink::file(stdout).write(added_text(upserts));
}

Result<int> run(const args::AddArgs& args, const config::ProjectContext& context, bool json) {
  config::FilterConfig filter = command_filter(args);
  // The one filter would be copied into every entry, and nothing on the command line says which
  // source it was meant for.
  if (filter_is_set(filter) && args.sources.size() > 1) {
    return AppError::InvalidRequest{"filters may only be used when adding exactly one source"};
  }
  // Tests for "not one" rather than "more than one", so a subpath without a source is refused too.
  if (args.subpath && args.sources.size() != 1) {
    return AppError::InvalidRequest{"--subpath requires exactly one source argument"};
  }
  KIVO_TRY_VOID(config::validate_dependency_filter("cli", filter));

  std::vector<std::pair<std::string, config::InstallDep>> deps;
  deps.reserve(args.sources.size());
  for (const std::string& source : args.sources) {
    KIVO_TRY(auto pair, parse_source_arg(source, args, filter));
    // `parse_source_arg` does not know the project root, so a local path gets its stored form
    // here, before it enters the mutation.
    if (pair.second.path) {
      pair.second.path = sync_command::as_stored_path(*pair.second.path, context.project_root);
    }
    deps.push_back(std::move(pair));
  }

  sync::SyncRequest request;
  request.mutation = add_mutation(std::move(deps));
  request.options.ignore_requires_kivo = args.ignore_requires_kivo;
  request.options.ignore_requires_halvoran = args.ignore_requires_halvoran;
  request.mode = sync::SyncMode::Normal;
  request.verbosity = 0;
  KIVO_TRY(sync::SyncReport report, sync::execute(context, request));

  // These lines go to standard output, where they would break up the JSON document.
  if (!json) {
    report_added(report.upserts);
  }
  KIVO_TRY_VOID(output::print_sync_report(report, json, output::UpgradeHint::Suppress));
  return sync_command::exit_code(report);
}

}  // namespace kivo::cli::add
