/*
 * Lets many fuzz targets share one binary and gives them scratch files. Targets enter themselves
 * in a map before main; libFuzzer then calls the initializer once, which picks one by the
 * program's name, and every input after that goes to the picked target. Problems in the helpers
 * and failed checks both end in fail(), which aborts.
 */
#include "support/fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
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
  // A TMPDIR that is set but empty counts as unset.
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::filesystem::path make_scratch() {
  // mkdtemp overwrites the six X in place, so `pattern` holds the real folder name afterwards.
  std::string pattern = scratch_base() + "/kivo-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    fail("cannot make the scratch folder");
  }
  return pattern;
}

// A local static is built on first call, so registration works whatever order the files' static
// initializers run in. `std::less<>` allows lookup by string_view.
std::map<std::string, Target, std::less<>>& targets() {
  static std::map<std::string, Target, std::less<>> registered;
  return registered;
}

Target selected = nullptr;

void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch(), ignored);
}

}  // namespace

// The result only gives the macro's static bool something to be initialized from. With a repeated
// name, emplace keeps the first target.
bool register_target(const char* name, Target target) {
  targets().emplace(name, target);
  return true;
}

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
  // create_directories returns false for a folder that already exists, so this also catches one
  // that outlived the removal.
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
  // Closing flushes the buffer, so the test below sees late write errors too. A failed open shows
  // up there as well.
  out.close();
  if (!out) {
    fail("cannot write a scratch file");
  }
}

void fail(std::string_view what) {
  // A string_view need not end in a null byte, hence the explicit length.
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace kivo::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  namespace fuzz = kivo::fuzz;
  std::string_view program = *argc > 0 ? (*argv)[0] : "";
  // For example, `/build/fuzz_lock` is cut to `fuzz_lock` and then to `lock`.
  if (auto slash = program.rfind('/'); slash != std::string_view::npos) {
    program.remove_prefix(slash + 1);
  }
  std::string_view name = program;
  if (name.starts_with("fuzz_")) {
    name.remove_prefix(5);
  }
  auto found = fuzz::targets().find(name);
  if (found == fuzz::targets().end()) {
    std::fprintf(stderr, "no fuzz target named \"%.*s\"; start this binary as fuzz_<target>, one of:",
                 static_cast<int>(name.size()), name.data());
    for (const auto& [known, target] : fuzz::targets()) {
      std::fprintf(stderr, " %s", known.c_str());
    }
    std::fprintf(stderr, "\n");
    std::exit(2);
  }
  fuzz::selected = found->second;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kivo::fuzz::selected(data, size);
}
