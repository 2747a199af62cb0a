/*
 * Checks that reading a document gives the whole UTF-8 text or an I/O error that says why not, and
 * that only regular files within a size cap are read. Each test fills its own temporary directory,
 * calls read_document and compares the error's source, detail or path through io_of. The second
 * test passes a cap of 1024 bytes so that the limit can be tried with tiny files, then tries the
 * default cap with a sparse one.
 */
#include "platform/fs/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace kivo::platform::fs {
namespace {

using test::TempDir;
using test::write_file;

// An error of another kind gives a static empty Io, so the comparison at the call fails instead of
// a null pointer being followed. Callers assert that the read failed before they come here. The
// reference may point into `read` and must not outlive it.
const AppError::Io& io_of(const Result<std::string>& read) {
  static const AppError::Io none{};
  const auto* io = read.error().get_if<AppError::Io>();
  return io == nullptr ? none : *io;
}

TEST(ReadDocumentTest, ReadsUtf8TextAndReportsSystemErrors) {
  TempDir dir;
  write_file(dir / "ok.toml", "a = \"é\"\n");
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so this file separates the checked read
  // from the plain one below.
  write_file(dir / "bad.toml", std::string("a = \"\xff\xfe\"\n"));

  Result<std::string> ok = read_document(dir / "ok.toml");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, "a = \"é\"\n");

  Result<std::string> bad = read_document(dir / "bad.toml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(io_of(bad).source, std::make_error_code(std::errc::illegal_byte_sequence)) << "not UTF-8 is an I/O error";
  Result<std::string> bytes = read_capped_file(dir / "bad.toml");
  ASSERT_TRUE(bytes) << "the plain capped read leaves the encoding to its reader";
  EXPECT_EQ(*bytes, "a = \"\xff\xfe\"\n");

  Result<std::string> missing = read_document(dir / "missing.toml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_missing_file(missing.error()));

  Result<std::string> folder = read_document(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(io_of(folder).source, std::make_error_code(std::errc::is_a_directory));
}

// What a hostile checkout can put where a document is expected: each is
// refused at once, never waited on nor read without end.
TEST(ReadDocumentTest, RefusesWhatIsNotASmallRegularFile) {
  TempDir dir;
  // No process opens the FIFO for writing, so a plain blocking open for reading would hang the
  // test rather than fail it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink("/dev/urandom", dir / "random");
  std::filesystem::create_symlink("nowhere", dir / "dangling");
  // The cap is inclusive: 1025 bytes are one too many, 1024 are still read.
  write_file(dir / "big", std::string(1025, 'a'));
  write_file(dir / "fits", std::string(1024, 'a'));

  struct Case {
    const char* name;
    std::string detail;
  };
  const Case cases[] = {
      {"fifo", "unsupported filesystem entry: " + (dir / "fifo").string()},
      {"zero", "unsupported filesystem entry: " + (dir / "zero").string()},
      {"random", "unsupported filesystem entry: " + (dir / "random").string()},
      {"dangling", "broken symlink: " + (dir / "dangling").string()},
      {"big", "file larger than 1024 bytes: " + (dir / "big").string()},
  };
  for (const Case& c : cases) {
    Result<std::string> read = read_document(dir / c.name, 1024);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(io_of(read).detail, c.detail) << c.name;
    EXPECT_EQ(io_of(read).path, dir / c.name) << c.name;
    // This matters most for the dangling link: opening through it gives the same "no such file" as
    // an absent document.
    EXPECT_FALSE(is_missing_file(read.error())) << c.name;
  }
  Result<std::string> fits = read_document(dir / "fits", 1024);
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(fits->size(), 1024u);

  // A hole, not 16 MiB of data: the size alone refuses it.
  write_file(dir / "huge", "");
  ASSERT_EQ(::truncate((dir / "huge").c_str(), static_cast<off_t>(k_max_document_bytes + 1)), 0);
  Result<std::string> huge = read_document(dir / "huge");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(),
            "read file failed for " + (dir / "huge").string() + ": file larger than 16 MiB: " + (dir / "huge").string());
  // These are the 1025 bytes that the cap of 1024 refused above.
  EXPECT_TRUE(read_document(dir / "big")) << "the default cap is 16 MiB";
}

}  // namespace
}  // namespace kivo::platform::fs
