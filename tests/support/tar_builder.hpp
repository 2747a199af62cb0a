#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::test {

// One member of a tar archive made by a test, any path and kind allowed:
// type '0' file, '5' directory, '2' symbolic link, '1' hard link, '6' FIFO,
// 'S' GNU sparse file.
struct TarMember {
  std::string path;  // at most 100 bytes
  char type = '0';
  std::string content{};
  unsigned mode = 0644;
  std::string link_target{};
  // For 'S': the size the file claims; `content` is its last bytes, all
  // before them a hole.
  std::uint64_t sparse_size = 0;
};

// A ustar archive of `members`, in order, with its two end blocks.
std::string tar_bytes(const std::vector<TarMember>& members);

// `data` as a gzip stream (stored, uncompressed deflate blocks).
std::string gzip_bytes(std::string_view data);

std::string tar_gz(const std::vector<TarMember>& members);

}  // namespace kivo::test
