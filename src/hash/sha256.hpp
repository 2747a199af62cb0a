#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.hpp"
#include "platform/fs/entry.hpp"

namespace kivo::hash {

using Digest = std::array<unsigned char, 32>;

// The SHA-256 of `bytes`. The crypto library is loaded on the first call;
// when it cannot be, this and every later call fail with the loader's error.
Result<Digest> sha256_digest(std::string_view bytes);

// "sha256:" and the 64 lowercase hexadecimal digits of the SHA-256 of `bytes`.
Result<std::string> sha256_hex(std::string_view bytes);

// The checksum text of a digest.
std::string checksum_text(const Digest& digest);
// That text in `out`, whose storage is used again.
void assign_checksum_text(std::string& out, const Digest& digest);

// Appends the 64 lowercase hexadecimal digits of `digest` to `out`.
void append_digest_hex(std::string& out, const Digest& digest);

// The digest written as 64 lowercase hexadecimal digits; none for any
// other text.
std::optional<Digest> digest_of_hex(std::string_view text);
// The digest of a checksum text ("sha256:" and those digits); none for any
// other text.
std::optional<Digest> digest_of_checksum(std::string_view text);

// A SHA-256 fed piece by piece.
class Sha256Stream {
 public:
  // Fails when the crypto library cannot be loaded.
  static Result<Sha256Stream> start();
  Sha256Stream(Sha256Stream&& other) noexcept;
  Sha256Stream& operator=(Sha256Stream&& other) noexcept;
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  ~Sha256Stream();

  void update(std::string_view bytes);
  // The digest of everything fed; the stream starts over empty.
  Digest finish();

 private:
  Sha256Stream(const void* api, void* context) : m_api(api), m_context(context) {}
  void flush();

  const void* m_api = nullptr;
  void* m_context = nullptr;
  // Small pieces are gathered here: each call into the library costs more
  // than hashing a name or a checksum text.
  std::array<char, 1024> m_pending{};
  std::size_t m_pending_size = 0;
};

// The digest the thread's stat index recorded in an earlier command for a
// regular file listed with `listed`. None means `file_digest`, which also
// asks what this command noted as it wrote the file at its path.
std::optional<Digest> known_digest(const platform::fs::EntryStat& listed);

// The digest of the regular file at `path`, as `hash_file` takes it.
Result<Digest> file_digest(const std::filesystem::path& path);
// The same of a file a walk has just found to be a regular file, `listed`
// being its metadata then: the stamp the index is asked for.
Result<Digest> file_digest(const std::filesystem::path& path, const platform::fs::EntryStat& listed);
Result<std::string> hash_file(const std::filesystem::path& path, const platform::fs::EntryStat& listed);

// The checksum text of the regular file at `path` (links followed),
// streamed through a fixed buffer. A directory fails with "is a
// directory"; a FIFO, socket or device node is an unsupported entry.
Result<std::string> hash_file(const std::filesystem::path& path);

}  // namespace kivo::hash
