/*
 * Checks and converts the text of command-line values. During matching, the parser backend calls
 * `check_value` on option and positional values; an empty optional means accepted, a string is the
 * refusal to print. The typed `parse_*_arg` functions do the conversion, and `check_value` reuses
 * them for numbers and harness names, so both agree on what is valid. Approval, sandbox and effort
 * words come from one name table each, shared by conversion, checking and the list of possible
 * values in the help text.
 */
#include "cli/value_parsers.hpp"

#include <charconv>

#include "text/unicode.hpp"

namespace kivo::cli {
namespace {

// The index of the matching name is cast to `Mode`, so the enumerators must count up from 0 in the
// order of the table. The comparison is exact, case included.
template <class Mode, std::size_t N>
std::optional<Mode> match_name(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) {
      return static_cast<Mode>(i);
    }
  }
  return std::nullopt;
}

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  // Only digits pass, so "+5", "-1" and " 7" are refused, while leading zeros are fine: "007"
  // gives 7.
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for `T` is reported through `ec`: "4294967296" is all digits but gives no
  // value for a 32-bit `T`.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// "{a,b,c,d}": the set as the parser names it in its own messages.
std::string value_set(const std::vector<std::string_view>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += values[i];
  }
  out += '}';
  return out;
}

}  // namespace

std::variant<types::Harness, std::string> parse_harness_arg(std::string_view text) {
  if (std::optional<types::Harness> harness = types::parse_harness(text)) {
    return *harness;
  }
  std::string message = "unknown harness `";
  message += text;
  message += "`; expected one of: ";
  message += types::harness_names_joined();
  return message;
}

std::optional<types::ApprovalMode> parse_approval_arg(std::string_view text) {
  return match_name<types::ApprovalMode>(types::k_approval_mode_names, text);
}

std::optional<types::SandboxMode> parse_sandbox_arg(std::string_view text) {
  return match_name<types::SandboxMode>(types::k_sandbox_mode_names, text);
}

std::optional<types::Effort> parse_effort_arg(std::string_view text) {
  return match_name<types::Effort>(types::k_effort_names, text);
}

std::optional<std::uint32_t> parse_u32_arg(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }

std::optional<std::uint64_t> parse_u64_arg(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

// An empty result means the kind has no fixed word list, and the help text then leaves the list
// out.
std::vector<std::string_view> possible_values(grammar::ValueKind kind) {
  using grammar::ValueKind;
  switch (kind) {
    case ValueKind::Approval:
      return {types::k_approval_mode_names.begin(), types::k_approval_mode_names.end()};
    case ValueKind::Sandbox:
      return {types::k_sandbox_mode_names.begin(), types::k_sandbox_mode_names.end()};
    case ValueKind::Effort:
      return {types::k_effort_names.begin(), types::k_effort_names.end()};
    default:
      return {};
  }
}

std::optional<std::string> check_value(grammar::ValueKind kind, std::string_view value) {
  using grammar::ValueKind;
  // Every kind with a value is text first; only paths may hold any bytes.
  if (kind != ValueKind::Path && kind != ValueKind::Flag && !text::is_valid_utf8(value)) {
    return std::string("invalid UTF-8 was found in the value");
  }
  switch (kind) {
    case ValueKind::Flag:
    case ValueKind::Text:
      return std::nullopt;
    case ValueKind::Path:
      // An option written as `--name=` reaches this check with an empty value.
      if (value.empty()) {
        return std::string("an empty value is not a path");
      }
      return std::nullopt;
    case ValueKind::U32:
      if (!parse_u32_arg(value)) {
        return std::string(value) + " is not a decimal integer from 0 to 4294967295";
      }
      return std::nullopt;
    case ValueKind::U64:
      if (!parse_u64_arg(value)) {
        return std::string(value) + " is not a decimal integer from 0 to 18446744073709551615";
      }
      return std::nullopt;
    case ValueKind::Harness: {
      auto parsed = parse_harness_arg(value);
      if (auto* message = std::get_if<std::string>(&parsed)) {
        return *message;
      }
      return std::nullopt;
    }
    case ValueKind::Approval:
    case ValueKind::Sandbox:
    case ValueKind::Effort: {
      std::vector<std::string_view> values = possible_values(kind);
      for (std::string_view accepted : values) {
        if (accepted == value) {
          return std::nullopt;
        }
      }
      return std::string(value) + " not in " + value_set(values);
    }
  }
  return std::nullopt;
}

}  // namespace kivo::cli
