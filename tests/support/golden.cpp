#include "support/golden.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace kivo::test {

void expect_golden(std::string_view relative, const std::string& actual) {
  std::filesystem::path path = std::filesystem::path(KIVO_FIXTURES_DIR) / relative;
  const char* update = ::getenv("KIVO_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    // The run fails all the same: a rewrite must be looked at, and a
    // variable left set must never let a changed output pass.
    bool same = std::filesystem::exists(path) && read_file(path) == actual;
    if (!same) {
      write_file(path, actual);
    }
    ADD_FAILURE() << (same ? "golden file unchanged: " : "golden file rewritten: ") << path
                  << " (KIVO_UPDATE_GOLDEN=1 always fails; review the change and run again without it)";
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << "golden file missing: " << path << " (run with KIVO_UPDATE_GOLDEN=1)";
  EXPECT_EQ(actual, read_file(path)) << "golden file: " << path;
}

}  // namespace kivo::test
