/*
 * Resolves harnesses and dialects from names, providers and folders. The name and provider lookups
 * share one normalising step and then scan the descriptor table, so blank and unknown text both
 * give none. The provider lookup also feeds the preference order, while target folders must match
 * exactly, without trimming or lowering. Only the dialect detection reads the disk.
 */
#include "types/harness.hpp"

#include <system_error>

#include "text/unicode.hpp"

namespace kivo::types {
namespace {

// Steps shared by the harness and provider lookups: trim, then ASCII-lower.
std::optional<std::string> normalise(std::string_view text) {
  std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return text::ascii_lower(trimmed);
}

// The error-code overloads make a missing or unreadable folder count as false instead of throwing;
// an empty folder is false too, since its iterator starts at the end.
bool has_readable_entry(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    return false;
  }
  std::filesystem::directory_iterator it(dir, ec);
  return !ec && it != std::filesystem::directory_iterator();
}

}  // namespace

// Indexes by enum value, so the rows must stay in `Harness` order or a harness gets another's row.
const HarnessDescriptor& descriptor(Harness harness) { return HARNESS_DESCRIPTORS[static_cast<std::size_t>(harness)]; }

std::string_view display_harness(Harness harness) { return descriptor(harness).name; }

std::string harness_names_joined() {
  std::string out;
  for (Harness harness : DEFAULT_HARNESS_ORDER) {
    if (!out.empty()) {
      out += ", ";
    }
    out += display_harness(harness);
  }
  return out;
}

std::optional<Harness> parse_harness(std::string_view text) {
  std::optional<std::string> name = normalise(text);
  if (!name) {
    return std::nullopt;
  }
  for (const HarnessDescriptor& row : HARNESS_DESCRIPTORS) {
    // " Claude " arrives here as "claude", so a row name with an upper-case letter would never
    // match.
    if (row.name == *name) {
      return row.harness;
    }
  }
  return std::nullopt;
}

std::optional<Harness> harness_for_provider(std::string_view provider) {
  std::optional<std::string> name = normalise(provider);
  if (!name) {
    return std::nullopt;
  }
  for (const HarnessDescriptor& row : HARNESS_DESCRIPTORS) {
    if (row.native_provider && *row.native_provider == *name) {
      return row.harness;
    }
  }
  return std::nullopt;
}

std::vector<Harness> harness_order_for_provider(std::string_view provider) {
  std::optional<Harness> native = harness_for_provider(provider);
  std::vector<Harness> order;
  if (native) {
    order.push_back(*native);
  }
  for (Harness harness : DEFAULT_HARNESS_ORDER) {
    // Skipping the native one keeps it from appearing twice: "openai" gives codex, claude, pi,
    // cursor, opencode.
    if (!native || harness != *native) {
      order.push_back(harness);
    }
  }
  return order;
}

std::optional<TargetHarness> harness_from_target_dir(std::string_view dir) {
  if (dir == ".claude") {
    return TargetHarness::Claude;
  }
  if (dir == ".codex") {
    return TargetHarness::Codex;
  }
  if (dir == ".opencode") {
    return TargetHarness::Opencode;
  }
  if (dir == ".cursor") {
    return TargetHarness::Cursor;
  }
  if (dir == ".pi") {
    return TargetHarness::Pi;
  }
  return std::nullopt;
}

std::uint8_t target_index_from_dir(std::string_view dir) {
  std::optional<TargetHarness> target = harness_from_target_dir(dir);
  // The number is the one `TargetHarness` gives, so ".pi" yields 4, although Pi is 2 in `Harness`.
  return target ? static_cast<std::uint8_t>(*target) : k_target_index_none;
}

Dialect detect_dialect(std::optional<Dialect> declared, const std::filesystem::path& package_root, Dialect fallback) {
  if (declared) {
    return *declared;
  }
  struct Candidate {
    const char* dir;
    Dialect dialect;
  };
  static constexpr Candidate candidates[] = {
      {".claude", Dialect::Claude},
      {".codex", Dialect::Codex},
      {".opencode", Dialect::OpenCode},
      {".cursor", Dialect::Cursor},
  };
  std::optional<Dialect> found;
  int present = 0;
  for (const Candidate& candidate : candidates) {
    std::filesystem::path dir = package_root / candidate.dir;
    // A folder with both "skills" and "agents" filled still counts once.
    if (has_readable_entry(dir / "skills") || has_readable_entry(dir / "agents")) {
      ++present;
      found = candidate.dialect;
    }
  }
  // `found` holds the last match, so it decides only when it is the sole one; with both .claude
  // and .codex filled, the fallback wins.
  return present == 1 ? *found : fallback;
}

}  // namespace kivo::types
