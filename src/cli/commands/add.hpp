#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "cli/args/add_args.hpp"
#include "config/install_dep.hpp"
#include "config/project_context.hpp"
#include "error/result.hpp"
#include "sync/report.hpp"

namespace kivo::cli::add {

// The item filter the options ask for: each list only when given non-empty,
// no `rename`, the two flags copied.
config::FilterConfig command_filter(const args::AddArgs& args);

// Whether `filter` asks for anything: a list or either flag.
bool filter_is_set(const config::FilterConfig& filter);

// One source specifier as a dependency: its name (the specifier's name up
// to its first '/', then "/" and the subpath when there is one) and its
// entry. The subpath is the specifier's own or the normalised `--subpath`;
// both given, they must be equal. Touches nothing.
Result<std::pair<std::string, config::InstallDep>> parse_source_arg(std::string_view source,
                                                                    const args::AddArgs& args,
                                                                    const config::FilterConfig& filter);

// "only_skills=true", "only_agents=true", the given lists as
// "agents=[a,b], skills=[c], exclude=[d]", or "all". `rename` is never shown.
std::string describe_filter(const config::FilterConfig& filter);

// What `report_added` prints for `upserts`.
std::string added_text(const std::vector<sync::UpsertOutcome>& upserts);

// "  added dependency `{}`" per new name; for an existing one the yellow
// already-exists warning, then "  filters changed: {} → {}" when the filter
// changed. On standard output.
void report_added(const std::vector<sync::UpsertOutcome>& upserts);

// `kivo add SOURCES...`: every source parsed first (the first failure ends
// the command with nothing written), then one sync that upserts them all in
// order. Returns 0, or 1 when a target copy failed.
Result<int> run(const args::AddArgs& args, const config::ProjectContext& context, bool json);

}  // namespace kivo::cli::add
