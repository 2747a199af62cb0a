/*
 * Splits a text into a YAML mapping and a body, and joins the two again. parse() scans line by
 * line for the closing delimiter, hands only the text between the delimiters to the YAML reader,
 * and moves the resulting mapping out. set() changes that mapping, and render() writes it back in
 * front of the untouched body. The has_block flag links them: it lets an empty block survive a
 * round trip and keeps a text without one free of delimiters.
 */
#include "frontmatter/frontmatter.hpp"

#include "error/result.hpp"
#include "text/unicode.hpp"
#include "yamlio/codec.hpp"

namespace kivo::frontmatter {
namespace {

// A line (without its line feed) whose trailing white space trimmed is
// "---"; leading white space is never trimmed.
bool is_delimiter(std::string_view line) {
  // The rest after three dashes must be blank, so "---  " counts and "----" does not.
  return line.starts_with("---") && text::trim_white_space(line.substr(3)).empty();
}

Frontmatter without_block(std::string_view text) {
  Frontmatter out;
  out.body = std::string(text);
  return out;
}

// The reader's message with its place counted in the whole text, where
// the block begins on the second line: that is the line a reader of the
// file finds.
std::string in_file(const yamlio::Error& error) {
  if (error.line == 0) {
    return error.message;
  }
  return "line " + std::to_string(error.line + 1) + ", column " + std::to_string(error.column) + ": " + error.what;
}

}  // namespace

std::string FrontmatterError::message() const {
  if (kind == Kind::NotMapping) {
    return "frontmatter is not a YAML mapping";
  }
  return "malformed YAML frontmatter: " + reader_message;
}

Result<Frontmatter, FrontmatterError> parse(std::string_view text) {
  std::size_t first_end = text.find('\n');
  // A text without any line feed is all body, even if it is just "---".
  if (first_end == std::string_view::npos || !is_delimiter(text.substr(0, first_end))) {
    return without_block(text);
  }
  std::size_t yaml_start = first_end + 1;
  std::size_t line_start = yaml_start;
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    std::string_view line = text.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                       : line_end - line_start);
    if (is_delimiter(line)) {
      Frontmatter out;
      out.has_block = true;
      // A closing delimiter that ends the text without a line feed leaves an empty body.
      out.body = line_end == std::string_view::npos ? std::string() : std::string(text.substr(line_end + 1));
      // For "---\nname: a\n---\nhi", yaml_start is 4 and line_start is 12, so the block is the
      // eight characters "name: a\n" and the body is "hi".
      std::string_view yaml = text.substr(yaml_start, line_start - yaml_start);
      if (text::trim_white_space(yaml).empty()) {
        return out;
      }
      auto value = yamlio::parse(yaml);
      if (!value) {
        return FrontmatterError{FrontmatterError::Kind::Malformed, in_file(value.error())};
      }
      // A block that parses to null counts as empty rather than as a wrong type.
      if (value->is_null()) {
        return out;
      }
      yamlio::Mapping* mapping = value->as_mapping();
      if (mapping == nullptr) {
        return FrontmatterError{FrontmatterError::Kind::NotMapping, std::string()};
      }
      out.mapping = std::move(*mapping);
      return out;
    }
    if (line_end == std::string_view::npos) {
      break;
    }
    line_start = line_end + 1;
  }
  // No closing delimiter was found, so the opening "---" stays part of the body.
  return without_block(text);
}

Result<std::string, yamlio::Error> render(const Frontmatter& frontmatter) {
  // An empty mapping with has_block set goes on and yields "---\n---\n" before the body.
  if (frontmatter.mapping.empty() && !frontmatter.has_block) {
    return frontmatter.body;
  }
  std::string out = "---\n";
  if (!frontmatter.mapping.empty()) {
    auto yaml = yamlio::render(yamlio::Value(frontmatter.mapping));
    if (!yaml) {
      return std::move(yaml).error();
    }
    std::string_view block = *yaml;
    // A document marker from the YAML writer would double the opening delimiter already in `out`,
    // and parse() would then take it for the closing one.
    if (block.starts_with("---\n")) {
      block.remove_prefix(4);
    }
    out += block;
    if (!out.ends_with('\n')) {
      out += '\n';
    }
  }
  out += "---\n";
  out += frontmatter.body;
  return out;
}

void set(Frontmatter& frontmatter, std::string_view key, yamlio::Value value) {
  frontmatter.mapping.set(key, std::move(value));
  frontmatter.has_block = true;
}

std::optional<std::string> get_name(const yamlio::Mapping& mapping) {
  const yamlio::Value* name = mapping.find("name");
  if (name == nullptr) {
    return std::nullopt;
  }
  // A name of another type, such as a number, gives none and is not converted to text.
  const std::string* text = name->untagged().as_string();
  if (text == nullptr) {
    return std::nullopt;
  }
  return *text;
}

}  // namespace kivo::frontmatter
