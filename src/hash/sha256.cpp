#include "hash/sha256.hpp"

#include "hash/crypto_preload.hpp"
#include "hash/stat_index.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/shared_library.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

namespace kivo::hash {
namespace {

constexpr std::size_t k_buffer_size = 256 * 1024;
constexpr std::string_view k_checksum_prefix = "sha256:";
constexpr const char* k_crypto_soname = "libcrypto.so.3";

// The SHA-256 functions of the crypto library, opened on the first checksum:
// linked in, its tables cost every command's start-up, most of which never
// hash anything. Its plain functions, not its digest interface: that one
// sets up the library's providers on first use, a few milliseconds of
// every command that hashes, and costs more on every call.
struct CryptoApi {
  using Init = int (*)(SHA256_CTX*);
  using Update = int (*)(SHA256_CTX*, const void*, std::size_t);
  using Final = int (*)(unsigned char*, SHA256_CTX*);
  Init init = nullptr;
  Update feed = nullptr;
  Final final = nullptr;

  void start(SHA256_CTX& context) const { KIVO_ASSERT(init(&context) == 1); }
  void update(SHA256_CTX& context, const void* data, std::size_t size) const {
    KIVO_ASSERT(feed(&context, data, size) == 1);
  }
  // The digest of what was fed; the context starts over.
  Digest finish(SHA256_CTX& context) const {
    Digest digest{};
    KIVO_ASSERT(final(digest.data(), &context) == 1);
    start(context);
    return digest;
  }
};

Result<CryptoApi> load_crypto() {
  KIVO_TRY(platform::SharedLibrary library, platform::SharedLibrary::open(k_crypto_soname));
  CryptoApi api;
  Result<void> status;
  platform::resolve_into(library, api.init, "SHA256_Init", status);
  platform::resolve_into(library, api.feed, "SHA256_Update", status);
  platform::resolve_into(library, api.final, "SHA256_Final", status);
  if (!status) {
    return std::move(status).error();
  }
  return api;
}

// Loaded once; a library that cannot be loaded fails every checksum with
// the loader's error, for the front end to report.
Result<const CryptoApi*> crypto() {
  static const Result<CryptoApi> loaded = load_crypto();
  if (!loaded) {
    return loaded.error();
  }
  return &*loaded;
}

// One context and one buffer per thread, reused for every file.
struct Hasher {
  explicit Hasher(const CryptoApi& crypto_api) : api(crypto_api) { api.start(context); }

  void start() { api.start(context); }
  void update(const void* data, std::size_t size) { api.update(context, data, size); }
  Digest finish() { return api.finish(context); }

  // Taken on the first file: a thread that hashes only bytes in memory, as
  // most workers do, never pays for clearing it.
  char* file_buffer() {
    if (!buffer) {
      buffer = std::make_unique_for_overwrite<char[]>(k_buffer_size);
    }
    return buffer.get();
  }

