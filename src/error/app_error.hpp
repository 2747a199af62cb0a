#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "error/resolution_error.hpp"

namespace kivo::routing {
struct RouteTrace;
}  // namespace kivo::routing

namespace kivo::error {

// The nested error of the project manifest.
struct ConfigError {
  struct NotFound {
    std::filesystem::path path;
  };
  // `start` is the directory the search began in, as given (not canonicalised).
  struct NoProject {
    std::filesystem::path start;
  };
  struct Invalid {
    std::string message;
  };
  struct InvalidAt {
    std::filesystem::path path;
    std::string message;
  };
  struct FilterConflict {
    std::string source_name;
  };
  // The TOML reader's own message.
  struct Parse {
    std::string message;
  };
  struct Io {
    std::error_code error;
  };

  using Value = std::variant<NotFound, NoProject, Invalid, InvalidAt, FilterConflict, Parse, Io>;
  Value value;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  ConfigError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;
};

// The nested error of the lock file.
struct LockError {
  struct Corrupt {
    std::string message;
  };
  struct Parse {
    std::string message;
  };
  struct Io {
    std::error_code error;
    // The file that could not be read; shown before the error when set.
    std::filesystem::path path{};
  };

  using Value = std::variant<Corrupt, Parse, Io>;
  Value value;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  LockError(V&& v) : value(std::forward<V>(v)) {}

  std::string message() const;
};

// The one error every command returns. The variant index is stable: it is the
// order the exit-code classes are defined in.
struct AppError {
  struct Config {
    ConfigError error;
  };
  struct Lock {
    LockError error;
  };
  struct Source {
    std::string source;
    std::string message;
  };
  struct SubpathEscapes {
    std::string source;
    std::string subpath;
    std::filesystem::path checkout_root;
  };
  struct SubpathMissing {
    std::string source;
    std::string subpath;
    std::filesystem::path checkout_root;
  };
  struct SubpathNotDirectory {
    std::string source;
    std::string subpath;
    std::filesystem::path checkout_root;
  };
  struct DiscoveryCollision {
    std::string package;
    std::string item_kind;
    std::string item_name;
    std::filesystem::path first_path;
    std::filesystem::path second_path;
  };
  struct PluginManifestEscapes {
    std::string source;
    std::string manifest_path;
    std::filesystem::path package_root;
  };
  struct PluginManifestMissing {
    std::string source;
    std::string manifest_path;
    std::filesystem::path package_root;
  };
  struct Resolution {
    ResolutionError error;
  };
  struct DuplicateProvider {
    std::string item;
    std::string first_provider;
    std::string second_provider;
  };
  struct InvalidRequest {
    std::string message;
  };
  struct FrozenViolation {
    std::string message;
  };
  // The trace is shared and never changed: held by pointer, it keeps every
  // error (and so every `Result`) small, and this module free of routing.
  // None reads as an empty trace. Made by `routing::routing_error`, which
  // renders the trace's text form once into `trace_text`.
  struct Routing {
    std::string message;
    std::string code;
    std::shared_ptr<const routing::RouteTrace> route_trace;
    std::string trace_text;
  };
  struct LockedCommitUnreachable {
    std::string commit;
    std::string source_location;
  };
  // Internal signal of the resolver's loop; never a command result.
  struct ResolutionRestartNeeded {
    std::string name;
  };
  struct Link {
    std::string target;
    std::string message;
  };
  struct ModelsCacheEmpty {
    std::string reason;
    // KIVO_OFFLINE caused it: the suggested refresh is offline as well.
    bool offline = false;
  };
  struct Io {
    std::string operation;
    std::filesystem::path path;
    std::error_code source;
    // Shown in place of the OS error's text when set: refusals of our own,
    // such as "unsupported filesystem entry: {}".
    std::string detail{};
  };
  // `status` is 0 when no response arrived.
  struct Http {
    std::string url;
    std::string message;
    std::uint16_t status = 0;
  };
  struct Git {
    std::string command;
    std::string output;
  };
  struct Internal {
    std::string message;
  };

  using Value = std::variant<Config, Lock, Source, SubpathEscapes, SubpathMissing, SubpathNotDirectory,
                             DiscoveryCollision, PluginManifestEscapes, PluginManifestMissing, Resolution,
                             DuplicateProvider, InvalidRequest, FrozenViolation, Routing, LockedCommitUnreachable,
                             ResolutionRestartNeeded, Link, ModelsCacheEmpty, Io, Http, Git, Internal>;
  Value value;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  AppError(V&& v) : value(std::forward<V>(v)) {}

  // Out of line: the variant's copy, move and destruction over 22
  // alternatives are compiled once instead of in every file that returns an
  // error.
  AppError(const AppError& other);
  AppError(AppError&& other) noexcept;
  AppError& operator=(const AppError& other);
  AppError& operator=(AppError&& other) noexcept;
  ~AppError();

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }

  // The one-line text form; no trailing line break.
  std::string message() const;
};

// The calling thread's `errno` as an error code.
std::error_code last_os_error();

// `AppError::Config` holding `ConfigError::Invalid` with `message`.
AppError invalid_config(std::string message);

// The plain conversion of an operating-system error without context.
AppError io_error(std::error_code error);

// An `AppError::Io` in the generic form of `io_error(error)`, keeping its
// system error and its own refusal text; any other error unchanged.
AppError generic_io(AppError error);

// `AppError::Io` for an operation that knows what it did and where.
AppError io_error(std::string operation, std::filesystem::path path, std::error_code error);

// `error` in the plain form of `io_error(std::error_code)` when it is an
// I/O error, keeping a refusal text of our own (`detail`); any other error
// unchanged. For the operations that report failures without their place.
AppError plain_io_error(const AppError& error);

// 2 or 3 by class; none for the resolver's internal restart signal.
std::optional<int> exit_code_class(const AppError& error);

// The "code" of the JSON error object.
std::string json_error_code(const AppError& error);

// True for a corrupt lock file, which earns a repair hint in text mode.
bool needs_repair_hint(const AppError& error);

}  // namespace kivo::error

namespace kivo {
using error::AppError;
using error::ConfigError;
using error::LockError;
using error::ResolutionError;
}  // namespace kivo
