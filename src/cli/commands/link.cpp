/*
 * Turns a typed target name into a managed target of the project and reports the outcome. A name
 * passes through two steps: `validate_target_name` trims and refuses, then `target_harness_name`
 * gives the normal form that is passed on and printed. `run` does both before it looks for the
 * manifest, so a bad name is reported first, and leaves the changes themselves to
 * `sync::link_target`.
 */
#include "cli/commands/link.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/output/json_output.hpp"
#include "cli/output/result_records.hpp"
#include "cli/output/status_lines.hpp"
#include "compiler/harness_traits.hpp"
#include "config/manifest_files.hpp"
#include "config/targets.hpp"
#include "error/command_hint.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/entry.hpp"
#include "sync/link_target.hpp"
#include "text/notation.hpp"

namespace kivo::cli::link {
namespace {

namespace stdfs = std::filesystem;

// The directories that some tool reads; any other name is linked with a warning.
constexpr std::array<std::string_view, 6> k_tool_directories = {".pi",     ".codex",  ".agents",
                                                                ".claude", ".cursor", ".opencode"};

// The project's own folders: a target there would copy the store into
// itself or over adopted sources, and unlinking it would delete them.
constexpr std::array<std::string_view, 3> k_reserved_directories = {paths::StoreLayout::k_root_name, ".kivo-src",
                                                                    ".git"};

// The result is a view into the same characters, so it must not outlive them; text made up of `c`
// alone becomes empty.
std::string_view cut_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) {
    text.remove_suffix(1);
  }
  return text;
}

AppError link_error(std::string_view target, std::string message) {
  return AppError::Link{std::string(target), std::move(message)};
}

// A failed stat counts as existing, so `run` does not tell the user to create a manifest that may
// be there but cannot be examined.
bool manifest_exists(const stdfs::path& root) {
  std::error_code ec;
  return platform::fs::stat_entry(root / config::k_project_manifest_file, ec).kind != platform::fs::EntryKind::missing ||
         ec;
}

}  // namespace

std::map<std::string, std::set<std::string>> linked_target_set(const lock::LockFile& lock,
                                                               std::span<const types::TargetHarness> harnesses) {
  std::vector<std::string> names;
  names.reserve(harnesses.size());
  // The lock's records are looked up by directory name, so each harness is first turned into its
  // directory.
  for (types::TargetHarness harness : harnesses) {
    names.emplace_back(compiler::harness_traits(harness).dir);
  }
  return recorded_native_agent_files(lock, names);
}

Result<std::string> validate_target_name(std::string_view target) {
  // The name becomes a folder and a line of `kivo.toml`.
  if (text::has_control_character(target)) {
    // Escaped because the name is repeated in the error message, where a raw control character
    // could break the line.
    return link_error(text::escape_in_line(target), "target name must not hold control characters");
  }
  // The order matters for mixed endings: `.claude\/` loses '/' and then '\' and passes as
  // `.claude`, while `.claude/\` loses the '\' alone and is refused below for the '/' left over.
  std::string_view rest = cut_trailing(cut_trailing(target, '/'), '\\');
  if (rest.empty()) {
    return link_error(target, "invalid target name");
  }
  if (rest.find_first_of("/\\") != std::string_view::npos) {
    return link_error(target, "target must be a directory name, not a path");
  }
  // White space around a dot is still the project root or its parent.
  const TargetName parsed = target_harness_name(rest);
  const std::string& normalised = parsed.target;
  if (rest == "." || rest == ".." || normalised.empty() || normalised == "." || normalised == "..") {
    return link_error(target, "invalid target name");
  }
  // The normal form is compared, so `git` is refused just like `.git` once it has its leading dot.
  if (std::find(k_reserved_directories.begin(), k_reserved_directories.end(), normalised) !=
      k_reserved_directories.end()) {
    return link_error(target, fmt::format("reserved project directory `{}` cannot be a target", normalised));
  }
  // The trimmed name goes back, not the normal form, so a caller that needs the directory name has
  // to call `target_harness_name` itself, as `run` does.
  return std::string(rest);
}

TargetName target_harness_name(std::string_view name) {
  config::TargetEntry entry = config::parse_target(name);
  return TargetName{std::move(entry.dir_name), entry.harness};
}

Result<int> run(const args::LinkArgs& args, const config::ProjectContext& context, bool json) {
  KIVO_TRY(std::string cleaned, validate_target_name(args.target));
  const std::string target = target_harness_name(cleaned).target;
  const stdfs::path& root = context.project_root;
  if (!manifest_exists(root)) {
    return link_error(target, fmt::format("kivo.toml not found at {} — run `{}` first", root.string(),
                                          config::command_hint("kivo init")));
  }
  // Looked up by the normal form, so `Claude` counts as `.claude` and gives no warning.
  if (!json && std::find(k_tool_directories.begin(), k_tool_directories.end(), target) == k_tool_directories.end()) {
    output::print_warning(fmt::format("`{}` is not a recognized tool directory — managing anyway", target));
  }
  KIVO_TRY(sync::LinkOutcome outcome, sync::link_target(context, target, args.force));

  if (json) {
    using jsonio::Value;
    Value document = Value::object({{"ok", Value::boolean(true)},
                                    {"target", Value::string(target)},
                                    {"settings_updated", Value::boolean(outcome.settings_updated)},
                                    {"synced", Value::unsigned_integer(outcome.synced)},
                                    {"removed", Value::unsigned_integer(outcome.removed)},
                                    {"diagnostics", output::diagnostic_records_value(outcome.diagnostics)}});
    KIVO_TRY_VOID(output::print_json(document, output::JsonLayout::Compact, jsonio::Keys::Sorted));
    return 0;
  }
  output::print_success(
      fmt::format("managed target `{}` (synced {}, removed {})", target, outcome.synced, outcome.removed));
  // By now the link has succeeded, so these are shown as warnings and do not change the exit code.
  for (const Diagnostic& diagnostic : outcome.diagnostics) {
    output::print_warning(diagnostic::display(diagnostic));
  }
  return 0;
}

}  // namespace kivo::cli::link
