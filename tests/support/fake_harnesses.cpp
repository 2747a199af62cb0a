/*
 * Writes shell bodies that imitate the model listings of harness programs and registers them with
 * FakePrograms.
 */
#include "support/fake_harnesses.hpp"

namespace kivo::test {
namespace {

std::string print_lines(const std::vector<std::string>& lines, std::string_view suffix = "") {
  // The shell's printf repeats its format for each argument, so lines a and b give "printf '%s\n'
  // 'a' 'b'" and print two lines. A line must not hold a single quote.
  std::string body = "printf '%s\\n'";
  for (const std::string& line : lines) {
    body += " '" + line + std::string(suffix) + "'";
  }
  // With no arguments printf would still print one empty line, so an empty list becomes "true",
  // which prints nothing.
  return lines.empty() ? std::string("true") : body;
}

}  // namespace

void add_fake_cursor(FakePrograms& fakes, const std::vector<std::string>& slugs) {
  fakes.add("cursor", "printf 'Available models\\n'\n" + print_lines(slugs, " - A model"));
}

void add_fake_opencode(FakePrograms& fakes, const std::vector<std::string>& models) {
  fakes.add("opencode", print_lines(models));
}

void add_fake_pi(FakePrograms& fakes, const std::vector<std::string>& models) {
  fakes.add("pi", "case \"$1\" in\n--version) echo 'pi 1.0.0' ;;\n--help) echo 'Usage: pi --mode rpc' ;;\n"
                  "--list-models) " +
                      print_lines(models) + " ;;\nesac");
}

void add_failing_program(FakePrograms& fakes, std::string_view name) { fakes.add(name, "exit 1"); }

}  // namespace kivo::test