  const CryptoApi& api;
  SHA256_CTX context{};
  std::unique_ptr<char[]> buffer;
};

Result<Hasher*> thread_hasher() {
  KIVO_TRY(const CryptoApi* api, crypto());
  thread_local Hasher hasher(*api);
  return &hasher;
}

}  // namespace

CryptoPreload::CryptoPreload() {
  try {
    m_thread = std::thread([] { std::ignore = crypto(); });
  } catch (const std::system_error&) {
    // No thread: loaded by the first checksum.
  }
}

CryptoPreload::~CryptoPreload() {
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

Result<Digest> sha256_digest(std::string_view bytes) {
  KIVO_TRY(Hasher * hasher, thread_hasher());
  hasher->start();
  hasher->update(bytes.data(), bytes.size());
  return hasher->finish();
}

namespace {

// The 64 hexadecimal digits of `digest` at `out`.
void write_digest_hex(char* out, const Digest& digest) {
  static constexpr char k_hex[] = "0123456789abcdef";
  for (unsigned char byte : digest) {
    *out++ = k_hex[byte >> 4];
    *out++ = k_hex[byte & 0xf];
  }
}

}  // namespace

// Written in place: a snapshot of a tree the stat index knows makes one
// of these per file, and growing the text digit by digit was most of it.
std::string checksum_text(const Digest& digest) {
  std::string out(k_checksum_prefix.size() + 2 * digest.size(), '\0');
  k_checksum_prefix.copy(out.data(), k_checksum_prefix.size());
  write_digest_hex(out.data() + k_checksum_prefix.size(), digest);
  return out;
}

void assign_checksum_text(std::string& out, const Digest& digest) {
  out.assign(k_checksum_prefix);
  append_digest_hex(out, digest);
}

void append_digest_hex(std::string& out, const Digest& digest) {
  const std::size_t at = out.size();
  out.resize(at + 2 * digest.size());
  write_digest_hex(out.data() + at, digest);
}

std::optional<Digest> digest_of_checksum(std::string_view text) {
  return text.starts_with(k_checksum_prefix) ? digest_of_hex(text.substr(k_checksum_prefix.size())) : std::nullopt;
}

std::optional<Digest> digest_of_hex(std::string_view text) {
  Digest digest{};
  if (text.size() != 2 * digest.size()) {
    return std::nullopt;
  }
  auto value = [](char digit) -> int {
    if (digit >= '0' && digit <= '9') {
      return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
      return digit - 'a' + 10;
    }
    return -1;
  };
  for (std::size_t i = 0; i < digest.size(); ++i) {
    int high = value(text[2 * i]);
    int low = value(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

Result<std::string> sha256_hex(std::string_view bytes) {
  KIVO_TRY(Digest digest, sha256_digest(bytes));
  return checksum_text(digest);
}

Sha256Stream::Sha256Stream(Sha256Stream&& other) noexcept
    : m_api(std::exchange(other.m_api, nullptr)),
      m_context(std::exchange(other.m_context, nullptr)),
      m_pending(other.m_pending),
      m_pending_size(std::exchange(other.m_pending_size, 0)) {}

Sha256Stream& Sha256Stream::operator=(Sha256Stream&& other) noexcept {
  if (this != &other) {
    std::swap(m_api, other.m_api);
    std::swap(m_context, other.m_context);
    std::swap(m_pending, other.m_pending);
    std::swap(m_pending_size, other.m_pending_size);
  }
  return *this;
}

Sha256Stream::~Sha256Stream() {
  if (m_context != nullptr) {
    delete static_cast<SHA256_CTX*>(m_context);
  }
}

Result<Sha256Stream> Sha256Stream::start() {
  KIVO_TRY(const CryptoApi* api, crypto());
  auto* context = new SHA256_CTX;
  api->start(*context);
  return Sha256Stream(api, context);
}

void Sha256Stream::update(std::string_view bytes) {
  if (bytes.size() <= m_pending.size() - m_pending_size) {
    std::copy(bytes.begin(), bytes.end(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pending_size));
    m_pending_size += bytes.size();
    return;
  }
  flush();
  if (bytes.size() < m_pending.size()) {
    std::copy(bytes.begin(), bytes.end(), m_pending.begin());
    m_pending_size = bytes.size();
    return;
  }
  static_cast<const CryptoApi*>(m_api)->update(*static_cast<SHA256_CTX*>(m_context), bytes.data(), bytes.size());
}

void Sha256Stream::flush() {
  if (m_pending_size == 0) {
    return;
  }
  static_cast<const CryptoApi*>(m_api)->update(*static_cast<SHA256_CTX*>(m_context), m_pending.data(),
                                               m_pending_size);
  m_pending_size = 0;
}

Digest Sha256Stream::finish() {
  flush();
  return static_cast<const CryptoApi*>(m_api)->finish(*static_cast<SHA256_CTX*>(m_context));
}

Result<std::string> hash_file(const std::filesystem::path& path) {
  KIVO_TRY(Digest digest, file_digest(path));
  return checksum_text(digest);
}

namespace {

Result<Digest> read_digest(const std::filesystem::path& path, StatIndex* index) {
  KIVO_TRY(platform::fs::OpenedFile file, platform::fs::open_regular(path));
  KIVO_TRY(Hasher * hasher, thread_hasher());
  hasher->start();
  for (;;) {
    KIVO_TRY(std::size_t n, platform::fs::read_some(file.handle, hasher->file_buffer(), k_buffer_size, path));
    if (n == 0) {
      break;
    }
    hasher->update(hasher->buffer.get(), n);
  }
  Digest digest = hasher->finish();
  if (index != nullptr) {
    // The stamp taken when the file was opened, before its bytes were read.
    index->record(stamp_of(file.stat), digest);
  }
  return digest;
}

}  // namespace

Result<Digest> file_digest(const std::filesystem::path& path) {
  StatIndex* index = current_stat_index();
  if (index != nullptr) {
    std::error_code ec;
    platform::fs::EntryStat entry = platform::fs::stat_entry(path, ec);
    if (!ec && entry.kind == platform::fs::EntryKind::regular) {
      if (std::optional<Digest> known = index->known(path, stamp_of(entry))) {
        return *known;
      }
    }
  }
  return read_digest(path, index);
}

std::optional<Digest> known_digest(const platform::fs::EntryStat& listed) {
  StatIndex* index = current_stat_index();
  if (index == nullptr || listed.kind != platform::fs::EntryKind::regular) {
    return std::nullopt;
  }
  return index->lookup(stamp_of(listed));
}

Result<Digest> file_digest(const std::filesystem::path& path, const platform::fs::EntryStat& listed) {
  StatIndex* index = current_stat_index();
  if (index != nullptr && listed.kind == platform::fs::EntryKind::regular) {
    if (std::optional<Digest> known = index->known(path, stamp_of(listed))) {
      return *known;
    }
  }
  return read_digest(path, index);
}

Result<std::string> hash_file(const std::filesystem::path& path, const platform::fs::EntryStat& listed) {
  KIVO_TRY(Digest digest, file_digest(path, listed));
  return checksum_text(digest);
}

}  // namespace kivo::hash
