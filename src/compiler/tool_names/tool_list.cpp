/*
 * Reads tool settings from YAML values and sorts them into allowed and denied sets. A list goes
 * through string extraction, comma splitting, normalisation and removal of repeats, while a map is
 * read key by key with its word choosing the side. Rejected input goes to the sink and reading
 * continues. The policy split runs on entry strings afterwards and separates MCP references from
 * plain names.
 */
#include "compiler/tool_names/tool_list.hpp"

#include <set>

#include <fmt/format.h>

#include "compiler/name_text.hpp"
#include "compiler/tool_names/canonical.hpp"
#include "text/unicode.hpp"

namespace kivo::compiler::tool_names {
namespace {

std::string_view allowed_text(ToolEntryError error) {
  return error == ToolEntryError::MalformedMcpRef ? k_allowed_mcp_ref : k_allowed_tool_name;
}

// Harnesses document "tools: Read, Write, Edit" as one comma-separated
// string. Commas inside parentheses belong to a scoped payload. A string
// without a separating comma is one entry, untouched.
std::vector<std::string_view> split_list_string(std::string_view text) {
  std::vector<std::string_view> pieces;
  // Open parentheses are counted so that nested ones work. A stray ")" at depth 0 is ignored, and
  // an unclosed "(" keeps the rest of the text in one piece.
  std::size_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')' && depth > 0) {
      --depth;
    } else if (text[i] == ',' && depth == 0) {
      pieces.push_back(text::trim_white_space(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  if (pieces.empty()) {
    return {text};
  }
  // The tail is added even when empty: "Read," gives "Read" and an empty piece, which goes to
  // `normalize_entry` like the others.
  pieces.push_back(text::trim_white_space(text.substr(start)));
  return pieces;
}

// Text that does not parse as an MCP reference counts as a plain name, so no entry is lost or
// reported here.
void append_ref_or_name(const std::string& entry, std::vector<std::string>& names, std::vector<McpToolRef>& refs) {
  if (std::optional<McpToolRef> ref = mcp_ref::parse(entry)) {
    refs.push_back(std::move(*ref));
  } else {
    names.push_back(entry);
  }
}

}  // namespace

std::vector<std::string> value_strings(const yamlio::Value& value) {
  const yamlio::Value& untagged = value.untagged();
  if (const std::string* text = untagged.as_string()) {
    // The string is not split at commas here; `parse_tool_list` does that, and
    // `add_mcp_server_tools` relies on getting it whole.
    return {*text};
  }
  std::vector<std::string> out;
  if (const yamlio::Sequence* sequence = untagged.as_sequence()) {
    for (const yamlio::Value& element : *sequence) {
      if (const std::string* text = element.untagged().as_string()) {
        out.push_back(*text);
      }
    }
  }
  return out;
}

std::vector<std::string> dedupe_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& name : names) {
    std::string_view trimmed = text::trim_white_space(name);
    // Repeats are found after trimming and with case respected: " Read" and "Read" are one name,
    // "read" is another.
    if (!trimmed.empty() && seen.emplace(trimmed).second) {
      out.emplace_back(trimmed);
    }
  }
  return out;
}

std::vector<McpToolRef> dedupe_refs(const std::vector<McpToolRef>& refs) {
  std::vector<McpToolRef> out;
  std::set<std::string> seen;
  for (const McpToolRef& ref : refs) {
    // Two references are equal when their formatted text is equal, so other differences between
    // them do not count.
    if (seen.insert(ref.fmt()).second) {
      out.push_back(ref);
    }
  }
  return out;
}

std::vector<std::string> parse_tool_list(std::string_view field, const yamlio::Value& value,
                                         const ToolIssueSink& sink) {
  std::vector<std::string> kept;
  // The index runs on across elements: in the sequence "Read, Write", "Bash" the last one is
  // number 2. Elements that are not strings were dropped by `value_strings` and are not counted.
  std::size_t index = 0;
  for (const std::string& entry : value_strings(value)) {
    for (std::string_view piece : split_list_string(entry)) {
      Result<NormalizedToolEntry, ToolEntryError> normalized = normalize_entry(piece);
      if (normalized) {
        kept.push_back(std::move(normalized->text));
      } else {
        sink(fmt::format("{}[{}]", field, index), piece, allowed_text(normalized.error()));
      }
      // Rejected pieces advance the index too, so later locations still match the written order.
      ++index;
    }
  }
  // Repeats are removed after normalisation, so "WebFetch" and "web_fetch" leave a single
  // "web_fetch".
  return dedupe_names(kept);
}

ToolsField parse_tools_field(std::string_view field, const yamlio::Value& value, const ToolIssueSink& sink) {
  const yamlio::Mapping* mapping = value.untagged().as_mapping();
  if (!mapping) {
    // Without a map there is no way to write a denial, so the whole list counts as allowed.
    return ToolsField{parse_tool_list(field, value, sink), {}};
  }
  ToolsField out;
  for (const yamlio::Entry& entry : mapping->entries()) {
    const yamlio::Value& key = entry.key.untagged();
    const yamlio::Value& setting = entry.value.untagged();
    const std::string* name = key.as_string();
    if (!name) {
      // There is no name to build a longer location from, so the field alone is reported.
      sink(field, yamlio::debug_notation(key), k_allowed_string_keys);
      continue;
    }
    const std::string location = fmt::format("{}.{}", field, *name);
    const std::string* word = setting.as_string();
    if (!word) {
      sink(location, yamlio::debug_notation(setting), k_allowed_allow_or_deny);
      continue;
    }
    Result<NormalizedToolEntry, ToolEntryError> normalized = normalize_entry(*name);
    if (!normalized) {
      sink(location, *name, allowed_text(normalized.error()));
    }
    if (ascii_equal_ignoring_case(*word, "deny")) {
      // A name rejected above still reaches this point, so the result is tested before its text is
      // taken.
      if (normalized) {
        out.denied.push_back(std::move(normalized->text));
      }
    } else if (ascii_equal_ignoring_case(*word, "allow")) {
      if (normalized) {
        out.allowed.push_back(std::move(normalized->text));
      }
    } else {
      sink(location, *word, k_allowed_allow_or_deny);
    }
  }
  // Each side is cleaned by itself: "Bash" allowed and "bash" denied stay on both sides after
  // normalisation.
  out.allowed = dedupe_names(out.allowed);
  out.denied = dedupe_names(out.denied);
  return out;
}

ToolPolicy split_tool_policy(const std::vector<std::string>& allowed, const std::vector<std::string>& denied_first,
                             const std::vector<std::string>& denied_second) {
  ToolPolicy policy;
  for (const std::string& entry : allowed) {
    append_ref_or_name(entry, policy.allowed, policy.allowed_mcp);
  }
  // Pointers let one loop read both lists without copying them. Their order decides which of two
  // equal entries survives.
  for (const auto* list : {&denied_first, &denied_second}) {
    for (const std::string& entry : *list) {
      append_ref_or_name(entry, policy.denied, policy.denied_mcp);
    }
  }
  policy.allowed = dedupe_names(policy.allowed);
  policy.denied = dedupe_names(policy.denied);
  policy.allowed_mcp = dedupe_refs(policy.allowed_mcp);
  policy.denied_mcp = dedupe_refs(policy.denied_mcp);
  return policy;
}

}  // namespace kivo::compiler::tool_names
