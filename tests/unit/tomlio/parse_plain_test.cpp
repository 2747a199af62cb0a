/*
 * Checks a fast reader for a subset of TOML against the full library, whose answer is the
 * reference. The plain reader may decline a text, and `parse` must then still give the library's
 * result. One helper runs all three on a text, reports disagreements as test failures, and returns
 * whether the plain reader took it. The tests assert that answer as well, because a reader that
 * declined everything would agree trivially. Inputs run from one-line edge cases through repeated
 * keys in large tables to the fixture files and a generated lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lock/lock_file.hpp"
#include "lock/record_forms.hpp"
#include "lock/write.hpp"
#include "support/temp_dir.hpp"
#include "support/toml_tree.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/parse_paths.hpp"

namespace kivo::tomlio {
namespace {

// Library means only that the plain reader declined. The text may be valid TOML outside its subset
// or an error.
enum class Taken { Plain, Library };

// Holds the plain reader against the library on `text`: when it reads the
// text it gives what the library gives, to the position; `parse` gives the
// library's result, or its error with the same text and position.
Taken check_agrees(const std::string& text, const std::string& label) {
  // An empty optional is no verdict on the text and carries no message, so there is nothing to
  // compare in that case.
  std::optional<Value> plain = detail::parse_plain(text);
  TomlResult<Value> library = detail::parse_library(text);
  TomlResult<Value> parsed = parse(text);
  if (plain) {
    EXPECT_TRUE(library) << label << ": the plain reader takes what the library refuses: "
                         << (library ? "" : library.error().text());
    // The expectation above does not stop the function, so the library's value has to be checked
    // before it is dereferenced.
    if (library) {
      EXPECT_EQ(test::toml_difference(*plain, *library), "") << label;
    }
  }
  // Success must match first. After that exactly one of the two blocks below applies: values are
  // compared when both succeed, error texts when both fail.
  EXPECT_EQ(static_cast<bool>(parsed), static_cast<bool>(library)) << label;
  if (parsed && library) {
    EXPECT_EQ(test::toml_difference(*parsed, *library), "") << label;
  }
  if (!parsed && !library) {
    EXPECT_EQ(parsed.error().text(), library.error().text()) << label;
  }
  return plain ? Taken::Plain : Taken::Library;
}

// Three segments give "a.a.a". The loop starts at 1 because the first segment is already in place.
std::string dotted_key(std::size_t segments) {
  std::string out = "a";
  for (std::size_t i = 1; i < segments; ++i) {
    out += ".a";
  }
  return out;
}

// Two levels give `a = [[]]`, so the innermost array is empty and the depth equals `levels`.
std::string nested_arrays(std::size_t levels) {
  return "a = " + std::string(levels, '[') + std::string(levels, ']') + "\n";
}

TEST(ParsePlainTest, TextsItReadsGiveTheLibrarysDocumentToThePosition) {
  // The last entries sit exactly on the depth limit. Each header segment is one level, a `[[...]]`
  // header adds one for its array, and so does an array or inline table used as a value. With
  // k_max_depth - 1 segments, `x = []` therefore takes the last level. The key of a value adds
  // none, which is why `a = ` can be followed by k_max_depth brackets.
  const std::string texts[] = {
      "",
      "\n\n   \n",
      "# a comment only",
      "# comment\n\n# another\n",
      "a = \"x\"\nb = 1\nc = true\nd = false\ne = -5\nf = 0\ng = -0\n",
      "a=1\nb= 2\nc =3",
      "\"quoted key\" = 1\n'literal key' = 2\n\"\" = 3\n\"a.b\" = 4\n'\"' = 5\n",
      "-dash_under-09 = 1\n123 = 2\ntrue = false\n",
      "s = \"q\\\" b\\\\ n\\n t\\t b\\b f\\f r\\r u\\u00e9 U\\U0001F600 z\\u0000 e\\u00E9\"\n",
      "s = 'C:\\path\\no \"escapes\"'\n",
      "s = \"\"\nt = ''\nu = [\"\", '']\n",
      "\"\xc3\xa9\" = \"\xc3\xbc\"  # \xc3\xa7 \xe2\x82\xac \xf0\x9f\x98\x80\nx = [\"\xc3\xa9\xc3\xa9\", \"b\"]\n",
      "t = { \"\xc3\xb1\" = \"\xe2\x82\xac\", b = 2, '\xf0\x9f\x98\x80' = [\"\xc3\xa9\", \"3\"] }\n",
      "\ta\t=\t1\t# tab\t\n\t[\tt\t]\t\nb = \"tab\tinside\"\n",
      "a = 1 # c\n[t] # c\nb = \"x\"#c\nc = true#c\nd = [1]#c\ne = {}#c\n[[u]]#c\n",
      "a = 1",
      "[a]",
      "[[a]]",
      "[a]\nx = 1\n[a.\"b c\".d]\ny = 2\n",
      "[ a . \"b\" . 'c' ]\nx = 1\n[[ d . e ]]\n[[d.e]]\n",
      "[[a.b]]\nx = 1\n[[a.b]]\nx = 2\n[[a.b]]\n",
      "[a.b]\nx = 1\n[a]\ny = 2\n",
      "[a.b.c]\n[a.b]\n[a]\n[a.d]\n",
      "[[a]]\n[a.b]\nx = 1\n[[a]]\n[a.b]\nx = 2\n",
      "[[a]]\n[[a.b]]\n[[a.b]]\n[[a]]\n[[a.b]]\n[a.b.c]\n",
      "[b.inner]\nx = 1\n[a]\ny = 2\n[b]\nz = 3\n",
      "x = 1\n[b]\n[a]\n[c.d]\n[c]\n[e.f.g]\n",
      "[\"\xc3\xa9\".\"\xc3\xa8\"]\n\"\xc3\xa0\" = 1\n[\"\xc3\xa9\"]\n",
      "a = []\nb = [ ]\nc = [1, 2, 3]\nd = [\"x\", \"y\",]\ne = [true]\nf = [[1], [\"a\"], []]\n",
      "g = [\n    \"a\",\n    \"b\",\n]\nh = [\n]\ni = [ 1 ,2 , 3 ]\nj = [\n1\n,\n2\n]\n",
      "i = [{ a = 1 }, {}, { b = [{ c = \"d\" }] }]\n",
      "r = { z = \"1\", b = \"2\", m = \"3\" }\ne = {}\nf = {   }\nn = { a = { b = [1] }, c = {} }\n",
      "a = 999999999999999999\nb = -999999999999999999\nc = 100\nd = -10\n",
      "[dependencies.alpha]\nurl = \"x\"\n\n[dependencies.beta]\npath = \"..\\\\vendor\"\n[settings]\ntargets = "
      "[\".claude\", \".codex\"]\n",
      "[" + dotted_key(k_max_depth) + "]\n",
      "[[" + dotted_key(k_max_depth - 1) + "]]\n",
      "[" + dotted_key(k_max_depth - 1) + "]\nx = []\n",
      nested_arrays(k_max_depth),
      "a = " + std::string(k_max_depth - 1, '[') + "{ b = 1 }" + std::string(k_max_depth - 1, ']') + "\n",
  };
  for (const std::string& text : texts) {
    // Agreement is not enough here, since falling back to the library would agree too. Labels are
    // cut to 80 characters because the depth cases are long.
    EXPECT_EQ(check_agrees(text, text.substr(0, 80)), Taken::Plain) << text.substr(0, 80);
  }
}

// Outside the plain subset, or wrong: the library reads it, or refuses it
// with its own message and position.
TEST(ParsePlainTest, TextsItLeavesToTheLibrary) {
  // Much of this is valid TOML that the plain reader passes on. Integers are an example: 18 digits
  // always fit 64 bits and are read plainly above, while 1234567890123456789 has 19 and is left to
  // the library although it fits. Tables are another: `[a.b]` then `[a]` is read plainly, but a
  // second `[a]` is not. The two strings built with a length hold a NUL that a plain literal would
  // end at.
  const std::string texts[] = {
      // Values of other forms.
      "a = 1.5", "a = 1e3", "a = inf", "a = -nan", "d = 1979-05-27", "t = 07:32:00", "dt = 1979-05-27T07:32:00Z",
      "dt = 1979-05-27 07:32:00", "a = 1_000", "a = +1", "a = 01", "a = -01", "a = 00", "a = 0x1F", "a = 0o7",
      "a = 0b1", "a = 1234567890123456789", "a = 9223372036854775807", "a = -9223372036854775808",
      "a = 99999999999999999999999", "a = \"\"\"x\"\"\"", "a = \"\"\"\nx\"\"\"", "a = '''x'''", "\"\"\"k\"\"\" = 1",
      "a = \"x\\ey\"", "a = \"\\x41\"", "a = \"\\uD800\"", "a = \"\\uDFFF\"", "a = \"\\U00110000\"", "a = \"\\q\"",
      "a = \"\\u12\"", "a = \"\\u12G4\"", "a = \"\\\n\"", "a = True", "a = tru", "a = true1", "a = falsey",
      // Dotted keys, comments inside arrays, mixed arrays, inline tables on several lines.
      "a.b = 1", "a . b = 1", "[t]\nx.y = 1", "x = { a.b = 1 }", "a = [ # c\n 1]", "a = [1, # c\n2]",
      "a = [1, \"x\"]", "a = [[1], 2]", "a = [{}, []]", "a = {\n b = 1 }", "a = { b = 1,\n c = 2 }",
      "a = { b = 1, }", "a = { b = 1 c = 2 }", "a = { , }", "a = { b }", "a = { b = }",
      // Line breaks and characters it does not take.
      "a = 1\r\n", "a = 1\r", "# c\r\n", "a = \"x\"\r\nb = 2", "a = 1\f", "a = 1\v", "a\f= 1",
      "a = \"\x01\"", "a = \"\x7f\"", "a = '\x1f'", "# \x7f\n", "# \x01", "a = \"x\ny\"",
      std::string("a = \"\0\"", 7), std::string("a = 1\0", 6),
      "a = \"\xff\"", "# \xc0\x80", "a = \"\xe0\x80\x80\"", "a = \"\xed\xa0\x80\"", "a = \"\xe2\x82\"", "# \xe2\x82",
      "a = \"\xf4\x90\x80\x80\"", "a = \"\x80\"", "\xEF\xBB\xBF" "a = 1", "a\xc2\xa0= 1", "\xc3\xa9 = 1",
      "a = 1 \xc3\xa9", "a = 1\xe2\x80\xa8", "[a\xc2\xa0]",
      // Keys and tables given twice, headers through values.
      "a = 1\na = 2", "a = 1\n\"a\" = 2", "a = 1\n'a' = 2", "\"\" = 1\n'' = 2", "[t]\n[t]", "[a]\nb = 1\n[a.b]",
      "a = 1\n[a]", "a = {}\n[a]", "a = {}\n[a.b]", "a = [{}]\n[[a]]", "a = [{}]\n[a.b]", "[a]\n[[a]]", "[[a]]\n[a]",
      "[a.b]\n[a]\n[a]", "[a.b]\n[a]\nb = 1", "[a.b]\n[[a]]", "[a]\nb = 1\n[[a.b]]", "[a]\nb = {}\n[a.b.c]",
      "[t]\na = 1\n[t]\nb = 2", "x = { a = 1, a = 2 }", "x = { a = 1, \"a\" = 2 }",
      // Broken headers and lines.
      "a = ", "a =", "a", "a = \"open", "a = 'open", "x = [1,\n", "x = [1", "[a", "[[a]", "[[a] ]", "[ [a]]",
      "[]", "[[]]", "[a.]", "[.a]", "[a..b]", "[a] b", "[a]x = 1", "a = 1 b", "a = 1,", "= 1", "a 1", ",",
      "a = -", "a = 1x", "a = [1 2]", "a = [,]", "a = [1,,2]", "a = \"x\"y", "a = ]", "a = }", "a = #",
      "[a]]", "[[a]]]", "[\"\"\"a\"\"\"]", "[a\n]", "[\na]", "a\n= 1", "a =\n1", "\"a\nb\" = 1",
      // Deeper than the limit.
      "[" + dotted_key(k_max_depth + 1) + "]\n", "[[" + dotted_key(k_max_depth) + "]]\n",
      "[" + dotted_key(k_max_depth) + "]\nx = []\n", "[" + dotted_key(k_max_depth) + "]\nx = {}\n",
      nested_arrays(k_max_depth + 1), nested_arrays(300),
      "a = " + std::string(k_max_depth, '[') + "{ b = 1 }" + std::string(k_max_depth, ']') + "\n",
      "[[a]]\n[[a.a]]\n[[a.a.a]]\n" + dotted_key(60) + " = 1\n",
  };
  for (const std::string& text : texts) {
    // For texts that the library refuses, the helper has also compared the error from `parse` with
    // the library's own.
    EXPECT_EQ(check_agrees(text, text.substr(0, 80)), Taken::Library) << text.substr(0, 80);
  }
}

TEST(ParsePlainTest, TheLargeTablesOfALongDocumentStillRefuseARepeatedKey) {
  std::string text = "[items]\n";
  for (int i = 0; i < 200; ++i) {
    // The quotes are needed because a slash cannot stand in a bare key. Each round adds one child
    // to `items`, which ends with 200.
    text += fmt::format("[items.\"agent/a{}\"]\nsource = \"s\"\n", i);
  }
  std::string flat;
  // The same size again, but as plain values in the root table, so that repeated keys are checked
  // apart from repeated headers.
  for (int i = 0; i < 200; ++i) {
    flat += fmt::format("k{} = {}\n", i, i);
  }
  EXPECT_EQ(check_agrees(text, "200 tables"), Taken::Plain);
  // The repeat is far from the last table added, so a comparison with the most recent neighbours
  // would miss it.
  EXPECT_EQ(check_agrees(text + "[items.\"agent/a17\"]\n", "a table again"), Taken::Library);
  // Not a repeat: each header adds a new table below an existing one. The plain reader has to find
  // the last child and an early one again by name.
  EXPECT_EQ(check_agrees(text + "[items.\"agent/a199\".x]\n[items.\"agent/a3\".y]\n", "back to them"), Taken::Plain);
  EXPECT_EQ(check_agrees(flat, "200 keys"), Taken::Plain);
  EXPECT_EQ(check_agrees(flat + "k150 = 1\n", "a key again"), Taken::Library);
  // Quoted `"k0"` and bare `k0` are the same key, so keys must be compared by their content and
  // not by their spelling.
  EXPECT_EQ(check_agrees(flat + "\"k0\" = 1\n", "the first key again"), Taken::Library);
}

// The documents kivo writes, and the hand-written ones of the fixtures.
TEST(ParsePlainTest, TheFixturesAgreeAndKivosOwnFilesAreReadPlainly) {
  const std::filesystem::path root(KIVO_FIXTURES_DIR);
  // Hand-written ones and written ones; only tomlio/layout.toml, with its
  // floats and dates, is the library's.
  const std::vector<std::string> plain = {
      "agents/lowered/codex.toml",
      "config/project_manifest_input.toml",
      "config/project_manifest_written.toml",
      "config/save/kivo.toml",
      "config/save/saved.toml",
      "config/settings_full.toml",
      "config/settings_local.toml",
      "lock/empty.lock",
      "lock/full.lock",
  };
  // Counts the files compared, so that an empty fixture directory cannot pass as agreement.
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".toml" && extension != ".lock")) {
      // Only regular TOML and lock files are compared; fixtures in other formats are passed over.
      continue;
    }
    ++seen;
    // The generic form has forward slashes on every platform, as the names in the list do.
    std::string relative = entry.path().lexically_relative(root).generic_string();
    Taken taken = check_agrees(test::read_file(entry.path()), relative);
    // Every file found must agree with the library, but only the listed ones must also be read
    // plainly. A new fixture is thus compared without being added to the list.
    if (std::find(plain.begin(), plain.end(), relative) != plain.end()) {
      EXPECT_EQ(taken, Taken::Plain) << relative;
    }
  }
  EXPECT_GE(seen, plain.size());
}

// A lock of thousands of items as the lock writer lays it out, names that
// need quotes and escapes among them.
TEST(ParsePlainTest, ALargeWrittenLockIsReadPlainlyAndAgrees) {
  const std::filesystem::path fixture = std::filesystem::path(KIVO_FIXTURES_DIR) / "lock" / "full.lock";
  // Starting from a real lock gives the fields that the loop does not touch usable values.
  TomlResult<Value> base = parse(test::read_file(fixture));
  ASSERT_TRUE(base);
  TomlResult<lock::LockFile> read = lock::read_lock_document(*base);
  ASSERT_TRUE(read) << read.error().text();
  lock::LockFile lock = std::move(read).value();
  const char* kinds[] = {"agent", "skill", "hook"};
  // The divisors 7, 3, 2 and 5 vary source, kind, version and output state independently. For i =
  // 35 the source is "_self", the kind is Hook, no version is set, the checksum ends in 23 (35 in
  // hex) and its outputs are pending deletion.
  for (int i = 0; i < 3000; ++i) {
    lock::LockedItemV2 item;
    item.source = i % 7 == 0 ? "_self" : "Alpha";
    // Has to follow the order of `kinds`, so that the prefix of the item's key names the same kind
    // as the item.
    item.kind = i % 3 == 0 ? types::ItemKind::Agent : (i % 3 == 1 ? types::ItemKind::Skill : types::ItemKind::Hook);
    if (i % 2 == 0) {
      item.version = "v1." + std::to_string(i);
    }
    // Zero-padded to 64 hex digits, the length of a SHA-256 value.
    item.source_checksum = fmt::format("sha256:{:064x}", i);
    for (const char* root : {".kivo", ".claude", ".codex", ".cursor"}) {
      // Spaces, quotes and a non-ASCII letter make the writer escape the path and the plain reader
      // undo it.
      std::string dest = fmt::format("agents/n\xc3\xa4me {}/\"q\" {}.md", i, i);
      item.outputs.push_back(lock::OutputRecord{root, *types::DestPath::create(dest),
                                                i % 5 == 0 ? lock::OutputState::pending_deletion()
                                                           : lock::OutputState::installed(
                                                                 fmt::format("sha256:{:064x}", i * 7))});
    }
    // The number in the name keeps the 3000 keys distinct. The backslash in the key needs escaping
    // as well as the quotes.
    lock.items.insert_or_assign(fmt::format("{}/n\xc3\xa4me-{} \"x\\y\"", kinds[i % 3], i), std::move(item));
  }
  Result<std::string> text = lock::render_lock_file(lock);
  ASSERT_TRUE(text) << text.error().message();
  // Makes sure the text really is large before its reading is checked; four outputs on each of
  // 3000 items provide the bulk.
  ASSERT_GT(text->size(), 2'000'000u);
  // The plain reader must take the whole document: a single construct outside its subset would
  // send all of it to the library.
  EXPECT_EQ(check_agrees(*text, "large lock"), Taken::Plain);
}

}  // namespace
}  // namespace kivo::tomlio
