#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "platform/fs/entry.hpp"

namespace kivo::platform::fs {

// Told what a copy writes, file by file: asked first (`source`, with the
// source file's metadata as it was opened) whether it knows that file's
// bytes already; handed each piece of a file it does not know as the piece
// is written; then told the new file's path and metadata once it is
// complete (after its last write and its mode), and whether the source
// still had the metadata it was opened with once read to its end; and, when
// the folder copied into is renamed into place, both paths (a rename moves
// no file's times). So a caller can keep what it knows of the bytes with
// the state of the file that holds them.
struct CopyWatch {
  std::function<bool(const std::filesystem::path& source, const EntryStat& opened)> source;
  std::function<void(std::string_view)> piece;
  std::function<void(const std::filesystem::path&, const EntryStat&, bool source_unchanged)> written;
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> moved;
};

// Copies the entries of the directory `source` into the existing directory
// `destination`, depth first, in the order the file system lists them.
// Files keep their permission bits (scripts stay executable), not owner or
// times; directories are made with the default mode. Links are followed
// only to places inside `source`; a link leaving it, a directory reached a
// second time, a FIFO, socket or device node is refused with "unsupported
// filesystem entry: {}", a dangling link with "broken symlink in source
// tree: {}". An entry whose path relative to `root` (`source` or one of its
// ancestors) begins with a name of `excluded` is skipped with everything
// below it. The first failure ends the copy; what was copied stays.
Result<void> copy_dir_entries(const std::filesystem::path& source, const std::filesystem::path& destination,
                              const std::filesystem::path& root, std::span<const std::string_view> excluded,
                              const CopyWatch* watch = nullptr);

// Creates `destination` with its ancestors and copies the tree of `source`
// into it as `copy_dir_entries` does, with nothing excluded.
Result<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies the bytes of the regular file `source` (links followed) into a
// new file at `destination` with the source's permission bits, never
// through a link standing there. No atomic write: for trees built afresh.
// `buffer` is scratch space and must not be empty.
Result<void> copy_file_bytes(const std::filesystem::path& source, const std::filesystem::path& destination,
                             std::vector<char>& buffer);
// The same, handing each piece copied to `copied` on the way; gives the
// metadata of the new file as it was once complete.
Result<EntryStat> copy_file_bytes(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  std::vector<char>& buffer, const std::function<void(std::string_view)>& copied);
// The same, watched: `watch.source` decides whether the pieces go to
// `watch.piece`, and `watch.written` is told the new file's metadata.
Result<void> copy_file_bytes(const std::filesystem::path& source, const std::filesystem::path& destination,
                             std::vector<char>& buffer, const CopyWatch& watch);

// Writes `bytes` into a new file at `destination` with the permission bits
// of `mode`, never through a link standing there. No atomic write either.
// Gives the metadata of the new file as it was once complete.
Result<EntryStat> write_file_bytes(const std::filesystem::path& destination, std::string_view bytes,
                                   std::uint32_t mode);

// Writes the bytes of the regular file `source` over `destination` through
// an atomic write, with the source's permission bits.
Result<void> copy_file(const std::filesystem::path& source, const std::filesystem::path& destination);

// True when both paths are regular files (not links) with the same bytes;
// false for a missing path, a link or a directory. Errors are read failures.
Result<bool> same_content(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kivo::platform::fs
