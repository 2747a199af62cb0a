/*
 * Runs a harness's own listing command and turns its standard output into model names. Both probes
 * go through `run_listing_program`, which starts the program, settles whether the run failed and
 * only then hands the output, line by line, to the rule it was given. A failure leaves the list
 * empty and fills the error, so a probe succeeds exactly when no error is set.
 */
#include "harness/listing_probe.hpp"

#include <vector>

#include "harness/probe_runner.hpp"
#include "harness/probe_text.hpp"
#include "harness/program_lookup.hpp"
#include "text/unicode.hpp"

namespace kivo::harness::probe {
namespace {

// An error comes with no lines. No error and no lines is still a successful run, whose output held
// nothing the rule accepted.
struct ListingRun {
  std::vector<std::string> lines;
  std::optional<std::string> error;
};

// Runs the listing program with standard error on /dev/null and applies
// `parse_line` to each line of its output.
using LineRule = std::optional<std::string> (*)(std::string_view);

ListingRun run_listing_program(std::string_view program_name, std::vector<std::string> args, std::uint64_t timeout_secs,
                    LineRule parse_line) {
  platform::process::TimedSpec spec;
  // Not found: the bare name, left to the start to refuse.
  std::optional<std::filesystem::path> found = find_harness_program(program_name);
  spec.program = found ? found->native() : std::string(program_name);
  spec.args = std::move(args);
  spec.errors = platform::process::ChildOutput::Null;
  spec.limit_secs = timeout_secs;
  Result<platform::process::TimedRun, platform::process::TimedFailure> ran = platform::process::run_timed(spec);

  std::optional<std::string> failure = run_end_failure(ran);
  // The first failure found is kept. The later checks dereference `ran`, so they rely on
  // `run_end_failure` having answered for a run that gave no value.
  if (!failure && ran->out_error) {
    failure = "stdout read failed: " + ran->out_error.message();
  }
  if (!failure) {
    // One malformed sequence fails the whole run, so no line rule sees text that is not UTF-8.
    if (std::optional<std::string> problem = utf8_problem(ran->out)) {
      failure = "invalid utf8: " + *problem;
    }
  }
  if (failure) {
    return ListingRun{{}, "model probe failed: " + *failure};
  }
  ListingRun listing;
  for (std::string_view line : split_lines(ran->out)) {
    if (std::optional<std::string> item = parse_line(line)) {
      listing.lines.push_back(std::move(*item));
    }
  }
  return listing;
}

}  // namespace

std::optional<std::string> parse_cursor_model_line(std::string_view line) {
  std::string cleaned = strip_ansi(text::trim_white_space(line));
  if (cleaned.empty() || text::ascii_lower(cleaned) == "available models" || cleaned.starts_with("Tip:")) {
    return std::nullopt;
  }
  // The first " - " with its spaces ends the slug, so hyphens inside a name survive: "a-1 - A -
  // new" gives "a-1", while "a-1-fast - A" is dropped for its ending.
  std::size_t dash = cleaned.find(" - ");
  if (dash == std::string::npos) {
    return std::nullopt;
  }
  std::string_view slug = text::trim_white_space(std::string_view(cleaned).substr(0, dash));
  if (slug.empty() || slug.ends_with("-fast")) {
    return std::nullopt;
  }
  return std::string(slug);
}

std::optional<std::string> parse_opencode_model_line(std::string_view line) {
  std::string cleaned = strip_ansi(text::trim_white_space(line));
  if (cleaned.find('/') == std::string::npos) {
    return std::nullopt;
  }
  return cleaned;
}

CursorProbeResult probe_cursor_models(std::uint64_t timeout_secs) {
  ListingRun listing = run_listing_program("cursor", {"agent", "--list-models"}, timeout_secs, parse_cursor_model_line);
  bool success = !listing.error;
  return CursorProbeResult{std::move(listing.lines), success, std::move(listing.error)};
}

OpenCodeProbeResult probe_opencode_models(std::uint64_t timeout_secs) {
  ListingRun listing = run_listing_program("opencode", {"models"}, timeout_secs, parse_opencode_model_line);
  bool success = !listing.error;
  return OpenCodeProbeResult{std::move(listing.lines), success, std::move(listing.error)};
}

CursorProbeResult run_cursor_probe() { return probe_cursor_models(probe_timeout_secs()); }

OpenCodeProbeResult run_opencode_probe() { return probe_opencode_models(probe_timeout_secs()); }

}  // namespace kivo::harness::probe
