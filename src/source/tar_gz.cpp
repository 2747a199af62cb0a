/*
 * Unpacks a gzip-compressed tar held in memory into a directory, leaving out the archive's
 * top-level folder, with libarchive loaded at run time. For each entry the main loop reads a
 * header, filters by kind and name, then creates a directory or streams the data to a file before
 * it asks for the next header. One byte budget is shared by all the files, and the entries are
 * counted against a limit of their own. What was written before a failure stays on disk, as
 * nothing here removes it.
 */
#include "source/tar_gz.hpp"

#include "platform/fs/file.hpp"
#include "platform/shared_library.hpp"
#include "source/plain_io.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <vector>

namespace kivo::source {
namespace {

// The types come from the library's headers through decltype, which names the functions without
// calling them and so needs no linking against them.
struct ArchiveApi {
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_support_filter_gzip) support_filter_gzip = nullptr;
  decltype(&archive_read_support_format_tar) support_format_tar = nullptr;
  decltype(&archive_read_open_memory) open_memory = nullptr;
  decltype(&archive_read_next_header) next_header = nullptr;
  decltype(&archive_read_data) read_data = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_errno) error_number = nullptr;
  decltype(&archive_entry_pathname) entry_pathname = nullptr;
  decltype(&archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
  decltype(&archive_entry_filetype) entry_filetype = nullptr;
  decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&archive_entry_perm) entry_perm = nullptr;
  decltype(&archive_entry_size) entry_size = nullptr;
  decltype(&archive_entry_sparse_count) entry_sparse_count = nullptr;
};

Result<ArchiveApi> load_archive_api() {
  KIVO_TRY(platform::SharedLibrary library, platform::SharedLibrary::open("libarchive.so.13"));
  ArchiveApi api;
  // The lookups all report into this one status, checked after the last of them, so a table with a
  // failed lookup is not returned.
  Result<void> status;
  platform::resolve_into(library, api.read_new, "archive_read_new", status);
  platform::resolve_into(library, api.support_filter_gzip, "archive_read_support_filter_gzip", status);
  platform::resolve_into(library, api.support_format_tar, "archive_read_support_format_tar", status);
  platform::resolve_into(library, api.open_memory, "archive_read_open_memory", status);
  platform::resolve_into(library, api.next_header, "archive_read_next_header", status);
  platform::resolve_into(library, api.read_data, "archive_read_data", status);
  platform::resolve_into(library, api.read_free, "archive_read_free", status);
  platform::resolve_into(library, api.error_string, "archive_error_string", status);
  platform::resolve_into(library, api.error_number, "archive_errno", status);
  platform::resolve_into(library, api.entry_pathname, "archive_entry_pathname", status);
  platform::resolve_into(library, api.entry_pathname_utf8, "archive_entry_pathname_utf8", status);
  platform::resolve_into(library, api.entry_filetype, "archive_entry_filetype", status);
  platform::resolve_into(library, api.entry_hardlink, "archive_entry_hardlink", status);
  platform::resolve_into(library, api.entry_perm, "archive_entry_perm", status);
  platform::resolve_into(library, api.entry_size, "archive_entry_size", status);
  platform::resolve_into(library, api.entry_sparse_count, "archive_entry_sparse_count", status);
  if (!status) {
    return std::move(status).error();
  }
  return api;
}

Result<const ArchiveApi*> archive_api() {
  // Initialised once, even when several threads make the first call together. A failed load is
  // kept as well: later calls get the same error with no new attempt.
  static const Result<ArchiveApi> loaded = load_archive_api();
  if (!loaded) {
    return loaded.error();
  }
  return &*loaded;
}

