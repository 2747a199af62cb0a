#pragma once

// One installed agent file read for a launch: its profile, with the
// front-matter issues a launch accepts apart from those it refuses.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/agents/profile.hpp"
#include "error/result.hpp"
#include "frontmatter/frontmatter.hpp"

namespace kivo::build {

struct AgentText {
  compiler::agents::AgentProfile profile;
  std::string body;
  // The texts of the accepted issues (deprecated `models:`, `approval:
  // yolo`, an unknown harness override, a bad value under
  // `harness-overrides`), in order.
  std::vector<std::string> accepted;
  // The text of the first refused issue, when there is one.
  std::optional<std::string> refused;
};

Result<AgentText, frontmatter::FrontmatterError> parse_agent_text(std::string_view text);

// Why a file could not be read: the system's error text, or the reader's
// own refusal (too large, not UTF-8, not a file).
struct ReadFailure {
  std::string detail;
};

// Whether `name` can name a file of the store: one path segment, not "." or
// "..", not blank. Other names are never looked up: they would reach
// outside the store.
bool is_store_file_name(std::string_view name);

Result<std::string, ReadFailure> read_launch_file(const std::filesystem::path& path);

}  // namespace kivo::build
