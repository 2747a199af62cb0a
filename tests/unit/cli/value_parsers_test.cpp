/*
 * Pins how command-line values become typed values or are refused. The harness parser returns
 * either the enum or an error text, while the mode and number parsers return an empty result on
 * refusal. check_value works the other way round: it returns the error message, so an empty result
 * means the value is accepted.
 */
#include "cli/value_parsers.hpp"

#include <gtest/gtest.h>

namespace kivo::cli {
namespace {

TEST(ValueParsersTest, HarnessIsTrimmedAndCaseBlind) {
  EXPECT_EQ(std::get<types::Harness>(parse_harness_arg(" Codex ")), types::Harness::Codex);
  EXPECT_EQ(std::get<types::Harness>(parse_harness_arg("OPENCODE")), types::Harness::Opencode);
  const std::string names = "claude, codex, pi, cursor, opencode";
  EXPECT_EQ(std::get<std::string>(parse_harness_arg("claude-code")),
            "unknown harness `claude-code`; expected one of: " + names);
  EXPECT_EQ(std::get<std::string>(parse_harness_arg("")), "unknown harness ``; expected one of: " + names);
  // The message quotes the input as typed, blanks included, although matching trims it first.
  EXPECT_EQ(std::get<std::string>(parse_harness_arg(" x ")), "unknown harness ` x `; expected one of: " + names);
  EXPECT_TRUE(possible_values(grammar::ValueKind::Harness).empty());
}

TEST(ValueParsersTest, ModesMatchExactly) {
  EXPECT_EQ(parse_approval_arg("auto"), types::ApprovalMode::Auto);
  EXPECT_EQ(parse_approval_arg("never"), types::ApprovalMode::Never);
  EXPECT_FALSE(parse_approval_arg("AUTO"));
  EXPECT_FALSE(parse_approval_arg(" auto"));
  EXPECT_EQ(parse_sandbox_arg("read-only"), types::SandboxMode::ReadOnly);
  EXPECT_EQ(parse_sandbox_arg("danger-full-access"), types::SandboxMode::DangerFullAccess);
  EXPECT_FALSE(parse_sandbox_arg("read_only"));
  EXPECT_EQ(parse_effort_arg("xhigh"), types::Effort::Xhigh);
  EXPECT_FALSE(parse_effort_arg("max"));
  EXPECT_EQ(check_value(grammar::ValueKind::Sandbox, "read_only"),
            "read_only not in {default,read-only,workspace-write,danger-full-access}");
  EXPECT_EQ(possible_values(grammar::ValueKind::Effort),
            (std::vector<std::string_view>{"low", "medium", "high", "xhigh"}));
  EXPECT_EQ(possible_values(grammar::ValueKind::Approval),
            (std::vector<std::string_view>{"default", "auto", "confirm", "never"}));
}

TEST(ValueParsersTest, TextMustBeUtf8AndPathsMustNotBeEmpty) {
  // EXPECT_FALSE here means no error: empty text is fine, while an empty path is refused below.
  EXPECT_FALSE(check_value(grammar::ValueKind::Text, ""));
  EXPECT_FALSE(check_value(grammar::ValueKind::Text, "caf\xc3\xa9"));
  // A lone 0xE9 opens a three-byte UTF-8 sequence that never continues, so Text refuses it; Path
  // accepts the same bytes.
  EXPECT_TRUE(check_value(grammar::ValueKind::Text, "caf\xe9"));
  EXPECT_TRUE(check_value(grammar::ValueKind::Path, ""));
  EXPECT_FALSE(check_value(grammar::ValueKind::Path, "caf\xe9"));
  EXPECT_TRUE(check_value(grammar::ValueKind::Harness, "\xff"));
}

TEST(ValueParsersTest, UnsignedNumbersAreDecimalDigitsInRange) {
  EXPECT_EQ(parse_u32_arg("0"), 0u);
  EXPECT_EQ(parse_u32_arg("007"), 7u);
  EXPECT_EQ(parse_u32_arg("4294967295"), 4294967295u);
  EXPECT_EQ(parse_u64_arg("18446744073709551615"), 18446744073709551615ull);
  // Signs, blanks and hex prefixes are refused rather than skipped. 4294967296 is one above the
  // 32-bit maximum and must fail, not wrap to 0.
  for (const char* bad : {"", "-1", "+1", " 1", "1 ", "0x10", "4294967296"}) {
    EXPECT_FALSE(parse_u32_arg(bad)) << bad;
  }
  EXPECT_FALSE(parse_u64_arg("18446744073709551616"));
  EXPECT_FALSE(parse_u64_arg("-0"));
}

}  // namespace
}  // namespace kivo::cli
