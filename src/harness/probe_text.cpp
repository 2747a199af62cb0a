#include "harness/probe_text.hpp"

namespace kivo::harness::probe {
namespace {

bool ends_escape(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out += text[i];
      continue;
    }
    // UTF-8 continuation bytes are never ASCII letters, so skipping bytes
    // skips whole characters.
    while (i + 1 < text.size() && !ends_escape(text[i + 1])) {
      ++i;
    }
    ++i;  // the letter, or past the end
  }
  return out;
}

}  // namespace kivo::harness::probe
