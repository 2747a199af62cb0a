/*
 * Follows a hook package's fragment from disk to compiled form along two paths. A JSON fragment is
 * parsed, its event names are checked against the Codex adapter's list, and its entries come back
 * grouped by event; a plugin fragment stays plain text. Both paths fill in the hook directory
 * placeholder. The fixture writes a package under a temporary root and loads it, and the compile
 * step reads the fragment itself, so a test can alter the file between loading and compiling.
 * Diagnostics gather in one fixture member across compiles, so a test that counts them has to
 * clear it first.
 */
#include "compiler/hooks/fragment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "jsonio/write.hpp"
#include "platform/fs/file.hpp"
#include "support/temp_dir.hpp"
#include "target/codex/codex_adapter.hpp"

namespace kivo::compiler::hooks {
namespace {

namespace stdfs = std::filesystem;

// Used purely as replacement text for the placeholder; the tests create nothing at this path.
const std::string k_hook_dir = "/p/.codex/hooks/fmt";

// A hook "fmt" whose fragment for `target` holds `fragment`.
class FragmentTest : public ::testing::Test {
 protected:
  // The files sit at fixed paths under the temporary root, so calling this again with the same
  // fragment name overwrites the earlier one, and a package returned before would then compile the
  // new text. After a failed or empty load the caller gets an empty HookPackage and the test goes
  // on.
  HookPackage package(std::string_view target_table, std::string_view fragment_name, std::string_view fragment) {
    test::write_file(m_tmp / "hooks/fmt/hook.toml", std::string(target_table));
    test::write_file(m_tmp / "hooks/fmt" / fragment_name, std::string(fragment));
    auto loaded = load_hook_packages(m_tmp.path(), "_self", 0, 0);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful load.
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded && !loaded->empty() ? loaded->front() : HookPackage{};
  }

  // `extra` lands inside the `.codex` table because that header is the last one in the manifest,
  // which is how "unchecked = true\n" becomes a key of the target. No `fragment` key is needed,
  // since codex.json is the default name for this target.
  HookPackage native(std::string_view fragment, std::string_view extra = "") {
    return package("[targets.\".codex\"]\n" + std::string(extra), "codex.json", fragment);
  }

  // The compiled map as one JSON object text, or the error's message.
  std::string compile(const HookPackage& hook, ReportUnchecked report = ReportUnchecked::no) {
    std::span<const std::string_view> allowed = *target::codex::CodexAdapter().native_hook_events();
    auto compiled = compile_native_fragment(hook, ".codex", allowed, k_hook_dir, m_diagnostics, report);
    if (!compiled) {
      return compiled.error().message();
    }
    jsonio::Value object = jsonio::Value::object();
    for (const auto& [event, entries] : *compiled) {
      object.insert(event, jsonio::Value::array(entries));
    }
    return *jsonio::write(object, jsonio::Layout::Compact);
  }

  std::string fragment_path() const { return (m_tmp / "hooks/fmt/codex.json").string(); }
  // The path in the prefix is the one for codex.json, so failures of other fragment files have to
  // spell out their own.
  std::string failure(std::string_view text) const {
    return "config error: invalid config: " + fragment_path() + ": " + std::string(text);
  }

