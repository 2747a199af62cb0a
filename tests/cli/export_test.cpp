#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "git_project.hpp"

namespace kivo::test {
namespace {

namespace stdfs = std::filesystem;

// Every entry below `root` with the bytes of each file, leaving out what a
// dry run may create: the sync lock, the staging area and the cache folder.
std::map<std::string, std::string> export_visible_tree(const stdfs::path& root) {
  std::map<std::string, std::string> tree;
  for (const std::string& entry : tree_of(root)) {
    if (entry == ".kivo/" || entry == ".kivo/sync.lock" || entry.starts_with(".kivo/cache/") ||
        entry.starts_with(".kivo/staging/")) {
      continue;
    }
    tree[entry] = entry.ends_with('/') ? "" : read_file(root / entry);
  }
  return tree;
}

class ExportCli : public GitProject {};

TEST_F(ExportCli, TheCompletePlanOfADryRun) {
  set_up_package();
  write_file(project() / "kivo.toml", read_file(project() / "kivo.toml") +
                                          "\n[local-dependencies.mine]\npath = \"mine\"\n");
  write_file(project() / "mine/agents/helper.md", "---\nname: helper\ndescription: Helps\n---\nHelp.\n");
  std::map<std::string, std::string> before = export_visible_tree(project());

  RunResult text = kivo({"export"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with(
      R"({"schema_version":1,"status":"complete","dependencies":[{"name":"pkg","version":"^1.0","origin":"git"},)"
      R"({"name":"mine","origin":"path"}],"items":[)"))
      << text.out;
  for (const char* part : {
           R"({"name":"reviewer","kind":"agent","source":"pkg","action":"install"})",
           R"({"name":"review","kind":"skill","source":"pkg","action":"install"})",
           R"({"name":"helper","kind":"agent","source":"mine","action":"install"})",
           R"({"item_name":"reviewer","kind":"agent","dest_path":"agents/reviewer.md","source":"pkg"})",
           R"({"item_name":"review","kind":"skill","dest_path":"skills/review","source":"pkg"})",
       }) {
    EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
  }
  EXPECT_NE(text.out.find(R"(],"diagnostics":[)"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find('\n'), text.out.size() - 1);

  // `--json` changes nothing, and neither run wrote anything of its own.
  RunResult json = kivo({"--json", "export"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, text.out);
  EXPECT_EQ(export_visible_tree(project()), before);
  EXPECT_FALSE(stdfs::exists(project() / "kivo.lock"));

  // After a sync the same items are unchanged, and still nothing is written.
  ASSERT_EQ(kivo({"sync"}).exit_code, 0);
  std::map<std::string, std::string> synced = export_visible_tree(project());
  RunResult after = kivo({"export"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_NE(after.out.find(R"({"name":"reviewer","kind":"agent","source":"pkg","action":"skip"})"), std::string::npos)
      << after.out;
  EXPECT_EQ(after.out.find(R"("action":"install")"), std::string::npos) << after.out;
  EXPECT_EQ(export_visible_tree(project()), synced);
}

TEST_F(ExportCli, AFailedPipelineIsAPlanToo) {
  write_file(project() / "kivo.toml",
             "[dependencies.tools]\nurl = \"https://user:secret@127.0.0.1:9/tools.git\"\nversion = \"^1\"\n\n"
             "[dependencies.named]\nversion = \"2.0\"\n");
  RunResult r = kivo({"export"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(
      R"({"schema_version":1,"status":"failed","dependencies":[{"name":"tools","version":"^1","origin":"git"},)"
      R"({"name":"named","version":"2.0","origin":"registry"}],"items":[],"outputs":[],)"
      R"("diagnostics":[{"level":"error","code":"pipeline-failed","message":")"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with(R"(","category":"config"}]})"
                              "\n"))
      << r.out;
  EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;

}

}  // namespace
}  // namespace kivo::test
