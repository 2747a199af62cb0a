#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "types/item_kind.hpp"

namespace kivo::types {

// `ControlCharacter` and `NameTooLong` carry the `types::NameFault` of a
// segment: no file system call could name such a path exactly.
enum class RelativePathRefusal : std::uint8_t { Empty, Absolute, Escaping, ControlCharacter, NameTooLong };

// The rule behind `DestPath` and `SourceSubpath`: '\' becomes '/'; a leading
// '/' or an ASCII letter followed by ':' is absolute; empty and "." segments
// are dropped; any ".." segment escapes, wherever it stands; a segment with
// a `types::file_name_fault` is refused for it; nothing left is empty.
// Otherwise the segments joined with '/'.
Result<std::string, RelativePathRefusal> normalize_relative(std::string_view text);

// Why `DestPath::create` refused a text. `input` is the text as given
// (backslashes kept); it is empty for `Empty`.
struct DestPathError {
  RelativePathRefusal kind = RelativePathRefusal::Empty;
  std::string input;

  // "destination path cannot be empty", "destination path must be relative,
  // got absolute value: {}", "destination path cannot escape target root: {}",
  // "destination path cannot hold control characters: {}", "destination
  // path cannot hold a name longer than 255 bytes: {}"; the input with its
  // control characters escaped.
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
  // value: {}", "subpath cannot escape package root: {}", and the two texts
  // of `DestPathError` for names.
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

// None when every name of `dest` fits the file system as kivo installs an
// item of `kind` there: a folder (a skill's, a hook's, a bootstrap
// document's) is swapped in beside its ".{name}.old" backup, which must fit
// too. Otherwise "name `{}` makes a file name longer than 255 bytes".
std::optional<std::string> folder_backup_refusal(ItemKind kind, const DestPath& dest);

// "skills/{name}" for a skill, none for every other kind. A name that would
// not make exactly that destination (a ".." segment, ".", a trailing '/')
// also gives none: such names are refused before they get here, and placing
// nothing is the safe answer if one slips through.
std::optional<DestPath> skill_dest_path(ItemKind kind, std::string_view name);

}  // namespace kivo::types
