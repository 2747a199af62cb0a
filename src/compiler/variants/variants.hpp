#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/lowering_report.hpp"
#include "compiler/skills/lower_policy/lower_skill.hpp"
#include "error/result.hpp"
#include "hash/sha256.hpp"
#include "platform/fs/copy.hpp"
#include "platform/fs/path_tree.hpp"

// Harness bodies under a skill's `variants/`, the skill compiled for one
// harness, and the compiled skill staged into a target in one swap.
//
// Links inside a skill are followed only when they resolve inside the skill
// folder; anything else is refused with "unsupported filesystem entry: {}",
// so a package cannot publish files from elsewhere on the machine. Every
// file-system failure comes back as the generic I/O error ("I/O operation",
// "<unknown>") with the system error or that refusal.
namespace kivo::compiler::variants {

using skills::lower_policy::LoweredSkill;

struct HarnessVariant {
  bool has_skill_file = false;      // `variants/<name>/SKILL.md` is a file
  std::vector<std::string> models;  // subfolders holding a SKILL.md, ascending
};

struct VariantWarning {
  std::string message;
  std::string code;
  friend bool operator==(const VariantWarning&, const VariantWarning&) = default;
};

struct SkillVariantSet {
  // Every folder under `variants/`, known harness names or not, ascending.
  std::map<std::string, HarnessVariant> harnesses;
  std::vector<VariantWarning> warnings;  // in the order found
};

// The variant folders of `skill_dir`; a missing `variants` gives an empty
// set. Never fails: problems are warnings.
SkillVariantSet read_variants(const std::filesystem::path& skill_dir);

// `read_variants`, each warning appended to the report's diagnostics as
// "skill `{skill_name}`: {message}" (level warning, no category).
SkillVariantSet scan_variants(const std::filesystem::path& skill_dir, std::string_view skill_name,
                              LoweringReport& report);

// `variants/<harness_name>/SKILL.md` when it is an existing file.
std::optional<std::filesystem::path> variant_skill_file(const std::filesystem::path& skill_dir,
                                                        std::string_view harness_name);

struct CompiledSkill {
  std::string digest;  // `hash::hash_entries` over `entries`
  // Relative path -> published text: SKILL.md, and Codex's policy file when
  // the lowering made one.
  std::map<std::string, std::string> files;
  // What staging produces: every file outside the top-level `variants` with
  // its checksum, the paths of `files` with the checksums of their texts;
  // directories without one.
  platform::fs::PathTree entries;
};

// The trees of skill directories walked during one command, so that the
// compiles of one skill for several harnesses walk and hash it once. Shared
// by threads: a skill requested by several at once is walked by one while
// the others wait.
class SkillTrees {
 public:
  // The files of `skill_dir` outside its top-level `variants`, walked on
  // the first request (again on the next one when the walk failed). The
  // pointer lives as long as this memo.
  Result<const platform::fs::PathTree*> base_tree(const std::filesystem::path& skill_dir);

  // The digest of the whole tree of `skill_dir`, `variants` included, every
  // folder by its path and every file by its path and checksum: all that
  // compiling the skill and scanning its variants read of it. None when the
  // tree holds a link or anything but folders and regular files, or cannot
  // be walked. Walked once; the base tree is then taken from the same walk.
  std::optional<hash::Digest> input_digest(const std::filesystem::path& skill_dir);
  // Takes `digest` as that digest of `skill_dir`, from a walk of the same
  // tree made earlier in this command, with nothing written there since.
  void seed_input_digest(const std::filesystem::path& skill_dir, const hash::Digest& digest);

 private:
  struct Slot {
    std::mutex guard;
    std::optional<platform::fs::PathTree> base;
    std::optional<hash::Digest> inputs;
    bool snapshot_taken = false;
  };
  // Several target passes may ask at once: one walks a skill while the
  // others wait for it.
  Slot& slot_of(const std::filesystem::path& skill_dir);

  std::mutex m_guard;
  std::map<std::filesystem::path, Slot> m_trees;
};

// Adds every file below `dir` (a directory at or under `root`) with its
// checksum, streamed, and every directory without one, empty ones
// included; the top-level `variants` of `root` is left out.
Result<void> list_skill_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                              platform::fs::PathTree& tree);

// The skill compiled for `harness_name`: the selected SKILL.md (the
// harness's variant, else the base) lowered under the base front matter.
// Schema, lossiness and malformed-variant diagnostics go to `report`.
Result<CompiledSkill> compile_skill(const std::filesystem::path& skill_dir, std::string_view harness_name,
                                    LoweringReport& report, std::string_view skill_name);
Result<CompiledSkill> compile_skill(const std::filesystem::path& skill_dir, std::string_view harness_name,
                                    LoweringReport& report, std::string_view skill_name, SkillTrees& trees);

// The base SKILL.md's front matter lowered for `harness_name` over the body
// of `selected_text`; none when the selected text is published unchanged
// (unknown harness, malformed or absent base front matter, malformed
// selected front matter).
Result<std::optional<LoweredSkill>> lower_selected_skill(const std::filesystem::path& skill_dir,
                                                         std::string_view selected_text,
                                                         std::string_view harness_name, std::string_view skill_name,
                                                         LoweringReport& report);

// The diagnostics of `compile_skill` without walking or writing anything.
Result<void> preview_skill(const std::filesystem::path& skill_dir, std::string_view harness_name,
                           std::string_view skill_name, LoweringReport& report);

// Compiles for `harness_name` and stages the result; without a harness (the
// shared `.agents` target) stages the skill as it is, `variants` included.
// True when `destination` changed.
Result<bool> stage_skill(const std::filesystem::path& skill_dir, const std::filesystem::path& destination,
                         std::optional<std::string_view> harness_name, LoweringReport& report,
                         std::string_view skill_name);
Result<bool> stage_skill(const std::filesystem::path& skill_dir, const std::filesystem::path& destination,
                         std::optional<std::string_view> harness_name, LoweringReport& report,
                         std::string_view skill_name, SkillTrees& trees);

// Builds the staged tree in a ".tmp" sibling of `destination` (the skill
// without `variants` and with `compiled`'s files; with no `compiled`, the
// whole skill) and swaps it in with a backup. A destination already holding
// that tree is left alone (false). On every failure the temporary folder is
// removed and the destination left as it was. `watch`, when given, watches
// every file written into the temporary folder, and is told its move.
Result<bool> write_staged_skill(const std::filesystem::path& skill_dir, const std::filesystem::path& destination,
                                const CompiledSkill* compiled, const platform::fs::CopyWatch* watch = nullptr);

}  // namespace kivo::compiler::variants
