/*
 * Finds the variants a skill offers per harness and per model under its `variants` folder. The top
 * level is listed and filtered first, then each harness folder is read for its own SKILL.md and
 * its model folders. Problems become warnings in the set instead of errors, so one bad entry does
 * not hide the rest; `scan_variants` copies them into a report. `variant_skill_file` skips the
 * scan and tests a single path.
 */
#include <algorithm>

#include "compiler/harness_traits.hpp"
#include "compiler/variants/variants.hpp"
#include "platform/fs/entry.hpp"
#include "text/unicode.hpp"

namespace kivo::compiler::variants {
namespace {

using platform::fs::EntryKind;

// Messages may reach JSON output: ill-formed UTF-8 in a path is replaced.
std::string shown_path(const std::filesystem::path& path) { return text::utf8_lossy(path.native()); }

// Links are not followed, so a link to a folder is no real directory and ends up as a layout
// warning. An error while reading the entry also gives false.
bool is_real_dir(const std::filesystem::path& path) {
  std::error_code ec;
  return platform::fs::lstat_entry(path, ec).kind == EntryKind::directory && !ec;
}

// Links are followed here: a SKILL.md that links to a regular file counts, a broken link does not.
bool is_file_following_links(const std::filesystem::path& path) {
  std::error_code ec;
  return platform::fs::stat_entry(path, ec).kind == EntryKind::regular && !ec;
}

// The names of `dir` in byte order, so that warnings come out the same on
// every file system.
Result<std::vector<std::string>> sorted_names(const std::filesystem::path& dir) {
  KIVO_TRY(std::vector<std::string> names, platform::fs::list_dir(dir));
  std::sort(names.begin(), names.end());
  return names;
}

void warn(SkillVariantSet& set, std::string message, std::string_view code) {
  set.warnings.push_back(VariantWarning{std::move(message), std::string(code)});
}

HarnessVariant read_harness_dir(const std::filesystem::path& dir, const std::string& harness, SkillVariantSet& set) {
  HarnessVariant variant;
  // Tested before the listing, so the flag is right even when the folder cannot be listed and the
  // function returns early.
  variant.has_skill_file = is_file_following_links(dir / "SKILL.md");
  Result<std::vector<std::string>> names = sorted_names(dir);
  if (!names) {
    warn(set, "could not read " + shown_path(dir), "skill-variant-read");
    return variant;
  }
  for (const std::string& name : *names) {
    std::filesystem::path path = dir / name;
    // Checked before the name is used as text, because below it goes unchanged into messages and
    // into `models`.
    if (!text::is_valid_utf8(name)) {
      warn(set, "variant path is not valid UTF-8: " + shown_path(path), "skill-variant-name");
      continue;
    }
    // Already covered by `has_skill_file`, so it must not fall through to the layout warning for
    // entries that are not directories.
    if (name == "SKILL.md") {
      continue;
    }
    if (is_real_dir(path)) {
      // A model folder without a usable SKILL.md is left out of `models` and gets a warning.
      if (is_file_following_links(path / "SKILL.md")) {
        variant.models.push_back(name);
      } else {
        warn(set, "model variant variants/" + harness + "/" + name + "/ missing SKILL.md",
             "skill-variant-missing-skill");
      }
      continue;
    }
    warn(set, "ignoring non-directory entry under variants/" + harness + "/: " + name, "skill-variant-layout");
  }
  std::sort(variant.models.begin(), variant.models.end());
  return variant;
}

}  // namespace

SkillVariantSet read_variants(const std::filesystem::path& skill_dir) {
  SkillVariantSet set;
  const std::filesystem::path folder = skill_dir / "variants";
  std::error_code ec;
  // The folder itself may be a link, unlike the harness folders in it. A skill without the folder
  // is normal and gives an empty set without a warning.
  if (platform::fs::stat_entry(folder, ec).kind != EntryKind::directory || ec) {
    return set;
  }
  Result<std::vector<std::string>> names = sorted_names(folder);
  if (!names) {
    warn(set, "could not read " + shown_path(folder), "skill-variants-read");
    return set;
  }
  // Names are collected first and read in a second loop, so warnings about the top level come
  // before those from inside the harness folders.
  std::vector<std::string> harness_dirs;
  for (const std::string& name : *names) {
    std::filesystem::path path = folder / name;
    if (!text::is_valid_utf8(name)) {
      warn(set, "variant path is not valid UTF-8: " + shown_path(path), "skill-variant-name");
      continue;
    }
    if (!is_real_dir(path)) {
      warn(set, "ignoring non-directory entry under variants/: " + name, "skill-variant-layout");
      continue;
    }
    // An unknown harness gets a warning but is kept: its folder is still read and appears in the
    // set.
    if (harness_traits_by_name(name) == nullptr) {
      warn(set, "unknown harness variant `" + name + "` under variants/", "skill-variant-unknown-harness");
    }
    harness_dirs.push_back(name);
  }
  for (const std::string& name : harness_dirs) {
    set.harnesses.emplace(name, read_harness_dir(folder / name, name, set));
  }
  return set;
}

SkillVariantSet scan_variants(const std::filesystem::path& skill_dir, std::string_view skill_name,
                              LoweringReport& report) {
  SkillVariantSet set = read_variants(skill_dir);
  // The warnings stay in the returned set as well; the report gets them with the skill's name in
  // front.
  for (const VariantWarning& warning : set.warnings) {
    diagnostic::push_warning(report.diagnostics, warning.code,
                             "skill `" + std::string(skill_name) + "`: " + warning.message);
  }
  return set;
}

std::optional<std::filesystem::path> variant_skill_file(const std::filesystem::path& skill_dir,
                                                        std::string_view harness_name) {
  std::filesystem::path file = skill_dir / "variants" / std::string(harness_name) / "SKILL.md";
  // An empty result covers a missing folder, a missing file and a SKILL.md that is not a regular
  // file. `read_selected` then takes the base file. Model folders are not considered here.
  if (!is_file_following_links(file)) {
    return std::nullopt;
  }
  return file;
}

}  // namespace kivo::compiler::variants
