#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cli/parse_cli.hpp"

// Tables of command lines run against the real parser: each accepted line
// must read back into exactly the expected record, each refused one must be
// a usage error (exit code 2) whose text holds the expected words.
namespace kivo::cli::args_table {

inline std::variant<Cli, ParseFailure> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kivo");
  return parse_cli(args);
}

inline std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) {
    out += "[" + arg + "]";
  }
  return out;
}

// `record` changed by `change`: the expected records of a table.
template <class Record, class Change>
Record with(Record record, Change change) {
  change(record);
  return record;
}

template <class Record>
struct Accepted {
  std::vector<std::string> args;
  Record expected;
};

struct Refused {
  std::vector<std::string> args;
  std::string says;  // a piece of the parser's message
};

template <class Record>
void expect_records(const std::vector<Accepted<Record>>& cases) {
  for (const Accepted<Record>& c : cases) {
    auto result = parse(c.args);
    if (const auto* failure = std::get_if<ParseFailure>(&result)) {
      ADD_FAILURE() << joined(c.args) << " refused:\n" << failure->text;
      continue;
    }
    const Cli& cli = std::get<Cli>(result);
    const Record* got = std::get_if<Record>(&cli.command.value);
    ASSERT_NE(got, nullptr) << joined(c.args) << " chose another command";
    EXPECT_TRUE(*got == c.expected) << joined(c.args) << " read back into another record";
  }
}

inline void expect_usage_errors(const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    auto result = parse(c.args);
    const auto* failure = std::get_if<ParseFailure>(&result);
    if (failure == nullptr) {
      ADD_FAILURE() << joined(c.args) << " accepted";
      continue;
    }
    EXPECT_EQ(failure->kind, ParseFailure::Kind::Usage) << joined(c.args) << "\n" << failure->text;
    EXPECT_EQ(failure->exit_code(), 2) << joined(c.args);
    EXPECT_NE(failure->text.find(c.says), std::string::npos) << joined(c.args) << "\n" << failure->text;
  }
}

// The help text of `args` (which must ask for help).
inline std::string help_of(const std::vector<std::string>& args) {
  auto result = parse(args);
  const auto* failure = std::get_if<ParseFailure>(&result);
  if (failure == nullptr || failure->kind != ParseFailure::Kind::Help) {
    ADD_FAILURE() << joined(args) << " gave no help";
    return std::string();
  }
  return failure->text;
}

// Every piece appears in `text`, in this order.
inline void expect_in_order(const std::string& text, const std::vector<std::string>& pieces) {
  std::size_t at = 0;
  for (const std::string& piece : pieces) {
    std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << text;
    at = found + piece.size();
  }
}

}  // namespace kivo::cli::args_table
