/*
 * Creates files and directories under random names and, for those held by a `TempPath`, removes
 * them again unless the owner commits them. `with_fresh_name` draws names until an exclusive
 * creation succeeds, so two processes that draw the same name cannot both get it.
 * `create_unique_file` returns a bare path instead, and its file stays. `file_system_now` makes a
 * file only to read its timestamp.
 */
#include "platform/fs/temp.hpp"

#include "platform/fs/entry.hpp"
#include "platform/fs/remove.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <array>
#include <random>
#include <string>
#include <tuple>

namespace kivo::platform::fs {
namespace {

constexpr int k_attempts = 100;
constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string random_name(std::string_view prefix) {
  std::array<unsigned char, 6> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    // Names only need to differ, not to be secret: the creation itself is exclusive.
    static thread_local std::mt19937 fallback{std::random_device{}()};
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(fallback());
    }
  }
  std::string name(prefix);
  for (unsigned char b : bytes) {
    // The remainder maps a byte onto the 62 characters: 7 and 255 both give 'H'.
    name.push_back(k_alphabet[b % k_alphabet.size()]);
  }
  return name;
}

// Calls `make` with fresh names until one is free.
template <class Make>
Result<std::filesystem::path> with_fresh_name(const std::filesystem::path& dir, const char* operation, Make make,
                                             std::string_view prefix = ".tmp") {
  std::error_code last;
  for (int i = 0; i < k_attempts; ++i) {
    std::filesystem::path candidate = dir / random_name(prefix);
    if (make(candidate)) {
      return candidate;
    }
    // Only a taken name is worth another draw; `make` must therefore leave `errno` as its failed
    // call set it.
    if (errno != EEXIST) {
      return error::io_error(operation, dir, std::error_code(errno, std::generic_category()));
    }
    last = std::error_code(errno, std::generic_category());
  }
  return error::io_error(operation, dir, last);
}

}  // namespace

TempPath& TempPath::operator=(TempPath&& other) noexcept {
  if (this != &other) {
    // The path held so far is removed before the new one is taken, or nothing would remove it any
    // more.
    if (!m_path.empty()) {
      std::ignore = remove_path(m_path);  // best effort: our own temporary
    }
    // Leaves `other` empty, so that only one of the two objects removes the path.
    m_path = std::exchange(other.m_path, {});
  }
  return *this;
}

TempPath::~TempPath() {
  if (!m_path.empty()) {
    std::ignore = remove_path(m_path);  // best effort: our own temporary
  }
}

Result<TempFile> create_temp_file(const std::filesystem::path& dir) {
  int fd = -1;
  KIVO_TRY(std::filesystem::path path, with_fresh_name(dir, "create temporary file", [&](const auto& candidate) {
             fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
             return fd >= 0;
           }));
  // Members are destroyed in reverse order: the handle goes first, then the path removes the file.
  return TempFile{TempPath(std::move(path)), FileHandle(fd)};
}

Result<std::filesystem::path> create_unique_file(const std::filesystem::path& dir, std::string_view prefix) {
  return with_fresh_name(
      dir, "create file",
      [](const auto& candidate) {
        FileHandle created(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        return created.is_open();
      },
      prefix);
}

Result<FileSystemTime> file_system_now(const std::filesystem::path& dir) {
  std::error_code ec;
  // A file without a name leaves nothing behind, whatever happens next.
  FileHandle unnamed(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  // The unnamed file's own modification time is the answer; the system clock may differ from it,
  // as on a network file system.
  if (unnamed.is_open()) {
    EntryStat made = fstat_entry(unnamed.get(), ec);
    if (ec) {
      return error::io_error("read metadata", dir, ec);
    }
    return FileSystemTime{made.device, made.mtime_ns};
  }
  // A file system without unnamed files: a temporary one, removed again.
  KIVO_TRY(TempFile named, create_temp_file(dir));
  // Read while `named` is alive; returning drops it, and its `TempPath` removes the file.
  EntryStat made = fstat_entry(named.handle.get(), ec);
  if (ec) {
    return error::io_error("read metadata", dir, ec);
  }
  return FileSystemTime{made.device, made.mtime_ns};
}

Result<TempPath> create_temp_dir(const std::filesystem::path& dir) {
  KIVO_TRY(std::filesystem::path path,
           with_fresh_name(dir, "create temporary directory",
                           [](const auto& candidate) { return ::mkdir(candidate.c_str(), 0777) == 0; }));
  // From here on the directory and whatever is put in it go when the object does, unless it is
  // committed.
  return TempPath(std::move(path));
}

}  // namespace kivo::platform::fs
