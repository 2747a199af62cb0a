/*
 * Turns the parsed `launch-bundle` arguments into a request, has the bundle assembled for the
 * project root and prints it as one line-terminated document. Enum options are passed on as their
 * names, and a failure at any step returns before standard output is touched.
 */
#include "cli/commands/build.hpp"

#include <cstdio>

#include "build/assemble.hpp"
#include "build/bundle_json.hpp"
#include "cli/output/console.hpp"
#include "types/policy_mode.hpp"

namespace kivo::cli::build {
namespace {

namespace kb = ::kivo::build;

// An absent option stays absent instead of becoming an empty string, so the request still tells
// "not given" from a given value.
template <class V, class F>
std::optional<std::string> option_name(const std::optional<V>& value, F name_of) {
  if (!value) {
    return std::nullopt;
  }
  return std::string(name_of(*value));
}

Result<int> launch_bundle(const args::LaunchBundleArgs& args, const config::ProjectContext& context) {
  // The two refresh flags are resolved first, so an error there ends the command before any
  // assembly starts.
  KIVO_TRY(models::RefreshModes refresh, models::refresh_modes_from_flags(args.refresh_models, args.no_refresh_models));
  kb::LaunchBundleRequest request;
  request.excluded_harnesses = args.excluded_harnesses;
  request.extra_skills = args.extra_skills;
  request.agent = args.agent;
  request.fallback_root = args.fallback_root;
  request.model = args.model;
  request.harness = option_name(args.harness, [](types::Harness h) { return types::descriptor(h).name; });
  request.effort = option_name(args.effort, &types::effort_name);
  request.approval = option_name(args.approval, &types::approval_mode_name);
  request.sandbox = option_name(args.sandbox, &types::sandbox_mode_name);
  request.refresh = refresh;
  request.literal_model = args.literal_model;
  KIVO_TRY(kb::LaunchBundle bundle, kb::assemble_launch_bundle(context.project_root, std::move(request)));

  // The whole document is built in memory and written once, so a serialisation error can't leave
  // half a document on standard output.
  std::string text;
  text.reserve(128);
  Result<void, std::string> written = kb::serialize_launch_bundle(bundle, text);
  if (!written) {
    return AppError::Internal{"failed to serialize launch bundle: " + written.error()};
  }
  text += "\n";
  output::Sink::file(stdout).write(text);
  return 0;
}

}  // namespace

Result<int> run(const args::BuildArgs& args, const config::ProjectContext& context) {
  // The visitor accepts LaunchBundle alone, so another alternative in the variant won't compile
  // until it is handled here.
  return std::visit([&](const args::BuildCommand::LaunchBundle& bundle) { return launch_bundle(bundle.args, context); },
                    args.command.value);
}

}  // namespace kivo::cli::build
