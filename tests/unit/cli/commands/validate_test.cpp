/*
 * Covers the request, the verdict and the printed text of the validate command. Diagnostics go in
 * as a list with a strict flag; the printer writes one line for each to the error stream and a
 * summary to the output stream, then returns the exit code. The counting function is run on the
 * same input, so that printed result and verdict are held together. Both streams are string
 * buffers, which makes blank lines and order part of what is compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/validate.hpp"

namespace kivo::cli::validate {
namespace {

// Takes level and code first because the tests vary these, then puts them in the order that
// `Diagnostic` declares its fields.
Diagnostic validate_diag(DiagnosticLevel level, std::string code, std::string message,
                         std::optional<std::string> context = std::nullopt) {
  return Diagnostic{std::move(message), std::move(context), std::move(code), level, std::nullopt};
}

TEST(ValidateRequest, IsAPlainDryRunThatSkipsNoCheck) {
  sync::SyncRequest request = dry_run_request();
  sync::SyncRequest expected;
  expected.options.diff = true;
  EXPECT_EQ(request, expected);
  // The comparison above takes its other values from a default request, so it would still hold if
  // a default changed. These checks fix the defaults themselves.
  EXPECT_FALSE(request.mutation);
  EXPECT_FALSE(request.upgrade);
  EXPECT_EQ(request.mode, sync::SyncMode::Normal);
  EXPECT_EQ(request.verbosity, 0);
}

TEST(ValidateVerdict, CountsLinesAndSummaryByLevelAndStrictness) {
  const Diagnostic error = validate_diag(DiagnosticLevel::Error, "compat-version", "too old");
  const Diagnostic warning = validate_diag(DiagnosticLevel::Warning, "local-shadow", "shadowed", "agents/a.md");
  const Diagnostic info = validate_diag(DiagnosticLevel::Info, "config-entry-suppressed", "kept");
  struct Case {
    std::string name;
    Diagnostics diagnostics;
    bool strict;
    std::string err;
    std::string out;
    int code;
  };
  const std::string clean = "\n  \u2713 validate: clean\n";
  // Strict mode turns warnings into errors, in the printed label as well as in the count. Error,
  // warning, info, warning gives 1 error and 2 warnings normally, but 1 + 2 = 3 errors when
  // strict. Info lines are printed but never counted, and warnings alone still end in the clean
  // summary with exit code 0.
  const std::vector<Case> cases = {
      {"nothing", {}, false, "", clean, 0},
      {"nothing strict", {}, true, "", clean, 0},
      {"info alone", {info}, false, "  info[config-entry-suppressed]: kept\n", clean, 0},
      {"info alone strict", {info}, true, "  info[config-entry-suppressed]: kept\n", clean, 0},
      {"warning alone", {warning}, false, "  warning[local-shadow]: shadowed (agents/a.md)\n", clean, 0},
      {"warning strict", {warning}, true, "  error[local-shadow]: shadowed (agents/a.md)\n",
       "\n  \u2717 validate: 1 error(s)\n", 1},
      {"error alone", {error}, false, "  error[compat-version]: too old\n", "\n  \u2717 validate: 1 error(s)\n", 1},
      {"error and warnings", {error, warning, info, warning}, false,
       "  error[compat-version]: too old\n  warning[local-shadow]: shadowed (agents/a.md)\n"
       "  info[config-entry-suppressed]: kept\n  warning[local-shadow]: shadowed (agents/a.md)\n",
       "\n  \u2717 validate: 1 error(s), 2 warning(s)\n", 1},
      {"error and warnings strict", {error, warning, info, warning}, true,
       "  error[compat-version]: too old\n  error[local-shadow]: shadowed (agents/a.md)\n"
       "  info[config-entry-suppressed]: kept\n  error[local-shadow]: shadowed (agents/a.md)\n",
       "\n  \u2717 validate: 3 error(s)\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    std::string err;
    // Colour is off on both streams, so the buffers hold only the text that the cases spell out.
    int code = print_text(output::ColorStream(output::Sink::buffer(out), output::ColorChoice::Never),
                          output::ColorStream(output::Sink::buffer(err), output::ColorChoice::Never), c.diagnostics,
                          c.strict);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(code, c.code);
    Verdict verdict = count(c.diagnostics, c.strict);
    // Clean has to mean exactly exit code 0, so a case with warnings alone counts as clean unless
    // strict is set.
    EXPECT_EQ(verdict.clean(), c.code == 0);
    if (c.strict) {
      EXPECT_EQ(verdict.warning_count, 0U);
    }
  }
}

TEST(ValidateVerdict, MessagesNeverDriveTheTerminal) {
  std::string out;
  std::string err;
  // Colour is forced on, so the missing escape byte cannot be explained by a plain stream. Only
  // that byte is checked; how the rest of the sequence is shown is left open.
  print_text(output::ColorStream(output::Sink::buffer(out), output::ColorChoice::Always),
             output::ColorStream(output::Sink::buffer(err), output::ColorChoice::Always),
             {validate_diag(DiagnosticLevel::Warning, "skill-schema-warning", "bad \x1b[31mname")}, false);
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

}  // namespace
}  // namespace kivo::cli::validate
