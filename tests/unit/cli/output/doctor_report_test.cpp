#include "cli/output/doctor_report.hpp"

#include "ansi.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::cli::output {
namespace {

std::string doctor(const std::vector<std::string>& errors, const std::vector<std::string>& warnings, bool colored,
                   bool json = false) {
  std::string text;
  EXPECT_TRUE(print_doctor_report(colored ? test::colored_into(text) : test::plain_into(text), errors, warnings, json));
  return text;
}

TEST(DoctorReportTest, AllChecksPassed) {
  EXPECT_EQ(doctor({}, {}, true), test::green("  all checks passed\n"));
  EXPECT_EQ(doctor({}, {}, false), "  all checks passed\n");
}

TEST(DoctorReportTest, WarningsComeBeforeErrorsThenTheCounts) {
  EXPECT_EQ(doctor({"lock missing", "target diverged"}, {".kivo/ not ignored"}, true),
            test::yellow("  ⚠ ") + ".kivo/ not ignored\n" + test::red("  ✗ ") + "lock missing\n" + test::red("  ✗ ") +
                "target diverged\n\n  1 warning(s)\n  2 error(s)\n");
  EXPECT_EQ(doctor({}, {"only one"}, false), "  ⚠ only one\n\n  1 warning(s)\n");
  EXPECT_EQ(doctor({"bad"}, {}, false), "  ✗ bad\n\n  1 error(s)\n");
}

TEST(DoctorReportTest, JsonKeepsItsKeyOrder) {
  EXPECT_EQ(doctor({}, {"w"}, true, true), R"({"ok":true,"errors":[],"warnings":["w"]})"
                                           "\n");
  EXPECT_EQ(doctor({"e"}, {}, true, true), R"({"ok":false,"errors":["e"],"warnings":[]})"
                                           "\n");
}

}  // namespace
}  // namespace kivo::cli::output
