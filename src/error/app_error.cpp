/*
 * Turns the program's typed errors into what a user or a calling script sees: a message, an exit
 * code class, a JSON code and whether a repair hint applies. Each error type wraps a variant, and
 * its `message` visits that variant with one lambda per alternative. `AppError::message` puts a
 * prefix before the text of a nested config, lock or resolution error, so the nested texts leave
 * out that prefix. The small factories near the end build config and I/O errors, and two of them
 * strip the operation and path from an I/O error that already exists.
 */
#include "error/app_error.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "error/command_hint.hpp"

namespace kivo::error {
namespace {

// Merges the call operators of several lambdas into one overload set, so that `std::visit` picks
// the lambda by the type of the alternative held. The `message` visitors have no catch-all, so an
// alternative added to a variant fails to compile until it is given a text there.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Lets `Overloaded{...}` deduce its arguments from the lambdas, whose types have no names to write
// out.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

std::string show(const std::filesystem::path& path) { return path.string(); }

// ["a", "b"]: each name quoted, '"' and '\' escaped.
std::string quoted_list(const std::vector<std::string>& names) {
  // An empty list gives [], and the single name a"b gives ["a\"b"]. Other characters, line breaks
  // included, go through unchanged.
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += '"';
    for (char c : names[i]) {
      if (c == '"' || c == '\\') {
        out += '\\';
      }
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace

// Gives the text without the "config error: " that `AppError::message` adds, so a missing file
// reads "config error: config file not found: ..." in full.
std::string ConfigError::message() const {
  return std::visit(
      Overloaded{
          [](const NotFound& e) { return fmt::format("config file not found: {}", show(e.path)); },
          [](const NoProject& e) {
            return fmt::format("no kivo.toml found from {} to filesystem root. Run `{}` first.", show(e.start),
                               config::command_hint("kivo init"));
          },
          [](const Invalid& e) { return fmt::format("invalid config: {}", e.message); },
          [](const InvalidAt& e) { return fmt::format("invalid config: {}: {}", show(e.path), e.message); },
          [](const FilterConflict& e) {
            return fmt::format("source `{}` uses both agents/skills and exclude \u2014 pick one", e.source_name);
          },
          [](const Parse& e) { return fmt::format("parse error: {}", e.message); },
          [](const Io& e) { return fmt::format("I/O error: {}", e.error.message()); },
      },
      value);
}

// Wrapped by `AppError::message` as "lock error: ...", which is what sets its parse and I/O texts
// apart from the like-worded ones of `ConfigError`.
std::string LockError::message() const {
  return std::visit(Overloaded{
                        [](const Corrupt& e) { return fmt::format("lock file corrupt: {}", e.message); },
                        [](const Parse& e) { return fmt::format("parse error: {}", e.message); },
                        [](const Io& e) {
                          // An empty path means that no file is known for the failure; leaving it
                          // out avoids a bare ": :" in the text.
                          if (e.path.empty()) {
                            return fmt::format("I/O error: {}", e.error.message());
                          }
                          return fmt::format("I/O error: {}: {}", e.path.string(), e.error.message());
                        },
                    },
                    value);
}

// Joins values that arrive already worded: `detail` and `requester_chain` are inserted as they
// stand, so whoever raises the error must format them. `AppError::message` puts "resolution
// failed: " in front.
std::string ResolutionError::message() const {
  return std::visit(
      Overloaded{
          [](const InvalidRequirement& e) {
            return fmt::format("invalid {} version requirement `{}` in package `{}`: {}", e.engine, e.requirement,
                               e.package, e.message);
          },
          [](const InvalidRunningVersion& e) {
            return fmt::format("invalid running {} version `{}`: {}", e.engine, e.version, e.message);
          },
          [](const EngineUnsatisfiable& e) {
            return fmt::format("engine requirements are unsatisfiable for `{}`: {}", e.package, e.detail);
          },
          [](const IncompatibleSource& e) {
            return fmt::format("source `{}` is incompatible with the running engine: {}", e.source, e.detail);
          },
          [](const VersionConflict& e) { return fmt::format("version conflict for `{}`: {}", e.name, e.detail); },
          [](const ItemVersionConflict& e) {
            return fmt::format("version conflict for item `{}` from package `{}`: {} vs {} (requester chain: {})",
                               e.item, e.package, e.first_version, e.second_version, e.requester_chain);
          },
          [](const PackageVersionConflict& e) {
            return fmt::format("package version conflict for `{}`: {} vs {} (requester chain: {})", e.package,
                               e.first_version, e.second_version, e.requester_chain);
          },
          [](const SkillNotFound& e) {
            // The searched packages are shown even when there are none, as "searched packages:
            // []", which tells an empty search from a failed one.
            return fmt::format("skill `{}` not found (required by {}; searched packages: {})", e.skill,
                               e.required_by, quoted_list(e.searched_packages));
          },
          [](const DuplicateSourceIdentity& e) {
            return fmt::format("duplicate source identity: `{}` and `{}` both resolve to `{}`", e.first_source,
                               e.second_source, e.identity);
          },
          [](const ConflictingIdentity& e) {
            return fmt::format("source `{}` was referenced with conflicting identities: existing `{}`, incoming `{}`",
                               e.source, e.existing_identity, e.incoming_identity);
          },
          [](const SourceNotFound& e) { return fmt::format("source not found: {}", e.source); },
      },
      value);
}

// The subpath and plugin manifest alternatives open with "source error: " and the source name,
// just as `Source` does, so they read alike while code can still tell them apart by type.
// `Routing` joins its message and `trace_text` with nothing between, so the trace must bring its
// own separator.
std::string AppError::message() const {
  return std::visit(
      Overloaded{
          [](const Config& e) { return fmt::format("config error: {}", e.error.message()); },
          [](const Lock& e) { return fmt::format("lock error: {}", e.error.message()); },
          [](const Source& e) { return fmt::format("source error: {}: {}", e.source, e.message); },
          [](const SubpathEscapes& e) {
            return fmt::format("source error: {}: subpath `{}` escapes checkout root `{}`", e.source, e.subpath,
                               show(e.checkout_root));
          },
          [](const SubpathMissing& e) {
            return fmt::format("source error: {}: subpath `{}` does not exist under checkout root `{}`", e.source,
                               e.subpath, show(e.checkout_root));
          },
          [](const SubpathNotDirectory& e) {
            return fmt::format("source error: {}: subpath `{}` is not a directory under checkout root `{}`",
                               e.source, e.subpath, show(e.checkout_root));
          },
          [](const DiscoveryCollision& e) {
            // Both paths are shown because the two items share kind and name, and the path is what
            // tells them apart.
            return fmt::format("discovery collision in `{}`: {} `{}` found at `{}` and `{}`", e.package, e.item_kind,
                               e.item_name, show(e.first_path), show(e.second_path));
          },
          [](const PluginManifestEscapes& e) {
            return fmt::format("source error: {}: plugin manifest path `{}` escapes package root `{}`", e.source,
                               e.manifest_path, show(e.package_root));
          },
          [](const PluginManifestMissing& e) {
            return fmt::format("source error: {}: plugin manifest path `{}` does not exist under package root `{}`",
                               e.source, e.manifest_path, show(e.package_root));
          },
          [](const Resolution& e) { return fmt::format("resolution failed: {}", e.error.message()); },
          [](const DuplicateProvider& e) {
            return fmt::format("{} is provided by both `{}` and `{}`", e.item, e.first_provider, e.second_provider);
          },
          [](const InvalidRequest& e) { return fmt::format("invalid request: {}", e.message); },
          [](const FrozenViolation& e) { return fmt::format("frozen violation: {}", e.message); },
          [](const Routing& e) { return e.message + e.trace_text; },
          [](const LockedCommitUnreachable& e) {
            return fmt::format("locked commit {} is no longer reachable in {} \u2014 the tag may have been force-pushed",
                               e.commit, e.source_location);
          },
          [](const ResolutionRestartNeeded& e) {
            // Marked as internal in the text itself; `exit_code_class` likewise gives this
            // alternative no exit code.
            return fmt::format("(internal: resolution restart needed for `{}`)", e.name);
          },
          [](const Link& e) { return fmt::format("link error: {}: {}", e.target, e.message); },
          [](const ModelsCacheEmpty& e) {
            std::string text = fmt::format("models cache is empty and cannot be refreshed: {}. Run `{}` to populate it.",
                                           e.reason, config::command_hint("kivo models refresh"));
            // The command advised above would itself stay offline while KIVO_OFFLINE is set, so
            // the text adds a form that works: `env -u` drops the variable for that one command
            // and leaves the shell's setting alone.
            if (e.offline) {
              text += fmt::format(" KIVO_OFFLINE keeps that refresh offline too: unset it for the refresh (`env -u "
                                  "KIVO_OFFLINE {}`).",
                                  config::command_hint("kivo models refresh"));
            }
            return text;
          },
          [](const Io& e) {
            // A `detail` replaces the error code's own text and is not added to it. With operation
            // "open", path "a.toml" and detail "denied" the message is "open failed for a.toml:
            // denied".
            return fmt::format("{} failed for {}: {}", e.operation, show(e.path),
                               e.detail.empty() ? e.source.message() : e.detail);
          },
          [](const Http& e) { return fmt::format("HTTP error: {} \u2014 {}: {}", e.url, e.status, e.message); },
          [](const Git& e) { return fmt::format("git command failed: `{}` \u2014 {}", e.command, e.output); },
          [](const Internal& e) { return fmt::format("internal error: {}", e.message); },
      },
      value);
}

// Defaulted here and not in the class, so copying, moving and destroying the whole variant is
// compiled once in this source and not in each one that includes the header.
AppError::AppError(const AppError& other) = default;
AppError::AppError(AppError&& other) noexcept = default;
AppError& AppError::operator=(const AppError& other) = default;
AppError& AppError::operator=(AppError&& other) noexcept = default;
AppError::~AppError() = default;

// Call it directly after the failing system call: `errno` belongs to the thread, and a library
// call in between may overwrite it. The value is also meaningless after a call that succeeded.
std::error_code last_os_error() { return std::error_code(errno, std::generic_category()); }

// The text passes through two layers: "bad key" comes out as "config error: invalid config: bad
// key".
AppError invalid_config(std::string message) { return AppError::Config{ConfigError::Invalid{std::move(message)}}; }

// For failures with no known operation or path. The placeholders show in the message as "I/O
// operation failed for <unknown>: ...".
AppError io_error(std::error_code error) { return AppError::Io{"I/O operation", "<unknown>", error}; }

// Drops the operation and path of an I/O error but keeps its code and detail, so the cause still
// shows. An error of another kind comes back unchanged. `io` points into `error`, which is held by
// value and lives until the new error is built.
AppError generic_io(AppError error) {
  if (const auto* io = error.get_if<AppError::Io>()) {
    return AppError::Io{"I/O operation", "<unknown>", io->source, io->detail};
  }
  return error;
}

// The overload to use when operation and path are known, since both appear in the message;
// `generic_io` and `plain_io_error` can take them away later, but nothing here can put them back.
AppError io_error(std::string operation, std::filesystem::path path, std::error_code error) {
  return AppError::Io{std::move(operation), std::move(path), error};
}

// Leaves the caller's error untouched: an I/O error yields a new one with placeholder operation
// and path, another kind yields a copy.
AppError plain_io_error(const AppError& error) {
  if (const auto* io = error.get_if<AppError::Io>()) {
    AppError plain = io_error(io->source);
    // `io_error` takes no detail, so it is carried over by hand; without this the message would
    // fall back to the code's text. The `std::get` cannot throw, because that factory returns an
    // `Io`.
    std::get<AppError::Io>(plain.value).detail = io->detail;
    return plain;
  }
  return error;
}

// An alternative named here matches its own lambda ahead of the generic one, which gives 3 to the
// rest, such as `Source`, `Http`, `Git` and `Internal`. An alternative added later therefore gets
// 3 without a compile error, so a class of 2 has to be listed. The empty result for
// `ResolutionRestartNeeded` leaves the caller to handle having no code.
std::optional<int> exit_code_class(const AppError& error) {
  return std::visit(Overloaded{
                        [](const AppError::Config&) -> std::optional<int> { return 2; },
                        [](const AppError::Lock&) -> std::optional<int> { return 2; },
                        [](const AppError::Resolution&) -> std::optional<int> { return 2; },
                        [](const AppError::DuplicateProvider&) -> std::optional<int> { return 2; },
                        [](const AppError::InvalidRequest&) -> std::optional<int> { return 2; },
                        [](const AppError::FrozenViolation&) -> std::optional<int> { return 2; },
                        [](const AppError::Routing&) -> std::optional<int> { return 2; },
                        [](const AppError::LockedCommitUnreachable&) -> std::optional<int> { return 2; },
                        [](const AppError::Link&) -> std::optional<int> { return 2; },
                        [](const AppError::ResolutionRestartNeeded&) -> std::optional<int> { return std::nullopt; },
                        [](const auto&) -> std::optional<int> { return 3; },
                    },
                    error.value);
}

// Coarser than the exit code class: a lock or resolution error has class 2 there but is
// "command_failed" here, as is an I/O error with class 3. A routing error brings its own code,
// which is passed through as it stands.
std::string json_error_code(const AppError& error) {
  if (error.is<AppError::Config>()) {
    return "invalid_config";
  }
  if (const auto* routing = error.get_if<AppError::Routing>()) {
    return routing->code;
  }
  return "command_failed";
}

// True for a corrupt lock file alone; a lock error from parsing or I/O gives false. The null test
// must come first, since `lock` is null for an error of another kind.
bool needs_repair_hint(const AppError& error) {
  const auto* lock = error.get_if<AppError::Lock>();
  return lock != nullptr && std::holds_alternative<LockError::Corrupt>(lock->error.value);
}

}  // namespace kivo::error
