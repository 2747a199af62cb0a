/*
 * Builds the files and digest of a skill for one harness. The harness's variant file, or else the
 * base SKILL.md, is selected and read; policy fields come from the base and the body from the
 * selected text. The lowered files are laid over the tree of the skill folder, and the digest is
 * taken over the combined entries. `SkillTrees` shares folder walks and input digests between
 * calls, with one lock for its map and one per skill. Preview runs the same selection and lowering
 * for the report alone.
 */
#include <array>

#include "compiler/harness_traits.hpp"
#include "compiler/skills/document.hpp"
#include "compiler/variants/variants.hpp"
#include "hash/checksum.hpp"
#include "hash/sha256.hpp"
#include "hash/tree_snapshot.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "yamlio/codec.hpp"

namespace kivo::compiler::variants {
namespace {

// Left out of the base tree, so variant sources do not appear among the compiled entries.
// `input_digest` filters by the same name.
constexpr std::array<std::string_view, 1> k_variants_excluded = {"variants"};

// The text of a file of the skill, refused when it resolves outside the
// skill folder (through a link on the way or at the end).
Result<std::string> read_skill_text(const std::filesystem::path& skill_dir, const std::filesystem::path& file) {
  // The bounds are taken afresh from the skill folder on each read, and the check comes before the
  // file is opened.
  Result<platform::fs::TreeBounds> bounds = platform::fs::TreeBounds::of(skill_dir);
  if (!bounds) {
    return error::generic_io(std::move(bounds).error());
  }
  // A path that cannot be resolved is left to the read, which names why.
  if (bounds->follow(file).where == platform::fs::TreeBounds::Where::outside) {
    return error::generic_io(platform::fs::unsupported_entry("read skill file", file));
  }
  Result<std::string> text = platform::fs::read_capped_file(file);
  if (!text) {
    return error::generic_io(std::move(text).error());
  }
  return text;
}

// `lower_selected_skill`, with the base text already read when the caller
// has it (it selected the base file itself).
Result<std::optional<LoweredSkill>> lower_over_base(const std::filesystem::path& skill_dir,
                                                    std::string_view selected_text, const std::string* base_text,
                                                    std::string_view harness_name, std::string_view skill_name,
                                                    LoweringReport& report) {
  const HarnessTraits* traits = harness_traits_by_name(harness_name);
  // An unknown harness is not an error. The empty result tells `compile_skill` to use the selected
  // text as it stands.
  if (traits == nullptr) {
    return std::optional<LoweredSkill>{};
  }
  // Declared outside the branch because `base_text` may point at it until the function ends.
  std::string read_base;
  if (base_text == nullptr) {
    KIVO_TRY(read_base, read_skill_text(skill_dir, skill_dir / "SKILL.md"));
    base_text = &read_base;
  }
  skills::SkillFieldIssues issues;
  auto document = skills::parse_skill_document(*base_text, issues);
  // Issues are reported before the document is tested, so a document that fails to parse still
  // leaves its diagnostics.
  skills::emit_schema_diagnostics(report.diagnostics, skill_name, issues);
  if (!document || !document->doc.has_frontmatter) {
    return std::optional<LoweredSkill>{};
  }
  std::string body;
  // This compares the address and length, not the content. It holds when the caller selected the
  // base and passed the same string twice, and the body already parsed can then be moved out
  // instead of parsing again.
  if (selected_text.data() == base_text->data() && selected_text.size() == base_text->size()) {
    body = std::move(document->frontmatter.body);
  } else {
    auto selected = frontmatter::parse(selected_text);
    if (!selected) {
      // A malformed variant is a diagnostic in the report, not a failed result: the caller carries
      // on with the raw text.
      skills::push_schema_error(report.diagnostics,
                                "skill `" + std::string(skill_name) +
                                    "` selected variant frontmatter is malformed; raw fallback used: " +
                                    selected.error().message());
      return std::optional<LoweredSkill>{};
    }
    body = std::move(selected->body);
  }
  // The fields come from the base document and only the body from the selected text, so front
  // matter written in a variant does not change the policy.
  LoweredSkill lowered = skills::lower_policy::lower_skill(traits->target, document->doc, body);
  report_lossiness("skill", skill_name, "skill-field-dropped", "skill-field-approximate", lowered.notes, report);
  return std::optional<LoweredSkill>(std::move(lowered));
}

// Codex's policy file over the one the skill ships: a shipped mapping keeps
// its keys and gets implicit invocation turned off; anything else is
// replaced by the plain policy document.
Result<std::string> merged_codex_policy(const std::filesystem::path& skill_dir, const platform::fs::PathTree& tree,
                                        std::string policy_text) {
  const std::string relative(skills::lower_policy::k_codex_policy_file);
  auto shipped = tree.find(relative);
  // The file counts as shipped only if the tree lists it with a digest; otherwise there is nothing
  // to merge and the generated text stands.
  if (shipped == tree.end() || !shipped->second) {
    return policy_text;
  }
  KIVO_TRY(std::string text, read_skill_text(skill_dir, skill_dir / relative));
  auto parsed = yamlio::parse(text);
  // Text that does not parse and text whose top level is not a map both end with a null mapping.
  yamlio::Mapping* mapping = parsed ? parsed->as_mapping() : nullptr;
  if (mapping == nullptr) {
    return policy_text;
  }
  yamlio::Value* policy = mapping->find("policy");
  // An existing `policy` map keeps its other keys. When `policy` is missing or is, say, a plain
  // string, a new map with this one key takes its place.
  if (policy != nullptr && policy->as_mapping() != nullptr) {
    policy->as_mapping()->set("allow_implicit_invocation", yamlio::Value::boolean(false));
  } else {
    yamlio::Mapping fresh;
    fresh.set("allow_implicit_invocation", yamlio::Value::boolean(false));
    mapping->set("policy", yamlio::Value(std::move(fresh)));
  }
  auto rendered = yamlio::render(*parsed);
  if (!rendered) {
    return policy_text;
  }
  return *rendered + "\n";
}

// The selected file: the harness's variant, else the base SKILL.md; the
// flag says whether it is the base.
struct SelectedFile {
  std::string text;
  bool is_base = true;
};

Result<SelectedFile> read_selected(const std::filesystem::path& skill_dir, std::string_view harness_name) {
  SelectedFile selected;
  std::optional<std::filesystem::path> variant = variant_skill_file(skill_dir, harness_name);
  selected.is_base = !variant;
  // Both choices go through `read_skill_text`. `variant_skill_file` follows links, so this is
  // where a variant linked to a place outside the skill folder is refused.
  KIVO_TRY(selected.text, read_skill_text(skill_dir, variant ? *variant : skill_dir / "SKILL.md"));
  return selected;
}

}  // namespace

// The slot stays locked during the walk, so threads asking for the same skill walk it once. A base
// that is set is not replaced afterwards, which lets the returned pointer be read after the lock
// is released.
Result<const platform::fs::PathTree*> SkillTrees::base_tree(const std::filesystem::path& skill_dir) {
  Slot& walked = slot_of(skill_dir);
  std::lock_guard lock(walked.guard);
  if (!walked.base) {
    // The walk fills a local tree, so a failure stores nothing partial and the next call tries
    // again.
    platform::fs::PathTree tree;
    KIVO_TRY_VOID(list_skill_files(skill_dir, skill_dir, tree));
    walked.base = std::move(tree);
  }
  return &*walked.base;
}

// The map lock covers just the lookup, so a long walk of one skill does not hold up others. The
// reference is used after that lock is gone, so slots must keep their address when more are added.
SkillTrees::Slot& SkillTrees::slot_of(const std::filesystem::path& skill_dir) {
  std::lock_guard lock(m_guard);
  return m_trees.try_emplace(skill_dir).first->second;
}

// The digest covers the whole snapshot, variants included, since a change to a variant can change
// the result. A failed snapshot or digest gives an empty optional, not an error.
std::optional<hash::Digest> SkillTrees::input_digest(const std::filesystem::path& skill_dir) {
  Slot& walked = slot_of(skill_dir);
  std::lock_guard lock(walked.guard);
  if (walked.snapshot_taken) {
    return walked.inputs;
  }
  // Set before the attempt so that a failure is remembered too: later calls return the empty value
  // without taking another snapshot.
  walked.snapshot_taken = true;
  Result<std::optional<platform::fs::PathTree>> snapshot = hash::tree_snapshot(skill_dir);
  if (!snapshot || !*snapshot) {
    return std::nullopt;
  }
  if (Result<hash::Digest> digest = hash::path_tree_digest(**snapshot)) {
    walked.inputs = *digest;
  }
  // The snapshot is reused to save `base_tree` a walk. This must follow the digest, because the
  // filter below removes entries from the snapshot in place.
  if (!walked.base) {
    // Without links the walk of the base tree meets exactly these entries.
    platform::fs::PathTree& base = **snapshot;
    const std::string_view excluded = k_variants_excluded[0];
    // The test for the end or a "/" matches whole path parts: "variants" and
    // "variants/codex/SKILL.md" are removed, "variants-old/a" stays.
    std::erase_if(base, [excluded](const auto& entry) {
      std::string_view path = entry.first;
      return path.starts_with(excluded) && (path.size() == excluded.size() || path[excluded.size()] == '/');
    });
    walked.base = std::move(base);
  }
  return walked.inputs;
}

void SkillTrees::seed_input_digest(const std::filesystem::path& skill_dir, const hash::Digest& digest) {
  Slot& walked = slot_of(skill_dir);
  std::lock_guard lock(walked.guard);
  // Marking the snapshot as taken makes `input_digest` return the given value without reading the
  // folder. The base stays unset, so `base_tree` still walks when asked.
  walked.snapshot_taken = true;
  walked.inputs = digest;
}

Result<void> list_skill_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                              platform::fs::PathTree& tree) {
  Result<void> walked = hash::hash_tree_walk(root, dir, tree, k_variants_excluded);
  if (!walked) {
    return error::generic_io(std::move(walked).error());
  }
  return {};
}

