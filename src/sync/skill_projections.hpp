#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "hash/sha256.hpp"

namespace kivo::sync {

// What compiling a skill for a harness gave, kept between syncs in the
// store's cache, so that a sync finding a skill and its copy in a target as
// they were leaves the copy alone without compiling the skill again. A
// record is found by a digest of all the compile reads: the kivo version,
// the harness, the skill's destination and the digest of the skill's whole
// tree; a compile that gave a finding is never recorded, so that it is
// compiled, and its findings given, every time. A memo file that is missing,
// cannot be read, was written by another kivo version or fails its checksum
// is taken as an empty one.
class SkillProjections {
 public:
  struct Compiled {
    std::string checksum;  // the compiled skill's checksum, as the lock records it
    hash::Digest files{};  // `hash::path_tree_digest` of the tree its staging writes
    friend bool operator==(const Compiled&, const Compiled&) = default;
  };

  // Knows nothing and saves nowhere.
  SkillProjections() = default;

  // The memo kept at `file` by this kivo version (`version` for tests).
  static SkillProjections load(std::filesystem::path file, std::string_view version = {});

  // The key of compiling the skill at destination `dest`, whose tree has the
  // digest `inputs`, for `harness`.
  Result<hash::Digest> key(std::string_view harness, std::string_view dest, const hash::Digest& inputs) const;

  // The record of `key`, if any. This and `remember` may be called by the
  // target passes of several threads at once.
  std::optional<Compiled> find(const hash::Digest& key);
  void remember(const hash::Digest& key, const Compiled& compiled);

  // Writes the records found or remembered since the load, when they differ
  // from the ones loaded; the others are dropped.
  Result<void> save();

 private:
  bool read(std::string_view text);

  struct Record {
    Compiled compiled;
    bool met = false;
  };

  std::filesystem::path m_file;
  std::string m_version;
  std::map<hash::Digest, Record> m_records;
  bool m_changed = false;
  std::unique_ptr<std::mutex> m_guard = std::make_unique<std::mutex>();
};

}  // namespace kivo::sync
