/*
 * Turns lowering results into lines of text and back, and derives the digest each result is stored
 * under. Loading takes a file whole or not at all; lookups and additions then mark entries as
 * seen, and saving writes just the seen ones. Lookups therefore have to come before the save, or
 * an entry still in use is left out of the new file. The parser and the writer each spell out the
 * same layout, so a change to one needs the same change to the other and to the header.
 */
#include "compiler/native_agents/render_memo.hpp"

#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "compiler/harness_traits.hpp"
#include "config/engine_version.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file.hpp"

namespace kivo::compiler::native_agents {
namespace {

// The first line of a memo file; a change of the format changes it.
constexpr std::string_view k_header = "kivo native renders 1";

// The length goes in ahead of the bytes to keep neighbouring fields apart: path "ab" with name "c"
// would otherwise hash like path "a" with name "bc". It is fed in the machine's own byte order, so
// keys match only between machines that share it.
void feed(hash::Sha256Stream& stream, std::string_view bytes) {
  std::uint64_t size = bytes.size();
  stream.update(std::string_view(reinterpret_cast<const char*>(&size), sizeof size));
  stream.update(bytes);
}

// Splits off the text up to the first `separator`; none when there is none.
std::optional<std::string_view> take_until(std::string_view& text, char separator) {
  std::size_t at = text.find(separator);
  if (at == std::string_view::npos) {
    // `text` is left as it was here, so a caller can still read the remainder.
    return std::nullopt;
  }
  std::string_view head = text.substr(0, at);
  text.remove_prefix(at + 1);
  return head;
}

// The digits must fill the whole text: "12" gives 12, while "", "-1", "12x" and a number too large
// for `size_t` give none.
std::optional<std::size_t> number_of(std::string_view text) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// A note's fields go on one line, separated by tabs.
bool fits_a_line(std::string_view text) { return text.find_first_of("\t\n") == std::string_view::npos; }

// Reads "d", a space, the reason, a tab, the field, a tab and the harness. Only the first space is
// cut at, so a reason may hold spaces; the harness is whatever remains, and a further tab in it
// refuses the line.
std::optional<LoweringNote> note_of(std::string_view line) {
  std::optional<std::string_view> kind = take_until(line, ' ');
  std::optional<std::string_view> reason = take_until(line, '\t');
  std::optional<std::string_view> field = take_until(line, '\t');
  if (!kind || !reason || !field || !fits_a_line(line)) {
    return std::nullopt;
  }
  LoweringNote note;
  if (*kind == "a") {
    note.kind = LoweringNoteKind::Approximate;
  } else if (*kind == "d") {
    note.kind = LoweringNoteKind::Dropped;
  } else if (*kind == "h") {
    note.kind = LoweringNoteKind::HalvoranOnly;
  } else {
    return std::nullopt;
  }
  note.reason = std::string(*reason);
  note.field = std::string(*field);
  note.harness = std::string(line);
  return note;
}

std::string_view kind_letter(LoweringNoteKind kind) {
  switch (kind) {
    case LoweringNoteKind::Approximate:
      return "a";
    case LoweringNoteKind::Dropped:
      return "d";
    case LoweringNoteKind::HalvoranOnly:
      return "h";
  }
  // Reached only by a value outside the enum; `note_of` refuses this letter, and the file with it.
  return "?";
}

// The entries of a memo file's text, or none when any line is not one.
std::optional<std::map<hash::Digest, RenderedAgent>> parse_memo(std::string_view text) {
  std::optional<std::string_view> header = take_until(text, '\n');
  std::optional<std::string_view> version = take_until(text, '\n');
  if (!header || *header != k_header || !version || *version != config::k_kivo_version) {
    return std::nullopt;
  }
  std::map<hash::Digest, RenderedAgent> out;
  while (!text.empty()) {
    std::optional<std::string_view> line = take_until(text, '\n');
    if (!line) {
      // A last line without its newline is refused, which catches a file cut off in the middle of
      // a line.
      return std::nullopt;
    }
    std::optional<std::string_view> key_text = take_until(*line, ' ');
    std::optional<std::string_view> content_text = take_until(*line, ' ');
    std::optional<hash::Digest> key = key_text ? hash::digest_of_hex(*key_text) : std::nullopt;
    std::optional<hash::Digest> content = content_text ? hash::digest_of_hex(*content_text) : std::nullopt;
    std::optional<std::size_t> notes = number_of(*line);
    if (!key || !content || !notes) {
      return std::nullopt;
    }
    RenderedAgent rendered{*content, {}};
    // The count says how many of the following lines are notes: after "2", two lines are read as
    // notes and the third is the next entry.
    for (std::size_t i = 0; i < *notes; ++i) {
      std::optional<std::string_view> note_line = take_until(text, '\n');
      std::optional<LoweringNote> note = note_line ? note_of(*note_line) : std::nullopt;
      if (!note) {
        return std::nullopt;
      }
      rendered.notes.push_back(std::move(*note));
    }
    // Saving walks a map, so a key that occurs twice cannot come from it.
    if (!out.emplace(*key, std::move(rendered)).second) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::optional<hash::Digest> render_key(types::TargetHarness harness, std::string_view path, std::string_view name,
                                       const hash::Digest& source, const std::optional<std::string>& model) {
  Result<hash::Sha256Stream> stream = hash::Sha256Stream::start();
  if (!stream) {
    return std::nullopt;
  }
  feed(*stream, k_header);
  feed(*stream, config::k_kivo_version);
  feed(*stream, harness_traits(harness).name);
  feed(*stream, path);
  feed(*stream, name);
  feed(*stream, std::string_view(reinterpret_cast<const char*>(source.data()), source.size()));
  // The tag keeps an absent model apart from an empty one, as both feed an empty string next.
  feed(*stream, model ? "model" : "no model");
  feed(*stream, model ? std::string_view(*model) : std::string_view());
  return stream->finish();
}

RenderMemo RenderMemo::load(std::filesystem::path file) {
  RenderMemo memo;
  memo.m_file = std::move(file);
  Result<std::string> text = platform::fs::read_document(memo.m_file);
  if (!text) {
    return memo;
  }
  if (std::optional<std::map<hash::Digest, RenderedAgent>> entries = parse_memo(*text)) {
    for (auto& [key, rendered] : *entries) {
      // Loaded entries start unseen and stay in the file only if this run asks for them.
      memo.m_entries.emplace(key, Entry{std::move(rendered), false});
    }
  } else {
    // Written anew on save.
    memo.m_changed = true;
  }
  return memo;
}

// The pointer leads into the map: adding other keys leaves it valid, but remembering another
// result under the same key changes what it points to.
const RenderedAgent* RenderMemo::find(const hash::Digest& key) {
  auto found = m_entries.find(key);
  if (found == m_entries.end()) {
    return nullptr;
  }
  found->second.seen = true;
  return &found->second.rendered;
}

void RenderMemo::remember(const hash::Digest& key, RenderedAgent rendered) {
  for (const LoweringNote& note : rendered.notes) {
    if (!fits_a_line(note.reason) || !fits_a_line(note.field) || !fits_a_line(note.harness)) {
      return;
    }
  }
  // `rendered` is copied rather than moved, because it is still needed below when the key is
  // already there.
  auto [entry, fresh] = m_entries.try_emplace(key, Entry{rendered, true});
  if (!fresh) {
    if (entry->second.rendered != rendered) {
      entry->second.rendered = std::move(rendered);
      m_changed = true;
    }
    entry->second.seen = true;
    return;
  }
  m_changed = true;
}

Result<void> RenderMemo::save() {
  if (m_file.empty()) {
    return {};
  }
  bool all_seen = true;
  for (const auto& [key, entry] : m_entries) {
    all_seen = all_seen && entry.seen;
  }
  // One unseen entry is reason enough to write, since dropping it changes the file.
  if (!m_changed && all_seen) {
    return {};
  }
  // Written a block at a time: the whole text of a large project's memo,
  // held at once, was the peak of its sync.
  constexpr std::size_t k_block = 64 * 1024;
  KIVO_TRY(fs::AtomicFileWriter writer, fs::AtomicFileWriter::open(m_file));
  std::string text;
  text.reserve(k_block + 1024);
  text += k_header;
  text += '\n';
  text += config::k_kivo_version;
  text += '\n';
  // The map's order makes equal entries give equal bytes.
  for (const auto& [key, entry] : m_entries) {
    if (!entry.seen) {
      continue;
    }
    hash::append_digest_hex(text, key);
    text += ' ';
    hash::append_digest_hex(text, entry.rendered.content);
    // Appended piece by piece: g++ 12 warns of an overlap that is none
    // (-Wrestrict) in the temporaries of a chain of `+`.
    text += ' ';
    text += std::to_string(entry.rendered.notes.size());
    text += '\n';
    for (const LoweringNote& note : entry.rendered.notes) {
      text += kind_letter(note.kind);
      text += ' ';
      text += note.reason;
      text += '\t';
      text += note.field;
      text += '\t';
      text += note.harness;
      text += '\n';
    }
    // Checked after a whole entry, so a block may run past 64 KiB; the spare 1024 bytes reserved
    // above take a small overrun without growing the string.
    if (text.size() >= k_block) {
      KIVO_TRY_VOID(writer.write(text));
      text.clear();
    }
  }
  KIVO_TRY_VOID(writer.write(text));
  KIVO_TRY_VOID(writer.commit());
  m_changed = false;
  return {};
}

}  // namespace kivo::compiler::native_agents
