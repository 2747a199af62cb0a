#include "frontmatter/skill_refs.hpp"

#include "hash/digest_memo.hpp"
#include "hash/sha256.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "text/unicode.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

namespace kivo::frontmatter {
namespace {

using yamlio::Value;

// The plain I/O error for a system error, as before; a refusal of our own
// (not a regular file, too large) keeps its text and the file's name.
Result<std::string> read_text(const std::filesystem::path& path) {
  Result<std::string> text = platform::fs::read_document(path);
  if (!text) {
    if (const std::error_code* os = platform::fs::plain_system_error(text.error())) {
      return error::io_error(*os);
    }
  }
  return text;
}

// Replaces a string that the map renames; false when `value` is not one.
bool rename_string(Value& value, const RenameMap& renames) {
  const std::string* text = value.untagged().as_string();
  if (text == nullptr) {
    return false;
  }
  auto found = renames.find(*text);
  if (found == renames.end()) {
    return false;
  }
  // A tag on the old name is dropped with it.
  value = Value(found->second);
  return true;
}

// A string (untagged) or the string elements of a sequence.
bool rename_in(Value& value, const RenameMap& renames) {
  if (value.as_string() != nullptr) {
    return rename_string(value, renames);
  }
  bool changed = false;
  if (yamlio::Sequence* sequence = value.as_sequence()) {
    for (Value& element : *sequence) {
      changed = rename_string(element, renames) || changed;
    }
  }
  return changed;
}

Result<std::optional<std::string>, FrontmatterError> rewrite_refs(std::string_view text, std::string_view key,
                                                                    const RenameMap& renames, bool nested_lists) {
  auto parsed = parse(text);
  if (!parsed) {
    return std::move(parsed).error();
  }
  Value* value = parsed->mapping.find(key);
  if (value == nullptr) {
    return std::optional<std::string>();
  }
  bool changed = false;
  if (yamlio::Mapping* lists = nested_lists ? value->as_mapping() : nullptr) {
    for (std::string_view list_key : {"load", "available"}) {
      if (Value* list = lists->find(list_key)) {
        changed = rename_in(*list, renames) || changed;
      }
    }
  } else {
    changed = rename_in(*value, renames);
  }
  if (!changed) {
    return std::optional<std::string>();
  }
  // New names come from the project's configuration.
  auto rendered = render(*parsed);
  if (!rendered) {
    return FrontmatterError{FrontmatterError::Kind::Malformed, std::move(rendered).error().message};
  }
  return std::optional<std::string>(std::move(*rendered));
}

}  // namespace

std::vector<std::string> string_list(const Value& value) {
  if (const std::string* text = value.as_string()) {
    return {*text};
  }
  std::vector<std::string> out;
  if (const yamlio::Sequence* sequence = value.as_sequence()) {
    for (const Value& element : *sequence) {
      if (const std::string* text = element.untagged().as_string()) {
        out.push_back(*text);
      }
    }
  }
  return out;
}

SkillRefs skills_field(const yamlio::Mapping& mapping) {
  SkillRefs out;
  const Value* skills = mapping.find("skills");
  if (skills == nullptr) {
    return out;
  }
  if (const yamlio::Mapping* lists = skills->as_mapping()) {
    if (const Value* load = lists->find("load")) {
      out.load = string_list(*load);
    }
    if (const Value* available = lists->find("available")) {
      out.available = string_list(*available);
    }
    return out;
  }
  out.load = string_list(*skills);
  return out;
}

std::vector<std::string> skill_refs(const yamlio::Mapping& mapping) {
  SkillRefs refs = skills_field(mapping);
  std::vector<std::string> out = std::move(refs.load);
  out.insert(out.end(), std::make_move_iterator(refs.available.begin()),
             std::make_move_iterator(refs.available.end()));
  return out;
}

namespace {

// The references of the agent files read, by the digest of their bytes:
// resolving reads a package's agents for them, planning again, and a sync
// keeps them for the next one.
hash::DigestMemo& refs_memo() {
  static hash::DigestMemo memo("skill refs");
  return memo;
}

}  // namespace

void keep_skill_refs_at(std::filesystem::path file) { refs_memo().load(std::move(file)); }

Result<void> save_kept_skill_refs() { return refs_memo().save(); }

void release_kept_skill_refs() { refs_memo().release(); }

namespace {

// The references of the file read now, remembered by its bytes' digest.
Result<std::vector<std::string>> read_and_remember(const std::filesystem::path& path) {
  KIVO_TRY(std::string text, read_text(path));
  auto parsed = parse(text);
  std::vector<std::string> refs = parsed ? skill_refs(parsed->mapping) : std::vector<std::string>();
  if (Result<hash::Digest> digest = hash::sha256_digest(text)) {
    refs_memo().remember(*digest, refs);
  }
  return refs;
}

}  // namespace

Result<std::vector<std::string>> read_agent_skill_refs(const std::filesystem::path& path) {
  // A file the stat index knows unchanged is one whose bytes were read.
  std::error_code error;
  const platform::fs::EntryStat entry = platform::fs::lstat_entry(path, error);
  if (!error && entry.kind == platform::fs::EntryKind::regular) {
    if (std::optional<hash::Digest> known = hash::known_digest(entry)) {
      if (std::optional<std::vector<std::string>> refs = refs_memo().find(*known)) {
        return std::move(*refs);
      }
    }
  }
  return read_and_remember(path);
}

Result<std::vector<std::string>> read_agent_skill_refs(const std::filesystem::path& path, const hash::Digest& digest) {
  if (std::optional<std::vector<std::string>> refs = refs_memo().find(digest)) {
    return std::move(*refs);
  }
  return read_and_remember(path);
}

std::vector<MissingSkillRef> missing_skill_refs(const std::vector<AgentFile>& agents,
                                                const std::set<std::string>& available) {
  std::vector<MissingSkillRef> out;
  for (const AgentFile& agent : agents) {
    auto refs = read_agent_skill_refs(agent.path);
    if (!refs) {
      continue;
    }
    for (std::string& skill : *refs) {
      if (available.contains(skill)) {
        continue;
      }
      std::optional<std::string> suggestion = suggest_similar(skill, available);
      out.push_back(MissingSkillRef{agent.name, std::move(skill), std::move(suggestion)});
    }
  }
  return out;
}

std::optional<std::string> suggest_similar(std::string_view wanted, const std::set<std::string>& candidates) {
  std::string wanted_lower = text::unicode_lower(wanted);
  // A std::set of strings is already in byte order.
  for (const std::string& candidate : candidates) {
    std::string candidate_lower = text::unicode_lower(candidate);
    if (candidate_lower.find(wanted_lower) != std::string::npos ||
        wanted_lower.find(candidate_lower) != std::string::npos) {
      return candidate;
    }
  }
  return std::nullopt;
}

Result<std::optional<std::string>, FrontmatterError> rewrite_skill_refs(std::string_view text,
                                                                          const RenameMap& renames) {
  return rewrite_refs(text, "skills", renames, true);
}

Result<std::optional<std::string>, FrontmatterError> rewrite_subagent_refs(std::string_view text,
                                                                             const RenameMap& renames) {
  return rewrite_refs(text, "subagents", renames, false);
}

}  // namespace kivo::frontmatter
