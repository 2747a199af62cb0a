#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar.hpp"
#include "types/harness.hpp"
#include "types/policy_mode.hpp"

namespace kivo::cli {

// What the parser found for one argument: whether it was given and its
// values in command-line order (after splitting at its delimiter; the
// default value when it was not given).
struct ParsedArg {
  bool given = false;
  std::vector<std::string> values;
};

// One matched command level with every argument it declares, and the
// sub-command chosen below it.
struct ParsedLevel {
  const grammar::Command* command = nullptr;
  std::map<std::string, ParsedArg, std::less<>> args;
  std::unique_ptr<ParsedLevel> sub;
};

// A usage error found after the parser accepted the command line.
struct UsageError {
  std::string message;
};

// Reads one level's values back by id into an arguments record. The first
// failure is kept in the shared slot; later reads return empty values, and
// the caller drops the half-read record.
class ArgReader {
 public:
  ArgReader(const ParsedLevel& level, std::optional<UsageError>& failure) : m_level(&level), m_failure(&failure) {}

  // Required fields: a missing value fails with
  // "the following required argument was not provided: {id}".
  bool flag(std::string_view id);
  std::string text(std::string_view id);
  std::filesystem::path path(std::string_view id);
  std::uint32_t u32(std::string_view id);
  std::uint64_t u64(std::string_view id);

  // Optional fields and lists never fail.
  std::optional<std::string> optional_text(std::string_view id);
  std::optional<std::filesystem::path> optional_path(std::string_view id);
  std::vector<std::string> texts(std::string_view id);
  std::optional<types::Harness> optional_harness(std::string_view id);
  std::vector<types::Harness> harnesses(std::string_view id);
  std::optional<types::ApprovalMode> optional_approval(std::string_view id);
  std::optional<types::SandboxMode> optional_sandbox(std::string_view id);
  std::optional<types::Effort> optional_effort(std::string_view id);

  // The chosen sub-command's name, none when none was given.
  std::optional<std::string_view> subcommand_name() const;
  // The reader of the chosen sub-command's level; only after
  // `subcommand_name` gave a name.
  ArgReader subcommand() const;

  // "a subcommand is required but one was not provided"
  void fail_missing_subcommand();
  // "the subcommand '{}' wasn't recognized"
  void fail_unknown_subcommand(std::string_view name);

  bool failed() const { return m_failure->has_value(); }

 private:
  // The values of `id`; none when the level does not declare it. Reading an
  // id under another kind than its declaration is a program defect.
  const ParsedArg* values_of(std::string_view id, grammar::ValueKind kind) const;
  // The last value given, none when there is none.
  const std::string* last_value(std::string_view id, grammar::ValueKind kind) const;
  const std::string* single(std::string_view id, grammar::ValueKind kind);
  void fail(std::string message);

  const ParsedLevel* m_level;
  std::optional<UsageError>* m_failure;
};

}  // namespace kivo::cli
