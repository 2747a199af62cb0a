#include "cli/dispatch.hpp"


#include <cstdio>
#include <type_traits>
#include <string_view>

#include "cli/commands/add.hpp"
#include "cli/commands/adopt.hpp"
#include "cli/commands/agents.hpp"
#include "cli/commands/build.hpp"
#include "cli/commands/cache.hpp"
#include "cli/commands/check.hpp"
#include "cli/commands/doctor.hpp"
#include "cli/commands/export.hpp"
#include "cli/commands/init.hpp"
#include "cli/commands/link.hpp"
#include "cli/commands/list.hpp"
#include "cli/commands/models.hpp"
#include "cli/commands/outdated.hpp"
#include "cli/commands/override.hpp"
#include "cli/commands/remove.hpp"
#include "cli/commands/rename.hpp"
#include "cli/commands/repair.hpp"
#include "cli/commands/resolve_cmd.hpp"
#include "cli/commands/skills.hpp"
#include "cli/commands/sync.hpp"
#include "cli/commands/unlink.hpp"
#include "cli/commands/upgrade.hpp"
#include "cli/commands/validate.hpp"
#include "cli/commands/version.hpp"
#include "cli/commands/why.hpp"
#include "cli/discovery.hpp"
#include "cli/output/console.hpp"
#include "cli/output/json_output.hpp"
#include "cli/output/status_lines.hpp"
#include "config/project_context.hpp"
#include "error/command_hint.hpp"
#include "paths/store_layout.hpp"
#include "routing/route_trace.hpp"
#include "routing/route_trace_json.hpp"
#include "source/parse/url.hpp"
#include "text/notation.hpp"

