#include "yamlio/codec.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "text/unicode.hpp"
#include "yamlio/simple.hpp"

namespace kivo::yamlio {
namespace {

// Thrown from inside the event handler to stop the parser at the first
// refused node, before a hostile document is read any further.
struct Refusal {
  YAML::Mark mark;
  std::string message;
};

Error at(const YAML::Mark& mark, const std::string& message) {
  if (mark.is_null() || mark.line < 0 || mark.column < 0) {
    return Error{message, 0, 0, message};
  }
  const auto line = static_cast<std::size_t>(mark.line) + 1;
  const auto column = static_cast<std::size_t>(mark.column) + 1;
  return Error{"line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message, line, column,
               message};
}

constexpr std::string_view k_core_tag_prefix = "tag:yaml.org,2002:";

std::string stored_tag(const std::string& tag) {
  if (tag.starts_with(k_core_tag_prefix)) {
    return "!!" + tag.substr(k_core_tag_prefix.size());
  }
  if (tag.starts_with("!")) {
    return tag;
  }
  return "!<" + tag + ">";
}

// Whether every character of `tag` is one a tag may hold: a URI character
// or a "%" escape. The library checks the text after "!" but not a "%TAG"
// prefix, and its writer refuses what it let through.
bool is_uri_text(std::string_view tag) {
  for (std::size_t i = 0; i < tag.size(); ++i) {
    char c = tag[i];
    bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (word || std::string_view("#;/?:@&=+$,_.!~*'()[]").find(c) != std::string_view::npos) {
      continue;
    }
    if (c == '%' && i + 2 < tag.size() && std::isxdigit(static_cast<unsigned char>(tag[i + 1])) != 0 &&
        std::isxdigit(static_cast<unsigned char>(tag[i + 2])) != 0) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

bool is_non_specific(const std::string& tag) { return tag.empty() || tag == "?" || tag == "!"; }

bool is_blank_or_break(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The reader reports an explicit tag but not whether the scalar after it was
// quoted, so look at the source: skip the node's properties (tags, anchors)
// and see whether a quote or a block indicator follows.
bool quoted_after_properties(std::string_view source, std::size_t pos) {
  if (pos >= source.size() || (source[pos] != '!' && source[pos] != '&')) {
    return false;
  }
  std::size_t i = pos;
  while (i < source.size()) {
    char c = source[i];
    if (is_blank_or_break(c)) {
      ++i;
    } else if (c == '#') {
      while (i < source.size() && source[i] != '\n') {
        ++i;
      }
    } else if (c == '!' && i + 1 < source.size() && source[i + 1] == '<') {
      std::size_t close = source.find('>', i);
      i = close == std::string_view::npos ? source.size() : close + 1;
    } else if (c == '!' || c == '&') {
      while (i < source.size() && !is_blank_or_break(source[i]) && std::string_view(",[]{}").find(source[i]) ==
                                                                      std::string_view::npos) {
        ++i;
      }
    } else {
      return c == '"' || c == '\'' || c == '|' || c == '>';
    }
  }
  return false;
}

// A hash consistent with `Value`'s equality: floats by value (0.0 and -0.0
// alike, every NaN alike), mappings in entry order.
struct ValueHash {
  std::size_t operator()(const Value& value) const { return of(value); }

  static std::size_t mix(std::size_t seed, std::size_t hash) {
    return seed ^ (hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  }

  static std::size_t of(const Value& value) {
    std::size_t seed = static_cast<std::size_t>(value.kind());
    switch (value.kind()) {
      case Kind::Null:
        return seed;
      case Kind::Bool:
        return mix(seed, *value.as_bool() ? 1 : 2);
      case Kind::Integer: {
        const Integer& integer = *value.as_integer();
        return mix(seed, integer.is_negative() ? std::hash<std::int64_t>{}(*integer.as_i64())
                                               : std::hash<std::uint64_t>{}(*integer.as_u64()));
      }
      case Kind::Float: {
        double number = *value.as_float();
        if (std::isnan(number)) {
          return mix(seed, 3);
        }
        return mix(seed, std::hash<double>{}(number == 0.0 ? 0.0 : number));
      }
      case Kind::String:
        return mix(seed, std::hash<std::string>{}(*value.as_string()));
      case Kind::Sequence:
        for (const Value& item : *value.as_sequence()) {
          seed = mix(seed, of(item));
        }
        return seed;
      case Kind::Mapping:
        for (const Entry& entry : value.as_mapping()->entries()) {
          seed = mix(mix(seed, of(entry.key)), of(entry.value));
        }
        return seed;
      case Kind::Tagged:
        return mix(mix(seed, std::hash<std::string>{}(value.as_tagged()->tag())), of(value.as_tagged()->value()));
    }
    return seed;
  }
};

struct Built {
  Value value;
  std::size_t nodes = 1;
  // The bytes of the scalar texts in the value.
  std::size_t bytes = 0;
  // Collections nested in the value, itself included; 0 for a scalar.
  std::size_t depth = 0;
  // The text of a scalar tagged "!!str": as a mapping key it is the same key
  // as the untagged string.
  std::optional<std::string> core_string;
};

struct Frame {
  bool is_mapping = false;
  std::string tag;
  YAML::anchor_t anchor = YAML::NullAnchor;
  YAML::Mark mark;
  Sequence sequence;
  Mapping mapping;
  std::optional<Value> pending_key;
  std::unordered_set<std::string> string_keys;
  std::unordered_set<Value, ValueHash> other_keys;
  std::size_t nodes = 1;
  std::size_t bytes = 0;
  std::size_t depth = 1;
};

// The library turns the escapes "\N" and "\_" into the single bytes 0x85 and
// 0xA0, which are no UTF-8. The text it was given is UTF-8, so such a byte
// where no sequence may stand can only come from one of them: it becomes
// the character (U+0085, U+00A0) it stands for.
std::string escapes_as_utf8(const std::string& raw) {
  std::optional<std::size_t> bad = text::first_invalid_utf8(raw);
  if (!bad) {
    return raw;
  }
  std::string out = raw.substr(0, *bad);
  std::string_view rest = std::string_view(raw).substr(*bad);
  while (!rest.empty()) {
    char byte = rest.front();
    if (byte == '\x85' || byte == '\xA0') {
      out += '\xC2';
      out += byte;
      rest.remove_prefix(1);
      continue;
    }
    std::size_t valid = text::first_invalid_utf8(rest).value_or(rest.size());
    // Any other byte of no sequence is kept as it is.
    std::size_t take = valid == 0 ? 1 : valid;
    out.append(rest.substr(0, take));
    rest.remove_prefix(take);
  }
  return out;
}

std::string noncharacter_message(char32_t code_point) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(code_point));
  return std::string("text holds the noncharacter U+") + hex;
}

class Builder : public YAML::EventHandler {
 public:
  explicit Builder(std::string_view source) : m_source(source) {
    // The reader skips a byte order mark and counts positions after it.
    if (source.starts_with("\xEF\xBB\xBF")) {
      m_offset = 3;
    }
  }

  std::optional<Built>& root() { return m_root; }

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (++m_documents > 1) {
      throw Refusal{mark, "more than one YAML document"};
    }
  }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { complete(Built{}, anchor, mark); }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto found = m_anchors.find(anchor);
    if (found == m_anchors.end()) {
      throw Refusal{mark, "alias refers to a node that contains it"};
    }
    m_alias_nodes += found->second.nodes;
    if (m_alias_nodes > k_alias_node_budget) {
      throw Refusal{mark, "aliases expand to more than " + std::to_string(k_alias_node_budget) + " nodes"};
    }
    // Few nodes can still be many bytes: one long string copied by every alias.
    m_alias_bytes += found->second.bytes;
    if (m_alias_bytes > k_alias_byte_budget) {
      throw Refusal{mark, "aliases expand to more than " + std::to_string(k_alias_byte_budget >> 20) + " MiB"};
    }
    check_depth(found->second.depth, mark);
    attach(found->second, mark);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& raw) override {
    std::string value = escapes_as_utf8(raw);
    // The writer cannot quote these (it puts U+FFFD in their place), so a
    // value holding one could never be written back.
    if (std::optional<char32_t> odd = text::first_noncharacter(value)) {
      throw Refusal{mark, noncharacter_message(*odd)};
    }
    Built built;
    built.bytes = value.size();
    if (tag == "?") {
      built.value = resolve_plain_scalar(value);
    } else if (tag == "!") {
      built.value = Value(value);
    } else {
      check_tag(tag, mark);
      std::size_t pos = static_cast<std::size_t>(std::max(mark.pos, 0)) + m_offset;
      Value inner = quoted_after_properties(m_source, pos) ? Value(value) : resolve_plain_scalar(value);
      built.value = Value(Tagged(stored_tag(tag), std::move(inner)));
      if (tag == "tag:yaml.org,2002:str") {
        built.core_string = value;
      }
    }
    complete(std::move(built), anchor, mark);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(false, tag, anchor, mark);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(true, tag, anchor, mark);
  }
  void OnMapEnd() override { close(); }

 private:
  static void check_tag(const std::string& tag, const YAML::Mark& mark) {
    if (!is_uri_text(tag)) {
      throw Refusal{mark, "invalid tag"};
    }
  }

  void check_depth(std::size_t depth, const YAML::Mark& mark) const {
    if (m_stack.size() + depth > k_max_depth) {
      throw Refusal{mark, "nesting deeper than " + std::to_string(k_max_depth) + " levels"};
    }
  }

  void open(bool is_mapping, const std::string& tag, YAML::anchor_t anchor, const YAML::Mark& mark) {
    check_depth(1, mark);
    if (!is_non_specific(tag)) {
      check_tag(tag, mark);
    }
    Frame frame;
    frame.is_mapping = is_mapping;
    frame.tag = is_non_specific(tag) ? std::string() : stored_tag(tag);
    frame.anchor = anchor;
    frame.mark = mark;
    m_stack.push_back(std::move(frame));
  }

  void close() {
    Frame frame = std::move(m_stack.back());
    m_stack.pop_back();
    if (frame.pending_key) {
      frame.mapping.push_back(std::move(*frame.pending_key), Value());
    }
    Built built;
    built.value = frame.is_mapping ? Value(std::move(frame.mapping)) : Value(std::move(frame.sequence));
    if (!frame.tag.empty()) {
      built.value = Value(Tagged(std::move(frame.tag), std::move(built.value)));
    }
    built.nodes = frame.nodes;
    built.bytes = frame.bytes;
    built.depth = frame.depth;
    complete(std::move(built), frame.anchor, frame.mark);
  }

  void complete(Built built, YAML::anchor_t anchor, const YAML::Mark& mark) {
    if (anchor != YAML::NullAnchor) {
      m_anchors[anchor] = built;
    }
    attach(std::move(built), mark);
  }

  void attach(Built built, const YAML::Mark& mark) {
    if (m_stack.empty()) {
      m_root = std::move(built);
      return;
    }
    Frame& top = m_stack.back();
    top.nodes += built.nodes;
    top.bytes += built.bytes;
    top.depth = std::max(top.depth, built.depth + 1);
    if (!top.is_mapping) {
      top.sequence.push_back(std::move(built.value));
    } else if (!top.pending_key) {
      // Otherwise "!!str tools" would hide a key from every lookup by name
      // while other readers see "tools".
      if (built.core_string) {
        built.value = Value(std::move(*built.core_string));
      }
      check_duplicate(top, built.value, mark);
      top.pending_key = std::move(built.value);
    } else {
      top.mapping.push_back(std::move(*top.pending_key), std::move(built.value));
      top.pending_key.reset();
    }
  }

  // The library keeps the later of two equal keys without a word; a file
  // with both is ambiguous, so it is refused.
  static void check_duplicate(Frame& frame, const Value& key, const YAML::Mark& mark) {
    if (const std::string* text = key.as_string()) {
      if (!frame.string_keys.insert(*text).second) {
        throw Refusal{mark, "duplicate key `" + *text + "`"};
      }
      return;
    }
    if (!frame.other_keys.insert(key).second) {
      throw Refusal{mark, "duplicate key " + debug_notation(key)};
    }
  }

  std::string_view m_source;
  std::size_t m_offset = 0;
  int m_documents = 0;
  std::vector<Frame> m_stack;
  std::optional<Built> m_root;
  std::unordered_map<YAML::anchor_t, Built> m_anchors;
  std::size_t m_alias_nodes = 0;
  std::size_t m_alias_bytes = 0;
};

// Whether `suffix` may follow "!" or "!!" in a shorthand tag: the writer
// takes only these characters there, while the reader keeps others ("!a!b").
bool shorthand_suffix(std::string_view suffix) {
  if (suffix.empty()) {
    return false;
  }
  for (char c : suffix) {
    bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!word && std::string_view("#;/?:@&=+$_.~*'()%").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

void emit_tag(YAML::Emitter& out, const std::string& tag) {
  if (tag.starts_with("!<") && tag.ends_with(">")) {
    out << YAML::VerbatimTag(tag.substr(2, tag.size() - 3));
  } else if (tag.starts_with("!!")) {
    // A suffix with no shorthand form ("!!" alone, "!!a!b") is written in
    // full, which reads back as the same tag.
    std::string suffix = tag.substr(2);
    if (shorthand_suffix(suffix)) {
      out << YAML::SecondaryTag(suffix);
    } else {
      out << YAML::VerbatimTag(std::string(k_core_tag_prefix) + suffix);
    }
  } else if (tag.starts_with("!") && shorthand_suffix(std::string_view(tag).substr(1))) {
    out << YAML::LocalTag(tag.substr(1));
  } else {
    out << YAML::VerbatimTag(tag);
  }
}

// Beyond this many bytes a text key is written in the explicit form: its
// escaped text may reach the reader's 1024-character limit on implicit keys.
constexpr std::size_t k_implicit_key_guard = 100;

void emit(YAML::Emitter& out, const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      out << YAML::Null;
      return;
    case Kind::Bool:
      out << (*value.as_bool() ? "true" : "false");
      return;
    case Kind::Integer: {
      const Integer& integer = *value.as_integer();
      if (integer.is_negative()) {
        out << static_cast<long long>(*integer.as_i64());
      } else {
        out << static_cast<unsigned long long>(*integer.as_u64());
      }
      return;
    }
    case Kind::Float:
      out << format_float(*value.as_float());
      return;
    case Kind::String: {
      const std::string& text = *value.as_string();
      if (plain_is_safe(text)) {
        out << text;
      } else {
        out << YAML::DoubleQuoted << text;
      }
      return;
    }
    case Kind::Sequence: {
      const Sequence& sequence = *value.as_sequence();
      if (sequence.empty()) {
        out << YAML::Flow;
      }
      out << YAML::BeginSeq;
      for (const Value& element : sequence) {
        emit(out, element);
      }
      out << YAML::EndSeq;
      return;
    }
    case Kind::Mapping: {
      const Mapping& mapping = *value.as_mapping();
      if (mapping.empty()) {
        out << YAML::Flow;
      }
      out << YAML::BeginMap;
      for (const Entry& entry : mapping.entries()) {
        const Value& key = entry.key.untagged();
        // A key of more than 1024 characters cannot stand as an implicit
        // key, and escaping can make a much shorter text that long.
        const std::string* key_text = key.as_string();
        if (key.as_sequence() != nullptr || key.as_mapping() != nullptr ||
            (key_text != nullptr && key_text->size() > k_implicit_key_guard)) {
          out << YAML::LongKey;
        }
        out << YAML::Key;
        emit(out, entry.key);
        out << YAML::Value;
        emit(out, entry.value);
      }
      out << YAML::EndMap;
      return;
    }
    case Kind::Tagged: {
      const Tagged& tagged = *value.as_tagged();
      emit_tag(out, tagged.tag());
      emit(out, tagged.value());
      return;
    }
  }
}

std::optional<char32_t> first_noncharacter_in(const Value& value) {
  if (const std::string* text = value.as_string()) {
    return text::first_noncharacter(*text);
  }
  if (const Tagged* tagged = value.as_tagged()) {
    return first_noncharacter_in(tagged->value());
  }
  if (const Sequence* sequence = value.as_sequence()) {
    for (const Value& element : *sequence) {
      if (auto odd = first_noncharacter_in(element)) {
        return odd;
      }
    }
  }
  if (const Mapping* mapping = value.as_mapping()) {
    for (const Entry& entry : mapping->entries()) {
      if (auto odd = first_noncharacter_in(entry.key)) {
        return odd;
      }
      if (auto odd = first_noncharacter_in(entry.value)) {
        return odd;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Stricter than the YAML grammar: anything in doubt is quoted.
bool plain_is_safe(const std::string& text) {
  if (text.empty() || !text::is_valid_utf8(text)) {
    return false;
  }
  if (resolve_plain_scalar(text).as_string() == nullptr) {
    return false;
  }
  if (std::string_view("-?:,[]{}#&*!|>'\"%@` \t").find(text.front()) != std::string_view::npos) {
    return false;
  }
  if (text.back() == ' ' || text.back() == ':' || text.starts_with("...")) {
    return false;
  }
  if (text.find(": ") != std::string::npos || text.find(" #") != std::string::npos) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return false;
    }
    // C1 controls (U+0080-U+009F), the line and paragraph separators and the
    // byte order mark are line breaks or invisible in some readers.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return false;
    }
    std::string_view rest = std::string_view(text).substr(i);
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9") || rest.starts_with("\xEF\xBB\xBF")) {
      return false;
    }
  }
  return true;
}

Result<Value, Error> parse(std::string_view text) {
  if (std::optional<Value> simple = parse_simple(text)) {
    return std::move(*simple);
  }
  return parse_library(text);
}

Result<std::string, Error> render(const Value& value) {
  if (std::optional<std::string> simple = render_simple(value)) {
    return std::move(*simple);
  }
  return render_library(value);
}

Result<Value, Error> parse_library(std::string_view text) {
  // The library guesses UTF-16 or UTF-32 from NUL bytes and other byte
  // patterns, and would decode such text into strings that are no UTF-8.
  if (!text::is_valid_utf8(text)) {
    return Error{"YAML text is not valid UTF-8"};
  }
  if (text.find('\0') != std::string_view::npos) {
    return Error{"YAML text contains a NUL byte"};
  }
  std::string source(text);
  std::istringstream stream(source);
  Builder builder(source);
  try {
    YAML::Parser parser(stream);
    if (!parser.HandleNextDocument(builder)) {
      return Value();
    }
    // A second document is refused by the builder as soon as it starts.
    while (parser.HandleNextDocument(builder)) {
    }
  } catch (const Refusal& refusal) {
    return at(refusal.mark, refusal.message);
  } catch (const YAML::Exception& error) {
    return at(error.mark, error.msg);
  } catch (const std::exception& error) {
    return Error{error.what()};
  }
  if (!builder.root()) {
    return Value();
  }
  return std::move(builder.root()->value);
}

Result<std::string, Error> render_library(const Value& value) {
  // Text that reads back as another value (or not at all) would change a
  // file behind the user's back: better no text. Other characters than
  // ASCII are written as they are, unless the reader would take one of them
  // for something else (it reads NEL as a line break, even in quotes): then
  // the text is written again with all of them escaped.
  for (YAML::EMITTER_MANIP charset : {YAML::EmitNonAscii, YAML::EscapeNonAscii}) {
    std::string text;
    try {
      YAML::Emitter out;
      out.SetOutputCharset(charset);
      emit(out, value);
      if (!out.good()) {
        return Error{out.GetLastError()};
      }
      text.assign(out.c_str(), out.size());
    } catch (const std::exception& error) {
      return Error{error.what()};
    }
    Result<Value, Error> back = parse_library(text);
    if (back && *back == value) {
      return text;
    }
  }
  if (std::optional<char32_t> odd = first_noncharacter_in(value)) {
    return Error{noncharacter_message(*odd)};
  }
  return Error{"the value has no YAML text that reads back the same"};
}

Value without_noncharacters(const Value& value) {
  if (const std::string* text = value.as_string()) {
    return Value(text::replace_noncharacters(*text));
  }
  if (const Tagged* tagged = value.as_tagged()) {
    return Value(Tagged(tagged->tag(), without_noncharacters(tagged->value())));
  }
  if (const Sequence* sequence = value.as_sequence()) {
    Sequence out;
    for (const Value& element : *sequence) {
      out.push_back(without_noncharacters(element));
    }
    return Value(std::move(out));
  }
  if (const Mapping* mapping = value.as_mapping()) {
    Mapping out;
    for (const Entry& entry : mapping->entries()) {
      out.set_key(without_noncharacters(entry.key), without_noncharacters(entry.value));
    }
    return Value(std::move(out));
  }
  return value;
}

}  // namespace kivo::yamlio
