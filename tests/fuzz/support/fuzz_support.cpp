#include "support/fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace kivo::fuzz {
namespace {

// In memory when the machine has such a folder: the targets that read files
// make and remove a few for every input, and on a busy disk each of those
// waits for the journal.
std::string scratch_base() {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::filesystem::path make_scratch() {
  std::string pattern = scratch_base() + "/kivo-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    fail("cannot make the scratch folder");
  }
  return pattern;
}

void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch(), ignored);
}

}  // namespace

const std::filesystem::path& scratch() {
  static const std::filesystem::path path = [] {
    std::filesystem::path made = make_scratch();
    std::atexit(remove_scratch);
    return made;
  }();
  return path;
}

std::filesystem::path fresh_dir(std::string_view name) {
  std::filesystem::path dir = scratch() / name;
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  if (error || !std::filesystem::create_directories(dir, error) || error) {
    fail("cannot empty a scratch folder");
  }
  return dir;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    fail("cannot write a scratch file");
  }
}

void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace kivo::fuzz
