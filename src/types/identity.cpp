/*
 * Gives source identities their text, equality and hash. Equality and hash must be changed
 * together, because a hash table finds a key only if equal identities hash alike. Both therefore
 * look at the same three things: the kind of location, its text or path components, and the
 * optional subpath.
 */
#include "types/identity.hpp"

#include <functional>

namespace kivo::types {
namespace {

void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// Walks the components, so "a//b" equals "a/b", but "a/b/" differs from "a/b" by its empty last
// component.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    if (ia->native() != ib->native()) {
      return false;
    }
  }
  return ia == a.end() && ib == b.end();
}

}  // namespace

std::string display_source_identity(const SourceIdentity& identity) {
  std::string out;
  if (const auto* url = std::get_if<SourceIdentity::Url>(&identity.location)) {
    out = "git:" + url->text;
  } else {
    out = "path:" + std::get<SourceIdentity::Path>(identity.location).path.string();
  }
  if (identity.subpath) {
    out += "@" + *identity.subpath;
  }
  return out;
}

bool source_eq(const SourceIdentity& a, const SourceIdentity& b) {
  // Must come first: the `std::get` calls below throw if the two hold different alternatives.
  if (a.location.index() != b.location.index()) {
    return false;
  }
  if (const auto* url = std::get_if<SourceIdentity::Url>(&a.location)) {
    if (url->text != std::get<SourceIdentity::Url>(b.location).text) {
      return false;
    }
  } else if (!paths_equal(std::get<SourceIdentity::Path>(a.location).path,
                          std::get<SourceIdentity::Path>(b.location).path)) {
    return false;
  }
  return a.subpath == b.subpath;
}

std::size_t source_hash(const SourceIdentity& identity) {
  std::size_t seed = 0;
  std::hash<std::string> text_hash;
  mix(seed, identity.location.index());
  if (const auto* url = std::get_if<SourceIdentity::Url>(&identity.location)) {
    mix(seed, text_hash(url->text));
  } else {
    // Hashing the whole path text instead would separate "a//b" from "a/b", which `paths_equal`
    // treats as equal.
    for (const auto& component : std::get<SourceIdentity::Path>(identity.location).path) {
      mix(seed, text_hash(component.native()));
    }
  }
  mix(seed, identity.subpath.has_value() ? 1 : 0);
  if (identity.subpath) {
    mix(seed, text_hash(*identity.subpath));
  }
  return seed;
}

bool version_eq(std::string_view name_a, const semver::Version& a, std::string_view name_b, const semver::Version& b) {
  return name_a == name_b && a == b;
}

}  // namespace kivo::types
