/*
 * Turns the strings the parser stored for one command level into typed fields. Each read passes
 * through `values_of`, which checks the id against the grammar; required reads then record a
 * failure when no value is there, while optional ones return nothing. Failures do not stop the
 * reading: the caller fills its whole record and then checks `failed()`. Readers of nested
 * sub-commands share the same failure slot.
 */
#include "cli/arg_reader.hpp"

#include <cstdio>
#include <cstdlib>

#include "cli/value_parsers.hpp"
#include "error/result.hpp"

namespace kivo::cli {
namespace {

// Aborts instead of recording a usage error, since no command line can cause this: the grammar and
// the reading code disagree. The precision argument is needed because a `string_view` need not end
// in a null byte.
[[noreturn]] void misread(std::string_view id) {
  std::fprintf(stderr, "kivo: internal error: argument `%.*s` read under a type it was not declared with\n",
               static_cast<int>(id.size()), id.data());
  std::abort();
}

}  // namespace

// Null covers both an id the level does not declare and a declared one without an entry. The
// pointer refers into the parsed level and must not outlive it.
const ParsedArg* ArgReader::values_of(std::string_view id, grammar::ValueKind kind) const {
  const grammar::Arg* declared = m_level->command->find_arg(id);
  if (declared == nullptr) {
    return nullptr;
  }
  if (declared->kind != kind) {
    misread(id);
  }
  auto it = m_level->args.find(id);
  return it == m_level->args.end() ? nullptr : &it->second;
}

// The last value wins: `a` then `b` reads as `b`. A default the parser stored counts like a given
// value.
const std::string* ArgReader::last_value(std::string_view id, grammar::ValueKind kind) const {
  const ParsedArg* arg = values_of(id, kind);
  return arg == nullptr || arg->values.empty() ? nullptr : &arg->values.back();
}

void ArgReader::fail(std::string message) {
  // Later failures are dropped, so the message shown depends on the order in which the caller
  // reads its fields.
  if (!m_failure->has_value()) {
    *m_failure = UsageError{std::move(message)};
  }
}

// Null means the failure has been recorded; the typed readers then substitute an empty value so
// that the caller can carry on.
const std::string* ArgReader::single(std::string_view id, grammar::ValueKind kind) {
  const std::string* value = last_value(id, kind);
  if (value == nullptr) {
    fail("the following required argument was not provided: " + std::string(id));
  }
  return value;
}

// An entry that was not given reads as false without failing. Only a missing entry is a failure,
// so the parser must store one for unset flags too.
bool ArgReader::flag(std::string_view id) {
  const ParsedArg* arg = values_of(id, grammar::ValueKind::Flag);
  if (arg == nullptr) {
    fail("the following required argument was not provided: " + std::string(id));
    return false;
  }
  return arg->given;
}

std::string ArgReader::text(std::string_view id) {
  const std::string* value = single(id, grammar::ValueKind::Text);
  return value ? *value : std::string();
}

std::filesystem::path ArgReader::path(std::string_view id) {
  const std::string* value = single(id, grammar::ValueKind::Path);
  return value ? std::filesystem::path(*value) : std::filesystem::path();
}

// A missing value also reads as 0, so only `failed()` tells it from a real 0.
std::uint32_t ArgReader::u32(std::string_view id) {
  const std::string* value = single(id, grammar::ValueKind::U32);
  return value ? parse_u32_arg(*value).value_or(0) : 0;
}

std::uint64_t ArgReader::u64(std::string_view id) {
  const std::string* value = single(id, grammar::ValueKind::U64);
  return value ? parse_u64_arg(*value).value_or(0) : 0;
}

std::optional<std::string> ArgReader::optional_text(std::string_view id) {
  const std::string* value = last_value(id, grammar::ValueKind::Text);
  if (value == nullptr) {
    return std::nullopt;
  }
  return *value;
}

std::optional<std::filesystem::path> ArgReader::optional_path(std::string_view id) {
  const std::string* value = last_value(id, grammar::ValueKind::Path);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::filesystem::path(*value);
}

// Returns all values, not just the last. An empty list does not tell an undeclared id from one
// without values.
std::vector<std::string> ArgReader::texts(std::string_view id) {
  const ParsedArg* arg = values_of(id, grammar::ValueKind::Text);
  return arg == nullptr ? std::vector<std::string>() : arg->values;
}

std::optional<types::Harness> ArgReader::optional_harness(std::string_view id) {
  const std::string* value = last_value(id, grammar::ValueKind::Harness);
  if (value == nullptr) {
    return std::nullopt;
  }
  return types::parse_harness(*value);
}

// Keeps command-line order and repeats; a value that `parse_harness` does not know is left out
// without a failure.
std::vector<types::Harness> ArgReader::harnesses(std::string_view id) {
  std::vector<types::Harness> out;
  if (const ParsedArg* arg = values_of(id, grammar::ValueKind::Harness)) {
    for (const std::string& value : arg->values) {
      if (std::optional<types::Harness> harness = types::parse_harness(value)) {
        out.push_back(*harness);
      }
    }
  }
  return out;
}

std::optional<types::ApprovalMode> ArgReader::optional_approval(std::string_view id) {
  const std::string* value = last_value(id, grammar::ValueKind::Approval);
  if (value == nullptr) {
    return std::nullopt;
  }
  return parse_approval_arg(*value);
}

std::optional<types::SandboxMode> ArgReader::optional_sandbox(std::string_view id) {
  const std::string* value = last_value(id, grammar::ValueKind::Sandbox);
  if (value == nullptr) {
    return std::nullopt;
  }
  return parse_sandbox_arg(*value);
}

std::optional<types::Effort> ArgReader::optional_effort(std::string_view id) {
  const std::string* value = last_value(id, grammar::ValueKind::Effort);
  if (value == nullptr) {
    return std::nullopt;
  }
  return parse_effort_arg(*value);
}

// The view refers to the name held by the matched command, not to a copy.
std::optional<std::string_view> ArgReader::subcommand_name() const {
  if (!m_level->sub) {
    return std::nullopt;
  }
  return std::string_view(m_level->sub->command->name);
}

// The new reader writes to the same slot, so a failure below shows in the parent's `failed()`, and
// one already recorded by the parent is kept over any from the sub-command.
ArgReader ArgReader::subcommand() const {
  KIVO_ASSERT(m_level->sub != nullptr);
  return ArgReader(*m_level->sub, *m_failure);
}

void ArgReader::fail_missing_subcommand() { fail("a subcommand is required but one was not provided"); }

// For callers that compare the chosen name with those they handle and find no match; an earlier
// failure still takes precedence.
void ArgReader::fail_unknown_subcommand(std::string_view name) {
  fail("the subcommand '" + std::string(name) + "' wasn't recognized");
}

}  // namespace kivo::cli
