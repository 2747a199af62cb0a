#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/grammar.hpp"
#include "types/harness.hpp"
#include "types/policy_mode.hpp"

namespace kivo::cli {

// A harness name as `types::parse_harness` reads it, or the failure text
// naming the value as typed and the five accepted names.
std::variant<types::Harness, std::string> parse_harness_arg(std::string_view text);

// Exact, case-sensitive matches of the four spellings; nothing is trimmed.
std::optional<types::ApprovalMode> parse_approval_arg(std::string_view text);
std::optional<types::SandboxMode> parse_sandbox_arg(std::string_view text);
std::optional<types::Effort> parse_effort_arg(std::string_view text);

// Decimal digits only, no sign, within the type's range.
std::optional<std::uint32_t> parse_u32_arg(std::string_view text);
std::optional<std::uint64_t> parse_u64_arg(std::string_view text);

// The possible values the parser shows for `kind`, in help order; empty when
// the kind reports none.
std::vector<std::string_view> possible_values(grammar::ValueKind kind);

// Why `value` is refused for `kind`, or none when it is accepted.
std::optional<std::string> check_value(grammar::ValueKind kind, std::string_view value);

}  // namespace kivo::cli
