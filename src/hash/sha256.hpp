#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/result.hpp"

namespace kivo::hash {

using Digest = std::array<unsigned char, 32>;

// The SHA-256 of `bytes`. The crypto library is loaded on the first call;
// when it cannot be, this and every later call fail with the loader's error.
Result<Digest> sha256_digest(std::string_view bytes);

// "sha256:" and the 64 lowercase hexadecimal digits of the SHA-256 of `bytes`.
Result<std::string> sha256_hex(std::string_view bytes);

// The checksum text of a digest.
std::string checksum_text(const Digest& digest);

// The checksum text of the regular file at `path` (links followed),
// streamed through a fixed buffer. A directory fails with "is a
// directory"; a FIFO, socket or device node is an unsupported entry.
Result<std::string> hash_file(const std::filesystem::path& path);

}  // namespace kivo::hash
