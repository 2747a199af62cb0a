#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "compiler/agents/profile.hpp"
#include "config/overlay.hpp"
#include "diagnostic/diagnostic.hpp"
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
  std::string body;
  // The digest of the file's bytes, none when it could not be taken.
  std::optional<hash::Digest> source = std::nullopt;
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

// `profile` with the overlay's model, description, invocation flags and tool
// lists laid over it, and its model policies put in front of the profile's.
agents::AgentProfile apply_agent_overlay(const agents::AgentProfile& profile, const config::AgentOverlay& overlay);

}  // namespace kivo::compiler::native_agents
