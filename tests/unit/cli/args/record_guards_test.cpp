/*
 * Runs the record readers against commands that declare no arguments, to check the error each
 * reader reports by itself when a value it needs is absent. A Guard row names the case, an
 * optional sub-command word, the reader and the expected message. guard_message builds a tiny
 * grammar for the row, matches the words, steps down to the command's level and runs the reader
 * there. The order of fields in a record matters, since only the first missing one is reported.
 */
#include <gtest/gtest.h>

#include <functional>

#include "cli/arg_reader.hpp"
#include "cli/args/add_args.hpp"
#include "cli/args/build_args.hpp"
#include "cli/args/init_args.hpp"
#include "cli/args/link_args.hpp"
#include "cli/args/list_args.hpp"
#include "cli/args/list_show.hpp"
#include "cli/args/maintenance_args.hpp"
#include "cli/args/models_args.hpp"
#include "cli/grammar.hpp"
#include "cli/parser_backend.hpp"

namespace kivo::cli::args {
namespace {

// A record's reader run against a command that declares nothing: the parser
// cannot get here for a consistent grammar, so the reader's own guard speaks,
// naming the first field in record order that must have a value.
struct Guard {
  // Labels the row in failure output; it plays no part in the parsing, where the command is always
  // `cmd`.
  std::string name;
  std::string subcommand;  // the word given after the command, if any
  std::function<void(ArgReader&)> read;
  std::string message;  // empty: nothing is missing
};

// Returns the message the reader left behind, or nullopt if it was satisfied. A row with
// subcommand `show` is matched as the words `cmd show`.
std::optional<std::string> guard_message(const Guard& guard) {
  grammar::Command program;
  program.name = "kivo";
  grammar::Command& command = program.subcommand("cmd", "");
  std::vector<std::string> args = {"cmd"};
  if (!guard.subcommand.empty()) {
    // Declared without arguments as well, so the words match while the sub-command's own fields
    // are still missing when the reader looks for them.
    command.subcommand(guard.subcommand, "");
    args.push_back(guard.subcommand);
  }
  auto matched = match_arguments(program, args);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<ParsedLevel>>(matched)) << guard.name;
  // The expectation above records a failure but does not stop, and std::get would throw here. The
  // text returned instead equals none of the expected messages.
  if (!std::holds_alternative<std::unique_ptr<ParsedLevel>>(matched)) {
    return "no match";
  }
  std::optional<UsageError> failure;
  ArgReader top(*std::get<std::unique_ptr<ParsedLevel>>(matched), failure);
  // The matched tree starts at the program, so one step down is needed before the reader sees
  // `cmd` as its own command.
  ArgReader reader = top.subcommand();
  guard.read(reader);
  if (!failure) {
    return std::nullopt;
  }
  return failure->message;
}

// The readers return different record types. Taking the function as a template argument and
// dropping its result gives them one common signature, and the lambda needs no capture. The record
// itself is of no interest, only the failure it leaves.
template <auto Read>
std::function<void(ArgReader&)> reads() {
  return [](ArgReader& reader) { (void)Read(reader); };
}

TEST(ArgsRecordGuardTest, TheFirstMissingFieldInRecordOrderIsNamed) {
  const std::string required = "the following required argument was not provided: ";
  const std::string no_subcommand = "a subcommand is required but one was not provided";
  // Flags count as missing here too: `validate` names strict, which a user may leave off, because
  // an undeclared flag has no value at all. For `upgrade` the report is bump, since the names may
  // be empty. `agents` works without a sub-command and lets an unknown one pass, while the
  // list-or-show, build and models readers refuse both.
  const std::vector<Guard> guards = {
      {"add", "", reads<&read_add>(), required + "only_skills"},
      {"override", "", reads<&read_override>(), required + "source"},
      {"adopt", "", reads<&read_adopt>(), required + "path"},
      {"why", "", reads<&read_why>(), required + "name"},
      {"repair", "", reads<&read_repair>(), required + "ignore_requires_kivo"},
      {"upgrade", "", reads<&read_upgrade>(), required + "bump"},
      {"version", "", reads<&read_version>(), required + "bump"},
      {"validate", "", reads<&read_validate>(), required + "strict"},
      {"list", "", reads<&read_list>(), required + "status"},
      {"link", "", reads<&read_link>(), required + "target"},
      {"unlink", "", reads<&read_unlink>(), required + "target"},
      {"check", "", reads<&read_check>(), required + "verbose"},
      {"skills", "", reads<&read_skills>(), required + "model_invocable"},
      {"init", "", reads<&read_init>(), ""},
      {"agents", "", reads<&read_agents>(), ""},
      {"agents show", "show", reads<&read_agents>(), required + "name"},
      {"agents other", "other", reads<&read_agents>(), ""},
      {"list or show", "", reads<&read_list_show>(), no_subcommand},
      {"list or show other", "other", reads<&read_list_show>(), "the subcommand 'other' wasn't recognized"},
      {"list or show show", "show", reads<&read_list_show>(), required + "name"},
      {"build", "", reads<&read_build>(), no_subcommand},
      {"build launch-bundle", "launch-bundle", reads<&read_build>(), required + "literal_model"},
      {"build other", "other", reads<&read_build>(), "the subcommand 'other' wasn't recognized"},
      {"models", "", reads<&read_models>(), no_subcommand},
      {"models refresh", "refresh", reads<&read_models>(), ""},
      {"models list", "list", reads<&read_models>(), required + "all"},
      {"models aliases", "aliases", reads<&read_models>(), required + "refresh_models"},
      {"models catalog", "catalog", reads<&read_models>(), required + "refresh_models"},
      {"models resolve", "resolve", reads<&read_models>(), required + "name"},
      {"models prompting", "prompting", reads<&read_models>(), required + "reference"},
      {"models alias", "alias", reads<&read_models>(), required + "name"},
      {"models __refresh-probe", "__refresh-probe", reads<&read_models>(), required + "target"},
      {"models __refresh-catalog", "__refresh-catalog", reads<&read_models>(), required + "kivo_dir"},
      {"models other", "other", reads<&read_models>(), "the subcommand 'other' wasn't recognized"},
  };
  for (const Guard& guard : guards) {
    std::optional<std::string> message = guard_message(guard);
    if (guard.message.empty()) {
      EXPECT_FALSE(message) << guard.name << ": " << message.value_or("");
    } else {
      // Compares an optional with a string, so a reader that reports nothing also fails the row:
      // nullopt never equals a message.
      EXPECT_EQ(message, guard.message) << guard.name;
    }
  }
}

}  // namespace
}  // namespace kivo::cli::args
