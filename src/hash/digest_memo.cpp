/*
 * Keeps lists of texts by digest in memory and carries them between runs in a tab-separated file.
 * load reads the file and starts a new count of which entries are used; find and remember mark the
 * entries they touch, and save writes only the marked ones, and only when the file would differ.
 * One mutex guards the entries, the file path and the change flag.
 */
#include "hash/digest_memo.hpp"

#include <algorithm>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file.hpp"
#include "version.hpp"

namespace kivo::hash {
namespace {

// Fields are separated by tabs, entries by line breaks.
bool fits_a_field(std::string_view text) { return text.find_first_of("\t\n\r") == std::string_view::npos; }

bool fits_a_line(const std::vector<std::string>& fields) {
  return std::all_of(fields.begin(), fields.end(), [](const std::string& field) { return fits_a_field(field); });
}

}  // namespace

DigestMemo::DigestMemo(std::string_view kind) : m_kind(kind) {}

// read compares these two lines exactly, so a file of another memo kind or kivo version is refused
// as a whole.
std::string DigestMemo::header() const {
  std::string header = "kivo " + m_kind + " 1\n";
  header.append("kivo ").append(KIVO_VERSION_TEXT).push_back('\n');
  return header;
}

std::optional<std::vector<std::string>> DigestMemo::find(const Digest& digest) {
  std::lock_guard lock(m_guard);
  auto found = m_entries.find(digest);
  if (found == m_entries.end()) {
    return std::nullopt;
  }
  // This mark keeps the entry in the file at the next save.
  found->second.met = true;
  return found->second.fields;
}

void DigestMemo::remember(const Digest& digest, const std::vector<std::string>& fields) {
  std::lock_guard lock(m_guard);
  auto [entry, fresh] = m_entries.try_emplace(digest, Entry{fields, true, false});
  // New fields make the line in the file out of date, so the entry counts as not held there.
  if (!fresh && entry->second.fields != fields) {
    entry->second.fields = fields;
    entry->second.in_file = false;
  }
  entry->second.met = true;
  // Not in the file: a save writes it, if a line can hold it.
  m_changed = m_changed || (!entry->second.in_file && fits_a_line(fields));
}

void DigestMemo::load(std::filesystem::path file) {
  Result<std::string> text = platform::fs::read_document(file);
  std::lock_guard lock(m_guard);
  m_file = std::move(file);
  // Both flags describe the file being loaded, so entries already in memory start again as unused
  // and not held.
  for (auto& [digest, entry] : m_entries) {
    entry.met = false;
    entry.in_file = false;
  }
  // What cannot be read is written anew by the next save.
  m_changed = text ? !read(*text) : !platform::fs::is_missing_file(text.error());
}

void DigestMemo::release() {
  std::lock_guard lock(m_guard);
  m_entries.clear();
  // With no path, save does nothing until the next load.
  m_file.clear();
  m_changed = false;
}

Result<void> DigestMemo::save() {
  std::lock_guard lock(m_guard);
  if (m_file.empty()) {
    return {};
  }
  // The file changes when it lacks an entry met or holds one not met.
  bool dropped = false;
  // If the file holds A and B and only A was looked up, B sets `dropped` and the file is rewritten
  // with A alone.
  for (const auto& [digest, entry] : m_entries) {
    dropped = dropped || (entry.in_file && !entry.met);
  }
  if (!m_changed && !dropped) {
    return {};
  }
  std::string text = header();
  for (auto& [digest, entry] : m_entries) {
    entry.in_file = entry.met && fits_a_line(entry.fields);
    if (!entry.in_file) {
      continue;
    }
    append_digest_hex(text, digest);
    for (const std::string& field : entry.fields) {
      text += '\t';
      text += field;
    }
    text += '\n';
  }
  KIVO_TRY_VOID(fs::atomic_write(m_file, text));
  m_changed = false;
  return {};
}

// Takes the entries of a memo file's text; false, taking none, when any line
// is not one.
bool DigestMemo::read(std::string_view text) {
  const std::string expected = header();
  if (!text.starts_with(expected)) {
    return false;
  }
  text.remove_prefix(expected.size());
  // Collected here first, so a bad line late in the text leaves m_entries unchanged.
  std::map<Digest, std::vector<std::string>> read;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // A last line without its line break means that the text was cut short.
    if (end == std::string_view::npos) {
      return false;
    }
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::size_t tab = line.find('\t');
    std::optional<Digest> digest = digest_of_hex(line.substr(0, tab));
    if (!digest || line.find('\r') != std::string_view::npos) {
      return false;
    }
    std::vector<std::string> fields;
    // `tab` is the separator before the next field. A digest alone gives no fields, and a digest
    // with one tab after it gives one empty field, matching what save writes.
    while (tab != std::string_view::npos) {
      line.remove_prefix(tab + 1);
      tab = line.find('\t');
      fields.emplace_back(line.substr(0, tab));
    }
    if (!read.emplace(*digest, std::move(fields)).second) {
      return false;
    }
  }
  for (auto& [digest, fields] : read) {
    // An entry already in memory keeps its fields. A new one starts as not met, so the next save
    // drops it unless it is used before then.
    m_entries.try_emplace(digest, Entry{std::move(fields), false, false}).first->second.in_file = true;
  }
  return true;
}

}  // namespace kivo::hash
