#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::diagnostic {

enum class DiagnosticLevel : std::uint8_t { Error, Warning, Info };

enum class DiagnosticCategory : std::uint8_t { Compatibility, Lossiness, Validation };

// A non-fatal finding. `code` is a kebab-case constant of the program.
struct Diagnostic {
  std::string message;
  std::optional<std::string> context;
  std::string code;
  DiagnosticLevel level = DiagnosticLevel::Warning;
  std::optional<DiagnosticCategory> category;

  bool operator==(const Diagnostic&) const = default;
};

using Diagnostics = std::vector<Diagnostic>;

const char* level_name(DiagnosticLevel level);
const char* category_name(DiagnosticCategory category);

// Append a diagnostic with no context and no category.
void push_error(Diagnostics& list, std::string_view code, std::string message);
void push_warning(Diagnostics& list, std::string_view code, std::string message);
void push_warning_str(Diagnostics& list, std::string_view code, std::string_view message);
void push_info(Diagnostics& list, std::string_view code, std::string message);

// Moves every diagnostic of `source`, in order, to the end of `target`.
void extend(Diagnostics& target, Diagnostics&& source);

// `list` without the later copies of a diagnostic: one with the level,
// code, message and context of an earlier one. Several stages meet the same
// finding (staging and each harness compile, say); a report shows it once,
// where it first arose. The category does not tell two apart.
Diagnostics without_repeats(Diagnostics list);

// "{level}: {message}".
std::string display(const Diagnostic& diagnostic);

}  // namespace kivo::diagnostic

namespace kivo {
using diagnostic::Diagnostic;
using diagnostic::DiagnosticCategory;
using diagnostic::DiagnosticLevel;
using diagnostic::Diagnostics;
}  // namespace kivo