namespace kivo::cli {
namespace {

// What a handler is called with; `context` is null for the commands that
// run without a project.
struct Invocation {
  const Cli& cli;
  const config::ProjectContext* context;
};

using Handler = Result<int> (*)(const Invocation&);

template <class F>
struct RecordOf;
template <class R, class A, class... Rest>
struct RecordOf<R (*)(const A&, Rest...)> {
  using type = A;
};

template <auto Run>
const auto& record_of(const Invocation& in) {
  return std::get<typename RecordOf<decltype(Run)>::type>(in.cli.command.value);
}

// The shapes of the handlers: most take their record, the project and the
// JSON flag; `init` the `--root` path instead of a project; `check` and
// `cache` no project; `build` no JSON flag (it always prints JSON).
template <auto Run>
Result<int> with_project(const Invocation& in) {
  return Run(record_of<Run>(in), *in.context, in.cli.json);
}
template <auto Run>
Result<int> with_root(const Invocation& in) {
  return Run(record_of<Run>(in), in.cli.root, in.cli.json);
}
template <auto Run>
Result<int> without_project(const Invocation& in) {
  return Run(record_of<Run>(in), in.cli.json);
}
template <auto Run>
Result<int> json_always(const Invocation& in) {
  return Run(record_of<Run>(in), *in.context);
}

struct HandlerRow {
  std::string_view command;
  Handler handler;
};

// The handlers of this build, one row per command that has one: for
// example {"sync", &with_project<&sync::run>}. Every other command fails as
// not available.
constexpr HandlerRow k_handlers[] = {
    {"add", &with_project<&add::run>},
    {"adopt", &with_project<&adopt::run>},
    {"agents", &with_project<&agents::run>},
    {"build", &json_always<&build::run>},
    {"cache", &without_project<&cache::run>},
    {"check", &without_project<&check::run>},
    {"doctor", &with_project<&doctor::run>},
    {"export", &json_always<&export_cmd::run>},
    {"init", &with_root<&init::run>},
    {"link", &with_project<&link::run>},
    {"list", &with_project<&list::run>},
    {"models", &with_project<&models::run>},
    {"outdated", &with_project<&outdated::run>},
    {"override", &with_project<&override::run>},
    {"remove", &with_project<&remove::run>},
    {"rename", &with_project<&rename::run>},
    {"repair", &with_project<&repair::run>},
    {"resolve", &with_project<&resolve_cmd::run>},
    {"skills", &with_project<&skills::run>},
    {"sync", &with_project<&sync_cmd::run>},
    {"unlink", &with_project<&unlink::run>},
    {"upgrade", &with_project<&upgrade::run>},
    {"validate", &with_project<&validate::run>},
    {"version", &with_project<&version::run>},
    {"why", &with_project<&why::run>},
};

// The probe worker runs without a project, so without a context to hand on.
Result<int> models_probe_worker(const Invocation& in) {
  const auto& family = std::get<args::ModelsArgs>(in.cli.command.value);
  return models::refresh_probe(std::get<args::ModelsCommand::RefreshProbe>(family.command.value).args);
}

template <class Sub>
bool is_models(const Commands& command) {
  const auto* family = std::get_if<args::ModelsArgs>(&command.value);
  return family != nullptr && std::holds_alternative<Sub>(family->command.value);
}

Handler handler_for(const Commands& command) {
  if (is_models<args::ModelsCommand::RefreshProbe>(command)) {
    return &models_probe_worker;
  }
  std::string_view name = command_name(command);
  for (const HandlerRow& row : k_handlers) {
    if (row.command == name) {
      return row.handler;
    }
  }
  return nullptr;
}

enum class ProjectNeed : std::uint8_t {
  None,                // runs anywhere, no search
  Required,            // a missing project is the command's error
  CreatedWhenMissing,  // a missing project is initialised first
  Optional,            // a missing project is replaced by the start directory
  StartDirectory,      // the start directory is the project, no search
};

ProjectNeed project_need(const Commands& command) {
  return std::visit(
      [](const auto& args) {
        using Args = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<Args, args::InitArgs> || std::is_same_v<Args, args::CheckArgs> ||
                      std::is_same_v<Args, args::CacheArgs>) {
          return ProjectNeed::None;
        } else if constexpr (std::is_same_v<Args, args::AddArgs> || std::is_same_v<Args, args::LinkArgs>) {
          return ProjectNeed::CreatedWhenMissing;
        } else if constexpr (std::is_same_v<Args, args::ModelsArgs>) {
          // The probe worker refreshes a per-user cache and is started without
          // `--root` in whatever directory its parent ran in: it reads no
          // project, so a broken manifest there cannot stop it.
          if (std::holds_alternative<args::ModelsCommand::RefreshProbe>(args.command.value)) {
            return ProjectNeed::None;
          }
          // The catalog worker is started with `--root` set to the project
          // whose cache it refreshes: a search upwards could only find
          // another project, whose path check would refuse it.
          return std::holds_alternative<args::ModelsCommand::RefreshCatalog>(args.command.value)
                     ? ProjectNeed::StartDirectory
                     : ProjectNeed::Required;
        } else if constexpr (std::is_same_v<Args, args::BuildArgs>) {
          // A launch bundle for no agent in particular.
          const auto* bundle = std::get_if<args::BuildCommand::LaunchBundle>(&args.command.value);
          return bundle != nullptr && !bundle->args.agent ? ProjectNeed::Optional : ProjectNeed::Required;
        } else {
          return ProjectNeed::Required;
        }
      },
      command.value);
}

// The context of a project-optional invocation: the `--root` path as given,
// else the current directory.
Result<config::ProjectContext> start_directory_context(const Cli& cli) {
  std::filesystem::path root;
  if (cli.root) {
    root = *cli.root;
  } else {
    std::error_code ec;
    root = std::filesystem::current_path(ec);
    if (ec) {
      return error::io_error(ec);
    }
  }
  return config::build_project_context(root, paths::StoreLayout(root).root());
}

// A new project for a command that makes one when none is found: `init`
// with no target, its line in text mode, and the context of what it made.
Result<config::ProjectContext> auto_initialized_context(const Cli& cli) {
  KIVO_TRY(init::InitOutcome outcome, init::init_project(cli.root, std::nullopt));
  output::print_diagnostics(outcome.diagnostics);
  if (!cli.json) {
    output::stdout_stream().write("  auto-initialized " + outcome.project_root.string() + " with kivo.toml\n");
  }
  std::filesystem::path managed =
      outcome.managed_root ? *outcome.managed_root : paths::StoreLayout(outcome.project_root).root();
  return config::build_project_context(outcome.project_root, managed);
}

}  // namespace