  test::TempDir m_tmp;
  Diagnostics m_diagnostics;
};

TEST_F(FragmentTest, ReadsTheEventMapOrTheWrapperInByteOrder) {
  const std::string top = failure("fragment top level must be an event-keyed JSON object");
  const std::string unknown_tail =
      " for target `.codex`; valid events: SessionStart, UserPromptSubmit, PreToolUse, PermissionRequest, "
      "PostToolUse, PreCompact, PostCompact, SubagentStart, SubagentStop, Stop; use `unchecked = true` to pass a "
      "newer native event through verbatim";
  struct Case {
    const char* fragment;
    std::string expected;
  };
  // `hooks` is unwrapped beside `version` or `description`. With an extra `comment`, or without
  // `hooks`, the error is that of an event map and names the first key in byte order: `comment` is
  // reported although `version` is written first. Text that is not UTF-8 fails while being read,
  // before any JSON parsing, hence the different wording of the last row.
  const Case cases[] = {
      {"{}", "{}"},
      {R"({"Stop": [], "PreToolUse": [{"a": 1}, 2]})", R"({"PreToolUse":[{"a":1},2],"Stop":[]})"},
      {R"({"version": 1, "hooks": {"Stop": [true]}})", R"({"Stop":[true]})"},
      {R"({"description": "d", "hooks": {}})", "{}"},
      {"[]", top},
      {R"({"version": 1, "hooks": []})", top},
      {R"({"version": 1, "hooks": {}, "comment": "x"})", failure("unknown event `comment`" + unknown_tail)},
      {R"({"description": "d", "version": 1})", failure("unknown event `description`" + unknown_tail)},
      {R"({"pretooluse": []})", failure("unknown event `pretooluse`" + unknown_tail)},
      {R"({"Stop": {"command": "x"}})", failure("event `Stop` value must be an array")},
      {R"({"Stop": [], "Stop": []})", failure("fragment is not valid JSON: duplicate key `Stop`")},
      {"// note\n{}", failure("fragment is not valid JSON: parse error at line 1, column 1: syntax error while parsing "
                              "value - invalid literal; last read: '/'")},
      {"{\"Stop\": [1e400]}", failure("fragment is not valid JSON: number overflow parsing '1e400'")},
      {"\xEF\xBB\xBF{}", failure("fragment is not valid JSON: byte-order mark is not allowed at the start of JSON text")},
      {"{\"Stop\": [\"\xff\"]}", failure("failed to read fragment: " +
                                         std::make_error_code(std::errc::illegal_byte_sequence).message())},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compile(native(c.fragment)), c.expected) << c.fragment;
  }
  // Refusals travel as errors and leave nothing in the diagnostics.
  EXPECT_TRUE(m_diagnostics.empty());
}

TEST_F(FragmentTest, UncheckedLetsUnknownEventsThroughAndWarnsOnlyWhenReporting) {
  const char* fragment = R"({"AfterThing": [1], "Stop": []})";
  // Without reporting, the unknown event passes silently; the result is the same as in the
  // reporting run below, and just the warning differs.
  EXPECT_EQ(compile(native(fragment, "unchecked = true\n")), R"({"AfterThing":[1],"Stop":[]})");
  EXPECT_TRUE(m_diagnostics.empty());
  EXPECT_EQ(compile(native(fragment, "unchecked = true\n"), ReportUnchecked::yes), R"({"AfterThing":[1],"Stop":[]})");
  // `Stop` is a known event, so `AfterThing` accounts for the single warning.
  ASSERT_EQ(m_diagnostics.size(), 1u);
  EXPECT_EQ(m_diagnostics[0].code, "hook-event-unchecked");
  EXPECT_EQ(m_diagnostics[0].level, DiagnosticLevel::Warning);
  EXPECT_EQ(m_diagnostics[0].message,
            "hook `fmt` passes unknown event `AfterThing` through verbatim to `.codex` because `unchecked = true`");

  m_diagnostics.clear();
  std::string refused = compile(native(fragment, "unchecked = false\n"), ReportUnchecked::yes);
  // An explicit false must behave exactly like a missing key, so the two complete messages are
  // compared.
  EXPECT_EQ(refused, compile(native(fragment), ReportUnchecked::yes));
  EXPECT_NE(refused.find("unknown event `AfterThing`"), std::string::npos) << refused;

  // The first failing event ends the compile; earlier warnings stay.
  m_diagnostics.clear();
  // Events are visited in byte order, so `Abc` has already passed with its warning when `Stop`
  // fails, although `Stop` is written first.
  EXPECT_EQ(compile(native(R"({"Stop": 1, "Abc": []})", "unchecked = true\n"), ReportUnchecked::yes),
            failure("event `Stop` value must be an array"));
  ASSERT_EQ(m_diagnostics.size(), 1u);
  EXPECT_NE(m_diagnostics[0].message.find("`Abc`"), std::string::npos);
}

TEST_F(FragmentTest, PlaceholderIsReplacedInStringValuesOnly) {
  // The placeholder stands here as a key, at the start of a value, and twice in a row inside
  // nested arrays, to cover recursion and repeated matches.
  const char* fragment =
      R"({"Stop": [{"${KIVO_HOOK_DIR}": "${KIVO_HOOK_DIR}/run.sh", "deep": [[{"c": "${KIVO_HOOK_DIR}${KIVO_HOOK_DIR}"}]],)"
      R"( "n": 1, "ok": null}]})";
  auto hook = native(fragment);
  std::span<const std::string_view> allowed = *target::codex::CodexAdapter().native_hook_events();
  // A directory holding a quote and backslashes: replaced in values, the
  // document stays valid.
  auto compiled =
      compile_native_fragment(hook, ".codex", allowed, "C:\\p\\\"q\\fmt", m_diagnostics, ReportUnchecked::no);
  ASSERT_TRUE(compiled) << compiled.error().message();
  // The directory is C:\p\"q\fmt. Its backslashes become slashes, giving C:/p/"q/fmt, and the
  // quote is escaped when the JSON is written. This works because the replacement is made in
  // parsed strings; pasted into the raw text, the quote would end the string early.
  EXPECT_EQ(*jsonio::write(compiled->at("Stop").front(), jsonio::Layout::Compact),
            R"({"${KIVO_HOOK_DIR}":"C:/p/\"q/fmt/run.sh","deep":[[{"c":"C:/p/\"q/fmtC:/p/\"q/fmt"}]],"n":1,"ok":null})");

  // A placeholder without its closing brace is not a match and stays as written.
  EXPECT_EQ(expand_hook_dir("a${KIVO_HOOK_DIR}b${KIVO_HOOK_DIR", "x\\y"), "ax/yb${KIVO_HOOK_DIR");
  EXPECT_EQ(expand_hook_dir("${KIVO_HOOK_DIR}", "${KIVO_HOOK_DIR}"), "${KIVO_HOOK_DIR}") << "not looked at again";
  EXPECT_EQ(expand_hook_dir_json(jsonio::Value::integer(3), "/d"), jsonio::Value::integer(3));
}

