/*
 * Formats labelled text lines, for one value or for a list.
 */
#include "cli/output/field_lines.hpp"

namespace kivo::cli::output {

std::string field_line(std::string_view label, std::string_view value, std::size_t width) {
  std::string line(label);
  line += ':';
  // The colon is already counted here: "name" at width 10 gets 5 spaces. Testing before
  // subtracting keeps the unsigned difference from wrapping when the label is too long.
  line.append(line.size() < width ? width - line.size() : 1, ' ');
  line += value;
  line += '\n';
  return line;
}

std::string list_field_line(std::string_view label, const std::vector<std::string>& values, std::size_t gap) {
  std::string line(label);
  line += ':';
  line.append(gap, ' ');
  if (values.empty()) {
    line += "(none)";
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    line += (i == 0 ? "" : ", ") + values[i];
  }
  line += '\n';
  return line;
}

}  // namespace kivo::cli::output
