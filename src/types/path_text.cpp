/*
 * Compares and rewrites path texts, and decides which names can become files. Slash handling works
 * on plain bytes, except where a path is split into components and rejoined. Name checks build on
 * each other: the fault is found first, then worded, and the agent check adds the rules for
 * portable names. The results are values or messages; nothing here touches the disk.
 */
#include "types/path_text.hpp"

#include <fmt/format.h>

#include "text/notation.hpp"
#include "text/unicode.hpp"

namespace kivo::types {
namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_reserved_device_stem(std::string_view stem) {
  if (stem.size() == 3) {
    return stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL";
  }
  // "COM1" to "COM9" and "LPT1" to "LPT9" match; "COM0" and the longer "COM10" do not.
  if (stem.size() == 4) {
    std::string_view prefix = stem.substr(0, 3);
    return (prefix == "COM" || prefix == "LPT") && stem[3] >= '1' && stem[3] <= '9';
  }
  return false;
}

}  // namespace

std::string_view without_leading_dots(std::string_view text) {
  std::size_t first = text.find_first_not_of('.');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') {
      c = '/';
    }
  }
  return out;
}

bool slash_paths_equal(std::string_view a, std::string_view b) {
  // Reading '\' as '/' swaps one byte for one, so texts of different length can never be equal.
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '\\' ? '/' : a[i];
    char y = b[i] == '\\' ? '/' : b[i];
    if (x != y) {
      return false;
    }
  }
  return true;
}

std::string to_slash_text(const std::filesystem::path& path) {
  std::string out;
  bool first = true;
  for (const std::filesystem::path& component : path) {
    const std::string& text = component.native();
    // The library yields "." for inner "x/./y" and an empty name for a
    // trailing separator; neither is a component of the path.
    if (text.empty() || (text == "." && !first)) {
      continue;
    }
    if (!first) {
      out += '/';
    }
    // The root adds no text of its own, as the separator before the next component supplies the
    // slash: "/a" is built as "", "/", "a". The root alone gives an empty text.
    bool is_root = first && path.has_root_directory();
    if (!is_root) {
      out += text::utf8_lossy(text);
    }
    first = false;
  }
  return out;
}

std::string serialize_slash_path(const std::filesystem::path& path) { return forward_slashes(path.native()); }

std::optional<NameFault> file_name_fault(std::string_view name, std::size_t added) {
  if (text::has_control_character(name)) {
    return NameFault::ControlCharacter;
  }
  // The size test comes first so that the subtraction cannot wrap below zero. With 3 bytes added,
  // a name of 252 bytes fits exactly and one of 253 is too long.
  if (name.size() > k_max_file_name_bytes || added > k_max_file_name_bytes - name.size()) {
    return NameFault::TooLong;
  }
  return std::nullopt;
}

std::optional<std::string> file_name_refusal(std::string_view what, std::string_view name, std::size_t added) {
  std::optional<NameFault> fault = file_name_fault(name, added);
  if (!fault) {
    return std::nullopt;
  }
  std::string_view problem = *fault == NameFault::ControlCharacter
                                 ? "holds a control character"
                                 : "makes a file name longer than 255 bytes";
  return fmt::format("{} `{}` {}", what, text::escape_in_line(name), problem);
}

std::optional<std::string> check_agent_file_name(std::string_view name) {
  constexpr std::size_t k_extension = 3;  // ".md"
  // Must run before the checks below, whose messages quote the name unescaped and so rely on
  // control characters having been refused here.
  if (std::optional<std::string> refusal = file_name_refusal("agent", name, k_extension)) {
    return refusal;
  }
  constexpr std::string_view k_invalid = "\"*/:<>?\\|";
  for (char c : name) {
    if (k_invalid.find(c) != std::string_view::npos) {
      return "agent `" + std::string(name) + "` contains portable filename-invalid character `" + std::string(1, c) +
             "`";
    }
  }
  // The device name is judged without extension, trailing spaces or case: "con .txt" gives "con ",
  // then "con", then "CON", and is refused. A name without a dot is taken whole.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') {
    stem.remove_suffix(1);
  }
  std::string upper;
  for (char c : stem) {
    upper += ascii_upper(c);
  }
  if (is_reserved_device_stem(upper)) {
    return "agent `" + std::string(name) + "` would create reserved Windows device filename `" + upper + "`";
  }
  return std::nullopt;
}

bool command_references_hook(std::string_view command, std::string_view hook_name) {
  std::string slashed = forward_slashes(command);
  std::string collapsed;
  collapsed.reserve(slashed.size());
  for (std::size_t i = 0; i < slashed.size(); ++i) {
    collapsed += slashed[i];
    // Skips the second slash of a pair without looking further, so three in a row leave two:
    // "a///b" becomes "a//b".
    if (slashed[i] == '/' && i + 1 < slashed.size() && slashed[i + 1] == '/') {
      ++i;
    }
  }
  // The slashes on both sides keep hook "fmt" from matching "/hooks/fmt2/"; a command ending in
  // "/hooks/fmt" does not match either.
  return collapsed.find("/hooks/" + std::string(hook_name) + "/") != std::string::npos;
}

}  // namespace kivo::types
