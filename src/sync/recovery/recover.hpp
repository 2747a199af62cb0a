#pragma once

#include <cstdint>
#include <filesystem>

#include "error/result.hpp"
#include "lock/lock_file.hpp"

namespace kivo::sync::recovery {

// ".kivo/pending-canonical.json": the write journal of an interrupted sync.
std::filesystem::path journal_path(const std::filesystem::path& project_root);

// Adopts into `lock` the canonical outputs an interrupted sync's journal
// proves and returns their number. This build writes no journal and cannot
// verify one: with no journal it recovers nothing (0); with one it refuses
// with the corrupt-lock error naming the journal, rather than sync over a
// half-applied store.
Result<std::uint64_t> recover(const std::filesystem::path& project_root, lock::LockFile& lock);

}  // namespace kivo::sync::recovery
