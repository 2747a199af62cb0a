/*
 * Checks the write journal in both directions: `parse_intent` turns text into a `WriteIntent`,
 * `render_intent` turns one back into text, and `read_intent` looks for the file in a project
 * first. Small builders nest to form the input: `version_json` goes into `entry`, and entries go
 * into `journal_json`, so a case spells out only the part it is about. The tests cover refusals,
 * reserved destinations, equivalent forms of one record, the exact output text, item keys and the
 * file checks.
 */
#include "sync/recovery/journal.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

// The write journal's text: what the reader accepts, what it refuses and
// with which words, and the exact form the writer produces.
namespace kivo::sync::recovery {
namespace {

// Two distinct values, so that a mix-up shows: by default the builders use `k_sum_b` for the
// source and `k_sum_a` for the installed copy.
const std::string k_sum_a = "sha256:" + std::string(64, 'a');
const std::string k_sum_b = "sha256:" + std::string(64, 'b');

// One version object; `fields` replaces the default output list.
std::string version_json(const std::string& dest, const std::string& kind = "agent",
                         const std::string& outputs = "") {
  // Doubled braces are literal ones for fmt. With `outputs` empty the list holds one installed
  // `.kivo` output at `dest`; otherwise the given text is used as it is and `dest` has no effect.
  std::string list = outputs.empty()
                         ? fmt::format(R"([{{"target_root": ".kivo", "dest_path": "{}", "state": "installed", )"
                                       R"("installed_checksum": "{}"}}])",
                                       dest, k_sum_a)
                         : outputs;
  return fmt::format(R"({{"source": "pkg", "kind": "{}", "version": "v1.0.0", "source_checksum": "{}", "outputs": {}}})",
                     kind, k_sum_b, list);
}

// `head` takes the place of the version and lock fields and must end without a comma, since one is
// added before `outputs`. A case can use it to set another version or add an unknown field.
std::string journal_json(const std::string& entries, const std::string& head = R"("version": 1, "lock_checksum": null)") {
  return fmt::format(R"({{{}, "outputs": {{{}}}}})", head, entries);
}

// The key and the destination inside `versions` are passed separately, so a case can make them
// disagree. An empty `versions` gives an empty list, and the caller joins several with commas.
std::string entry(const std::string& dest, const std::string& versions) {
  return fmt::format(R"("{}": [{}])", dest, versions);
}

std::string error_text(const Result<WriteIntent>& result) {
  return result ? std::string("<accepted>") : result.error().message();
}

// Matches what `version_json` produces by default for an agent, so a parsed record can be compared
// with it directly.
IntentOutput agent_version(const std::string& dest, std::optional<std::string> version) {
  return IntentOutput{"pkg", types::ItemKind::Agent, std::move(version), k_sum_b,
                      types::DestPath::create(dest).value(), k_sum_a};
}

// Each text must come back as `LockError::Corrupt` inside an `AppError::Lock`, with the journal's
// path in front and the same advice at the end; only the middle depends on the case.
TEST(JournalReaderTest, EveryRefusalHasItsText) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // An output outside the canonical `.kivo` root. On its own it is refused for that root; next to
  // a canonical one it is refused for the count.
  const std::string other_output =
      fmt::format(R"({{"target_root": ".claude", "dest_path": "agents/a.md", "state": "installed", )"
                  R"("installed_checksum": "{}"}})",
                  k_sum_a);
  const std::string canonical_output =
      fmt::format(R"({{"target_root": ".kivo", "dest_path": "agents/a.md", "state": "installed", )"
                  R"("installed_checksum": "{}"}})",
                  k_sum_a);
  const std::vector<Case> cases = {
      {"a later format", journal_json("", R"("version": 2, "lock_checksum": null)"), "unsupported intent version 2"},
      {"no version", journal_json(entry("agents/a.md", "")), "expected current and/or planned output version"},
      {"three versions",
       journal_json(entry("agents/a.md", version_json("agents/a.md") + "," + version_json("agents/a.md") + "," +
                                             version_json("agents/a.md"))),
       "expected current and/or planned output version"},
      {"a tombstone",
       journal_json(entry("agents/a.md", version_json("agents/a.md", "agent",
                                                      R"([{"target_root": ".kivo", "dest_path": "agents/a.md", )"
                                                      R"("state": "pending-deletion"}])"))),
       "cannot read write intent: expected checksum-bearing write intent"},
      {"a harness copy",
       journal_json(entry("agents/a.md", version_json("agents/a.md", "agent", "[" + other_output + "]"))),
       "expected canonical write intent"},
      {"two outputs",
       journal_json(entry("agents/a.md",
                          version_json("agents/a.md", "agent", "[" + canonical_output + "," + other_output + "]"))),
       "expected exactly one canonical output per intent item"},
      {"a hook outside a target scope", journal_json(entry("hooks/guard", version_json("hooks/guard", "hook"))),
       "invalid target-scoped hook destination"},
      {"a bootstrap document not so named",
       journal_json(entry("bootstrap/b/README.md", version_json("bootstrap/b/README.md", "bootstrapdoc"))),
       "invalid canonical write intent"},
      {"a version at another destination", journal_json(entry("agents/b.md", version_json("agents/a.md"))),
       "invalid canonical write intent"},
      {"versions of two kinds",
       journal_json(entry("agents/a.md", version_json("agents/a.md") + "," + version_json("agents/a.md", "mcpserver"))),
       "invalid canonical write intent"},
      {"no outputs", R"({"version": 1, "lock_checksum": null})", "cannot read write intent: missing field `outputs`"},
      {"a version twice", R"({"version": 1, "version": 1, "lock_checksum": null, "outputs": {}})",
       "duplicate field `version`"},
      {"an item without its source", journal_json(entry("agents/a.md", R"({"kind": "agent", "source_checksum": "x", )"
                                                                        R"("outputs": []})")),
       "missing field `source`"},
      {"a version as text", "{\n  \"version\": \"1\",\n  \"lock_checksum\": null,\n  \"outputs\": {}\n}",
       "invalid type: string \"1\", expected u32 (at `version`, line 2, column 14)"},
      {"a deep type error",
       "{\"version\": 1, \"lock_checksum\": null, \"outputs\": {\n\"agents/a.md\": [{\"source\": 7}]}}",
       "invalid type: integer `7`, expected a string (at `outputs.\"agents/a.md\"[0].source`, line 2, column 28)"},
      {"a short record array", "[1, null]", "expected struct WriteIntent with 3 elements"},
      {"a short item array", journal_json(entry("agents/a.md", R"(["pkg", "agent"])")),
       "expected struct LockedItemV2 with 5 elements"},
      {"an escaping destination", journal_json(entry("../a.md", version_json("../a.md"))),
       "destination path cannot escape target root"},
      {"broken JSON", R"({"version": 1,)", "cannot read write intent: "},
      {"not an object", "7", "expected struct WriteIntent"},
  };
  for (const Case& c : cases) {
    Result<WriteIntent> result = parse_intent(c.text);
    ASSERT_FALSE(result) << c.what;
    const auto* lock_error = result.error().get_if<AppError::Lock>();
    ASSERT_NE(lock_error, nullptr) << c.what << ": " << result.error().message();
    const auto* corrupt = std::get_if<LockError::Corrupt>(&lock_error->error.value);
    ASSERT_NE(corrupt, nullptr) << c.what;
    EXPECT_TRUE(corrupt->message.starts_with(".kivo/pending-canonical.json: ")) << corrupt->message;
    EXPECT_TRUE(corrupt->message.ends_with(
        "; preserve recovery evidence and relocate any conflicting output before retrying"))
        << corrupt->message;
    // A substring is enough, so the broken JSON case can leave out the parser's own detail after
    // the fixed words.
    EXPECT_NE(corrupt->message.find(c.expected), std::string::npos) << c.what << ": " << corrupt->message;
  }
}

TEST(JournalReaderTest, ReservedDestinationsAreRefusedInAnySpelling) {
  struct Case {
    std::string dest;
    std::string kind;
    bool refused;
  };
  // Letter case and trailing dots and spaces make no difference, so `pending-canonical.json. .` is
  // refused, and so is anything below a reserved name. Only the start of the path counts:
  // `STAGING/x` is refused while `skills/staging` passes. A bootstrap document is judged by its
  // parent folder, yet the error quotes its full path.
  const std::vector<Case> cases = {
      {"pending-canonical.json", "agent", true},
      {"Pending-Canonical.JSON", "agent", true},
      {"pending-canonical.json. .", "agent", true},
      {"pending-canonical.json/x.md", "agent", true},
      {"pending-canonical.json/BOOTSTRAP.md", "bootstrapdoc", true},
      {"STAGING/x", "skill", true},
      {"cache/x", "skill", true},
      {"sync.lock", "agent", true},
      {"native-agents.json", "mcpserver", true},
      {"models-cache.json", "agent", true},
      {".models-cache.lock", "agent", true},
      {"agents/pending-canonical.json", "agent", false},
      {"skills/staging", "skill", false},
      {"bootstrap/b/BOOTSTRAP.md", "bootstrapdoc", false},
  };
  for (const Case& c : cases) {
    Result<WriteIntent> result = parse_intent(journal_json(entry(c.dest, version_json(c.dest, c.kind))));
    if (!c.refused) {
      EXPECT_TRUE(result) << c.dest << ": " << error_text(result);
      continue;
    }
    ASSERT_FALSE(result) << c.dest;
    // Unlike the errors for a damaged journal, this one is an invalid request and carries neither
    // the file prefix nor the advice on recovery evidence.
    EXPECT_EQ(result.error().message(),
              fmt::format("invalid request: canonical destination {} overlaps reserved recovery state "
                          ".kivo/pending-canonical.json; choose a different destination",
                          c.dest));
  }
  // A bootstrap document with no parent folder leaves nothing to test but
  // the empty path, which is the store's root.
  EXPECT_FALSE(check_reserved_destination(types::DestPath::create("BOOTSTRAP.md").value(),
                                          types::ItemKind::BootstrapDoc));
}

TEST(JournalReaderTest, AcceptedFormsReadAsTheSameRecord) {
  // `extra` is an unknown field and must be ignored, since this text has to read the same as the
  // array form, which does not carry it.
  std::string object = journal_json(entry("agents/a.md", version_json("agents/a.md")),
                                    fmt::format(R"("version": 1, "lock_checksum": "{}", "extra": true)", k_sum_a));
  // The positional form gives version, lock checksum and outputs for the record, then source,
  // kind, version, source checksum and outputs for an item. All 3 and all 5 elements are present;
  // shorter arrays are refused in the table above. The innermost output is still an object here.
  std::string arrays = fmt::format(
      R"([1, "{}", {{"agents/a.md": [["pkg", "agent", "v1.0.0", "{}", [{{"target_root": ".kivo", )"
      R"("dest_path": "agents/a.md", "state": "installed", "installed_checksum": "{}"}}]]]}}])",
      k_sum_a, k_sum_b, k_sum_a);
  Result<WriteIntent> from_object = parse_intent(object);
  Result<WriteIntent> from_arrays = parse_intent(arrays);
  ASSERT_TRUE(from_object) << error_text(from_object);
  ASSERT_TRUE(from_arrays) << error_text(from_arrays);
  EXPECT_EQ(*from_object, *from_arrays);
  EXPECT_EQ(from_object->lock_checksum, k_sum_a);
  ASSERT_EQ(from_object->outputs.size(), 1U);
  EXPECT_EQ(from_object->outputs.at("agents/a.md"), std::vector{agent_version("agents/a.md", "v1.0.0")});

  // A destination given twice keeps its later list.
  Result<WriteIntent> repeated = parse_intent(journal_json(
      entry("agents/a.md", version_json("agents/a.md")) + "," +
      entry("agents/a.md", version_json("agents/a.md", "agent",
                                        fmt::format(R"([{{"target_root": ".kivo", "dest_path": "agents/a.md", )"
                                                    R"("state": "installed", "installed_checksum": "{}"}}])",
                                                    k_sum_b)))));
  ASSERT_TRUE(repeated) << error_text(repeated);
  // `k_sum_b` appears only in the later list, so finding it shows which one won. A repeated
  // destination is thus treated unlike a repeated `version` field, which is refused.
  EXPECT_EQ(repeated->outputs.at("agents/a.md").front().installed_checksum, k_sum_b);
}

TEST(JournalWriterTest, TheTextIsFixedAndReadsBack) {
  WriteIntent intent;
  intent.lock_checksum = k_sum_b;
  // Added before the agent but expected after it, as the text lists destinations in key order.
  // This item has no version, and the writer must then leave the field out, whereas a missing lock
  // checksum is written as `null`.
  intent.outputs["skills/s"] = {IntentOutput{"pkg", types::ItemKind::Skill, std::nullopt, k_sum_b,
                                             types::DestPath::create("skills/s").value(), k_sum_b}};
  // One destination may hold one or two versions, and their order must survive writing and
  // reading.
  intent.outputs["agents/a.md"] = {agent_version("agents/a.md", "v1.0.0"), agent_version("agents/a.md", "v2.0.0")};
  Result<std::string> text = render_intent(intent);
  ASSERT_TRUE(text) << text.error().message();
  std::string item_a1 = fmt::format(R"(      {{
        "source": "pkg",
        "kind": "agent",
        "version": "{}",
        "source_checksum": "{}",
        "outputs": [
          {{
            "target_root": ".kivo",
            "dest_path": "agents/a.md",
            "state": "installed",
            "installed_checksum": "{}"
          }}
        ]
      }})",
                                    "v1.0.0", k_sum_b, k_sum_a);
  std::string item_a2 = item_a1;
  item_a2.replace(item_a2.find("v1.0.0"), 6, "v2.0.0");
  // Numbered arguments let one checksum fill the lock field and both skill fields. The whole text
  // is compared, so indentation, field order and the lack of a final newline are all fixed.
  std::string expected = fmt::format(R"({{
  "version": 1,
  "lock_checksum": "{0}",
  "outputs": {{
    "agents/a.md": [
{1},
{2}
    ],
    "skills/s": [
      {{
        "source": "pkg",
        "kind": "skill",
        "source_checksum": "{0}",
        "outputs": [
          {{
            "target_root": ".kivo",
            "dest_path": "skills/s",
            "state": "installed",
            "installed_checksum": "{0}"
          }}
        ]
      }}
    ]
  }}
}})",
                                     k_sum_b, item_a1, item_a2);
  EXPECT_EQ(*text, expected);
  Result<WriteIntent> back = parse_intent(*text);
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, intent);

  WriteIntent without_lock;
  Result<std::string> empty = render_intent(without_lock);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "{\n  \"version\": 1,\n  \"lock_checksum\": null,\n  \"outputs\": {}\n}");
}

