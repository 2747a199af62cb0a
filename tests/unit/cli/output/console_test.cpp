#include "cli/output/console.hpp"

#include "ansi.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace kivo::cli::output {
namespace {

using kivo::test::ScopedEnv;

TEST(ConsoleTest, ColourChoiceFollowsNoColorAndTerm) {
  struct Case {
    std::optional<std::string> no_color;
    std::optional<std::string> term;
    ColorChoice expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, ColorChoice::Always},  // no terminal check either
      {std::nullopt, "xterm-256color", ColorChoice::Always},
      {"", std::nullopt, ColorChoice::Never},  // present but empty still counts
      {"1", "xterm", ColorChoice::Never},
      {std::nullopt, "dumb", ColorChoice::Never},
      {std::nullopt, "DUMB", ColorChoice::Always},
      {std::nullopt, "", ColorChoice::Always},
  };
  for (const Case& c : cases) {
    ScopedEnv no_color("NO_COLOR", c.no_color);
    ScopedEnv term("TERM", c.term);
    EXPECT_EQ(color_choice_from_env(), c.expected)
        << "NO_COLOR=" << c.no_color.value_or("<unset>") << " TERM=" << c.term.value_or("<unset>");
    EXPECT_EQ(stdout_stream().choice(), c.expected);
    EXPECT_EQ(stderr_stream().choice(), c.expected);
  }
}

TEST(ConsoleTest, ColouredRunsUseEachSgrColourBetweenResets) {
  std::string text;
  ColorStream out = test::colored_into(text);
  out.write_colored(Color::Green, "g");
  out.write_colored(Color::Yellow, "y");
  out.write_colored(Color::Red, "r");
  out.write_colored(Color::Cyan, "c");
  out.write_colored(Color::White, "w");
  out.write("plain");
  EXPECT_EQ(text,
            "\x1b[0m\x1b[32mg\x1b[0m\x1b[0m\x1b[33my\x1b[0m\x1b[0m\x1b[31mr\x1b[0m"
            "\x1b[0m\x1b[36mc\x1b[0m\x1b[0m\x1b[37mw\x1b[0mplain");

  std::string plain;
  test::plain_into(plain).write_colored(Color::Red, "r");
  EXPECT_EQ(plain, "r");
}

// Text printed in text mode comes from manifests and downloads: only the
// stream's own colour sequences reach the terminal.
TEST(ConsoleTest, ControlCharactersInTheTextAreEscaped) {
  std::string text;
  ColorStream out = test::colored_into(text);
  out.write("a\x1b]0;pwned\x07" "b\n");
  out.write_colored(Color::Red, "\x1b[2Jx");
  EXPECT_EQ(text, "a\\u{1b}]0;pwned\\u{7}b\n\x1b[0m\x1b[31m\\u{1b}[2Jx\x1b[0m");

  std::string plain;
  test::plain_into(plain).write_colored(Color::Red, "\r\x9b");
  EXPECT_EQ(plain, "\\r\x9b") << "a lone byte 0x9b is no UTF-8 character and stays";
}

// Warnings, reports and JSON lines of every module are written here: none
// shows a password, whichever module built the text.
TEST(ConsoleTest, EveryWriteMasksPasswords) {
  std::string text;
  Sink sink = Sink::buffer(text);
  sink.write("warning: fetch https://u:pw@github.com/o/r and user:secret@github.com/org/repo\n");
  sink.write("{\"url\":\"https://t:x@gitlab.com/g/r\"}\n");
  test::plain_into(text).write_colored(Color::Red, "ssh://a:b@host.example/x");
  EXPECT_EQ(text,
            "warning: fetch https://u:***@github.com/o/r and user:***@github.com/org/repo\n"
            "{\"url\":\"https://t:***@gitlab.com/g/r\"}\n"
            "ssh://a:***@host.example/x");
}

TEST(ConsoleTest, RedirectedFileCarriesTheSequences) {
  ScopedEnv no_color("NO_COLOR", std::nullopt);
  ScopedEnv term("TERM", std::nullopt);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ColorStream(Sink::file(file), color_choice_from_env()).write_colored(Color::Green, "ok\n");
  std::rewind(file);
  char buffer[64] = {};
  const std::size_t length = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  EXPECT_EQ(std::string(buffer, length), test::green("ok\n"));
}

}  // namespace
}  // namespace kivo::cli::output
