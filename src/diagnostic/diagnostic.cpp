/*
 * Builds, joins, filters and prints lists of findings. The push functions differ only in the level
 * they pass to one local helper, so the field order of a finding is spelled out in a single place.
 * Lists grow at the end and keep their order, which lets the repeat filter keep the earliest copy.
 */
#include "diagnostic/diagnostic.hpp"

#include <iterator>
#include <set>
#include <tuple>

namespace kivo::diagnostic {
namespace {

void push(Diagnostics& list, std::string_view code, std::string message, DiagnosticLevel level) {
  // The values go by position: message, context, code, level, category. Message and code are both
  // strings, so swapping them would still compile.
  list.push_back(Diagnostic{std::move(message), std::nullopt, std::string(code), level, std::nullopt});
}

}  // namespace

const char* level_name(DiagnosticLevel level) {
  switch (level) {
    case DiagnosticLevel::Error:
      return "error";
    case DiagnosticLevel::Warning:
      return "warning";
    case DiagnosticLevel::Info:
      return "info";
  }
  // Reached only by a value outside the enum, which then reads as the gravest level.
  return "error";
}

const char* category_name(DiagnosticCategory category) {
  switch (category) {
    case DiagnosticCategory::Compatibility:
      return "compatibility";
    case DiagnosticCategory::Lossiness:
      return "lossiness";
    case DiagnosticCategory::Validation:
      return "validation";
  }
  return "validation";
}

void push_error(Diagnostics& list, std::string_view code, std::string message) {
  push(list, code, std::move(message), DiagnosticLevel::Error);
}

void push_warning(Diagnostics& list, std::string_view code, std::string message) {
  push(list, code, std::move(message), DiagnosticLevel::Warning);
}

void push_warning_str(Diagnostics& list, std::string_view code, std::string_view message) {
  push(list, code, std::string(message), DiagnosticLevel::Warning);
}

void push_info(Diagnostics& list, std::string_view code, std::string message) {
  push(list, code, std::move(message), DiagnosticLevel::Info);
}

void extend(Diagnostics& target, Diagnostics&& source) {
  // `target` and `source` must be different lists, since a vector cannot insert its own range.
  target.insert(target.end(), std::make_move_iterator(source.begin()), std::make_move_iterator(source.end()));
  // Moving the elements out leaves the old count of emptied entries behind, so they are removed
  // here.
  source.clear();
}

Diagnostics without_repeats(Diagnostics list) {
  using Key = std::tuple<DiagnosticLevel, std::string, std::string, std::optional<std::string>>;
  std::set<Key> seen;
  Diagnostics kept;
  kept.reserve(list.size());
  for (Diagnostic& diagnostic : list) {
    // The key holds its own copies of the strings, so moving the diagnostic out afterwards does
    // not disturb `seen`. A list A, B, A gives A, B.
    if (seen.emplace(diagnostic.level, diagnostic.code, diagnostic.message, diagnostic.context).second) {
      kept.push_back(std::move(diagnostic));
    }
  }
  return kept;
}

std::string display(const Diagnostic& diagnostic) {
  std::string out = level_name(diagnostic.level);
  out += ": ";
  out += diagnostic.message;
  return out;
}

}  // namespace kivo::diagnostic