TEST_F(FragmentTest, PluginTextIsKeptByteForByteButForThePlaceholder) {
  // CRLF, tab and a control byte must all survive. The space after `\x01` is needed to end the hex
  // escape, since the `e` of "end" would otherwise be read as another digit.
  const std::string text = "// not JSON {\r\nimport x from \"${KIVO_HOOK_DIR}/lib.ts\";\n\t\x01 end";
  auto hook = package("[targets.\".opencode\"]\nfragment = \"plugin.ts\"\n", "plugin.ts", text);
  auto compiled = compile_plugin_fragment(hook, ".opencode", "/p/.opencode/hooks/fmt");
  ASSERT_TRUE(compiled) << compiled.error().message();
  EXPECT_EQ(*compiled, "// not JSON {\r\nimport x from \"/p/.opencode/hooks/fmt/lib.ts\";\n\t\x01 end");

  // 0xC3 opens a two-byte UTF-8 sequence that "(" cannot complete. Plugin text is not parsed, yet
  // it must still be valid UTF-8.
  test::write_file(m_tmp / "hooks/fmt/plugin.ts", "\xc3(");
  compiled = compile_plugin_fragment(hook, ".opencode", "/d");
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().message(), "config error: invalid config: " + (m_tmp / "hooks/fmt/plugin.ts").string() +
                                            ": failed to read fragment: " +
                                            std::make_error_code(std::errc::illegal_byte_sequence).message());
}

TEST_F(FragmentTest, PluginTargetRefusesUncheckedBeforeReading) {
  // Having the key at all is what gets refused, so false fails like true. missing.ts is never
  // written: an error about `unchecked` instead of a missing file shows that the check comes
  // before the read.
  for (const char* value : {"false", "true"}) {
    test::write_file(m_tmp / "hooks/fmt/hook.toml",
                     std::string("[targets.\".pi\"]\nfragment = \"missing.ts\"\nunchecked = ") + value + "\n");
    auto loaded = load_hook_packages(m_tmp.path(), "_self", 0, 0);
    ASSERT_TRUE(loaded);
    auto compiled = compile_plugin_fragment(loaded->front(), ".pi", "/d");
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error().message(),
              "config error: invalid config: " + (m_tmp / "hooks/fmt/hook.toml").string() +
                  ": target `.pi` uses file-mode fragments; `unchecked` is not supported because file contents and "
                  "events are not validated");
  }
}

// A downloaded package can make a fragment of any size: past the document
// cap it is refused by name, unread.
TEST_F(FragmentTest, FragmentLargerThanTheDocumentCapIsRefused) {
  auto hook = native("{}");
  // The size error ends with the resolved path, while its prefix keeps the path as built. The two
  // differ when the temporary directory is itself reached through a link.
  std::string path = stdfs::canonical(fragment_path()).string();
  // The file is grown to one byte past the cap after loading, without having to write 16 MiB.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(platform::fs::k_max_document_bytes + 1)), 0);
  EXPECT_EQ(compile(hook), failure("failed to read fragment: file larger than 16 MiB: " + path));
}

TEST_F(FragmentTest, MissingAndLinkedOutFragmentsAreNotRead) {
  auto hook = native("{}");
  // The package is already loaded, so the missing file is noticed when the compile tries to read
  // it.
  stdfs::remove(m_tmp / "hooks/fmt/codex.json");
  EXPECT_EQ(compile(hook), failure("failed to read fragment: No such file or directory"));

  test::TempDir outside;
  // The content is a valid fragment with a known event, so nothing but the link leading out of the
  // package can make the compile fail.
  test::write_file(outside / "id_rsa", "{\"Stop\": [\"secret\"]}");
  stdfs::create_symlink(outside / "id_rsa", m_tmp / "hooks/fmt/codex.json");
  EXPECT_EQ(compile(hook), failure("failed to read fragment: unsupported filesystem entry: " + fragment_path()));
  auto plugin = compile_plugin_fragment(hook, ".codex", "/d");
  ASSERT_FALSE(plugin);
  EXPECT_EQ(plugin.error().message(), failure("failed to read fragment: unsupported filesystem entry: " + fragment_path()));

  // A link to a file of the same package is fine.
  stdfs::remove(m_tmp / "hooks/fmt/codex.json");
  test::write_file(m_tmp / "shared/codex.json", "{\"Stop\": []}");
  // A relative link resolves from its own directory, hooks/fmt, so two steps up reach the package
  // root.
  stdfs::create_symlink("../../shared/codex.json", m_tmp / "hooks/fmt/codex.json");
  EXPECT_EQ(compile(hook), R"({"Stop":[]})");
}

}  // namespace
}  // namespace kivo::compiler::hooks
