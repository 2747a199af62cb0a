/*
 * Pins the text form of the lock file and checks that the routes to and from it agree. `full_lock`
 * and `tricky_lock` build records out of key order; `render_lock_file` must match golden texts and
 * the TOML writer's output for the same document, and `load` must give back an equal lock.
 * Item-by-item reading is compared with reading the document whole. The writing tests check that
 * an unchanged lock leaves its file alone and that a failed write keeps the old contents. Since
 * the writer sorts keys, loaded locks are compared with `sorted(lock)`, not with the lock as
 * built.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "jsonio/parse.hpp"
#include "jsonio/write.hpp"
#include "lock/load.hpp"
#include "lock/record_forms.hpp"
#include "lock/write.hpp"
#include "support/golden.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_helpers.hpp"
#include "tomlio/parse.hpp"
#include "tomlio/write.hpp"

namespace kivo::lock {
namespace {

using types::DestPath;
using types::ItemKind;

// `dest` must be a path that `DestPath::create` accepts, as the result is dereferenced unchecked.
OutputRecord installed_at(const char* root, const char* dest, const char* checksum) {
  return OutputRecord{root, *DestPath::create(dest), OutputState::installed(checksum)};
}

OutputRecord pending_at(const char* root, const char* dest) {
  return OutputRecord{root, *DestPath::create(dest), OutputState::pending_deletion()};
}

// Gives `sha256:` and 64 equal characters, the length of a SHA-256 digest in hex, so `sum('1')`
// and `sum('2')` are easy to tell apart in the golden text.
std::string sum(char digit) { return "sha256:" + std::string(64, digit); }

// Every kind of record the file holds, inserted out of key order.
LockFile full_lock() {
  // Insertion starts with `zeta` and `skill/review`, which sort last in their maps, so a writer
  // that kept insertion order would not match the golden text.
  LockFile lock;
  lock.dependencies.insert_or_assign(
      "zeta", LockedSource{"https://github.com/acme/zeta", std::nullopt, *types::SourceSubpath::create("pkgs/zeta"),
                           "v1.2.0", "0123456789abcdef0123456789abcdef01234567"});
  lock.dependencies.insert_or_assign("Alpha", LockedSource{std::nullopt, "../alpha", std::nullopt, std::nullopt,
                                                           std::nullopt});
  // A source with nothing set must still be written as a table and read back.
  lock.dependencies.insert_or_assign("beta", LockedSource{});
  lock.dependencies.insert_or_assign("_self", LockedSource{std::nullopt, ".", std::nullopt, std::nullopt, std::nullopt});

  // The three outputs share a destination and differ by target root. Other tests address them by
  // index: [1] is the installed `.claude` one and [2] the pending `.codex` one, which has no
  // checksum.
  lock.items.insert_or_assign(
      "skill/review",
      LockedItemV2{"zeta", ItemKind::Skill, "v1.2.0", sum('1'),
                   {installed_at(".kivo", "skills/review", sum('2').c_str()),
                    installed_at(".claude", "skills/review", sum('2').c_str()), pending_at(".codex", "skills/review")}});
  lock.items.insert_or_assign("agent/coder",
                              LockedItemV2{"Alpha", ItemKind::Agent, std::nullopt, sum('3'),
                                           {installed_at(".kivo", "agents/coder.md", sum('4').c_str()),
                                            installed_at(".claude", "agents/coder.md", sum('5').c_str())}});
  lock.items.insert_or_assign("mcp-server/github",
                              LockedItemV2{"zeta", ItemKind::McpServer, "v1.2.0", sum('6'),
                                           {installed_at(".kivo", "mcp/github.json", sum('6').c_str())}});
  lock.items.insert_or_assign("hook/fmt", LockedItemV2{"_self", ItemKind::Hook, std::nullopt, sum('7'),
                                                       {installed_at(".kivo", "hooks/fmt", sum('8').c_str())}});
  // The empty source string is a value in its own right and must survive the round trip.
  lock.items.insert_or_assign("bootstrap-doc/intro",
                              LockedItemV2{"", ItemKind::BootstrapDoc, std::nullopt, sum('9'),
                                           {installed_at(".kivo", "bootstrap/intro", sum('a').c_str()),
                                            pending_at(".claude", "CLAUDE.md")}});

  // Indexing creates the root's map on first use. Entries without emitted JSON stand beside one
  // that has it, as the text must tell an absent value from a set one.
  lock.config_entries[".codex"]["mcp:github"] = ConfigEntryRecord{};
  lock.config_entries[".claude"]["mcp:github"] = ConfigEntryRecord{};
  lock.config_entries[".claude"]["hook:fmt:PostToolUse"] =
      ConfigEntryRecord{R"([{"hooks":[{"command":".claude/hooks/fmt/run.sh","type":"command"}],"matcher":"Edit"}])"};

  // One alias is pinned to a model and the other is resolved from pattern lists, and they set
  // different members, so the golden text shows both shapes.
  models::ModelAlias quick;
  quick.harness = "claude";
  quick.description = "fast edits";
  quick.spec = models::AliasSpec{models::AliasSpec::Pinned{"claude-haiku-4-5", "anthropic"}};
  models::ModelAlias deep;
  deep.default_effort = "high";
  deep.spec = models::AliasSpec{models::AliasSpec::AutoResolve{{"gpt-5*", "*codex*"}, {"*-mini"}, "openai"}};
  lock.dependency_model_aliases.insert_or_assign("quick", quick);
  lock.dependency_model_aliases.insert_or_assign("deep", deep);
  return lock;
}

// Puts a copy in the order a loaded lock has, since the file lists these three maps by key.
// `config_entries` needs no such step: `full_lock` adds `.codex` before `.claude`, and the loaded
// lock still compares equal.
LockFile sorted(LockFile lock) {
  lock.dependencies.sort_by_key();
  lock.items.sort_by_key();
  lock.dependency_model_aliases.sort_by_key();
  return lock;
}

// A rendering failure is reported with its message and yields an empty text, so the calling test
// goes on.
std::string rendered(const LockFile& lock) {
  Result<std::string> text = render_lock_file(lock);
  EXPECT_TRUE(text) << (text ? "" : text.error().message());
  return text ? *text : std::string();
}

TEST(LockGoldenTest, EmptyLockIsVersionAndThreeEmptyTables) {
  test::TempDir dir;
  std::string text = rendered(LockFile::empty());
  test::expect_golden("lock/empty.lock", text);
  ASSERT_TRUE(write_lock_file(dir.path(), LockFile::empty()));
  Result<LockFile> loaded = load(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, LockFile::empty());
}

TEST(LockGoldenTest, FullLockWritesCanonicallyAndReadsBackEqual) {
  test::TempDir dir;
  const LockFile lock = full_lock();
  std::string text = rendered(lock);
  test::expect_golden("lock/full.lock", text);

  ASSERT_TRUE(write_lock_file(dir.path(), lock));
  // The written file must hold the rendered text exactly, which ties writing to disk and rendering
  // to the same golden text.
  EXPECT_EQ(test::read_file(dir / "kivo.lock"), text);
  Result<LockFile> loaded = load(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, sorted(lock));
  EXPECT_EQ(rendered(*loaded), text) << "a rewrite gives the same bytes";

  // Sorted by key bytes in the file; the caller's maps keep their order.
  std::vector<std::string> deps;
  for (const auto& [name, source] : loaded->dependencies) {
    deps.push_back(name);
  }
  // Order is by byte, not by letter: `A` is 0x41, `_` is 0x5F, `b` is 0x62 and `z` is 0x7A, so
  // `_self` falls between `Alpha` and `beta`.
  EXPECT_EQ(deps, (std::vector<std::string>{"Alpha", "_self", "beta", "zeta"}));
  std::vector<std::string> keys;
  for (const auto& [key, item] : loaded->items) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"agent/coder", "bootstrap-doc/intro", "hook/fmt", "mcp-server/github",
                                            "skill/review"}));
  // Rendering and writing must not reorder the lock passed in: its first entries are still those
  // inserted first.
  EXPECT_EQ(lock.dependencies.entries().front().first, "zeta");
  EXPECT_EQ(lock.items.entries().front().first, "skill/review");
}

// A lock text, whether it reads by items, for a table of such cases.
struct ItemsCase {
  const char* name;
  std::string text;
  // True if `read_lock_by_items` must give a lock, false if it must return an empty optional;
  // false says nothing about whether the text is a valid lock.
  bool by_items;
};

// The text read as one document, as the loader does when items cannot be.
tomlio::TomlResult<LockFile> read_whole(const std::string& text) {
  // A parse error is passed on as it is, so one result type carries both syntax and reading
  // errors.
  tomlio::TomlResult<tomlio::Value> document = tomlio::parse(text);
  return document ? read_lock_document(*document) : tomlio::TomlResult<LockFile>(document.error());
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence changes. A missing `from` is a reported failure, since the case
  // would otherwise run on unaltered text and prove nothing.
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A large lock is read one item at a time; whatever that reading takes, it
// gives what the whole document gives, and what it cannot cut safely is
// read whole, with the whole document's findings.
TEST(LockGoldenTest, ItemsReadOneAtATimeGiveWhatTheWholeDocumentGives) {
  test::TempDir dir;
  const std::string text = rendered(full_lock());
  std::string crlf;
  for (char c : text) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  // Items are written in key order, so whatever is inserted before this header lands right after
  // the section of `agent/coder`. That makes `[items."agent/coder".extra]` a continuation of the
  // item before it, and the `hook/fmt` output a record placed under another item, ahead of its own
  // table.
  const std::string intro = "[items.\"bootstrap-doc/intro\"]";
  // Appended to the full text, this item follows tables that are written after the items, so the
  // items no longer form one run.
  const std::string late_item = "[items.\"agent/late\"]\nsource = \"x\"\nkind = \"agent\"\nsource_checksum = \"s\"\n";
  // The false cases are of two sorts: valid TOML that is not plain enough to cut, such as
  // multi-line strings or an indented header, and texts that fail either way, such as a repeated
  // table or `kind = 5`. For both the item reader must return nothing, so that the whole document
  // decides the result or the error.
  const ItemsCase cases[] = {
      {"canonical", text, true},
      {"crlf", crlf, true},
      {"a table after the items", text + "[dependencies.late]\npath = \"l\"\n", true},
      {"no item", "version = 3\n[dependencies]\n", true},
      {"an item after another table", text + late_item, false},
      {"a multi-line string", replaced(text, "source = \"Alpha\"", "source = \"\"\"Alpha\"\"\""), false},
      {"a literal multi-line string", replaced(text, "source = \"Alpha\"", "source = '''Alpha'''"), false},
      {"an item in two sections", replaced(text, intro, "[items.\"agent/coder\".extra]\nnote = 1\n\n" + intro), false},
      {"another item's output in a section",
       replaced(text, intro,
                "[[items.\"hook/fmt\".outputs]]\ntarget_root = \".pi\"\ndest_path = \"hooks/fmt\"\n"
                "state = \"pending-deletion\"\n\n" +
                    intro),
       false},
      {"an items table",
       "version = 3\n[items]\n\"agent/x\" = { source = \"s\", kind = \"agent\", source_checksum = \"c\" }\n", false},
      {"dotted item keys", "version = 3\nitems.\"agent/x\".source = \"s\"\n" + late_item, false},
      {"an indented item table", replaced(text, intro, "  " + intro), false},
      {"an item table twice", replaced(text, intro, "[items.\"agent/coder\"]\n\n" + intro), false},
      {"an item that does not read", replaced(text, "kind = \"agent\"", "kind = 5"), false},
      {"a version 2 lock",
       "version = 2\n" + late_item +
           "[[items.\"agent/late\".outputs]]\ntarget_root = \".kivo\"\ndest_path = \"agents/late.md\"\n"
           "installed_checksum = \"sha256:1\"\n",
       false},
  };
  for (const ItemsCase& c : cases) {
    std::optional<LockFile> by_items = read_lock_by_items(c.text);
    EXPECT_EQ(by_items.has_value(), c.by_items) << c.name;
    test::write_file(dir / "kivo.lock", c.text);
    Result<LockFile> loaded = load(dir.path());
    // `load` promotes a version 2 text, so this case is checked by the output it ends up with
    // rather than against the plain document reading.
    if (c.text.starts_with("version = 2")) {
      ASSERT_TRUE(loaded) << loaded.error().message();
      EXPECT_EQ(loaded->items.find("agent/late")->outputs.size(), 1u) << "promoted as before";
      continue;
    }
    tomlio::TomlResult<LockFile> whole = read_whole(c.text);
    // Both routes must first agree on success or failure. On success the locks must be equal; on
    // failure the loader's message must contain the whole document's finding, with room for words
    // of its own around it.
    ASSERT_EQ(loaded.has_value(), whole.has_value()) << c.name;
    if (whole) {
      EXPECT_EQ(*loaded, *whole) << c.name;
      if (by_items) {
        EXPECT_EQ(*by_items, *whole) << c.name;
      }
    } else {
      EXPECT_NE(loaded.error().message().find(whole.error().text()), std::string::npos)
          << c.name << ": " << loaded.error().message();
    }
  }
  test::write_file(dir / "kivo.lock", text);
  Result<LockFile> loaded = load(dir.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(rendered(*loaded), text) << "read by items, written again byte for byte";
}

// A lock of many items is read in parts side by side: it gives what the whole
// document gives, item order kept, and one item anywhere that cannot be read
// that way (the last of all, one in the middle, a key given twice far apart)
// sends the whole file the other way.
TEST(LockGoldenTest, ManyItemsReadSideBySideGiveWhatTheWholeDocumentGives) {
  LockFile lock = full_lock();
  constexpr int k_items = 700;
  for (int i = 0; i < k_items; ++i) {
    const std::string name = "many" + std::to_string(i);
    // Each added item has one installed and one pending output, so both output forms occur
    // throughout the text.
    lock.items.insert_or_assign(
        "agent/" + name,
        LockedItemV2{"zeta", ItemKind::Agent, "v1.2.0", sum('3'),
                     {installed_at(".kivo", ("agents/" + name + ".md").c_str(), sum('4').c_str()),
                      pending_at(".claude", ("agents/" + name + ".md").c_str())}});
  }
  const std::string text = rendered(lock);
  // The header is part of the search text because the added agents share their `source` and `kind`
  // lines; replacing `kind = "agent"` alone would hit the first agent in the file.
  const std::string last = "[items.\"agent/many699\"]\nsource = \"zeta\"\nkind = \"agent\"";
  const std::string middle = "[items.\"agent/many350\"]\nsource = \"zeta\"\nkind = \"agent\"";
  // Renaming the header of `many699` to `many1` repeats a key whose first use stands 665 items
  // earlier in byte order, so a check within one short stretch of the file would not see the
  // repeat.
  const ItemsCase cases[] = {
      {"canonical", text, true},
      {"the last item does not read", replaced(text, last, "[items.\"agent/many699\"]\nsource = \"zeta\"\nkind = 5"),
       false},
      {"an item in the middle does not read",
       replaced(text, middle, "[items.\"agent/many350\"]\nsource = \"zeta\"\nkind = 5"), false},
      {"a key given twice far apart",
       replaced(text, last, "[items.\"agent/many1\"]\nsource = \"zeta\"\nkind = \"agent\""), false},
  };
  for (const ItemsCase& c : cases) {
    std::optional<LockFile> by_items = read_lock_by_items(c.text);
    EXPECT_EQ(by_items.has_value(), c.by_items) << c.name;
    tomlio::TomlResult<LockFile> whole = read_whole(c.text);
    // Only the canonical case is expected to give a lock, so `text` is the right thing to compare
    // with in this branch.
    if (by_items) {
      ASSERT_TRUE(whole) << c.name;
      EXPECT_EQ(*by_items, *whole) << c.name;
      EXPECT_EQ(rendered(*by_items), text) << c.name;
    }
  }
}

// Texts that need quoting or escapes in keys and values, every record form
// and every empty table the file can hold.
LockFile tricky_lock() {
  LockFile lock;
  // The space, the empty name and the non-ASCII letter in the names below cannot stand in bare
  // TOML keys, so these keys must be quoted.
  lock.dependencies.insert_or_assign("with space", LockedSource{"https://example.invalid/a \"b\"", std::nullopt,
                                                                std::nullopt, std::nullopt, std::nullopt});
  lock.dependencies.insert_or_assign("", LockedSource{});
  lock.dependencies.insert_or_assign("café", LockedSource{std::nullopt, "../caf\u00e9 \U0001F600", std::nullopt,
                                                          "v0.0.0-\u00fc", std::nullopt});
  // The path mixes characters that have short escapes (`\b`, `\t`, `\n`, `\f`, `\r`, quote and
  // backslash) with control bytes that need a numeric one (0x01, 0x1F and 0x7F).
  lock.dependencies.insert_or_assign(
      "esc", LockedSource{std::nullopt, "a\\b\"c\b\t\n\f\r\x01\x1f\x7f", *types::SourceSubpath::create("sub/dir"),
                          std::nullopt, "c"});

  // An empty version is set and must stay distinct from an absent one; the empty outputs list must
  // also survive writing and reading.
  lock.items.insert_or_assign("agent/no outputs", LockedItemV2{"esc", ItemKind::Agent, "", "", {}});
  // The first output has one checksum, the second is installed with an upstream checksum as well,
  // and the third is pending, so the three output forms stand side by side.
  lock.items.insert_or_assign(
      "skill/\u00e9t\u00e9 \"q\" \\ \t",
      LockedItemV2{"caf\u00e9", ItemKind::Skill, "v1\n2", sum('b'),
                   {installed_at(".kivo", "skills/\u00e9t\u00e9 x", sum('c').c_str()),
                    OutputRecord{".claude", *DestPath::create("skills/\u00e9t\u00e9 x"),
                                 OutputState{OutputState::Installed{sum('d'), sum('c')}}},
                    pending_at(".cursor", "skills/old \"name\"")}});
  lock.items.insert_or_assign("hook/plain_key-1",
                              LockedItemV2{"", ItemKind::Hook, std::nullopt, "sha256:\x7f",
                                           {installed_at(".kivo", "hooks/plain.sh", "")}});

  // Indexing alone creates a root with no entries, which must still appear in the text for the
  // loaded lock to compare equal.
  lock.config_entries[".pi"];
  lock.config_entries[".claude"]["hook:a b:Pre\"Tool\""] = ConfigEntryRecord{"[\"\\u0000\",\"\u00e9\"]"};
  lock.config_entries[".claude"]["mcp:plain"] = ConfigEntryRecord{};

  // This alias sets members that those of `full_lock` leave alone, with 0 and 100 among the
  // values, and uses a third spec form, `PinnedMatch`, with an empty second list.
  models::ModelAlias both;
  both.prompting = "say \"hi\"\n";
  both.autocompact = 0;
  both.autocompact_pct = 100;
  both.spec = models::AliasSpec{models::AliasSpec::PinnedMatch{"m\u00e9", {"a*"}, {}, std::nullopt}};
  models::ModelAlias wide;
  wide.spec = models::AliasSpec{models::AliasSpec::AutoResolve{{"x", "y", "z"}, {"q"}, std::nullopt}};
  lock.dependency_model_aliases.insert_or_assign("z z", both);
  lock.dependency_model_aliases.insert_or_assign("a", wide);
  return lock;
}

// What the TOML writer lays out from the lock's whole document.
tomlio::TomlResult<std::string> tree_text(const LockFile& lock) { return tomlio::write_document(lock_document(lock)); }

// The lock's text is appended record by record; the TOML writer, given the
// whole document, must agree with it byte for byte on every shape.
TEST(LockGoldenTest, RenderedTextIsWhatTheTomlWriterLaysOutForTheDocument) {
  test::TempDir dir;
  const LockFile tricky = tricky_lock();
  std::string text = rendered(tricky);
  test::expect_golden("lock/tricky.lock", text);
  test::write_file(dir / "kivo.lock", text);
  Result<LockFile> loaded = load(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, sorted(tricky));

  // Takes the lock by value, so the change is made to a copy and each case can build its lock in
  // one expression.
  auto with = [](LockFile lock, auto change) {
    change(lock);
    return lock;
  };
  struct Case {
    const char* name;
    LockFile lock;
  };
  // The single-table cases check the text when the other tables are empty, where blank lines and
  // headers are easy to get wrong. The last case walks the stored names of the kinds, so a kind
  // added to that list is covered without an edit here.
  const Case cases[] = {
      {"empty", LockFile::empty()},
      {"full", full_lock()},
      {"tricky", tricky},
      {"items only", with(LockFile::empty(), [&](LockFile& l) { l.items = tricky.items; })},
      {"dependencies only", with(LockFile::empty(), [&](LockFile& l) { l.dependencies = tricky.dependencies; })},
      {"config entries only", with(LockFile::empty(), [&](LockFile& l) { l.config_entries = tricky.config_entries; })},
      {"one empty config root", with(LockFile::empty(), [](LockFile& l) { l.config_entries[".codex"]; })},
      {"aliases only",
       with(LockFile::empty(), [&](LockFile& l) { l.dependency_model_aliases = tricky.dependency_model_aliases; })},
      {"an item of each kind", with(LockFile::empty(), [](LockFile& l) {
         for (std::string_view kind : types::k_item_kind_stored_names) {
           ItemKind parsed = *types::parse_stored_item_kind(kind);
           l.items.insert_or_assign(item_key(parsed, "x"),
                                    LockedItemV2{"s", parsed, std::nullopt, sum('e'),
                                                 {installed_at(".kivo", "x", sum('f').c_str())}});
         }
       })},
  };
  for (const Case& c : cases) {
    tomlio::TomlResult<std::string> tree = tree_text(c.lock);
    ASSERT_TRUE(tree) << c.name << ": " << tree.error().text();
    EXPECT_EQ(rendered(c.lock), *tree) << c.name;
  }
}

// A text that is not UTF-8 fails the rendering, naming its place as the
// TOML writer names it, wherever it stands.
TEST(LockGoldenTest, TextThatIsNotUtf8IsNamedWhereItStands) {
  // 0xC3 announces a continuation byte and `(` is not one, so the text is malformed in its middle
  // rather than at its end.
  const std::string bad = "x\xc3(";
  auto with = [](auto change) {
    LockFile lock = full_lock();
    change(lock);
    return lock;
  };
  auto output = [](LockFile& lock, std::size_t i) -> OutputRecord& { return lock.items.find("skill/review")->outputs[i]; };
  struct Case {
    const char* name;
    LockFile lock;
    const char* expected;
  };
  // An invalid key is not quoted in its error, which points at the table holding it: a bad root
  // gives `config_entries`, a bad key within `.codex` gives that root. An invalid value is named
  // by its full path. In the last case `skill/review` is first in memory but `agent/coder` is
  // first in the file, so the latter is the one reported.
  const Case cases[] = {
      {"a dependency name", with([&](LockFile& l) { l.dependencies.insert_or_assign("b" + bad, LockedSource{}); }),
       "key is not valid UTF-8 (at `dependencies`)"},
      {"a dependency url", with([&](LockFile& l) { l.dependencies.find("zeta")->url = bad; }),
       "string is not valid UTF-8 (at `dependencies.zeta.url`)"},
      {"a dependency commit", with([&](LockFile& l) { l.dependencies.find("Alpha")->commit = bad; }),
       "string is not valid UTF-8 (at `dependencies.Alpha.commit`)"},
      {"an item source", with([&](LockFile& l) { l.items.find("agent/coder")->source = bad; }),
       "string is not valid UTF-8 (at `items.\"agent/coder\".source`)"},
      {"an item version", with([&](LockFile& l) { l.items.find("hook/fmt")->version = bad; }),
       "string is not valid UTF-8 (at `items.\"hook/fmt\".version`)"},
      {"an item checksum", with([&](LockFile& l) { l.items.find("hook/fmt")->source_checksum = bad; }),
       "string is not valid UTF-8 (at `items.\"hook/fmt\".source_checksum`)"},
      {"a target root", with([&](LockFile& l) { output(l, 2).target_root = bad; }),
       "string is not valid UTF-8 (at `items.\"skill/review\".outputs[2].target_root`)"},
      {"an installed checksum", with([&](LockFile& l) { output(l, 1).state = OutputState::installed(bad); }),
       "string is not valid UTF-8 (at `items.\"skill/review\".outputs[1].installed_checksum`)"},
      {"an upstream checksum",
       with([&](LockFile& l) { output(l, 1).state = OutputState{OutputState::Installed{sum('1'), bad}}; }),
       "string is not valid UTF-8 (at `items.\"skill/review\".outputs[1].upstream_checksum`)"},
      {"a config root", with([&](LockFile& l) { l.config_entries[bad]; }),
       "key is not valid UTF-8 (at `config_entries`)"},
      {"a config key", with([&](LockFile& l) { l.config_entries[".codex"][bad]; }),
       "key is not valid UTF-8 (at `config_entries.\".codex\"`)"},
      {"emitted json", with([&](LockFile& l) { l.config_entries[".codex"]["mcp:github"].emitted_json = bad; }),
       "string is not valid UTF-8 (at `config_entries.\".codex\".\"mcp:github\".emitted_json`)"},
      {"an alias", with([&](LockFile& l) { l.dependency_model_aliases.find("quick")->description = bad; }),
       "string is not valid UTF-8 (at `dependency_model_aliases.quick.description`)"},
      {"the first of two, in file order", with([&](LockFile& l) {
         l.items.find("skill/review")->source = bad;
         l.items.find("agent/coder")->outputs[1].target_root = bad;
       }),
       "string is not valid UTF-8 (at `items.\"agent/coder\".outputs[1].target_root`)"},
  };
  for (const Case& c : cases) {
    Result<std::string> text = render_lock_file(c.lock);
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error().message(),
              std::string("lock error: lock file corrupt: failed to serialize lock file: ") + c.expected)
        << c.name;
    // The TOML writer must give the same finding; the renderer's message only adds the fixed
    // prefix.
    tomlio::TomlResult<std::string> tree = tree_text(c.lock);
    ASSERT_FALSE(tree) << c.name;
    EXPECT_EQ(tree.error().text(), c.expected) << c.name;
  }
}

TEST(LockGoldenTest, SecondWriteLeavesFileAndTimesAloneAndReformattedFileIsReplaced) {
  test::TempDir dir;
  const LockFile lock = full_lock();
  std::filesystem::path path = dir / "kivo.lock";
  ASSERT_TRUE(write_lock_file(dir.path(), lock));
  // Moving the time into the past makes a rewrite visible even if the clock has not advanced
  // between two writes.
  test::set_old_mtime(path);
  long long before = test::mtime_of(path);
  struct stat first {};
  ASSERT_EQ(::stat(path.c_str(), &first), 0);

  ASSERT_TRUE(write_lock_file(dir.path(), lock));
  struct stat second {};
  ASSERT_EQ(::stat(path.c_str(), &second), 0);
  EXPECT_EQ(test::mtime_of(path), before);
  // The inode is compared too, since replacing the file by a rename would normally give another
  // one.
  EXPECT_EQ(first.st_ino, second.st_ino);

  // Same content, other formatting: comments, spacing and key order.
  std::string canonical = test::read_file(path);
  // The comment and blank lines do not reach the loaded lock, so only a comparison of bytes, not
  // of records, can tell that this file has to be written again.
  test::write_file(path, "# edited by hand\n" + canonical + "\n\n");
  Result<LockFile> edited = load(dir.path());
  ASSERT_TRUE(edited);
  EXPECT_EQ(*edited, sorted(lock));
  ASSERT_TRUE(write_lock_file(dir.path(), *edited));
  EXPECT_EQ(test::read_file(path), canonical);

  // Tables and keys come in another order, the item's name is in single quotes and there is no
  // `[items]` header. The rewrite restores the canonical order and has no `config_entries` table,
  // as there are no entries.
  test::write_file(path,
                   "version=3   # top-level keys come first in TOML\n"
                   "[dependency_model_aliases]\n"
                   "[items.'agent/a']\n"
                   "kind   = 'agent'\n"
                   "outputs = [ ]\n"
                   "source_checksum='s'  # hand made\n"
                   "source = \"x\"\n"
                   "[dependencies]\n");
  Result<LockFile> shuffled = load(dir.path());
  ASSERT_TRUE(shuffled) << shuffled.error().message();
  ASSERT_TRUE(write_lock_file(dir.path(), *shuffled));
  EXPECT_EQ(test::read_file(path),
            "version = 3\n\n[dependencies]\n\n[items.\"agent/a\"]\nsource = \"x\"\nkind = \"agent\"\n"
            "source_checksum = \"s\"\noutputs = []\n\n[dependency_model_aliases]\n");
}

// A lock far larger than one piece of the writer: written in pieces, it is
// the rendered text exactly, and a fault in its last item, met after pieces
// were handed over, leaves the file as it was.
TEST(LockGoldenTest, ALargeLockIsWrittenInPiecesAndAFaultLateInItLeavesTheFile) {
  test::TempDir dir;
  LockFile lock = full_lock();
  // Three 71-character checksums per item already make 3000 * 213 = 639000 bytes, well past the
  // 262144 asserted below.
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "agent/a" + std::to_string(i);
    lock.items.insert_or_assign(
        name, LockedItemV2{"pkg", ItemKind::Agent, "v1.0.0", sum('a'),
                           {installed_at(".claude", ("agents/a" + std::to_string(i) + ".md").c_str(), sum('b').c_str()),
                            installed_at(".codex", ("agents/a" + std::to_string(i) + ".toml").c_str(),
                                         sum('c').c_str())}});
  }
  Result<std::string> text = render_lock_file(lock);
  ASSERT_TRUE(text);
  ASSERT_GT(text->size(), 4u * 64 * 1024);
  const std::filesystem::path path = dir / "kivo.lock";
  ASSERT_TRUE(write_lock_file(dir.path(), lock));
  EXPECT_EQ(test::read_file(path), *text);
  Result<LockFile> loaded = load(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, sorted(lock));

  // `zzz/last` sorts after `skill/review`, so the invalid byte is met only after the text of the
  // other items. 0xFF occurs nowhere in valid UTF-8.
  lock.items.insert_or_assign("zzz/last", LockedItemV2{"pkg\xff", ItemKind::Agent, std::nullopt, sum('d'), {}});
  Result<void> written = write_lock_file(dir.path(), lock);
  ASSERT_FALSE(written);
  // `rfind` with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(written.error().message().rfind("lock error: lock file corrupt: failed to serialize lock file: ", 0), 0u)
      << written.error().message();
  EXPECT_EQ(test::read_file(path), *text);
  EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"kivo.lock"}) << "no temporary file is left";
}

TEST(LockGoldenTest, TextThatIsNotUtf8FailsToSerializeAndLeavesTheFile) {
  test::TempDir dir;
  test::write_file(dir / "kivo.lock", "version = 3\n");
  LockFile lock;
  // The fault is in the first table this time, and the file on disk is not in canonical form, so
  // its unchanged bytes show that it was not rewritten.
  lock.dependencies.insert_or_assign("bad\xff", LockedSource{});
  Result<void> written = write_lock_file(dir.path(), lock);
  ASSERT_FALSE(written);
  EXPECT_TRUE(needs_repair_hint(written.error()));
  EXPECT_EQ(written.error().message().rfind("lock error: lock file corrupt: failed to serialize lock file: ", 0), 0u)
      << written.error().message();
  EXPECT_EQ(test::read_file(dir / "kivo.lock"), "version = 3\n");
}

TEST(LockGoldenTest, ItemsRoundTripThroughTheirJsonForm) {
  const LockFile lock = full_lock();
  for (const auto& [key, item] : lock.items) {
    jsonio::JsonResult<std::string> text = jsonio::write(locked_item_to_json(item), jsonio::Layout::Indented);
    ASSERT_TRUE(text);
    // The `version` key may appear only for an item that has one; an absent version is left out
    // rather than written as null.
    EXPECT_EQ(text->find("\"version\"") != std::string::npos, item.version.has_value()) << *text;
    jsonio::JsonResult<jsonio::Value> value = jsonio::parse(*text);
    ASSERT_TRUE(value);
    jsonio::JsonResult<LockedItemV2> back = locked_item_from_json(*value);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, item) << key;
  }
  // Pins the member order and the pending output, which ends after `state` with no checksum
  // member.
  jsonio::JsonResult<std::string> compact =
      jsonio::write(locked_item_to_json(*lock.items.find("skill/review")), jsonio::Layout::Compact);
  EXPECT_EQ(*compact, "{\"source\":\"zeta\",\"kind\":\"skill\",\"version\":\"v1.2.0\",\"source_checksum\":\"" + sum('1') +
                          "\",\"outputs\":[{\"target_root\":\".kivo\",\"dest_path\":\"skills/review\",\"state\":"
                          "\"installed\",\"installed_checksum\":\"" +
                          sum('2') +
                          "\"},{\"target_root\":\".claude\",\"dest_path\":\"skills/review\",\"state\":\"installed\","
                          "\"installed_checksum\":\"" +
                          sum('2') +
                          "\"},{\"target_root\":\".codex\",\"dest_path\":\"skills/review\",\"state\":\"pending-"
                          "deletion\"}]}");
}

TEST(LockGoldenTest, ConstructorsMakeOneCanonicalOutputAndDeepCopies) {
  // The `CanonicalCopy` gives no target root, yet the single output must land under `.kivo`,
  // installed with the second checksum.
  LockedItemV2 item = LockedItemV2::with_canonical_output(
      CanonicalCopy{"zeta", ItemKind::Skill, "v1", sum('1'), *DestPath::create("skills/review"), sum('2')});
  EXPECT_EQ(item, (LockedItemV2{"zeta", ItemKind::Skill, "v1", sum('1'),
                                {installed_at(".kivo", "skills/review", sum('2').c_str())}}));
  item.outputs.push_back(pending_at(".claude", "skills/review"));
  LockedItemV2 copy = item.clone();
  EXPECT_EQ(copy, item);
  // Clearing the original after cloning shows that the copy has its own outputs: both are still
  // there, the second still pending.
  item.outputs.clear();
  EXPECT_EQ(copy.outputs.size(), 2u);
  EXPECT_FALSE(copy.outputs[1].state.is_installed());
}

}  // namespace
}  // namespace kivo::lock