AppError not_available(std::string_view command) {
  std::string message = "`";
  message += command;
  message += "` is not available in this build";
  return AppError::Internal{std::move(message)};
}

Result<int> run_command(const Cli& cli) {
  std::string_view name = command_name(cli.command);
  Handler handler = handler_for(cli.command);
  ProjectNeed need = project_need(cli.command);
  if (need == ProjectNeed::None) {
    if (handler == nullptr) {
      return not_available(name);
    }
    return handler(Invocation{cli, nullptr});
  }
  if (need == ProjectNeed::StartDirectory) {
    if (handler == nullptr) {
      return not_available(name);
    }
    KIVO_TRY(config::ProjectContext context, start_directory_context(cli));
    return handler(Invocation{cli, &context});
  }

  Result<config::ProjectContext> found = find_project_root(cli.root);
  if (!found) {
    const auto* config_error = found.error().get_if<AppError::Config>();
    bool no_project = config_error != nullptr && std::holds_alternative<ConfigError::NoProject>(config_error->error.value);
    if (!no_project || need == ProjectNeed::Required) {
      return std::move(found).error();
    }
    // Nothing is created for a command that cannot run.
    if (handler == nullptr) {
      return not_available(name);
    }
    found = need == ProjectNeed::CreatedWhenMissing ? auto_initialized_context(cli) : start_directory_context(cli);
    if (!found) {
      return std::move(found).error();
    }
  }
  if (handler == nullptr) {
    return not_available(name);
  }
  return handler(Invocation{cli, &*found});
}

std::string json_error_object(const AppError& error) {
  using jsonio::Value;
  Value object = Value::object();
  Value inner = Value::object();
  inner.insert("code", Value::string(error::json_error_code(error)));
  if (const auto* routing = error.get_if<AppError::Routing>()) {
    inner.insert("message", Value::string(source::parse::mask_url_password(routing->message)));
    object.insert("route_trace", routing::report::route_trace_value(routing->route_trace ? *routing->route_trace
                                                                                         : routing::RouteTrace{}));
  } else {
    inner.insert("message", Value::string(source::parse::mask_url_password(error.message())));
  }
  object.insert("error", std::move(inner));
  // Failing to serialise leaves only the line break: nothing else is left
  // to report in JSON.
  Result<std::string> text = output::json_text(object, output::JsonLayout::Compact, jsonio::Keys::Sorted);
  return (text ? *text : std::string()) + "\n";
}

AppError as_reported(AppError error) {
  // The resolver's restart signal never leaves the resolver: arriving here it
  // is a program fault, reported as one.
  if (const auto* restart = error.get_if<AppError::ResolutionRestartNeeded>()) {
    return AppError::Internal{AppError(*restart).message()};
  }
  return error;
}

std::string error_text(const AppError& error) {
  // Messages quote names and URLs from manifests and downloads: no
  // password is shown, and nothing that drives the terminal.
  std::string text = "error: " + text::escape_controls(source::parse::mask_url_password(error.message())) + "\n";
  if (error::needs_repair_hint(error)) {
    text += "hint: run `" + config::command_hint("kivo repair") + "` to rebuild from kivo.toml + dependencies\n";
  }
  return text;
}

int dispatch(const Cli& cli) {
  Result<int> outcome = run_command(cli);
  if (outcome) {
    return *outcome;
  }
  AppError error = as_reported(std::move(outcome).error());
  if (cli.json) {
    output::Sink::file(stdout).write(json_error_object(error));
  } else {
    output::Sink::file(stderr).write(error_text(error));
  }
  return error::exit_code_class(error).value_or(3);
}

}  // namespace kivo::cli
