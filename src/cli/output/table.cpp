#include "cli/output/table.hpp"

#include "text/unicode.hpp"

namespace kivo::cli::output {

void append_left(std::string& line, std::string_view text, std::size_t width) {
  line.append(text);
  const std::size_t shown = text::code_point_count(text);
  if (shown < width) {
    line.append(width - shown, ' ');
  }
}

void append_right(std::string& line, std::string_view text, std::size_t width) {
  const std::size_t shown = text::code_point_count(text);
  if (shown < width) {
    line.append(width - shown, ' ');
  }
  line.append(text);
}

}  // namespace kivo::cli::output