TEST(JournalItemKeyTest, KeysFollowTheLockFile) {
  auto key = [](types::ItemKind kind, const std::string& dest) {
    IntentOutput version{"pkg", kind, std::nullopt, k_sum_b, types::DestPath::create(dest).value(), k_sum_a};
    Result<std::string> result = item_key(version);
    return result ? *result : "error: " + result.error().message();
  };
  // Each kind takes its key from the path in its own way: an agent loses `.md`, an MCP server
  // keeps `.json`, a bootstrap document uses its folder, and the hook at `hooks/claude/guard` puts
  // its scope last, as `guard@claude`.
  EXPECT_EQ(key(types::ItemKind::Agent, "agents/coder.md"), "agent/coder");
  EXPECT_EQ(key(types::ItemKind::Skill, "skills/review"), "skill/review");
  EXPECT_EQ(key(types::ItemKind::Hook, "hooks/claude/guard"), "hook/guard@claude");
  EXPECT_EQ(key(types::ItemKind::BootstrapDoc, "bootstrap/intro/BOOTSTRAP.md"), "bootstrap-doc/intro");
  EXPECT_EQ(key(types::ItemKind::McpServer, "mcp/db.json"), "mcp-server/db.json");
  // A hook path needs exactly a scope and a name after `hooks`; this one has a segment too many.
  EXPECT_NE(key(types::ItemKind::Hook, "hooks/a/b/c").find("invalid target-scoped hook destination"),
            std::string::npos);
}

