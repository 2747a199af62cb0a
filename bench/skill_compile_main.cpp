// Compiles every skill under SKILLS for the five harnesses and stages each
// into OUT/.<harness>/skills/<name>, as the sync's target copy does: one walk
// of a skill serves its five compiles.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/lowering_report.hpp"
#include "compiler/variants/variants.hpp"
#include "platform/fs/entry.hpp"

// Lists the skill names, sorts them and, for each, scans the variants once before calling
// `stage_skill` for the five harnesses in turn, with one report and one `trees` object shared by
// the whole run. The first failure ends the run with status 1 and leaves in place what earlier
// calls staged; a wrong argument count gives status 2. The final count is of copies for which
// `stage_skill` returned true, so one skill can add up to five, while the diagnostics are those
// gathered in the shared report.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kivo_bench_skill_compile SKILLS OUT\n");
    return 2;
  }
  namespace variants = kivo::compiler::variants;
  const std::filesystem::path skills = argv[1];
  const std::filesystem::path out = argv[2];
  constexpr std::array<const char*, 5> k_harnesses = {"claude", "codex", "opencode", "cursor", "pi"};

  kivo::Result<std::vector<std::string>> names = kivo::platform::fs::list_dir(skills);
  if (!names) {
    std::fprintf(stderr, "%s\n", names.error().message().c_str());
    return 1;
  }
  std::sort(names->begin(), names->end());
  kivo::compiler::LoweringReport report;
  variants::SkillTrees trees;
  int changed = 0;
  for (const std::string& name : *names) {
    const std::filesystem::path skill = skills / name;
    variants::scan_variants(skill, name, report);
    for (const char* harness : k_harnesses) {
      std::filesystem::path destination = out / (std::string(".") + harness) / "skills" / name;
      kivo::Result<bool> staged = variants::stage_skill(skill, destination, harness, report, name, trees);
      if (!staged) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), staged.error().message().c_str());
        return 1;
      }
      changed += *staged ? 1 : 0;
    }
  }
  std::printf("%d staged, %zu diagnostics\n", changed, report.diagnostics.size());
  return 0;
}
