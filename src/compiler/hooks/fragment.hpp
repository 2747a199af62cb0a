#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/hooks/hook_package.hpp"
#include "diagnostic/diagnostic.hpp"
#include "error/result.hpp"
#include "jsonio/value.hpp"

// A hook's fragment for one target, compiled for writing.
namespace kivo::compiler::hooks {

// Event name to that event's entries in fragment order, ordered by the
// bytes of the event names. An event given an empty array is present.
using HookEventMap = std::map<std::string, std::vector<jsonio::Value>>;

// Whether a passed-through event is reported (the preflight reports, the
// writing stage does not).
enum class ReportUnchecked : std::uint8_t { no, yes };

// The native fragment of `target` (a key of the package's targets): a JSON
// object keyed by event names, or a whole hook file whose only keys are
// "description", "version" and "hooks" (with "hooks" among them), whose
// "hooks" is the map. Every event must be in `allowed_events` unless the
// target is `unchecked = true`, which lets it through with the warning
// "hook-event-unchecked" when `report` says so. `${KIVO_HOOK_DIR}` in string
// values becomes `hook_dir` written with '/'. A key met twice in one
// object is refused. Errors: configuration errors "{fragment}: {text}".
Result<HookEventMap> compile_native_fragment(const HookPackage& package, std::string_view target,
                                             std::span<const std::string_view> allowed_events,
                                             const std::filesystem::path& hook_dir, Diagnostics& diagnostics,
                                             ReportUnchecked report);

// The plugin text of `target`: the fragment file's text, unparsed, with
// `${KIVO_HOOK_DIR}` replaced. An `unchecked` key is refused before the
// file is read, naming the package's `hook.toml`.
Result<std::string> compile_plugin_fragment(const HookPackage& package, std::string_view target,
                                            const std::filesystem::path& hook_dir);

// `text` with every `${KIVO_HOOK_DIR}`, left to right, replaced by
// `hook_dir` written with '/' (ill-formed UTF-8 replaced); replaced text is
// not looked at again.
std::string expand_hook_dir(std::string_view text, const std::filesystem::path& hook_dir);

// `value` with `expand_hook_dir` applied to every string inside it at any
// depth; object keys stay as they are.
jsonio::Value expand_hook_dir_json(const jsonio::Value& value, const std::filesystem::path& hook_dir);

}  // namespace kivo::compiler::hooks