TEST(JournalFileTest, OnlyARegularFileInARealStoreIsRead) {
  test::TempDir tmp;
  const std::filesystem::path& root = tmp.path();
  // Neither the journal nor `.kivo` exists yet, which is a normal state: it reads as success
  // without a value, not as an error.
  Result<std::optional<WriteIntent>> none = read_intent(root);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  std::filesystem::create_directories(root / ".kivo");
  // The linked file holds a valid journal, so the refusal can come only from the link and not from
  // the text.
  test::write_file(root / "elsewhere.json", journal_json(""));
  std::filesystem::create_symlink(root / "elsewhere.json", journal_path(root));
  Result<std::optional<WriteIntent>> linked = read_intent(root);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().message().find("write intent is not a regular file"), std::string::npos);

  std::filesystem::remove(journal_path(root));
  std::filesystem::create_directory(journal_path(root));
  Result<std::optional<WriteIntent>> folder = read_intent(root);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message().find("write intent is not a regular file"), std::string::npos);

  // A store that is a link elsewhere.
  std::filesystem::remove(journal_path(root));
  // Here the journal is a regular file with valid text and only its parent folder is a link. A
  // check of the file alone would not notice that, so the store itself has to be examined too.
  std::filesystem::rename(root / ".kivo", root / "real-store");
  test::write_file(root / "real-store/pending-canonical.json", journal_json(""));
  std::filesystem::create_directory_symlink(root / "real-store", root / ".kivo");
  Result<std::optional<WriteIntent>> through_link = read_intent(root);
  ASSERT_FALSE(through_link);
  EXPECT_NE(through_link.error().message().find("canonical root is a symlink"), std::string::npos);
}

}  // namespace
}  // namespace kivo::sync::recovery
