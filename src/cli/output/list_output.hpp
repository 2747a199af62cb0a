#pragma once

#include "cli/output/console.hpp"
#include "cli/output/result_records.hpp"
#include "error/result.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace kivo::cli::output {

// The `list` table on standard output, or with `json` its rows as one compact
// array. Fails only when the JSON document cannot be written.
Result<void> print_list_table(const std::vector<ListRow>& rows, bool json);
Result<void> print_list_table(const ColorStream& out, const std::vector<ListRow>& rows, bool json);

// The AGENTS, SKILLS and BOOTSTRAP sections of `list`, in text. `kind` is the
// `--kind` text: "agent(s)", "skill(s)", "bootstrap" or "bootstrap-doc" pick
// one section, any other text picks none.
void print_item_sections(const std::vector<ListItemJson>& agents, const std::vector<ListItemJson>& skills,
                         const std::vector<ListItemJson>& bootstrap, std::optional<std::string_view> kind);
void print_item_sections(const Sink& out, const std::vector<ListItemJson>& agents,
                         const std::vector<ListItemJson>& skills, const std::vector<ListItemJson>& bootstrap,
                         std::optional<std::string_view> kind);

}  // namespace kivo::cli::output
