/*
 * Pins down how single lock records are read, from TOML through load and from JSON through
 * locked_item_from_json. Table rows pair an input with "ok" or with the refusal expected,
 * including the key path that leads to the bad value. TOML refusals are framed with the file path
 * and lock version, while JSON ones carry the reader's text alone. Two further checks look into
 * accepted records, because "ok" says nothing about the values that were stored.
 */
#include <gtest/gtest.h>

#include <string>

#include "jsonio/parse.hpp"
#include "lock/load.hpp"
#include "lock/record_forms.hpp"
#include "support/temp_dir.hpp"

namespace kivo::lock {
namespace {

const std::string k_sum = "sha256:" + std::string(64, 'c');

// The corrupt-lock text of loading `text` as kivo.lock, or "ok".
std::string load_text(const test::TempDir& dir, const std::string& text) {
  // Replaces the previous row's file, so one directory can serve a whole table.
  test::write_file(dir / "kivo.lock", text);
  Result<LockFile> lock = load(dir.path());
  if (lock) {
    return "ok";
  }
  // Unwraps the lock error and then its Corrupt alternative, skipping the second step when the
  // first finds nothing. The message inside lacks the `lock error: lock file corrupt: ` prefix of
  // the full text, so rows begin with `failed to parse`.
  const auto* failure = lock.error().get_if<AppError::Lock>();
  const auto* corrupt = failure == nullptr ? nullptr : std::get_if<LockError::Corrupt>(&failure->error.value);
  // Any other kind of error gets a marker that no row expects, so it fails the comparison and
  // still shows its text.
  return corrupt != nullptr ? corrupt->message : "not corrupt: " + lock.error().message();
}

// The body lands in the still open item table, so `outputs = []` becomes a key of `agent/a`. The
// required outputs are not supplied here; the body has to bring them.
std::string item_with(const std::string& body) {
  return "version = 3\n[items.\"agent/a\"]\nsource = \"s\"\nkind = \"agent\"\nsource_checksum = \"c\"\n" + body;
}

// Opens the first element of the outputs array, which is why the key paths of these rows contain
// `outputs[0]`. The state decides how installed_checksum is treated: an installed output needs it
// as a string, while a pending deletion is accepted even with `installed_checksum = 5`.
std::string output_with(const std::string& keys) {
  return item_with("[[items.\"agent/a\".outputs]]\n" + keys);
}

TEST(LockReadTest, RecordRefusalsComeFramedWithTheirKeyPath) {
  test::TempDir dir;
  const std::string frame3 = "failed to parse " + (dir / "kivo.lock").string() + " lock version 3: ";
  const std::string frame2 = "failed to parse " + (dir / "kivo.lock").string() + " lock version 2: ";
  // Kinds are matched exactly, so both `Agent` and the hyphenated `mcp-server` are refused. A kind
  // may also be a table with one key, as in `{ skill = {} }`; none or two keys are an error.
  const std::string kinds = "expected one of `agent`, `skill`, `hook`, `mcpserver`, `bootstrapdoc`";
  struct Case {
    std::string text;
    std::string expected;  // the reader's text up to its key path; "ok" when accepted
  };
  // Stops inside the output table without its installed_checksum. Used alone it gives the
  // missing-field refusal; with the checksum appended it is accepted, and a `state` key is then
  // ignored as unknown to version 2.
  const std::string v2_item = "version = 2\n[items.\"agent/a\"]\nsource = \"s\"\nkind = \"agent\"\nsource_checksum = "
                              "\"c\"\n[[items.\"agent/a\".outputs]]\ntarget_root = \".claude\"\ndest_path = \"a.md\"\n";
  // Records may also be arrays in field order, except version 3 outputs, which must be tables. For
  // a short array the reported length is the zero-based place of the first required value that is
  // missing: `["s", "agent"]` gives 3, because the optional version at place 2 may be absent and
  // source_checksum at place 3 may not. Surplus elements are refused, while unknown keys in a
  // table are accepted. Destination paths and subpaths must be relative, must not climb out and
  // must not be empty; a subpath of "." counts as empty. A target_root may be absolute.
  const Case cases[] = {
      // Items.
      {"version = 3\n[items.\"agent/a\"]\nversion = \"1\"\n", frame3 + "missing field `source` (at `items.\"agent/a\"`"},
      {"version = 3\n[items.\"agent/a\"]\nsource = \"s\"\nkind = \"agent\"\noutputs = []\n",
       frame3 + "missing field `source_checksum` (at `items.\"agent/a\"`"},
      {item_with("outputs = []\n"), "ok"},
      {item_with("outputs = []\nnote = 1\n"), "ok"},
      {"version = 3\n[items.\"mcp-server/x\"]\nsource = \"s\"\nkind = \"mcp-server\"\nsource_checksum = \"c\"\n"
       "outputs = []\n",
       frame3 + "unknown variant `mcp-server`, " + kinds + " (at `items.\"mcp-server/x\".kind`"},
      {"version = 3\n[items.x]\nsource = \"s\"\nkind = \"Agent\"\nsource_checksum = \"c\"\noutputs = []\n",
       frame3 + "unknown variant `Agent`, " + kinds + " (at `items.x.kind`"},
      {"version = 3\n[items.x]\nsource = \"s\"\nkind = {}\nsource_checksum = \"c\"\noutputs = []\n",
       frame3 + "wanted exactly 1 element, found 0 elements (at `items.x.kind`"},
      {"version = 3\n[items.x]\nsource = \"s\"\nkind = { a = {}, b = {} }\nsource_checksum = \"c\"\noutputs = []\n",
       frame3 + "wanted exactly 1 element, more than 1 element (at `items.x.kind`"},
      {"version = 3\n[items.x]\nsource = \"s\"\nkind = { skill = {} }\nsource_checksum = \"c\"\noutputs = []\n", "ok"},
      {"version = 3\n[items.x]\nsource = \"s\"\nkind = 5\nsource_checksum = \"c\"\noutputs = []\n",
       frame3 + "invalid type: integer `5`, expected string only (at `items.x.kind`"},
      {"version = 3\n[items]\nx = [\"s\", \"agent\", \"1\", \"c\", []]\n", "ok"},
      {"version = 3\n[items]\nx = [\"s\", \"agent\"]\n",
       frame3 + "invalid length 3, expected struct LockedItemV2 with 5 elements (at `items.x`"},
      {"version = 3\n[items]\nx = [\"s\", \"agent\", \"1\", \"c\", [], 6]\n",
       frame3 + "invalid length 6, expected fewer elements in array (at `items.x`"},
      {"version = 3\n[items]\nx = \"s\"\n",
       frame3 + "invalid type: string \"s\", expected struct LockedItemV2 (at `items.x`"},
      {"version = 3\nitems = 1\n", frame3 + "invalid type: integer `1`, expected a map (at `items`"},
      // Outputs.
      {item_with("outputs = [[\".claude\", \"a.md\", \"installed\"]]\n"),
       frame3 + "invalid type: sequence, expected struct OutputRecord (at `items.\"agent/a\".outputs[0]`"},
      {item_with("outputs = 1\n"),
       frame3 + "invalid type: integer `1`, expected a sequence (at `items.\"agent/a\".outputs`"},
      {output_with("state = \"installed\"\n"),
       frame3 + "missing field `target_root` (at `items.\"agent/a\".outputs[0]`"},
      {output_with("target_root = \".claude\"\nstate = \"installed\"\n"),
       frame3 + "missing field `dest_path` (at `items.\"agent/a\".outputs[0]`"},
      {output_with("target_root = \".claude\"\ndest_path = \"a.md\"\ninstalled_checksum = \"x\"\n"),
       frame3 + "missing field `state` (at `items.\"agent/a\".outputs[0]`"},
      {output_with("target_root = \".claude\"\ndest_path = \"a.md\"\nstate = \"Installed\"\n"),
       frame3 + "unknown variant `Installed`, expected `installed` or `pending-deletion` (at "
                "`items.\"agent/a\".outputs[0].state`"},
      {output_with("target_root = \".claude\"\ndest_path = \"a.md\"\nstate = 0\n"),
       frame3 + "invalid type: integer `0`, expected variant identifier (at `items.\"agent/a\".outputs[0].state`"},
      {output_with("target_root = \".claude\"\ndest_path = \"a.md\"\nstate = \"installed\"\n"),
       frame3 + "missing field `installed_checksum` (at `items.\"agent/a\".outputs[0]`"},
      {output_with("target_root = \".claude\"\ndest_path = \"a.md\"\nstate = \"installed\"\ninstalled_checksum = 1\n"),
       frame3 + "invalid type: integer `1`, expected a string (at `items.\"agent/a\".outputs[0].installed_checksum`"},
      {output_with("target_root = 7\ndest_path = \"a.md\"\nstate = \"installed\"\n"),
       frame3 + "invalid type: integer `7`, expected a string (at `items.\"agent/a\".outputs[0].target_root`"},
      {output_with("target_root = \".claude\"\ndest_path = \"\"\nstate = \"pending-deletion\"\n"),
       frame3 + "destination path cannot be empty (at `items.\"agent/a\".outputs[0].dest_path`"},
      {output_with("target_root = \".claude\"\ndest_path = \"a/../b\"\nstate = \"pending-deletion\"\n"),
       frame3 + "destination path cannot escape target root: a/../b (at `items.\"agent/a\".outputs[0].dest_path`"},
      {output_with("target_root = \".claude\"\ndest_path = \"/etc/x\"\nstate = \"pending-deletion\"\n"),
       frame3 + "destination path must be relative, got absolute value: /etc/x (at "
                "`items.\"agent/a\".outputs[0].dest_path`"},
      {output_with("target_root = \".claude\"\ndest_path = 'C:\\x'\nstate = \"pending-deletion\"\n"),
       frame3 + "destination path must be relative, got absolute value: C:\\x (at "
                "`items.\"agent/a\".outputs[0].dest_path`"},
      {output_with("target_root = \"/anywhere\"\ndest_path = 'skills\\a'\nstate = \"pending-deletion\"\n"
                   "installed_checksum = 5\nnote = true\n"),
       "ok"},
      // Dependencies.
      {"version = 3\n[dependencies]\nx = \"str\"\n",
       frame3 + "invalid type: string \"str\", expected struct LockedSource (at `dependencies.x`"},
      {"version = 3\n[dependencies]\nx = [\"u\", \"p\", \"s\", \"v\", \"c\", 6]\n",
       frame3 + "invalid length 6, expected fewer elements in array (at `dependencies.x`"},
      {"version = 3\n[dependencies.x]\nsubpath = \"a/../b\"\n",
       frame3 + "subpath cannot escape package root: a/../b (at `dependencies.x.subpath`"},
      {"version = 3\n[dependencies.x]\nsubpath = \".\"\n",
       frame3 + "subpath cannot be empty (at `dependencies.x.subpath`"},
      {"version = 3\n[dependencies.x]\nsubpath = \"\"\n",
       frame3 + "subpath cannot be empty (at `dependencies.x.subpath`"},
      {"version = 3\n[dependencies.x]\nsubpath = \"/pkgs\"\n",
       frame3 + "subpath must be relative, got absolute value: /pkgs (at `dependencies.x.subpath`"},
      {"version = 3\n[dependencies.x]\nsubpath = 'c:\\pkgs'\n",
       frame3 + "subpath must be relative, got absolute value: c:\\pkgs (at `dependencies.x.subpath`"},
      {"version = 3\n[dependencies.x]\nurl = 1\n",
       frame3 + "invalid type: integer `1`, expected a string (at `dependencies.x.url`"},
      // Configuration entries and aliases.
      {"version = 3\n[config_entries]\n\".claude\" = 1\n",
       frame3 + "invalid type: integer `1`, expected a map (at `config_entries.\".claude\"`"},
      {"version = 3\n[config_entries.\".claude\".\"mcp:x\"]\nemitted_json = 1\n",
       frame3 + "invalid type: integer `1`, expected a string (at `config_entries.\".claude\".\"mcp:x\".emitted_json`"},
      {"version = 3\n[config_entries.\".claude\"]\n\"mcp:x\" = \"s\"\n",
       frame3 + "invalid type: string \"s\", expected struct ConfigEntryRecord (at `config_entries.\".claude\".\"mcp:x\"`"},
      {"version = 3\n[dependency_model_aliases.fast]\nharness = \"claude\"\n",
       frame3 + "model alias must have either 'model' (pinned) or 'match' (auto-resolve) (at "
                "`dependency_model_aliases.fast`"},
      {"version = 3\n[dependency_model_aliases.fast]\nharness = 5\nmodel = \"m\"\n",
       frame3 + "invalid type: integer `5`, expected a string (at `dependency_model_aliases.fast.harness`"},
      {"version = 3\n[dependency_model_aliases.fast]\nmodel = \"m\"\nfuture = 1\n", "ok"},
      // Version 2.
      {v2_item, frame2 + "missing field `installed_checksum` (at `items.\"agent/a\".outputs[0]`"},
      {v2_item + "installed_checksum = \"x\"\nstate = \"ignored\"\n", "ok"},
      {"version = 2\n[items]\nx = [\"s\", \"agent\", \"1\", \"c\", [[\".claude\", \"a.md\", \"x\"]]]\n", "ok"},
      {"version = 2\n[items]\nx = [\"s\", \"agent\", \"1\", \"c\", [[\".claude\", \"a.md\"]]]\n",
       frame2 + "invalid length 2, expected struct OutputRecordV2 with 3 elements (at `items.x[4][0]`"},
      {"version = 2\n[items]\nx = [\"s\", \"agent\", \"1\", \"c\", [[\".claude\", \"a.md\", \"x\", 4]]]\n",
       frame2 + "invalid length 4, expected fewer elements in array (at `items.x[4][0]`"},
      {"version = 2\n[items]\nx = [\"s\"]\n",
       frame2 + "invalid length 1, expected struct LockedItemV2Wire with 5 elements (at `items.x`"},
      {"version = 2\n[items]\nx = [\"s\", \"agent\", \"1\", \"c\", [\"o\"]]\n",
       frame2 + "invalid type: string \"o\", expected struct OutputRecordV2 (at `items.x[4][0]`"},
      {"version = 2\n[[items.x.outputs]]\ntarget_root = \".claude\"\ndest_path = \"..\"\ninstalled_checksum = \"x\"\n",
       frame2 + "destination path cannot escape target root: .. (at `items.x.outputs[0].dest_path`"},
  };
  for (const Case& c : cases) {
    std::string actual = load_text(dir, c.text);
    // The "ok" rows are compared in full; the others expect just the beginning of a refusal.
    if (c.expected == "ok") {
      EXPECT_EQ(actual, "ok") << c.text;
    } else {
      // Cuts the actual text to the length of the expected one, which leaves out the line and
      // column that follow the key path. The complete text is printed when a row fails.
      EXPECT_EQ(actual.substr(0, c.expected.size()), c.expected) << c.text << "\nfull text: " << actual;
    }
  }
}

TEST(LockReadTest, ReadRecordsAreNormalisedAndLoseUnknownKeys) {
  test::TempDir dir;
  // Unknown keys stand at the top level and in the dependency, and both paths are written in an
  // untidy form. The literal quotes keep the backslashes as they are.
  test::write_file(dir / "kivo.lock",
                   "version = 3\nextra = 1\n"
                   "[dependencies.x]\nsubpath = './pkgs//a\\b/'\nnote = 1\n"
                   "[items.x]\nsource = \"s\"\nkind = \"hook\"\nsource_checksum = \"c\"\n"
                   "[[items.x.outputs]]\ntarget_root = \".claude\"\ndest_path = '.\\hooks\\x'\nstate = "
                   "\"pending-deletion\"\ninstalled_checksum = \"gone\"\n");
  Result<LockFile> lock = load(dir.path());
  ASSERT_TRUE(lock) << lock.error().message();
  // From `./pkgs//a\b/` the leading `./`, the doubled slash and the trailing slash disappear, and
  // the backslash becomes a slash.
  EXPECT_EQ(lock->dependencies.find("x")->subpath->str(), "pkgs/a/b");
  const OutputRecord& output = lock->items.find("x")->outputs.at(0);
  EXPECT_EQ(output.dest_path.str(), "hooks/x");
  // The checksum "gone" in the file is dropped: the state equals a pending deletion built without
  // one.
  EXPECT_EQ(output.state, OutputState::pending_deletion());
  // An absent version stays absent and does not become an empty string.
  EXPECT_EQ(lock->items.find("x")->version, std::nullopt);
}

// The error text of reading `json` as a JSON item, or "ok".
std::string json_item(const std::string& json) {
  jsonio::JsonResult<jsonio::Value> value = jsonio::parse(json);
  if (!value) {
    // Marks text that fails to parse, so a typing mistake in a row cannot pass for a refusal by
    // the record reader.
    return "not JSON: " + value.error().text();
  }
  // The item is read on its own, with no file or lock around it. Key paths therefore start at the
  // item's fields, as in `outputs[0].state`, and an error on the item itself has no path at all.
  jsonio::JsonResult<LockedItemV2> item = locked_item_from_json(*value);
  return item ? "ok" : item.error().text();
}

TEST(LockReadTest, JsonItemFormReadsByTheSameRules) {
  // Leaves the object open on purpose: a row appends the state, the remaining keys and the closing
  // brace.
  const std::string output = R"({"target_root": ".kivo", "dest_path": "skills/a", )";
  // Wraps the outputs in an otherwise valid item, so that a refusal can come only from the output
  // under test.
  auto item = [](const std::string& outputs) {
    return R"({"source": "s", "kind": "skill", "source_checksum": "c", "outputs": [)" + outputs + "]}";
  };
  struct Case {
    std::string json;
    std::string expected;
  };
  // Some rows have no TOML counterpart above. A null version counts as absent, and a state may be
  // given by index, 0 for installed and 1 for pending deletion, where TOML refuses the integer 0.
  // Index 2 is out of range. Repeated keys are refused by the record reader and not by the parser,
  // as the missing `not JSON: ` marker shows, so parsed values have to keep duplicates for it to
  // find. The array form counts as in TOML: two elements are reported as length 3.
  const Case cases[] = {
      {item(output + R"("state": "installed", "installed_checksum": "x"})"), "ok"},
      {R"({"source": "s", "source": "t", "kind": "skill", "source_checksum": "c", "outputs": []})",
       "duplicate field `source` (at `source`)"},
      {R"({"source": "s", "kind": "skill", "version": null, "source_checksum": "c", "outputs": []})", "ok"},
      {R"({"source": "s", "kind": "skill", "version": 1, "source_checksum": "c", "outputs": []})",
       "invalid type: integer `1`, expected a string (at `version`)"},
      {R"(["s", "skill", null, "c", []])", "ok"},
      {R"(["s", "skill"])", "invalid length 3, expected struct LockedItemV2 with 5 elements"},
      {R"(["s", "skill", null, "c", [], 1])", "invalid length 6, expected fewer elements in array"},
      {R"({"source": "s", "kind": {"skill": null}, "source_checksum": "c", "outputs": []})", "ok"},
      {R"({"source": "s", "kind": "mcp-server", "source_checksum": "c", "outputs": []})",
       "unknown variant `mcp-server`, expected one of `agent`, `skill`, `hook`, `mcpserver`, `bootstrapdoc` (at `kind`)"},
      {R"({"kind": "skill", "source_checksum": "c", "outputs": []})", "missing field `source`"},
      {R"("s")", "invalid type: string \"s\", expected struct LockedItemV2"},
      {item(output + R"("state": 0, "installed_checksum": "x"})"), "ok"},
      {item(output + R"("state": 1})"), "ok"},
      {item(output + R"("state": 2})"),
       "invalid value: integer `2`, expected variant index 0 <= i < 2 (at `outputs[0].state`)"},
      {item(output + R"("state": null})"), "invalid type: null, expected variant identifier (at `outputs[0].state`)"},
      {item(output + R"("state": "installed", "state": "installed", "installed_checksum": "x"})"),
       "duplicate field `state` (at `outputs[0].state`)"},
      {item(output + R"("state": "installed", "installed_checksum": "x", "installed_checksum": "y"})"),
       "duplicate field `installed_checksum` (at `outputs[0].installed_checksum`)"},
      {item(R"({"target_root": ".kivo", "target_root": ".x", "dest_path": "a", "state": 1})"),
       "duplicate field `target_root` (at `outputs[0].target_root`)"},
      {item(output + R"("state": "installed"})"), "missing field `installed_checksum` (at `outputs[0]`)"},
      {item(R"([".kivo", "skills/a", "installed", "x"])"),
       "invalid type: sequence, expected struct OutputRecord (at `outputs[0]`)"},
      {item(R"({"target_root": ".kivo", "dest_path": "../a", "state": 1})"),
       "destination path cannot escape target root: ../a (at `outputs[0].dest_path`)"},
  };
  for (const Case& c : cases) {
    // Unlike the TOML rows, these compare the whole text, since no line or column follows the key
    // path.
    EXPECT_EQ(json_item(c.json), c.expected) << c.json;
  }
  // json_item reports just "ok", so the record is read again here to see which state index 1
  // selects. The extra checksum "x" must not turn up in it.
  jsonio::JsonResult<jsonio::Value> index_form = jsonio::parse(item(output + R"("state": 1, "installed_checksum": "x"})"));
  jsonio::JsonResult<LockedItemV2> pending = locked_item_from_json(*index_form);
  // Stops the test before the record is used if reading failed.
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->outputs.at(0).state, OutputState::pending_deletion());
}

}  // namespace
}  // namespace kivo::lock
