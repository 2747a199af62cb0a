#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "compiler/agents/profile.hpp"
#include "config/overlay.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "hash/sha256.hpp"
#include "platform/process/threads.hpp"

// The agents of the canonical store, as the native agent stage reads them.
namespace kivo::compiler::native_agents {

struct StoreAgent {
  // The profile's `name` when the front matter sets one, else the file stem.
  std::string name;
  // "agents/{stem}.md": the item's destination in the store.
  std::string path;
  agents::AgentProfile profile;
  // The file's name in "agents".
  std::string file;
  // Where the body begins in the file.
  std::size_t body_at = 0;
  // The digest of the file's bytes, none when it could not be taken.
  std::optional<hash::Digest> source = std::nullopt;
  // The body, held only without `source`: a large store's bodies are read
  // again from their files when lowered, not kept for the whole stage.
  std::string held_body = {};
};

// Every ".md" file (exact case) of the folder "agents" of `store_root`,
// sorted by `path` so that which of two agents wins a file name never
// depends on the listing order. A folder that cannot be listed gives
// nothing; a file that cannot be read or parsed is skipped with the warning
// `native-agent-read` or `native-agent-parse`; profile issues become
// `agent-schema-error` or `agent-schema-warning` and the agent is kept.
// The files are read through `each` when given; warnings come in file order.
std::vector<StoreAgent> load_store_agents(const std::filesystem::path& store_root, Diagnostics& diagnostics,
                                          const platform::process::ForEachIndex* each = nullptr);

// The ".md" names of that folder, in listing order; none when it cannot be
// listed.
std::optional<std::vector<std::filesystem::path>> store_agent_files(const std::filesystem::path& store_root);
// `load_store_agents` of those names.
std::vector<StoreAgent> load_store_agent_files(const std::filesystem::path& store_root,
                                               const std::vector<std::filesystem::path>& files,
                                               Diagnostics& diagnostics,
                                               const platform::process::ForEachIndex* each = nullptr);

// The body of `agent`, read again from its file under `store_root`. A file
// that no longer holds the bytes `agent` was loaded from is an error: what
// is lowered must be what its profile and digest were taken from.
Result<std::string> read_body(const std::filesystem::path& store_root, const StoreAgent& agent);

// `profile` with the overlay's model, description, invocation flags and tool
// lists laid over it, and its model policies put in front of the profile's.
agents::AgentProfile apply_agent_overlay(const agents::AgentProfile& profile, const config::AgentOverlay& overlay);

}  // namespace kivo::compiler::native_agents
