#include "hash/sha256.hpp"

#include "platform/fs/file.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace kivo::hash {
namespace {

constexpr std::size_t k_buffer_size = 256 * 1024;

struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Fetched once: the implicit lookup behind EVP_sha256() costs on every call.
const EVP_MD* sha256_md() {
  static const std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  KIVO_ASSERT(md != nullptr);
  return md.get();
}

// One context and one buffer per thread, reused for every file.
struct Hasher {
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx{EVP_MD_CTX_new()};
  std::vector<char> buffer = std::vector<char>(k_buffer_size);

  void start() { KIVO_ASSERT(EVP_DigestInit_ex2(ctx.get(), sha256_md(), nullptr) == 1); }
  void update(const void* data, std::size_t size) { KIVO_ASSERT(EVP_DigestUpdate(ctx.get(), data, size) == 1); }
  Digest finish() {
    Digest digest{};
    unsigned int size = 0;
    KIVO_ASSERT(EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) == 1 && size == digest.size());
    return digest;
  }
};

Hasher& thread_hasher() {
  thread_local Hasher hasher;
  return hasher;
}

}  // namespace

Digest sha256_digest(std::string_view bytes) {
  Hasher& hasher = thread_hasher();
  hasher.start();
  hasher.update(bytes.data(), bytes.size());
  return hasher.finish();
}

std::string checksum_text(const Digest& digest) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out = "sha256:";
  out.reserve(7 + 2 * digest.size());
  for (unsigned char byte : digest) {
    out.push_back(k_hex[byte >> 4]);
    out.push_back(k_hex[byte & 0xf]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) { return checksum_text(sha256_digest(bytes)); }

Result<std::string> hash_file(const std::filesystem::path& path) {
  KIVO_TRY(platform::fs::OpenedFile file, platform::fs::open_regular(path));
  Hasher& hasher = thread_hasher();
  hasher.start();
  for (;;) {
    KIVO_TRY(std::size_t n, platform::fs::read_some(file.handle, hasher.buffer.data(), hasher.buffer.size(), path));
    if (n == 0) {
      break;
    }
    hasher.update(hasher.buffer.data(), n);
  }
  return checksum_text(hasher.finish());
}

}  // namespace kivo::hash
