#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "hash/sha256.hpp"

namespace kivo::hash {

// What this kivo version makes of some bytes, as a list of texts, by a
// digest of those bytes, kept in a file from one command to the next. An
// entry is a fact of the bytes alone: no later change can make it wrong. A
// file another kivo version wrote, or with any line that is not an entry,
// gives nothing. Used from several threads at once.
class DigestMemo {
 public:
  // `kind` names the memo in its file's first line.
  explicit DigestMemo(std::string_view kind);

  std::optional<std::vector<std::string>> find(const Digest& digest);
  void remember(const Digest& digest, const std::vector<std::string>& fields);

  // Takes the entries of `file`, kept there by `save`. A missing or
  // malformed file adds nothing.
  void load(std::filesystem::path file);
  // Writes the entries looked up or remembered since the load, when that
  // changes the file; the others are dropped, and so is an entry with a
  // field holding a tab or a line break. Nothing without a file.
  Result<void> save();
  // Forgets the entries and the file.
  void release();

 private:
  struct Entry {
    std::vector<std::string> fields;
    bool met = false;      // looked up or remembered since the load
    bool in_file = false;  // held by the file as last loaded or saved
  };

  std::string header() const;
  bool read(std::string_view text);

  std::string m_kind;
  std::mutex m_guard;
  std::map<Digest, Entry> m_entries;
  std::filesystem::path m_file;
  bool m_changed = false;
};

}  // namespace kivo::hash
