// A downloaded archive unpacked into a folder of its own: whatever the bytes,
// nothing may be written beside that folder, and no link may be made.
#include <filesystem>
#include <system_error>

#include "source/tar_gz.hpp"
#include "support/fuzz_support.hpp"

namespace {

void check_tree(const std::filesystem::path& root) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    KIVO_FUZZ_CHECK(!it->is_symlink(), "the extraction made a link");
  }
}

}  // namespace

KIVO_FUZZ_TARGET(tar_gz) {
  std::filesystem::path box = kivo::fuzz::fresh_dir("box");
  std::filesystem::path destination = box / "out";
  std::ignore = kivo::source::extract_tar_gz(kivo::fuzz::as_text(data, size), destination,
                                             kivo::source::ExtractLimits{std::uint64_t{8} << 20, 10'000});
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(box, error)) {
    KIVO_FUZZ_CHECK(entry.path() == destination, "the extraction wrote beside its folder");
  }
  check_tree(box);
  return 0;
}
