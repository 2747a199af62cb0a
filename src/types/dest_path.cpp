#include "types/dest_path.hpp"

#include "text/notation.hpp"
#include "types/path_text.hpp"

#include <algorithm>
#include <vector>

namespace kivo::types {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A drive letter counts whatever follows the ':', so lock files read the
// same on every platform.
bool looks_absolute(std::string_view slashed) {
  return slashed.starts_with('/') || (slashed.size() >= 2 && is_ascii_letter(slashed[0]) && slashed[1] == ':');
}

// True when `text` is already what normalizing gives: no backslash, not
// absolute, and every segment a plain name of at most the longest file
// name (control characters are refused before this is asked). Paths read
// back from the lock and the ones kivo builds nearly always are.
bool already_normal(std::string_view text) {
  if (text.empty() || text.find('\\') != std::string_view::npos || looks_absolute(text)) {
    return false;
  }
  while (true) {
    std::size_t slash = text.find('/');
    std::string_view segment = text.substr(0, slash);
    if (segment.empty() || segment == "." || segment == ".." || segment.size() > k_max_file_name_bytes) {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    text.remove_prefix(slash + 1);
  }
}

// The constructors' shared steps: the empty text first, then the absolute
// test, then the segment rule. `input` in a refusal is the text as given.
template <class Error>
Result<std::string, Error> validate(std::string_view text) {
  if (text.empty()) {
    return Error{RelativePathRefusal::Empty, std::string()};
  }
  // Before anything that shows the text: it cannot hold a line break.
  if (text::has_control_character(text)) {
    return Error{RelativePathRefusal::ControlCharacter, std::string(text)};
  }
  if (already_normal(text)) {
    return std::string(text);
  }
  if (looks_absolute(forward_slashes(text))) {
    return Error{RelativePathRefusal::Absolute, std::string(text)};
  }
  auto normalized = normalize_relative(text);
  if (!normalized) {
    RelativePathRefusal kind = normalized.error();
    return Error{kind, kind == RelativePathRefusal::Empty ? std::string() : std::string(text)};
  }
  return std::move(normalized).value();
}

std::string message_for(RelativePathRefusal kind, const std::string& given, std::string_view noun,
                        std::string_view root) {
  std::string input = text::escape_in_line(given);
  switch (kind) {
    case RelativePathRefusal::Empty:
      return std::string(noun) + " cannot be empty";
    case RelativePathRefusal::Absolute:
      return std::string(noun) + " must be relative, got absolute value: " + input;
    case RelativePathRefusal::Escaping:
      return std::string(noun) + " cannot escape " + std::string(root) + ": " + input;
    case RelativePathRefusal::ControlCharacter:
      return std::string(noun) + " cannot hold control characters: " + input;
    case RelativePathRefusal::NameTooLong:
      return std::string(noun) + " cannot hold a name longer than 255 bytes: " + input;
  }
  return std::string();
}

std::string debug_for(RelativePathRefusal kind, const std::string& input) {
  std::string quoted = "\"";
  for (char c : input) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  quoted += '"';
  switch (kind) {
    case RelativePathRefusal::Empty:
      return "Empty";
    case RelativePathRefusal::Absolute:
      return "Absolute { input: " + quoted + " }";
    case RelativePathRefusal::Escaping:
      return "Escaping { input: " + quoted + " }";
    case RelativePathRefusal::ControlCharacter:
      return "ControlCharacter { input: " + quoted + " }";
    case RelativePathRefusal::NameTooLong:
      return "NameTooLong { input: " + quoted + " }";
  }
  return std::string();
}

}  // namespace

Result<std::string, RelativePathRefusal> normalize_relative(std::string_view text) {
  std::string slashed = forward_slashes(text);
  if (looks_absolute(slashed)) {
    return RelativePathRefusal::Absolute;
  }
  std::vector<std::string_view> segments;
  std::string_view rest = slashed;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      return RelativePathRefusal::Escaping;
    }
    if (std::optional<NameFault> fault = file_name_fault(segment)) {
      return *fault == NameFault::TooLong ? RelativePathRefusal::NameTooLong : RelativePathRefusal::ControlCharacter;
    }
    if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  if (segments.empty()) {
    return RelativePathRefusal::Empty;
  }
  std::string out;
  for (std::string_view segment : segments) {
    if (!out.empty()) {
      out += '/';
    }
    out += segment;
  }
  return out;
}

std::string DestPathError::message() const { return message_for(kind, input, "destination path", "target root"); }

std::string DestPathError::debug_string() const { return debug_for(kind, input); }

std::string SubpathError::message() const { return message_for(kind, input, "subpath", "package root"); }

std::string SubpathError::debug_string() const { return debug_for(kind, input); }

Result<DestPath, DestPathError> DestPath::create(std::string_view text) {
  auto valid = validate<DestPathError>(text);
  if (!valid) {
    return std::move(valid).error();
  }
  return DestPath(std::move(valid).value());
}

Result<SourceSubpath, SubpathError> SourceSubpath::create(std::string_view text) {
  auto valid = validate<SubpathError>(text);
  if (!valid) {
    return std::move(valid).error();
  }
  return SourceSubpath(std::move(valid).value());
}

std::optional<std::string> folder_backup_refusal(ItemKind kind, const DestPath& dest) {
  if (kind != ItemKind::Skill && kind != ItemKind::Hook && kind != ItemKind::BootstrapDoc) {
    return std::nullopt;
  }
  std::string_view rest = dest.str();
  while (!rest.empty()) {
    std::string_view name = rest.substr(0, rest.find('/'));
    if (std::optional<std::string> refusal = file_name_refusal("name", name, k_folder_backup_bytes)) {
      return refusal;
    }
    rest.remove_prefix(std::min(rest.size(), name.size() + 1));
  }
  return std::nullopt;
}

std::optional<DestPath> skill_dest_path(ItemKind kind, std::string_view name) {
  if (kind != ItemKind::Skill) {
    return std::nullopt;
  }
  auto dest = DestPath::create("skills/" + std::string(name));
  // A name that normalises away ("." would make the destination "skills"
  // itself) must not land anywhere but where its text says.
  if (!dest || dest->str() != "skills/" + std::string(name)) {
    return std::nullopt;
  }
  return std::move(dest).value();
}

}  // namespace kivo::types
