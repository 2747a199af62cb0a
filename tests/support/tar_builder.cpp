/*
 * Builds archives in memory. Each member becomes a 512-byte header of fixed-offset fields,
 * followed by its content padded to a whole block; the gzip step then wraps the finished bytes.
 * The header checksum covers all other fields, so it has to be filled in last.
 */
#include "support/tar_builder.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kivo::test {
namespace {

// The header starts zeroed, so shorter text ends up padded with NULs, while text of exactly
// `width` bytes has no terminator.
void put_text(std::array<char, 512>& header, std::size_t at, std::size_t width, std::string_view text) {
  if (text.size() > width) {
    throw std::invalid_argument("tar field too long: " + std::string(text));
  }
  std::memcpy(header.data() + at, text.data(), text.size());
}

// Writes `width - 1` octal digits from the right and leaves the last byte NUL: 0644 in a field of
// 8 gives "0000644". Higher digits that do not fit are dropped.
void put_octal(std::array<char, 512>& header, std::size_t at, std::size_t width, std::uint64_t value) {
  std::string digits(width - 1, '0');
  for (std::size_t i = width - 1; i-- > 0; value >>= 3) {
    digits[i] = static_cast<char>('0' + (value & 7));
  }
  put_text(header, at, width, digits);
}

std::uint32_t crc32(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so
      // the polynomial is applied without a branch.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

}  // namespace

std::string tar_bytes(const std::vector<TarMember>& members) {
  std::string out;
  for (const TarMember& member : members) {
    std::array<char, 512> header{};
    put_text(header, 0, 100, member.path);
    put_octal(header, 100, 8, member.mode);
    put_octal(header, 108, 8, 0);
    put_octal(header, 116, 8, 0);
    bool sparse = member.type == 'S';
    // Only regular and sparse files carry data; for other types `content` is ignored and the size
    // is 0.
    std::size_t size = member.type == '0' || sparse ? member.content.size() : 0;
    put_octal(header, 124, 12, size);
    put_octal(header, 136, 12, 0);
    // The checksum is defined with its own field read as spaces, so they must be in place before
    // the sum.
    std::memset(header.data() + 148, ' ', 8);
    header[156] = member.type;
    put_text(header, 157, 100, member.link_target);
    if (sparse) {
      // The old GNU form: magic "ustar  ", one map entry (offset, bytes) at
      // 386, the real size at 483.
      put_text(header, 257, 8, std::string_view("ustar  \0", 8));
      // The data sits at the end: 10 bytes of content in a file of 1000 start at offset 990.
      // `sparse_size` must not be below the content's size.
      put_octal(header, 386, 12, member.sparse_size - size);
      put_octal(header, 398, 12, size);
      put_octal(header, 483, 12, member.sparse_size);
    } else {
      put_text(header, 257, 6, std::string_view("ustar\0", 6));
      put_text(header, 263, 2, "00");
    }
    unsigned sum = 0;
    for (char c : header) {
      sum += static_cast<unsigned char>(c);
    }
    char checksum[8];
    // The largest possible sum, 512 * 255, is 377000 in octal, so six digits suffice. Copying
    // seven bytes adds the NUL and leaves the eighth a space.
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    std::memcpy(header.data() + 148, checksum, 7);
    out.append(header.data(), header.size());
    if (size > 0) {
      out += member.content;
      // The outer remainder avoids a needless block: 10 bytes get 502 of padding, 512 get none.
      out.append((512 - size % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

std::string gzip_bytes(std::string_view data) {
  std::string out = {'\x1f', '\x8b', '\x08', '\0', '\0', '\0', '\0', '\0', '\0', '\xff'};
  std::size_t at = 0;
  // A stored block holds at most 65535 bytes, so 70000 become 65535 and a last block of 4465.
  // Empty data still needs one final block, hence the test at the end.
  do {
    std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    bool last = at + n == data.size();
    out.push_back(last ? '\x01' : '\x00');
    put_le(out, n, 2);
    put_le(out, ~n & 0xFFFF, 2);
    out.append(data.substr(at, n));
    at += n;
  } while (at < data.size());
  put_le(out, crc32(data), 4);
  put_le(out, data.size() & 0xFFFFFFFFu, 4);
  return out;
}

std::string tar_gz(const std::vector<TarMember>& members) { return gzip_bytes(tar_bytes(members)); }

}  // namespace kivo::test
