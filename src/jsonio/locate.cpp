/*
 * Turns a key path into a line and column by parsing the text again as a stream of events, with no
 * tree built. The events carry no offsets, so the iterator writes how far the parser has read into
 * a cursor that `position_of` owns, and the locator reads it at each event. A stack of frames
 * holds the path of the value about to begin. When that path equals the wanted one, the offset is
 * kept and the parse stops.
 */
#include "jsonio/parse.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kivo::jsonio {
namespace {

// An input iterator over the text's bytes that tells how far the parser
// has read, so that an event can be placed in the text.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Copies share one cursor, so the count holds however the parser passes the iterator about.
  CountingIterator(const char* at, const char** cursor) : m_at(at), m_cursor(cursor) {}
  reference operator*() const { return *m_at; }
  CountingIterator& operator++() {
    ++m_at;
    *m_cursor = m_at;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }
  bool operator!=(const CountingIterator& other) const { return m_at != other.m_at; }

 private:
  const char* m_at;
  const char** m_cursor;
};

// Walks the text once more and finds where the value at `wanted` (a reader
// error's key path) begins: the first byte after the token before it that
// is neither white space nor a separator.
class ValueLocator : public nlohmann::json_sax<nlohmann::json> {
 public:
  ValueLocator(std::span<const tomlio::PathStep> wanted, std::string_view text, const char** cursor)
      : m_wanted(wanted), m_text(text), m_cursor(cursor), m_previous(text.data()) {}

  bool null() override { return value(); }
  bool boolean(bool /*flag*/) override { return value(); }
  bool number_integer(number_integer_t /*n*/) override { return value(); }
  bool number_unsigned(number_unsigned_t /*n*/) override { return value(); }
  bool number_float(number_float_t /*n*/, const string_t& /*text*/) override { return value(); }
  bool string(string_t& /*text*/) override { return value(); }
  bool binary(binary_t& /*bytes*/) override { return value(); }
  bool start_object(std::size_t /*size*/) override { return open(false); }
  bool key(string_t& name) override {
    // The key arrives before its value, so the top frame already names the value when that value's
    // event comes.
    m_frames.back().key = name;
    return passed();
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*size*/) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

  std::optional<std::size_t> found() const { return m_found; }

 private:
  struct Frame {
    bool array = false;
    std::size_t index = 0;
    std::string key;
  };

  // Depth must match as well as each step: for the path `a`, then index 1, in `{"a":[5,7]}`, the
  // frames match at 7, once 5 has raised the array's index to 1.
  bool at_wanted() const {
    if (m_frames.size() != m_wanted.size()) {
      return false;
    }
    for (std::size_t i = 0; i < m_frames.size(); ++i) {
      const Frame& frame = m_frames[i];
      const tomlio::PathStep& step = m_wanted[i];
      if (frame.array != step.is_index || (frame.array ? frame.index != step.index : frame.key != step.key)) {
        return false;
      }
    }
    return true;
  }
  void note() {
    if (m_found || !at_wanted()) {
      return;
    }
    // The parser has already read past the value's first byte when its event comes, so the search
    // starts from the end of the token before.
    std::size_t at = static_cast<std::size_t>(m_previous - m_text.data());
    while (at < m_text.size() && std::string_view(" \t\r\n:,").find(m_text[at]) != std::string_view::npos) {
      ++at;
    }
    m_found = at;
  }
  bool passed() {
    // After a number the cursor stands one byte further on, since the lexer must read the byte
    // that ends it. In `[5,7]` that is the comma, which `note` would skip anyway.
    m_previous = *m_cursor;
    return !m_found;
  }
  void done_in_parent() {
    // The index counts finished elements, so it is the index of the next one.
    if (!m_frames.empty() && m_frames.back().array) {
      ++m_frames.back().index;
    }
  }
  bool value() {
    note();
    done_in_parent();
    return passed();
  }
  bool open(bool array) {
    // Must come before the push: the frames still spell the container's own path, not that of its
    // contents.
    note();
    m_frames.push_back(Frame{array, 0, {}});
    return passed();
  }
  bool close() {
    // Popped first, so that the finished container is counted in its parent's frame.
    m_frames.pop_back();
    done_in_parent();
    return passed();
  }

  std::span<const tomlio::PathStep> m_wanted;
  std::string_view m_text;
  const char** m_cursor;
  const char* m_previous;
  std::vector<Frame> m_frames;
  std::optional<std::size_t> m_found;
};

}  // namespace

tomlio::Position position_of(std::string_view text, std::span<const tomlio::PathStep> path) {
  const char* cursor = text.data();
  ValueLocator locator(path, text, &cursor);
  try {
    // The result is not read: it is false both when the value was found and when the text is bad.
    // Only `found` tells these apart.
    nlohmann::json::sax_parse(CountingIterator(text.data(), &cursor),
                              CountingIterator(text.data() + text.size(), &cursor), &locator);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  if (!locator.found()) {
    return {};
  }
  // With the last line feed at offset 1 and the value at offset 9, the line is 2 and the column 9
  // - 1 = 8. On the first line the column is the offset plus 1.
  std::string_view before = text.substr(0, *locator.found());
  std::size_t line_start = before.rfind('\n');
  tomlio::Position position;
  position.line = static_cast<std::uint32_t>(1 + std::count(before.begin(), before.end(), '\n'));
  position.column =
      static_cast<std::uint32_t>(line_start == std::string_view::npos ? before.size() + 1 : before.size() - line_start);
  return position;
}

}  // namespace kivo::jsonio
