#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "types/item_kind.hpp"

namespace kivo::types {

enum class RelativePathRefusal : std::uint8_t { Empty, Absolute, Escaping };

// The rule behind `DestPath` and `SourceSubpath`: '\' becomes '/'; a leading
// '/' or an ASCII letter followed by ':' is absolute; empty and "." segments
// are dropped; any ".." segment escapes, wherever it stands; nothing left is
// empty. Otherwise the segments joined with '/'.
Result<std::string, RelativePathRefusal> normalize_relative(std::string_view text);

// Why `DestPath::create` refused a text. `input` is the text as given
// (backslashes kept); it is empty for `Empty`.
struct DestPathError {
  RelativePathRefusal kind = RelativePathRefusal::Empty;
  std::string input;

  // "destination path cannot be empty", "destination path must be relative,
  // got absolute value: {}", "destination path cannot escape target root: {}".
  std::string message() const;
  // Empty, Absolute { input: "..." }, Escaping { input: "..." }.
  std::string debug_string() const;
  friend bool operator==(const DestPathError&, const DestPathError&) = default;
};

// Why `SourceSubpath::create` refused a text; the same kinds and fields.
struct SubpathError {
  RelativePathRefusal kind = RelativePathRefusal::Empty;
  std::string input;

  // "subpath cannot be empty", "subpath must be relative, got absolute
  // value: {}", "subpath cannot escape package root: {}".
  std::string message() const;
  std::string debug_string() const;
  friend bool operator==(const SubpathError&, const SubpathError&) = default;
};

// A path relative to a target root (".claude", ".kivo", ...), written with
// '/'. Never empty, absolute or escaping: `create` is the only way to make
// one. The text is both the stored and the printed form.
class DestPath {
 public:
  static Result<DestPath, DestPathError> create(std::string_view text);

  const std::string& str() const { return m_text; }

  friend bool operator==(const DestPath&, const DestPath&) = default;
  // Byte order of the texts.
  friend std::strong_ordering operator<=>(const DestPath&, const DestPath&) = default;

 private:
  explicit DestPath(std::string text) : m_text(std::move(text)) {}
  std::string m_text;
};

// A package directory inside a source, with the invariants of `DestPath`.
class SourceSubpath {
 public:
  static Result<SourceSubpath, SubpathError> create(std::string_view text);

  const std::string& str() const { return m_text; }

  friend bool operator==(const SourceSubpath&, const SourceSubpath&) = default;
  friend std::strong_ordering operator<=>(const SourceSubpath&, const SourceSubpath&) = default;

 private:
  explicit SourceSubpath(std::string text) : m_text(std::move(text)) {}
  std::string m_text;
};

// "skills/{name}" for a skill, none for every other kind. A name that would
// not make exactly that destination (a ".." segment, ".", a trailing '/')
// also gives none: such names are refused before they get here, and placing
// nothing is the safe answer if one slips through.
std::optional<DestPath> skill_dest_path(ItemKind kind, std::string_view name);

}  // namespace kivo::types
