/*
 * Compares and splits borrowed text without copying it, folding case by character arithmetic that
 * does not depend on the locale.
 */
#include "compiler/name_text.hpp"

namespace kivo::compiler {
namespace {

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) {
      return false;
    }
  }
  return true;
}

bool has_mcp_tool_prefix(std::string_view text) {
  return text.size() >= 5 && ascii_equal_ignoring_case(text.substr(0, 5), "mcp__");
}

EntryParts split_entry(std::string_view entry) {
  // Later parentheses stay in the suffix: "Bash(a(b))" gives "Bash" and "(a(b))". Both views point
  // into `entry`.
  std::size_t open = entry.find('(');
  if (open == std::string_view::npos) {
    return {entry, {}};
  }
  return {entry.substr(0, open), entry.substr(open)};
}

}  // namespace kivo::compiler
