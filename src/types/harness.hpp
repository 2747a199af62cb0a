#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/item_kind.hpp"

namespace kivo::types {

enum class Harness : std::uint8_t { Claude, Codex, Pi, Opencode, Cursor };

// The compiler's own numbering of the same five harnesses. Never converted
// from `Harness` by number.
enum class TargetHarness : std::uint8_t { Claude = 0, Codex = 1, Opencode = 2, Cursor = 3, Pi = 4 };

struct HarnessDescriptor {
  std::string_view name;
  std::string_view executable;  // looked up on PATH for the login check
  std::string_view target_dir;
  std::optional<std::string_view> native_provider;
  Harness harness;
  // Only for harnesses without a native provider: a usable model listing
  // counts as login evidence.
  bool login_from_listing;
};

// One row per harness, in `Harness` order.
inline constexpr std::array<HarnessDescriptor, 5> HARNESS_DESCRIPTORS = {{
    {"claude", "claude", ".claude", "anthropic", Harness::Claude, false},
    {"codex", "codex", ".codex", "openai", Harness::Codex, false},
    {"pi", "pi", ".pi", std::nullopt, Harness::Pi, true},
    {"opencode", "opencode", ".opencode", std::nullopt, Harness::Opencode, false},
    {"cursor", "cursor", ".cursor", std::nullopt, Harness::Cursor, true},
}};

// The preference order: Cursor comes before Opencode, unlike the enumeration.
inline constexpr std::array<Harness, 5> DEFAULT_HARNESS_ORDER = {Harness::Claude, Harness::Codex, Harness::Pi,
                                                                 Harness::Cursor, Harness::Opencode};

const HarnessDescriptor& descriptor(Harness harness);

std::string_view display_harness(Harness harness);

// "claude, codex, pi, cursor, opencode": the list messages name.
std::string harness_names_joined();

// Trims Unicode white space, lowers ASCII letters, compares with the names.
std::optional<Harness> parse_harness(std::string_view text);

// "anthropic" -> Claude, "openai" -> Codex (trimmed, ASCII case ignored).
std::optional<Harness> harness_for_provider(std::string_view provider);

// The native harness first, then the default order without it.
std::vector<Harness> harness_order_for_provider(std::string_view provider);

// ".claude" -> Claude ... ".pi" -> Pi, exact match; anything else -> none.
std::optional<TargetHarness> harness_from_target_dir(std::string_view dir);

// The same lookup with the compiler's "none" marker 255 in place of an optional.
inline constexpr std::uint8_t k_target_index_none = 255;
std::uint8_t target_index_from_dir(std::string_view dir);

// The declared dialect, else the one harness folder (.claude, .codex,
// .opencode, .cursor) holding a readable entry in "skills" or "agents", else
// `fallback`.
Dialect detect_dialect(std::optional<Dialect> declared, const std::filesystem::path& package_root, Dialect fallback);

}  // namespace kivo::types
