#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "compiler/lowering_report.hpp"
#include "error/result.hpp"
#include "hash/sha256.hpp"
#include "types/harness.hpp"

// What lowering a store agent for a harness gave, remembered across syncs
// so that an agent whose inputs have not changed is not lowered again just
// to learn that its native file already holds the result. An entry is keyed
// by a digest of every input the lowering reads, so it is a plain fact that
// no later change can make wrong: a changed input is another key.
namespace kivo::compiler::native_agents {

// The checksum of the native file text and the notes lowering gave.
struct RenderedAgent {
  hash::Digest content{};
  LoweringNotes notes;

  bool operator==(const RenderedAgent&) const = default;
};

// The key of lowering the agent at store path `path`, named `name`, whose
// file held bytes of digest `source`, for `harness` with `model`: the
// running kivo's version, the harness and those inputs. None when the
// crypto library cannot be loaded.
std::optional<hash::Digest> render_key(types::TargetHarness harness, std::string_view path, std::string_view name,
                        const hash::Digest& source, const std::optional<std::string>& model);

// The memo kept at one file. A missing, unreadable or malformed file, or one
// another kivo version wrote, is an empty memo.
class RenderMemo {
 public:
  // A memo that remembers nothing and saves nowhere.
  RenderMemo() = default;
  static RenderMemo load(std::filesystem::path file);

  // The entry of `key`, if one was saved or remembered.
  const RenderedAgent* find(const hash::Digest& key);
  // Remembers `rendered` under `key`; notes a memo file cannot hold are not
  // remembered.
  void remember(const hash::Digest& key, RenderedAgent rendered);

  // Writes the entries found or remembered since loading, when they differ
  // from the ones loaded; the others are dropped.
  Result<void> save();

 private:
  struct Entry {
    RenderedAgent rendered;
    bool seen = false;
  };

  std::filesystem::path m_file;
  std::map<hash::Digest, Entry> m_entries;
  bool m_changed = false;
};

}  // namespace kivo::compiler::native_agents
