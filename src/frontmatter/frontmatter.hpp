#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "yamlio/codec.hpp"
#include "yamlio/value.hpp"

namespace kivo::frontmatter {

// The parsed form of a Markdown text with an optional YAML block on top.
struct Frontmatter {
  // The block's keys in document order; every change keeps that order.
  yamlio::Mapping mapping;
  // Everything after the block; the whole text when there is none.
  std::string body;
  // Whether the text had a complete block.
  bool has_block = false;
};

struct FrontmatterError {
  enum class Kind : std::uint8_t { Malformed, NotMapping };
  Kind kind = Kind::Malformed;
  // The YAML reader's own message, for `Malformed`, its line counted in
  // the whole text (the block's first line is the text's second).
  std::string reader_message;

  // "malformed YAML frontmatter: {}" or "frontmatter is not a YAML mapping".
  std::string message() const;
  friend bool operator==(const FrontmatterError&, const FrontmatterError&) = default;
};

// Splits `text` at its front matter block: a first line whose trailing
// white space trimmed is "---", up to the next such line. Lines end at line
// feeds only. A text without a complete block is all body, with an empty
// mapping; that is no error. The block must hold a YAML mapping or nothing.
// Front matter comes from downloaded packages: duplicate keys, deep nesting
// and alias bombs are refused as `Malformed`.
Result<Frontmatter, FrontmatterError> parse(std::string_view text);

// The text again: "---\n", the mapping, "---\n", the body byte for byte; or
// the body alone when the mapping is empty and there was no block. The block
// itself is written anew (comments and quoting are not kept); strings that
// would read back as another type are quoted. Every mapping `parse` yields
// is written; one changed by `set` may be refused, when a value holds text
// that YAML cannot write back (a noncharacter needing quotes).
Result<std::string, yamlio::Error> render(const Frontmatter& frontmatter);

// Replaces the value of `key` in its place, or appends the key at the end;
// the block is written from now on even if the text had none.
void set(Frontmatter& frontmatter, std::string_view key, yamlio::Value value);

// The "name" value when it is a string, looking through an explicit tag.
std::optional<std::string> get_name(const yamlio::Mapping& mapping);

}  // namespace kivo::frontmatter
