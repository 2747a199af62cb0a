#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

// What the fuzz targets share: the input as text, a scratch folder for the
// readers that take a path, and a check that stops the run with a message.
//
// Every target is linked into one binary: each of them pulled in most of
// the library, and nineteen copies of it filled the disk of a CI machine.
// The name the binary is started under (`fuzz_<target>`, a link to it)
// picks the target.
namespace kivo::fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

// Called by `KIVO_FUZZ_TARGET` before main; the name is the file's name
// without "_fuzz.cpp".
bool register_target(const char* name, Target target);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process, made on first use and removed at exit.
const std::filesystem::path& scratch();

// `scratch() / name`, emptied (or made) for this input.
std::filesystem::path fresh_dir(std::string_view name);

// Writes `bytes` as the whole file at `path`, making its parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Prints "fuzz check failed: {what}" and aborts, which libFuzzer reports
// as a crash and keeps the input of.
[[noreturn]] void fail(std::string_view what);

}  // namespace kivo::fuzz

// Defines a target: `KIVO_FUZZ_TARGET(lock) { ...data, size... }`.
#define KIVO_FUZZ_TARGET(name)                                                          \
  static int kivo_fuzz_target_##name(const std::uint8_t* data, std::size_t size);      \
  [[maybe_unused]] static const bool kivo_fuzz_registered_##name =                     \
      ::kivo::fuzz::register_target(#name, kivo_fuzz_target_##name);                    \
  static int kivo_fuzz_target_##name(const std::uint8_t* data, std::size_t size)

#define KIVO_FUZZ_CHECK(condition, what) \
  do {                                   \
    if (!(condition)) {                  \
      ::kivo::fuzz::fail(what);          \
    }                                    \
  } while (false)
