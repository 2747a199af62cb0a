#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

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
Result<std::optional<Digest>> tree_digest(const std::filesystem::path& root,
                                          std::span<const std::string_view> excluded);

}  // namespace kivo::hash
