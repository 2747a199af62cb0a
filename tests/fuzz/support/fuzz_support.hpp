#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

// What the fuzz targets share: the input as text, a scratch folder for the
// readers that take a path, and a check that stops the run with a message.
namespace kivo::fuzz {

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

#define KIVO_FUZZ_CHECK(condition, what) \
  do {                                   \
    if (!(condition)) {                  \
      ::kivo::fuzz::fail(what);          \
    }                                    \
  } while (false)
