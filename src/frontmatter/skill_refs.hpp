#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.hpp"
#include "frontmatter/frontmatter.hpp"
#include "hash/sha256.hpp"
#include "yamlio/value.hpp"

namespace kivo::frontmatter {

// An agent's references to skills: those it loads and those it may use.
struct SkillRefs {
  std::vector<std::string> load;
  std::vector<std::string> available;
};

// A string as a one-element list; a sequence's string elements in order
// (each looked through an explicit tag, other kinds skipped); anything else,
// a tagged value included, as the empty list.
std::vector<std::string> string_list(const yamlio::Value& value);

// The "skills" key: absent gives two empty lists; a mapping gives its "load"
// and "available" lists; any other value gives `string_list` of it as the
// load list.
SkillRefs skills_field(const yamlio::Mapping& mapping);

// The load list followed by the available list, duplicates kept.
std::vector<std::string> skill_refs(const yamlio::Mapping& mapping);

// The skill references of an agent file. A file that cannot be read as
// UTF-8 text fails with the plain I/O error; one that is not a regular file
// or is larger than `platform::fs::k_max_document_bytes` fails with the
// error of `platform::fs::read_document`; a front matter that does not
// parse gives no references.
Result<std::vector<std::string>> read_agent_skill_refs(const std::filesystem::path& path);
// The same of a file whose bytes this run found to have `digest` (the
// listing of a staged copy, a planned item's checksum): the references kept
// for that digest without a look at the file, else those read.
Result<std::vector<std::string>> read_agent_skill_refs(const std::filesystem::path& path, const hash::Digest& digest);

// Makes the references of agent files, as this kivo version reads them,
// known from `file` by their bytes' digest: a file the stat index knows
// unchanged is then not read. A missing, unreadable or malformed file, or
// one another kivo version wrote, adds nothing.
void keep_skill_refs_at(std::filesystem::path file);
// Writes to that file the references read or looked up since, when they
// differ from what it held; the others are dropped. Nothing without a file.
Result<void> save_kept_skill_refs();
// Forgets the references kept and the file: nothing more is saved.
void release_kept_skill_refs();

struct AgentFile {
  std::string name;
  std::filesystem::path path;
};

struct MissingSkillRef {
  std::string agent;
  std::string skill;
  std::optional<std::string> suggestion;
};

// Every reference of the agents, in order, to a skill not in `available`,
// each with `suggest_similar` of it. An agent whose file cannot be read
// contributes nothing; a name referenced twice is reported twice.
std::vector<MissingSkillRef> missing_skill_refs(const std::vector<AgentFile>& agents,
                                                const std::set<std::string>& available);

// The first candidate, in byte order, whose lower-cased form contains the
// lower-cased `wanted` or is contained in it (full Unicode lower-casing).
// Alphabetically first, not closest.
std::optional<std::string> suggest_similar(std::string_view wanted, const std::set<std::string>& candidates);

using RenameMap = std::map<std::string, std::string, std::less<>>;

// Renames the skill references of an agent text ("skills" as a string, a
// list, or a mapping of "load" and "available" lists). None when no
// reference was renamed and the text stays as it is; otherwise the text with
// its block written anew and its body unchanged. A name mapped to itself
// counts as renamed.
Result<std::optional<std::string>, FrontmatterError> rewrite_skill_refs(std::string_view text,
                                                                          const RenameMap& renames);

// The same for the "subagents" key (a string or a list).
Result<std::optional<std::string>, FrontmatterError> rewrite_subagent_refs(std::string_view text,
                                                                             const RenameMap& renames);

}  // namespace kivo::frontmatter