Result<CompiledSkill> compile_skill(const std::filesystem::path& skill_dir, std::string_view harness_name,
                                    LoweringReport& report, std::string_view skill_name) {
  // A cache for this call alone; callers compiling one skill for several harnesses can pass their
  // own to walk the folder once.
  SkillTrees trees;
  return compile_skill(skill_dir, harness_name, report, skill_name, trees);
}

Result<CompiledSkill> compile_skill(const std::filesystem::path& skill_dir, std::string_view harness_name,
                                    LoweringReport& report, std::string_view skill_name, SkillTrees& trees) {
  KIVO_TRY(SelectedFile selected, read_selected(skill_dir, harness_name));
  KIVO_TRY(std::optional<LoweredSkill> lowered,
           lower_over_base(skill_dir, selected.text, selected.is_base ? &selected.text : nullptr, harness_name,
                           skill_name, report));
  KIVO_TRY(const platform::fs::PathTree* base, trees.base_tree(skill_dir));

  CompiledSkill compiled;
  // A copy, because the base tree belongs to the cache and serves other harnesses, while the
  // entries below are changed for this one.
  compiled.entries = *base;
  if (lowered) {
    compiled.files.emplace("SKILL.md", std::move(lowered->content));
    for (auto& [path, text] : lowered->extra_files) {
      if (path == skills::lower_policy::k_codex_policy_file) {
        // Only this extra file is merged with a shipped one; the others replace what the skill has
        // at their path.
        KIVO_TRY(text, merged_codex_policy(skill_dir, *base, std::move(text)));
      }
      compiled.files.insert_or_assign(path, std::move(text));
    }
  } else {
    // With nothing lowered, the selected file is written out unchanged under the base name, even
    // when it came from a variant.
    compiled.files.emplace("SKILL.md", std::move(selected.text));
  }
  for (const auto& [path, text] : compiled.files) {
    // Files made in memory are entered with the digest of their new text, so the final digest
    // stands for the output and not for the source files. It must therefore be computed after this
    // loop.
    KIVO_TRY(std::string digest, hash::sha256_hex(text));
    platform::fs::path_tree_insert(compiled.entries, path, std::move(digest));
  }
  KIVO_TRY(compiled.digest, hash::hash_entries(compiled.entries));
  return compiled;
}

Result<std::optional<LoweredSkill>> lower_selected_skill(const std::filesystem::path& skill_dir,
                                                         std::string_view selected_text,
                                                         std::string_view harness_name, std::string_view skill_name,
                                                         LoweringReport& report) {
  // The null base makes `lower_over_base` read SKILL.md itself, since the caller's text may come
  // from a variant.
  return lower_over_base(skill_dir, selected_text, nullptr, harness_name, skill_name, report);
}

Result<void> preview_skill(const std::filesystem::path& skill_dir, std::string_view harness_name,
                           std::string_view skill_name, LoweringReport& report) {
  KIVO_TRY(SelectedFile selected, read_selected(skill_dir, harness_name));
  // The lowered skill is dropped; what remains is the report. No tree is walked and no digest
  // computed, so errors from those steps do not show up here.
  KIVO_TRY_VOID(lower_over_base(skill_dir, selected.text, selected.is_base ? &selected.text : nullptr, harness_name,
                                skill_name, report));
  return {};
}

}  // namespace kivo::compiler::variants
