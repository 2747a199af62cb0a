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
    write_file(path, actual);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << "golden file missing: " << path << " (run with KIVO_UPDATE_GOLDEN=1)";
  EXPECT_EQ(actual, read_file(path)) << "golden file: " << path;
}

}  // namespace kivo::test
