/*
 * Builds lock records, applied actions, graph packages and locked sources from plain strings, to
 * keep lock tests short. Output records from `installed` and `tombstone` go into `locked` items,
 * while `corrupt_message` and `shown` turn an error or a whole lock into text for comparisons and
 * failure messages. Destinations go through `DestPath::create` and its result is dereferenced
 * unchecked, so callers must pass destinations it accepts.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lock/lock_file.hpp"
#include "lock/rebuild.hpp"
#include "lock/write.hpp"

// Short builders for locks, actions and graph packages in lock tests.
namespace kivo::lock::testing {

inline OutputRecord installed(std::string root, std::string_view dest, std::string checksum) {
  return OutputRecord{std::move(root), *types::DestPath::create(dest), OutputState::installed(std::move(checksum))};
}

inline OutputRecord tombstone(std::string root, std::string_view dest) {
  return OutputRecord{std::move(root), *types::DestPath::create(dest), OutputState::pending_deletion()};
}

inline LockedItemV2 locked(std::string source, types::ItemKind kind, std::optional<std::string> version,
                           std::string source_checksum, std::vector<OutputRecord> outputs) {
  return LockedItemV2{std::move(source), kind, std::move(version), std::move(source_checksum), std::move(outputs)};
}

// `action` leads the parameters but is the last member of `AppliedAction`. By default both
// checksums are present; a test passes `std::nullopt` for an absent one.
inline AppliedAction applied(AppliedActionKind action, types::ItemKind kind, std::string name, std::string dest,
                             std::string source = "pkg", std::optional<std::string> source_checksum = "sha256:src",
                             std::optional<std::string> installed_checksum = "sha256:new") {
  return AppliedAction{std::move(name),
                       kind,
                       std::move(dest),
                       std::move(source),
                       std::move(source_checksum),
                       std::move(installed_checksum),
                       action};
}

// A package from a URL gets no subpath here, while one from `path_package` gets no tag or commit.
inline GraphPackage git_package(std::string name, std::string url, std::optional<std::string> tag,
                                std::optional<std::string> commit) {
  return GraphPackage{std::move(name), types::SourceIdentity{types::SourceIdentity::Url{std::move(url)}, std::nullopt},
                      std::move(tag), std::move(commit)};
}

inline GraphPackage path_package(std::string name, std::string path, std::optional<std::string> subpath) {
  return GraphPackage{std::move(name),
                      types::SourceIdentity{types::SourceIdentity::Path{std::move(path)}, std::move(subpath)},
                      std::nullopt, std::nullopt};
}

inline LockedSource git_source(std::string url, std::optional<std::string> version, std::optional<std::string> commit) {
  LockedSource source;
  source.url = std::move(url);
  source.version = std::move(version);
  source.commit = std::move(commit);
  return source;
}

inline LockedSource path_source(std::string path) {
  LockedSource source;
  source.path = std::move(path);
  return source;
}

// The message of a `LockError::Corrupt`, or a note naming the other error.
inline std::string corrupt_message(const AppError& error) {
  const auto* failure = error.get_if<AppError::Lock>();
  // Either lookup gives null for another kind of error, and the text then starts with `not
  // corrupt: `, so a comparison with the expected message fails and shows what came instead.
  const auto* corrupt = failure == nullptr ? nullptr : std::get_if<LockError::Corrupt>(&failure->error.value);
  return corrupt != nullptr ? corrupt->message : "not corrupt: " + error.message();
}

// The lock's canonical text, to show in a failed comparison.
inline std::string shown(const LockFile& lock) {
  // A lock that cannot be rendered yields its error text, so the failure output still says
  // something.
  Result<std::string> text = render_lock_file(lock);
  return text ? *text : text.error().message();
}

}  // namespace kivo::lock::testing
