#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "types/harness.hpp"

// The canonical tool vocabulary: lower-case snake_case names such as
// "web_fetch", optionally with a parenthesised payload ("bash(git *)"), and
// the spellings of each harness that lead to and from it. Letter case is
// folded for ASCII letters only.
namespace kivo::compiler::tool_names {

struct CanonicalTool {
  std::string_view name;
  std::span<const std::string_view> aliases;  // lower case
};

// A harness's own name for a canonical tool.
struct NativeToolName {
  std::string_view canonical;
  std::string_view native;
  types::TargetHarness harness;
};

std::span<const CanonicalTool> canonical_tools();
std::span<const NativeToolName> native_tool_names();

struct CanonicalizedName {
  std::string text;
  bool canonical = false;  // `text` is a canonical name
  friend bool operator==(const CanonicalizedName&, const CanonicalizedName&) = default;
};

struct NormalizedToolEntry {
  std::string text;
  bool known = false;
  friend bool operator==(const NormalizedToolEntry&, const NormalizedToolEntry&) = default;
};

enum class ToolEntryError : std::uint8_t { EmptyName = 0, MalformedMcpRef = 1 };

// The row whose name is exactly `name`; aliases are not consulted.
const CanonicalTool* lookup_canonical(std::string_view name);

// At least one ASCII upper-case and one ASCII lower-case letter.
bool has_mixed_case(std::string_view text);

// "WebFetch" -> "web_fetch", "ABC" -> "a_b_c".
std::string camel_to_snake(std::string_view text);

// "send_user_file" -> "SendUserFile"; "lsp" -> "LSP".
std::string to_pascal_case(std::string_view text);

// Any spelling of an already trimmed tool name to its canonical name when
// one is known, else to a predictable lower-case form. Names beginning with
// "mcp__" come back unchanged.
CanonicalizedName canonicalize(std::string_view name);

// One tool entry as written: a canonical MCP reference is kept as trimmed;
// otherwise the name part is canonicalized and the suffix from the first
// "(" is kept byte for byte.
Result<NormalizedToolEntry, ToolEntryError> normalize_entry(std::string_view entry);

}  // namespace kivo::compiler::tool_names