// One reader over the bytes, freed on every way out.
class Reader {
 public:
  // Holds a reference to the table and a view of the bytes, so both must outlive the reader. A
  // failed allocation leaves m_archive null, which `open` reports; `open` must succeed before the
  // other calls.
  Reader(const ArchiveApi& api, std::string_view bytes) : m_api(api), m_archive(api.read_new()), m_bytes(bytes) {}
  ~Reader() {
    if (m_archive != nullptr) {
      m_api.read_free(m_archive);
    }
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Result<void> open() {
    if (m_archive == nullptr) {
      return error::io_error(std::make_error_code(std::errc::not_enough_memory));
    }
    // Just the gzip filter and the tar format are enabled, so the library has no other decoders to
    // try. Unlike in `next`, a warning is a failure here: for gzip it means that the library would
    // run an external program.
    if (m_api.support_filter_gzip(m_archive) != ARCHIVE_OK || m_api.support_format_tar(m_archive) != ARCHIVE_OK ||
        m_api.open_memory(m_archive, m_bytes.data(), m_bytes.size()) != ARCHIVE_OK) {
      return failure();
    }
    return {};
  }

  // The next entry, or none at the end.
  Result<archive_entry*> next() {
    // The entry belongs to the archive object and is reused, so it is valid only until the next
    // header is read.
    archive_entry* entry = nullptr;
    int rc = m_api.next_header(m_archive, &entry);
    if (rc == ARCHIVE_EOF) {
      return static_cast<archive_entry*>(nullptr);
    }
    // A warning (such as an unknown header keyword) still yields the entry.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return failure();
    }
    return entry;
  }

  // Copies the entry's data, counting it against `budget` (the bytes the
  // archive may still write); false when the data would exceed it.
  Result<bool> copy_data_to(const platform::fs::FileHandle& file, const std::filesystem::path& path,
                            std::uint64_t& budget) {
    std::array<char, 65536> buffer{};
    for (;;) {
      // Gives the number of bytes read, 0 at the end of the entry, or a negative status on
      // failure.
      la_ssize_t n = m_api.read_data(m_archive, buffer.data(), buffer.size());
      if (n == 0) {
        return true;
      }
      if (n < 0) {
        return failure();
      }
      // Tested before the write, so a chunk that does not fit is dropped whole: with 100 bytes
      // left, a chunk of 4096 writes nothing. Chunks written earlier remain in the file.
      if (static_cast<std::uint64_t>(n) > budget) {
        return false;
      }
      budget -= static_cast<std::uint64_t>(n);
      Result<void> written =
          platform::fs::write_all(file, std::string_view(buffer.data(), static_cast<std::size_t>(n)), path);
      if (!written) {
        return plain_io_error(written.error());
      }
    }
  }

  // The plain I/O error, with the library's text in place of the OS one.
  AppError failure() const {
    // A failure may carry no error number; EIO takes its place, since an error code of 0 would
    // read as success.
    int number = m_api.error_number(m_archive);
    AppError error = error::io_error(std::error_code(number != 0 ? number : EIO, std::generic_category()));
    if (const char* text = m_api.error_string(m_archive)) {
      // Relies on `io_error` building the Io alternative; std::get throws for another one.
      std::get<AppError::Io>(error.value).detail = text;
    }
    return error;
  }

 private:
  const ArchiveApi& m_api;
  archive* m_archive;
  std::string_view m_bytes;
};

AppError refused(std::string message) { return AppError::InvalidRequest{std::move(message)}; }

AppError too_large(const ExtractLimits& limits) {
  std::uint64_t cap = limits.max_bytes;
  // A cap of 10485760 is told as 10 MiB; 10485761 is not a whole number of MiB and is told in
  // bytes.
  return refused(cap % (1 << 20) == 0 ? fmt::format("archive expands to more than {} MiB", cap >> 20)
                                      : fmt::format("archive expands to more than {} bytes", cap));
}

// A ".git" folder (any case) must never come from a download: git would
// read its configuration.
bool is_git_dir(const std::filesystem::path& relative) {
  for (const std::filesystem::path& part : relative) {
    std::string name = part.string();
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'G' is 0x47 and becomes 0x67,
    // 'g'. The size test lets names such as .gitignore through. Each component is tested, so
    // sub/.git/config is caught too.
    if (name.size() == 4 && name[0] == '.' && (name[1] | 0x20) == 'g' && (name[2] | 0x20) == 'i' &&
        (name[3] | 0x20) == 't') {
      return true;
    }
  }
  return false;
}

