/*
 * Runs the Pi program up to three times, for its version, its help and its model listing, and
 * gathers the answers in one record. The help text is searched for the options the harness needs,
 * and the listing is reduced to "provider/model" slugs from either table rows or plain slugs. A
 * run that fails ends the probe with an error but keeps what was gathered before it. Missing
 * options do not end it; they only make the record incompatible.
 */
#include "harness/pi_probe.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "harness/probe_runner.hpp"
#include "harness/probe_text.hpp"
#include "harness/program_lookup.hpp"
#include "text/unicode.hpp"

namespace kivo::harness::probe {
namespace {

// The options the Pi harness needs of the program, a group being present
// when any of its tokens is.
constexpr std::array<std::array<std::string_view, 2>, 12> k_help_token_groups = {{
    {"--mode"},
    {"rpc"},
    {"--model"},
    {"--append-system-prompt"},
    {"--session"},
    {"--fork"},
    {"--session-dir", "PI_CODING_AGENT_SESSION_DIR"},
    {"--no-extensions"},
    {"--no-skills"},
    {"--no-context-files"},
    {"--no-prompt-templates"},
    {"-e", "--extension"},
}};

// Joins the alternatives of a missing group into one text, such as "-e | --extension".
constexpr std::string_view k_group_separator = " | ";

// Box-drawing lines and the ASCII that table borders are drawn with.
constexpr std::array<std::string_view, 16> k_border_marks = {"─", "━", "│", "┌", "┐", "└", "┘", "├",
                                                             "┤", "┬", "┴", "┼", "+", "-", "=", "|"};

void check_help_surface(std::string_view help, PiProbeResult& result) {
  std::string lowered = text::ascii_lower(help);
  for (const auto& group : k_help_token_groups) {
    auto found = std::find_if(group.begin(), group.end(), [&](std::string_view token) {
      // Groups with one token are padded with an empty view. The empty text would be found in any
      // help, so without this test no such group could ever be missing.
      return !token.empty() && lowered.find(text::ascii_lower(token)) != std::string::npos;
    });
    if (found != group.end()) {
      // Records the first alternative that matched, in the table's spelling, not that of the help
      // text.
      result.help_surface_tokens_present.emplace_back(*found);
      continue;
    }
    std::string joined;
    for (std::string_view token : group) {
      if (token.empty()) {
        continue;
      }
      if (!joined.empty()) {
        joined += k_group_separator;
      }
      joined += token;
    }
    result.help_surface_tokens_missing.push_back(std::move(joined));
  }
  result.compatible = result.help_surface_tokens_missing.empty();
}

// A row of only white space and border marks.
bool is_separator_row(std::string_view line) {
  std::string rest(line);
  for (std::string_view mark : k_border_marks) {
    // After an erase the search resumes at the same position, where the next mark may have moved
    // up. "+---+" is thus emptied and counts as a separator, while "a-1" leaves "a1" and does not.
    for (std::size_t at = rest.find(mark); at != std::string::npos; at = rest.find(mark, at)) {
      rest.erase(at, mark.size());
    }
  }
  return text::trim_white_space(rest).empty();
}

// An empty name passes, because `all_of` holds for an empty range, so the callers test for that
// themselves.
bool is_provider_name(std::string_view provider) {
  return std::all_of(provider.begin(), provider.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// The cells are views into `row`, which must outlive them unchanged. Empty cells are dropped so
// that an outer border does not shift the columns: "| acme | m1 |" gives "acme" and "m1". A row
// without bars is split at white space instead.
std::vector<std::string_view> table_cells(std::string_view row) {
  std::vector<std::string_view> cells;
  if (row.find('|') == std::string_view::npos) {
    for (std::string_view word : text::split_white_space(row)) {
      cells.push_back(word);
    }
    return cells;
  }
  while (true) {
    std::size_t bar = row.find('|');
    std::string_view cell = text::trim_white_space(row.substr(0, bar));
    if (!cell.empty()) {
      cells.push_back(cell);
    }
    if (bar == std::string_view::npos) {
      return cells;
    }
    row.remove_prefix(bar + 1);
  }
}

// Tries the line as a table row first and as a plain slug second. "│ Acme │ m1 │" and "Acme/m1"
// both give "acme/m1": the provider is lower-cased, the model keeps its case.
std::optional<std::string> slug_of_line(std::string_view line) {
  std::string_view trimmed = text::trim_white_space(line);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  std::string cleaned = strip_ansi(trimmed);
  if (cleaned.empty() || is_separator_row(cleaned)) {
    return std::nullopt;
  }

  // Box-drawing bars become ASCII ones, built by appends into a fresh row.
  constexpr std::string_view box_bar = "│";
  std::string row;
  row.reserve(cleaned.size());
  std::string_view rest = cleaned;
  for (std::size_t at = rest.find(box_bar); at != std::string_view::npos; at = rest.find(box_bar)) {
    row.append(rest.substr(0, at));
    row.push_back('|');
    rest.remove_prefix(at + box_bar.size());
  }
  row.append(rest);
  std::vector<std::string_view> cells = table_cells(row);
  if (cells.size() >= 2) {
    std::string provider = text::ascii_lower(cells[0]);
    std::string_view model = cells[1];
    // Filters out headings and prose that happen to have two cells. "Provider Model" is refused as
    // a header and "Available models:" for its colon; neither holds a slash, so the second form
    // refuses them too.
    if (!is_model_table_header(provider) && !is_model_table_header(model) && !provider.empty() && !model.empty() &&
        !model.ends_with(':') && is_provider_name(provider)) {
      provider += '/';
      provider += model;
      return provider;
    }
  }

  // Only the first slash separates, so "acme/lab/m1" has the provider "acme" and the model
  // "lab/m1". The name test below also refuses a web address, whose scheme ends in a colon.
  std::size_t slash = cleaned.find('/');
  if (is_model_table_header(cleaned) || slash == std::string::npos) {
    return std::nullopt;
  }
  std::string provider = text::ascii_lower(text::trim_white_space(std::string_view(cleaned).substr(0, slash)));
  std::string_view model = text::trim_white_space(std::string_view(cleaned).substr(slash + 1));
  if (provider.empty() || model.empty() || !is_provider_name(provider)) {
    return std::nullopt;
  }
  return provider + "/" + std::string(model);
}

}  // namespace

std::optional<std::string> first_nonempty_line(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    std::string_view trimmed = text::trim_white_space(line);
    if (!trimmed.empty()) {
      return std::string(trimmed);
    }
  }
  return std::nullopt;
}

bool is_model_table_header(std::string_view text) {
  std::string word = text::ascii_lower(text::trim_white_space(text));
  return word == "id" || word == "name" || word == "model" || word == "models" || word == "provider" ||
         word == "providers";
}

// The set drops repeated slugs and orders the rest, so the result does not depend on the order of
// the listing.
std::set<std::string> parse_pi_model_listing(std::string_view text) {
  std::set<std::string> slugs;
  for (std::string_view line : split_lines(text)) {
    if (std::optional<std::string> slug = slug_of_line(line)) {
      slugs.insert(std::move(*slug));
    }
  }
  return slugs;
}

PiProbeResult probe_pi(std::uint64_t timeout_secs) {
  PiProbeResult result;
  std::optional<std::filesystem::path> program = find_harness_program("pi");
  if (!program) {
    result.error = "pi binary not found";
    return result;
  }
  // A path need not be valid UTF-8, so the record gets a repaired copy while the runs below use
  // the original.
  result.binary_path = text::utf8_lossy(program->native());

  // The limit applies to each run separately, so a whole probe can take about three times
  // `timeout_secs`.
  RunResult version = run_with_timeout(*program, "--version", timeout_secs);
  if (!version) {
    result.error = "pi --version probe failed: " + version.error().text;
    return result;
  }
  RunResult help = run_with_timeout(*program, "--help", timeout_secs);
  result.version = first_nonempty_line(*version);
  if (!help) {
    result.error = "pi --help probe failed: " + help.error().text;
    return result;
  }
  check_help_surface(*help, result);

  RunResult listing = run_with_timeout(*program, "--list-models", timeout_secs);
  if (!listing) {
    result.error = "pi --list-models probe failed: " + listing.error().text;
    return result;
  }
  // Reached only after all three runs succeeded. A listing without any recognised slug still
  // counts as a success, with an empty set.
  result.model_probe_success = true;
  result.model_slugs = parse_pi_model_listing(*listing);
  return result;
}

PiProbeResult run_pi_probe() { return probe_pi(probe_timeout_secs()); }

}  // namespace kivo::harness::probe
