/*
 * Lets a test lay out a project by direct calls instead of running a sync. `item` writes an item's
 * files at once but gathers the records in a lock held in memory, which reaches the disk only
 * through `write_lock`; so add items and dependencies first, then write the lock, then run the
 * program with `kivo`. `agent` and `skill` work out the destination and pass on to `item`. The
 * class keeps only the path of the folder and removes nothing, so the caller must keep that folder
 * alive.
 */
#pragma once

// An installed project as a sync leaves it, built in a temporary folder:
// the items' files under `.kivo/` and copied into the harness targets, and
// a `kivo.lock` recording them, written by the lock writer itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hash/checksum.hpp"
#include "lock/lock_file.hpp"
#include "lock/write.hpp"
#include "paths/paths.hpp"
#include "support/run_kivo.hpp"
#include "support/temp_dir.hpp"
#include "types/item_kind.hpp"

namespace kivo::test {

using InstalledFiles = std::map<std::string, std::string>;  // relative path -> text

class InstalledProject {
 public:
  explicit InstalledProject(std::filesystem::path root) : m_root(std::move(root)) {}

  const std::filesystem::path& root() const { return m_root; }

  void manifest(const std::string& text) const { write_file(m_root / "kivo.toml", text); }

  // Touches only the lock in memory; the manifest text has to name the dependency separately. A
  // repeated name replaces the earlier record.
  void dependency(const std::string& name, const std::string& path) {
    lock::LockedSource source;
    source.path = path;
    m_lock.dependencies.insert_or_assign(name, source);
  }

  // An item's files written under `.kivo/{dest dir}` and into each target
  // that takes it; `dest` is the recorded destination.
  void item(types::ItemKind kind, const std::string& source, const std::string& dest, const InstalledFiles& files,
            const std::optional<std::string>& version, const std::vector<std::string>& targets) {
    lock::LockedItemV2 item;
    item.source = source;
    item.kind = kind;
    item.version = version;
    // Formed from the destination and not from any content, so it tells items apart but does not
    // follow changes to their files.
    item.source_checksum = "sha256:source-" + dest;
    for (const std::string& target_root : with_store(targets)) {
      // For the skill `skills/review`, `base` is that folder and `SKILL.md` lands inside it. For
      // the agent `agents/coder.md`, `base` is `agents`, so the file must be named `coder.md` in
      // `files` to match the destination.
      std::filesystem::path path = paths::join_forward_slash(m_root / target_root, dest);
      // Files are named relative to the item's directory; an agent is its file.
      std::filesystem::path base = kind == types::ItemKind::Agent || kind == types::ItemKind::McpServer ||
                                           kind == types::ItemKind::BootstrapDoc
                                       ? path.parent_path()
                                       : path;
      for (const auto& [relative, text] : files) {
        write_file(base / relative, text);
      }
      // Hashing reads the copies just written, so it has to follow the loop above. A bootstrap
      // document is recorded by its file but hashed as the folder around it.
      std::filesystem::path hashed = kind == types::ItemKind::BootstrapDoc ? path.parent_path() : path;
      auto checksum = hash::hash_path(hashed, kind);
      EXPECT_TRUE(checksum) << hashed;
      item.outputs.push_back(lock::OutputRecord{
          target_root, *types::DestPath::create(dest),
          lock::OutputState::installed(checksum ? *checksum : std::string("sha256:none"))});
    }
    // `dest` must be a destination that has a key for this kind, since the result is used
    // directly. Adding the same destination again replaces its record.
    m_lock.items.insert_or_assign(*lock::item_key_for_dest(kind, dest), std::move(item));
  }

  void agent(const std::string& source, const std::string& name, const std::string& text,
             const std::optional<std::string>& version = "1.0.0", const std::vector<std::string>& targets = {}) {
    item(types::ItemKind::Agent, source, "agents/" + name + ".md", {{name + ".md", text}}, version, targets);
  }

  void skill(const std::string& source, const std::string& name, const InstalledFiles& files,
             const std::optional<std::string>& version = "1.0.0", const std::vector<std::string>& targets = {}) {
    item(types::ItemKind::Skill, source, "skills/" + name, files, version, targets);
  }

  // The assertion leaves only this function: after a failure the test is marked failed but its
  // body runs on.
  void write_lock() const { ASSERT_TRUE(lock::write_lock_file(m_root, m_lock)); }

  // For changes the other methods do not offer. An edit made here reaches `kivo.lock` only with a
  // later `write_lock`.
  lock::LockFile& lock() { return m_lock; }

  RunResult kivo(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) const {
    RunOptions options;
    options.cwd = m_root;
    options.env = std::move(env);
    // `try_emplace` keeps an entry the caller passed, so a test can set its own `NO_COLOR`.
    options.env.try_emplace("NO_COLOR", "1");
    return run_kivo(args, options);
  }

 private:
  // The store comes first even when `targets` is empty, so an item has at least one copy and one
  // output record.
  static std::vector<std::string> with_store(const std::vector<std::string>& targets) {
    std::vector<std::string> all = {".kivo"};
    all.insert(all.end(), targets.begin(), targets.end());
    return all;
  }

  std::filesystem::path m_root;
  lock::LockFile m_lock;
};

}  // namespace kivo::test
