#pragma once

#include <filesystem>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "jsonio/error.hpp"
#include "lock/lock_file.hpp"
#include "paths/store_layout.hpp"

// `native-agents.json` in the project's `.kivo`: for every installed agent,
// the harnesses whose target holds a native copy of it. It is derived from
// the lock alone and rewritten only when its bytes change.
namespace kivo::compiler::native_agents {

inline constexpr std::uint32_t k_manifest_version = 1;

// Agent name -> harness names ("claude", "codex", ...), each list sorted
// and without repeats; agents in byte order.
using NativeAgentManifest = std::map<std::string, std::vector<std::string>>;

// The installed native copies of the lock's agent items: for an agent item
// with a canonical copy under "agents/", each installed output in a harness
// target adds that harness under the stem of the file's name.
NativeAgentManifest manifest_from_lock(const lock::LockFile& lock);

// The file's bytes: {"version": 1, "agents": {...}}, in that key order,
// two spaces per level, no final newline.
// Fails only on a name that is not UTF-8, which the lock cannot hold.
jsonio::JsonResult<std::string> render_manifest(const NativeAgentManifest& agents);

// Writes the lock, then the manifest. An error only when the lock could
// not be written; a manifest failure comes back as the warning text "could
// not write native agent manifest: {}", for the caller to report as
// `native-agent-manifest-write`.
Result<std::optional<std::string>> write_lock_and_manifest(const std::filesystem::path& project_root,
                                                           const lock::LockFile& lock);

// Writes the manifest of `lock` alone; what fails is the warning text of
// `write_lock_and_manifest`.
std::optional<std::string> write_manifest(const std::filesystem::path& project_root, const lock::LockFile& lock);

// The `agents` of `native-agents.json` in `kivo_dir`; empty when the file is
// missing, unreadable, not a manifest (a repeated key included) or of
// another version.
NativeAgentManifest read_manifest(const std::filesystem::path& kivo_dir);

}  // namespace kivo::compiler::native_agents
