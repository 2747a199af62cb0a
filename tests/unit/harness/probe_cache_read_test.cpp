/*
 * Checks how probe cache files are read and written. For the reading rules, a known-good JSON
 * object is built as a list of members, one change is applied, and the text goes through the real
 * readers; their answer is boiled down to a short string or none, so one table can cover four
 * record kinds. The remaining tests feed the file readers paths that hold no usable document,
 * compare written files byte for byte and read them back, and check that text which is not UTF-8
 * yields an error. Tests that use the default cache paths need a live CacheSandbox first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "harness/listing_cache.hpp"
#include "harness/pi_cache.hpp"
#include "harness/probe_json.hpp"
#include "jsonio/parse.hpp"
#include "platform/fs/file.hpp"
#include "probe_cache_sandbox.hpp"

namespace kivo::harness::probe {
namespace {

using test::TempDir;

// The first three kinds are whole cache entries, read through a file. PiResult is the bare result
// object that a PiEntry carries under "result", read straight from parsed JSON so that its own
// fields can be changed one at a time.
enum class Record { Cursor, OpenCode, PiEntry, PiResult };

// An object as a list of members written as given, so a test can repeat,
// drop or retype one.
using Members = std::vector<std::pair<std::string, std::string>>;

// Values are pasted in as raw JSON, so a string value must bring its own quotes: {"harness",
// "\"pi\""} gives {"harness":"pi"}. Keys are quoted here but not escaped. An empty list gives {}.
std::string object_text(const Members& members) {
  std::string text = "{";
  for (const auto& [key, value] : members) {
    // The text starts as a lone brace, so a size above 1 means a member has already been written
    // and a comma is due. The brackets around the right-hand part make it a std::string before the
    // comma literal is joined to it.
    text += (text.size() > 1 ? "," : "") + ("\"" + key + "\":" + value);
  }
  return text + "}";
}

// The slugs stand out of order on purpose: "b/y" comes before "a/x", so a reader that kept the
// file's order would show up in the expected text.
const std::string k_pi_result = object_text({{"binary_path", R"("/p")"},
                                             {"version", "null"},
                                             {"compatible", "true"},
                                             {"model_probe_success", "true"},
                                             {"help_surface_tokens_present", "[]"},
                                             {"help_surface_tokens_missing", "[]"},
                                             {"model_slugs", R"(["b/y","a/x"])"},
                                             {"error", "null"}});

// Gives an object its reader accepts unchanged, which the Keep cases confirm. Every other case
// differs from it by one change, so a refusal can be pinned on that change.
Members base_members(Record record) {
  switch (record) {
    case Record::Cursor:
      return {{"schema_version", "1"},
              {"fetched_at", "10"},
              {"last_attempt_at", "10"},
              {"last_error", "null"},
              {"result", R"({"slugs":["a"],"model_probe_success":true,"error":null})"}};
    case Record::OpenCode:
      return {{"schema_version", "1"},
              {"fetched_at", "10"},
              {"last_attempt_at", "10"},
              {"last_error", "null"},
              {"result", R"({"model_slugs":["p/a"],"model_probe_success":true,"error":null})"}};
    case Record::PiEntry:
      return {{"schema_version", "3"}, {"harness", R"("pi")"}, {"fetched_at", "10"},
              {"last_attempt_at", "10"}, {"last_error", "null"}, {"result", k_pi_result}};
    // Leaves the switch for the return below, so that every path through the function ends in a
    // return while the switch still names each enumerator.
    case Record::PiResult:
      break;
  }
  // The same members as k_pi_result, but as a list. Inside a PiEntry the result is one string that
  // a change can only replace whole; here a change reaches a single field. Keep the two in step.
  return {{"binary_path", R"("/p")"},
          {"version", "null"},
          {"compatible", "true"},
          {"model_probe_success", "true"},
          {"help_surface_tokens_present", "[]"},
          {"help_surface_tokens_missing", "[]"},
          {"model_slugs", R"(["b/y","a/x"])"},
          {"error", "null"}};
}

// How a case changes the record's base object.
struct Change {
  // Set replaces or adds a member, Drop removes it, Repeat writes it a second time, and Append
  // adds text after the closing brace. A default-made Change is Keep.
  enum class Kind { Keep, Set, Drop, Repeat, Append } kind = Kind::Keep;
  // Stays empty for Keep and Append, which touch no member.
  std::string key;
  // Raw JSON for Set, raw trailing text for Append, empty for the other kinds.
  std::string value;
};

Change keep() { return {}; }
Change set(std::string key, std::string value) { return {Change::Kind::Set, std::move(key), std::move(value)}; }
Change drop(std::string key) { return {Change::Kind::Drop, std::move(key), {}}; }
Change repeat(std::string key) { return {Change::Kind::Repeat, std::move(key), {}}; }
Change append(std::string text) { return {Change::Kind::Append, {}, std::move(text)}; }

// Works on a fresh copy of the base members, so cases cannot affect each other. Drop and Repeat
// with a key the base lacks change nothing, and the case would then silently test the plain
// object; check the spelling of the key when adding one.
std::string changed_text(Record record, const Change& change) {
  Members members = base_members(record);
  std::string tail;
  switch (change.kind) {
    case Change::Kind::Keep:
      break;
    case Change::Kind::Set: {
      // An existing key keeps its place and gets the new value; a key not found goes to the end.
      // That second path is how the unknown keys "note" and "extra" get into a record.
      bool found = false;
      for (auto& member : members) {
        if (member.first == change.key) {
          member.second = change.value;
          found = true;
        }
      }
      if (!found) {
        members.emplace_back(change.key, change.value);
      }
      break;
    }
    case Change::Kind::Drop:
      std::erase_if(members, [&](const auto& member) { return member.first == change.key; });
      break;
    case Change::Kind::Repeat:
      // Walks a copy, because push_back may move the vector's storage and would leave a loop over
      // members itself with dead iterators. The repeated member lands at the end with the same
      // value, so even an identical duplicate has to be refused.
      for (const auto& member : Members(members)) {
        if (member.first == change.key) {
          members.push_back(member);
        }
      }
      break;
    case Change::Kind::Append:
      tail = change.value;
      break;
  }
  // The tail goes after the closing brace, outside the object: append(" x") on a Cursor record
  // gives {...} x.
  return object_text(members) + tail;
}

// The record read from `text` as the caches read it (entries through their
// file readers, schema checks included), as a short description; none when
// refused.
std::optional<std::string> read_as(Record record, const std::string& text) {
  // Must live until the read is done, since the file lies inside it. A new folder for each call
  // keeps one case's file from being seen by the next.
  TempDir dir;
  std::filesystem::path file = dir / "entry.json";
  test::write_file(file, text);
  // Generic because the three entry types differ while sharing the fields used here. The result is
  // reported as present or not; its contents are compared in the PiResult cases and in the round
  // trips.
  auto listing = [](const auto& entry) -> std::optional<std::string> {
    if (!entry) {
      return std::nullopt;
    }
    // An entry fetched at 10 with a result and the error "boom" becomes "10 result error=boom";
    // without result or error it is "10 no result".
    return std::to_string(entry->fetched_at) + (entry->result ? " result" : " no result") +
           (entry->last_error ? " error=" + *entry->last_error : "");
  };
  switch (record) {
    case Record::Cursor:
      return listing(read_cursor_cache_file(file));
    case Record::OpenCode:
      return listing(read_opencode_cache_file(file));
    case Record::PiEntry:
      return listing(read_pi_cache_file(file));
    case Record::PiResult:
      break;
  }
  // A bare result has no file reader, so the text is parsed here first. Trailing text, as in the
  // append(" null") case, has to be refused by one of the two steps; both give none.
  jsonio::JsonResult<jsonio::Value> value = jsonio::parse(text);
  if (!value) {
    return std::nullopt;
  }
  jsonio::JsonResult<PiProbeResult> result = read_pi_probe_result(*value);
  if (!result) {
    return std::nullopt;
  }
  // Slugs come in the order of the result's set, which is sorted and free of duplicates:
  // ["b/y","a/x"] gives " a/x b/y", and ["a/x","a/x"] gives " a/x".
  std::string slugs;
  for (const std::string& slug : result->model_slugs) {
    slugs += " " + slug;
  }
  return std::string(result->model_probe_success ? "success" : "no success") + " slugs:" + slugs;
}

// Each row is a record kind, one change to its base object, and the description read_as must give,
// or none when the reader has to refuse the text.
TEST(ProbeCacheReadTest, ReadingRules) {
  using R = Record;
  const std::optional<std::string> refused;
  const std::string entry = "10 result";
  const std::string pi_result = "success slugs: a/x b/y";
  struct Case {
    Record record;
    Change change;
    std::optional<std::string> expected;
  };
  // The large numbers sit on the edges of the integer types. 18446744073709551615 is the largest
  // 64-bit value and must be kept exactly; one more must be refused, not wrapped to 0. 4294967297
  // is 2^32 + 1, which cut down to 32 bits would be 1 and pass as the right Cursor schema. A value
  // such as 10.0 is refused although it is whole.
  const Case cases[] = {
      {R::Cursor, keep(), entry},
      {R::OpenCode, keep(), entry},
      {R::PiEntry, keep(), entry},
      {R::PiResult, keep(), pi_result},
      // White space around the value, nothing else after it.
      {R::Cursor, append(" \n"), entry},
      {R::Cursor, append(" x"), refused},
      {R::PiEntry, append("{}"), refused},
      {R::PiResult, append(" null"), refused},
      // A field given twice.
      {R::Cursor, repeat("fetched_at"), refused},
      {R::OpenCode, repeat("result"), refused},
      {R::PiEntry, repeat("harness"), refused},
      {R::PiResult, repeat("compatible"), refused},
      // null on a required key; null for "none" on an optional one.
      {R::Cursor, set("fetched_at", "null"), refused},
      {R::OpenCode, set("schema_version", "null"), refused},
      {R::PiEntry, set("harness", "null"), refused},
      {R::PiResult, set("binary_path", "null"), refused},
      {R::PiResult, set("compatible", "null"), refused},
      {R::PiResult, set("help_surface_tokens_missing", "null"), refused},
      {R::Cursor, set("last_error", R"("boom")"), "10 result error=boom"},
      {R::PiEntry, drop("last_error"), entry},
      // Integers: non-negative whole numbers that fit.
      {R::Cursor, set("fetched_at", "1.5"), refused},
      {R::Cursor, set("fetched_at", "10.0"), refused},
      {R::OpenCode, set("last_attempt_at", "-1"), refused},
      {R::PiEntry, set("fetched_at", "18446744073709551616"), refused},
      {R::PiEntry, set("fetched_at", "18446744073709551615"), "18446744073709551615 result"},
      {R::Cursor, set("schema_version", "4294967297"), refused},
      {R::Cursor, set("fetched_at", R"("10")"), refused},
      // Missing required keys, also inside the result.
      {R::Cursor, drop("fetched_at"), refused},
      {R::PiEntry, drop("harness"), refused},
      {R::Cursor, set("result", R"({"model_probe_success":true})"), refused},
      {R::OpenCode, set("result", R"({"slugs":[],"model_probe_success":true})"), refused},
      {R::PiEntry, set("result", R"({"compatible":true})"), refused},
      {R::PiResult, drop("binary_path"), refused},
      // Unknown keys are skipped whatever their value.
      {R::Cursor, set("note", R"({"any":[1,null]})"), entry},
      {R::OpenCode, set("result", R"({"model_slugs":[],"model_probe_success":true,"x":[]})"), entry},
      {R::PiResult, set("extra", "null"), pi_result},
      // The harness in any letter case, nothing else.
      {R::PiEntry, set("harness", R"("PI")"), entry},
      {R::PiEntry, set("harness", R"("pI")"), entry},
      {R::PiEntry, set("harness", R"("cursor")"), refused},
      {R::PiEntry, set("harness", R"("pi ")"), refused},
      // Each file's own schema only.
      {R::Cursor, set("schema_version", "2"), refused},
      {R::OpenCode, set("schema_version", "3"), refused},
      {R::PiEntry, set("schema_version", "1"), refused},
      // model_slugs and model_probe_success: absent reads as empty / false,
      // null is refused.
      {R::PiResult, drop("model_slugs"), "success slugs:"},
      {R::PiResult, set("model_slugs", "null"), refused},
      {R::PiResult, drop("model_probe_success"), "no success slugs: a/x b/y"},
      {R::PiResult, set("model_probe_success", "null"), refused},
      {R::PiResult, set("model_slugs", R"(["a/x","a/x"])"), "success slugs: a/x"},
      // A null result and a missing one are no result.
      {R::Cursor, set("result", "null"), "10 no result"},
      {R::PiEntry, drop("result"), "10 no result"},
      {R::OpenCode, set("result", "[]"), refused},
      // The listing results also come as the array of their three values.
      {R::Cursor, set("result", R"([["a"],true,null])"), entry},
      {R::Cursor, set("result", R"([["a"],true])"), refused},
  };
  for (const Case& c : cases) {
    std::string text = changed_text(c.record, c.change);
    // The text is streamed into the message because the rows have no names; it is what tells a
    // failed row from the others.
    EXPECT_EQ(read_as(c.record, text), c.expected) << text;
  }
  // Only an object is an entry.
  EXPECT_EQ(read_as(Record::Cursor, "[1,10,10,null,null]"), refused);
  // An empty file exists and can be read, but holds no JSON value, so it is no entry either.
  EXPECT_EQ(read_as(Record::PiEntry, ""), refused);
}

// The readers answer none for a path they cannot use, the same answer as for bad content, so a
// caller has one case to handle.
TEST(ProbeCacheReadTest, MissingOrUnreadableFilesAreNoEntry) {
  TempDir dir;
  EXPECT_EQ(read_cursor_cache_file(dir / "absent.json"), std::nullopt);
  // The path is the temporary folder itself: it exists, yet it is not a file with a document in
  // it.
  EXPECT_EQ(read_pi_cache_file(dir.path()), std::nullopt);
  std::filesystem::create_directories(dir / "opencode-probe.json");
  EXPECT_EQ(read_opencode_cache_file(dir / "opencode-probe.json"), std::nullopt);
  // Neither waited on nor read without end.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // reader that simply opened the path would hang the test rather than fail it.
  EXPECT_EQ(read_cursor_cache_file(dir / "fifo.json"), std::nullopt);
  // The link leads to a device that never reports an end of file, so a reader that reads to the
  // end would never finish. It also shows that a link is judged by its target.
  std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
  EXPECT_EQ(read_pi_cache_file(dir / "zero.json"), std::nullopt);
  test::write_file(dir / "huge.json", "");
  // Growing the empty file by truncate sets its size to one byte over the limit without writing
  // that much data. The bytes read as zeros.
  ASSERT_EQ(::truncate((dir / "huge.json").c_str(), static_cast<off_t>(platform::fs::k_max_document_bytes + 1)), 0);
  EXPECT_EQ(read_opencode_cache_file(dir / "huge.json"), std::nullopt);
}

// Compares the exact bytes, so a change in key order, indentation or the lack of a final newline
// fails here. Reading back goes through the functions without a path, which ties the default path
// to the file just written.
TEST(ProbeCacheReadTest, EntriesAreWrittenInKeyOrderAndReadBack) {
  testing::CacheSandbox sandbox;
  CursorCacheEntry cursor{1, 5, 6, "model probe failed: timeout", testing::cursor_listing({"gpt-5", "auto"})};
  ASSERT_TRUE(write_cursor_cache_file(cursor_cache_path(), cursor));
  EXPECT_EQ(test::read_file(sandbox.availability() / "cursor-probe.json"),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"fetched_at\": 5,\n"
            "  \"last_attempt_at\": 6,\n"
            "  \"last_error\": \"model probe failed: timeout\",\n"
            "  \"result\": {\n"
            "    \"slugs\": [\n"
            "      \"gpt-5\",\n"
            "      \"auto\"\n"
            "    ],\n"
            "    \"model_probe_success\": true,\n"
            "    \"error\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(read_cursor_cache(), cursor);

  // An entry with no success yet: fetched_at is 0, and both optional fields are written as null,
  // not left out.
  OpenCodeCacheEntry opencode{1, 0, 9, std::nullopt, std::nullopt};
  ASSERT_TRUE(write_opencode_cache_file(opencode_cache_path(), opencode));
  EXPECT_EQ(test::read_file(sandbox.availability() / "opencode-probe.json"),
            "{\n  \"schema_version\": 1,\n  \"fetched_at\": 0,\n  \"last_attempt_at\": 9,\n"
            "  \"last_error\": null,\n  \"result\": null\n}");
  EXPECT_EQ(read_opencode_cache(), opencode);

  PiProbeResult pi = testing::pi_listing({"openai/gpt-5"});
  // The one field that pi_listing leaves empty and this test fills, so that the expected text
  // shows both an empty and a filled token list.
  pi.help_surface_tokens_missing = {"--mode"};
  PiProbeCacheEntry entry{3, "pi", 7, 7, std::nullopt, pi};
  ASSERT_TRUE(write_pi_cache_file(pi_cache_path(), entry));
  EXPECT_EQ(test::read_file(sandbox.availability() / "pi.json"),
            "{\n"
            "  \"schema_version\": 3,\n"
            "  \"harness\": \"pi\",\n"
            "  \"fetched_at\": 7,\n"
            "  \"last_attempt_at\": 7,\n"
            "  \"last_error\": null,\n"
            "  \"result\": {\n"
            "    \"binary_path\": \"/bin/pi\",\n"
            "    \"version\": \"pi 1.0.0\",\n"
            "    \"compatible\": false,\n"
            "    \"model_probe_success\": true,\n"
            "    \"help_surface_tokens_present\": [],\n"
            "    \"help_surface_tokens_missing\": [\n"
            "      \"--mode\"\n"
            "    ],\n"
            "    \"model_slugs\": [\n"
            "      \"openai/gpt-5\"\n"
            "    ],\n"
            "    \"error\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(read_pi_cache(), entry);
}

// The bytes 0xff and 0xfe never occur in UTF-8. Serializing must return an error for them,
// wherever they sit: in a list element for the Cursor entry, in a plain string field for the Pi
// entry.
TEST(ProbeCacheReadTest, TextThatIsNotUtf8CannotBeSerialized) {
  CursorCacheEntry cursor{1, 5, 5, std::nullopt, testing::cursor_listing({"bad\xff"})};
  Result<std::string> text = cache_entry_text(cursor);
  ASSERT_FALSE(text);
  // rfind with position 0 can match only at the start, so this is a test for the prefix. The rest
  // of the message is left open.
  EXPECT_EQ(text.error().message().rfind("internal error: probe cache serialize: ", 0), 0u)
      << text.error().message();
  PiProbeCacheEntry pi;
  pi.result = testing::pi_listing({});
  pi.result->binary_path = "/opt/\xfe/pi";
  Result<std::string> pi_text = pi_cache_entry_text(pi);
  ASSERT_FALSE(pi_text);
  EXPECT_EQ(pi_text.error().message().rfind("internal error: pi probe cache serialize: ", 0), 0u)
      << pi_text.error().message();
}

}  // namespace
}  // namespace kivo::harness::probe
