#pragma once

#include <string>
#include <string_view>

namespace kivo::test {

// Compares `actual` with the golden file `relative` under tests/fixtures (a
// gtest failure shows both). With KIVO_UPDATE_GOLDEN=1 the file is rewritten
// instead and the test fails, so a deliberate change of layout is one run
// away and an accidental one can never pass.
void expect_golden(std::string_view relative, const std::string& actual);

}  // namespace kivo::test
