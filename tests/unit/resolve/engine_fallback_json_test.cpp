/*
 * Checks the JSON text of a fallback report, once with nested records and once empty.
 */
#include "resolve/engine_fallback_json.hpp"

#include <gtest/gtest.h>

#include "support/json_text.hpp"

namespace kivo::resolve {
namespace {

TEST(EngineFallbackJsonTest, NestedRecordsPrintWithSortedKeys) {
  EngineFallbackReport report;
  report.source = "tools";
  // The second entry has no requirements and must print an empty list.
  report.skipped = {{"3.0.0", {{"kivo", "^0.20"}, {"halvoran", ">=2"}}}, {"2.5.0", {}}};
  report.selected_version = "2.4.1";
  report.engines = {"kivo", "halvoran"};
  // Keys are sorted at each level, but lists keep the report's order, so `kivo` stays before
  // `halvoran`.
  EXPECT_EQ(test::json_text(engine_fallback_value(report)),
            R"({"engines":["kivo","halvoran"],"selected_version":"2.4.1","skipped":[)"
            R"({"requirements":[{"engine":"kivo","requirement":"^0.20"},{"engine":"halvoran","requirement":">=2"}],)"
            R"("version":"3.0.0"},{"requirements":[],"version":"2.5.0"}],"source":"tools"})");

  // Empty fields are printed, not left out.
  EXPECT_EQ(test::json_text(engine_fallback_value(EngineFallbackReport{})),
            R"({"engines":[],"selected_version":"","skipped":[],"source":""})");
}

}  // namespace
}  // namespace kivo::resolve
