/*
 * Reads agent files for a launch and turns their text into a profile, a body and two kinds of
 * issue text. Reading and parsing are separate steps, so a caller with its own reader can use the
 * parser alone.
 */
#include "build/agent_text.hpp"

#include <system_error>

#include "platform/fs/file.hpp"
#include "text/unicode.hpp"

namespace kivo::build {

Result<AgentText, frontmatter::FrontmatterError> parse_agent_text(std::string_view text) {
  Result<frontmatter::Frontmatter, frontmatter::FrontmatterError> parsed = frontmatter::parse(text);
  if (!parsed) {
    return std::move(parsed).error();
  }
  AgentText agent;
  compiler::agents::AgentFieldIssues issues;
  agent.profile = compiler::agents::normalize_profile(parsed->mapping, issues);
  agent.body = std::move(parsed->body);
  // Accepted issues are all kept, but of the refused ones the first alone, since one is enough to
  // stop a launch.
  for (const compiler::agents::AgentFieldIssue& issue : issues) {
    if (!issue.is_error()) {
      agent.accepted.push_back(issue.fmt());
    } else if (!agent.refused) {
      agent.refused = issue.fmt();
    }
  }
  return agent;
}

bool is_store_file_name(std::string_view name) {
  // The length 3 is explicit because the set ends in a NUL, which a plain C string would lose.
  return !text::trim_white_space(name).empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<std::string, ReadFailure> read_launch_file(const std::filesystem::path& path) {
  Result<std::string> text = platform::fs::read_document(path);
  if (text) {
    return std::move(text).value();
  }
  if (const std::error_code* code = platform::fs::plain_system_error(text.error())) {
    return ReadFailure{code->message()};
  }
  return ReadFailure{text.error().message()};
}

}  // namespace kivo::build