// The entry's path below the top-level folder, or none for that folder
// itself. Only '/' separates: a backslash is part of a name here.
Result<std::optional<std::filesystem::path>> relative_target(std::string_view path) {
  if (path.starts_with('/')) {
    return refused(fmt::format("archive entry contains absolute path: {}", path));
  }
  // The first component is dropped whatever it is: pkg/src//a.c gives src/a.c, and ./pkg/a.c gives
  // pkg/a.c because the leading dot counts as the top folder.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // A trailing slash brings `start` to path.size(), where substr still yields an empty part,
  // ignored like the one between doubled slashes.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // "." counts as a component only in front, as a path's components do.
    if (!part.empty() && (part != "." || parts.empty())) {
      parts.push_back(part);
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  std::filesystem::path relative;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == ".") {
      continue;
    }
    // Refused even where the path would stay inside, as in pkg/a/../b.
    if (parts[i] == "..") {
      return refused(fmt::format("archive entry attempts parent traversal: {}", path));
    }
    relative /= std::string(parts[i]);
  }
  if (relative.empty()) {
    return std::optional<std::filesystem::path>();
  }
  return std::optional<std::filesystem::path>(std::move(relative));
}

Result<bool> write_regular(Reader& reader, const std::filesystem::path& target, unsigned permissions,
                           std::uint64_t& budget) {
  // An archive need not list a folder before the files in it.
  KIVO_TRY_VOID(create_dirs_plain(target.parent_path()));
  // Only the executable bits come from the archive; the umask applies.
  Result<platform::fs::FileHandle> file = platform::fs::create_for_writing(target, 0666 | (permissions & 0111));
  if (!file) {
    return error::plain_io_error(file.error());
  }
  return reader.copy_data_to(*file, target, budget);
}

}  // namespace

Result<void> extract_tar_gz(std::string_view archive, const std::filesystem::path& destination,
                            const ExtractLimits& limits) {
  KIVO_TRY(const ArchiveApi* api, archive_api());
  Reader reader(*api, archive);
  KIVO_TRY_VOID(reader.open());
  std::uint64_t budget = limits.max_bytes;
  for (std::uint64_t entries = 1;; ++entries) {
    KIVO_TRY(archive_entry * entry, reader.next());
    if (entry == nullptr) {
      return {};
    }
    // Comes after the end test, so an archive of exactly max_entries passes. Skipped entries count
    // as well.
    if (entries > limits.max_entries) {
      return refused(fmt::format("archive has more than {} entries", limits.max_entries));
    }
    unsigned type = api->entry_filetype(entry);
    // A hard link is told by its link target, not by its file type. Links are passed over without
    // an error; a symbolic link on disk could lead a later entry's path out of the destination.
    // Data left unread is skipped by the next header call.
    if (api->entry_hardlink(entry) != nullptr || type == AE_IFLNK) {
      continue;
    }
    const char* name = api->entry_pathname(entry);
    // The first call gives null when the name cannot be converted to the current locale, so the
    // UTF-8 form is tried next.
    if (name == nullptr) {
      name = api->entry_pathname_utf8(entry);
    }
    if (name == nullptr) {
      return error::io_error(std::make_error_code(std::errc::illegal_byte_sequence));
    }
    KIVO_TRY(std::optional<std::filesystem::path> relative, relative_target(name));
    if (!relative) {
      continue;
    }
    if (is_git_dir(*relative)) {
      continue;
    }
    std::filesystem::path target = destination / *relative;
    // Devices, pipes and sockets match neither branch and leave nothing on disk. A directory's
    // permissions in the archive are not applied.
    if (type == AE_IFDIR) {
      KIVO_TRY_VOID(create_dirs_plain(target));
    } else if (type == AE_IFREG) {
      // A sparse entry's holes read as zeros: a few bytes of archive could
      // write gigabytes.
      if (api->entry_sparse_count(entry) > 0) {
        return refused(fmt::format("archive entry is a sparse file: {}", name));
      }
      la_int64_t size = api->entry_size(entry);
      // Refuses by the declared size before the file is created; the budget itself goes down only
      // as data is copied.
      if (size > 0 && static_cast<std::uint64_t>(size) > budget) {
        return too_large(limits);
      }
      KIVO_TRY(bool within, write_regular(reader, target, static_cast<unsigned>(api->entry_perm(entry)), budget));
      if (!within) {
        return too_large(limits);
      }
    }
  }
}

}  // namespace kivo::source
