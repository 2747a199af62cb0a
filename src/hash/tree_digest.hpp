#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "hash/sha256.hpp"

namespace kivo::hash {

// The digest of a directory tree, fed entry by entry: every folder and file
// below the root by its relative path (names as they are, joined with '/'),
// the entries of each folder in the byte order of their names, a folder
// before what it holds, a file with the SHA-256 of its bytes. Two trees
// with the same digest hold the same folders and the same files.
class TreeDigest {
 public:
  static Result<TreeDigest> start();

  void folder(std::string_view relative);
  void file(std::string_view relative, const Digest& digest);
  Digest finish();

 private:
  explicit TreeDigest(Sha256Stream stream) : m_stream(std::move(stream)) {}
  Sha256Stream m_stream;
};

// That digest of the tree at `root`, its top-level names in `excluded` left
// out, its files hashed as `hash_file` does; none when the tree holds a
// link, a name with a line break, or anything but folders and regular files.
// A large tree is listed on several threads, each hashing through the
// caller's stat index; the answer and the error are still those of a walk
// on one thread, which stops at the first entry that fails.
Result<std::optional<Digest>> tree_digest(const std::filesystem::path& root,
                                          std::span<const std::string_view> excluded);

// The folders and files of a tree as one walk for its digest found them, so
// that the checksums of its parts are taken without walking it again.
class TreeListing {
 public:
  // A folder or file, by its '/'-joined path below the root.
  struct Entry {
    std::string path;
    std::optional<Digest> digest;  // none for a folder
  };

  const Digest& digest() const { return m_digest; }

  // What `hash_dir(root / relative, excluded)` gives, `relative` being a
  // '/'-joined path below the root ("" or "." for the root itself); none
  // when the tree has no folder there.
  std::optional<std::string> dir_checksum(std::string_view relative, std::span<const std::string_view> excluded) const;
  // What `hash_file(root / relative)` gives; none when the tree has no file
  // there.
  std::optional<std::string> file_checksum(std::string_view relative) const;
  // The digest of the bytes of that file.
  std::optional<Digest> file_digest(std::string_view relative) const;

 private:
  friend Result<std::optional<TreeListing>> tree_listing(const std::filesystem::path& root);

  const Entry* find(std::string_view path) const;

  std::vector<Entry> m_entries;  // by path bytes
  Digest m_digest{};
};

// The digest of the tree at `root` as `tree_digest(root, {})` takes it, with
// the listing it was taken from; none where that digest is none.
Result<std::optional<TreeListing>> tree_listing(const std::filesystem::path& root);

}  // namespace kivo::hash
