#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "semver/version.hpp"

namespace kivo::types {

// The key under which the resolver keeps one package per source: a URL text
// or a local path, and an optional subpath.
struct SourceIdentity {
  struct Url {
    std::string text;
  };
  struct Path {
    std::filesystem::path path;
  };
  std::variant<Url, Path> location;
  std::optional<std::string> subpath;
};

// "git:{id}" or "path:{path}", then "@{subpath}" when there is one.
std::string display_source_identity(const SourceIdentity& identity);

// URLs byte for byte, paths component by component, subpaths byte for byte.
bool source_eq(const SourceIdentity& a, const SourceIdentity& b);

// Equal identities hash equally under `source_eq`.
std::size_t source_hash(const SourceIdentity& identity);

struct SourceIdentityHash {
  std::size_t operator()(const SourceIdentity& identity) const { return source_hash(identity); }
};
struct SourceIdentityEq {
  bool operator()(const SourceIdentity& a, const SourceIdentity& b) const { return source_eq(a, b); }
};

// Same source name and the same version in all five parts, build metadata included.
bool version_eq(std::string_view name_a, const semver::Version& a, std::string_view name_b, const semver::Version& b);

}  // namespace kivo::types
