/*
 * Keeps compile results in a checksummed text file, so that a later sync can look them up by
 * digest. `load` takes the file whole or starts empty, `find` and `remember` mark the records a
 * sync meets, and `save` writes back only the marked ones. The mutex covers `find` and `remember`
 * alone, so `save` must wait until the threads calling them are done.
 */
#include "sync/skill_projections.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file.hpp"
#include "version.hpp"

namespace kivo::sync {
namespace {

// The file: this line, "kivo {version}", one line per record, sorted by
// key: the key and the file digest in hexadecimal and the checksum text;
// then the SHA-256 of everything before it.
constexpr std::string_view k_header = "kivo skill projections 1\n";
// A SHA-256 digest has 32 bytes, two hexadecimal digits each.
constexpr std::size_t k_hex_size = 64;
// Far above what a store holds: one record per skill and harness.
constexpr std::uint64_t k_max_bytes = std::uint64_t{256} << 20;

// A checksum text a record line can hold.
bool plain_checksum(std::string_view checksum) {
  // The length 3 is given because the literal holds a NUL, at which the view would otherwise end.
  return !checksum.empty() && checksum.find_first_of(std::string_view(" \n\0", 3)) == std::string_view::npos;
}

std::string header_of(std::string_view version) {
  std::string header(k_header);
  header.append("kivo ").append(version).push_back('\n');
  return header;
}

}  // namespace

SkillProjections SkillProjections::load(std::filesystem::path file, std::string_view version) {
  SkillProjections memo;
  memo.m_file = std::move(file);
  memo.m_version = version.empty() ? std::string(KIVO_VERSION_TEXT) : std::string(version);
  Result<std::string> text = platform::fs::read_capped_file(memo.m_file, k_max_bytes);
  // A missing file leaves `m_changed` false, so a sync that remembers nothing creates no file.
  if (!text) {
    // What cannot be read is replaced by the next save.
    memo.m_changed = !platform::fs::is_missing_file(text.error());
    return memo;
  }
  // `read` may have added records before it met a bad line, so they are cleared.
  if (!memo.read(*text)) {
    memo.m_records.clear();
    memo.m_changed = true;
  }
  return memo;
}

bool SkillProjections::read(std::string_view text) {
  const std::string header = header_of(m_version);
  // The size test comes first because the subtraction and the slices below rely on room for the
  // closing digest and its newline.
  if (!text.starts_with(header) || text.size() < header.size() + k_hex_size + 1 || text.back() != '\n') {
    return false;
  }
  std::string_view body = text.substr(0, text.size() - (k_hex_size + 1));
  std::optional<hash::Digest> sum = hash::digest_of_hex(text.substr(body.size(), k_hex_size));
  Result<hash::Digest> actual = hash::sha256_digest(body);
  if (!sum || !actual || *sum != *actual) {
    return false;
  }
  std::string_view records = body.substr(header.size());
  while (!records.empty()) {
    std::size_t end = records.find('\n');
    // The shortest line is 64 + 1 + 64 + 1 + 1 = 131 characters. Past this test the fixed offsets
    // hold: key at 0, space at 64, file digest at 65, space at 129, checksum from 130.
    if (end == std::string_view::npos || end < 2 * (k_hex_size + 1) + 1) {
      return false;
    }
    std::string_view line = records.substr(0, end);
    records.remove_prefix(end + 1);
    std::optional<hash::Digest> key = hash::digest_of_hex(line.substr(0, k_hex_size));
    std::optional<hash::Digest> files = hash::digest_of_hex(line.substr(k_hex_size + 1, k_hex_size));
    std::string_view checksum = line.substr(2 * (k_hex_size + 1));
    // Keys must rise strictly, which refuses duplicates and keeps the insertion hint at the end of
    // the map right.
    if (!key || !files || line[k_hex_size] != ' ' || line[2 * k_hex_size + 1] != ' ' || !plain_checksum(checksum) ||
        (!m_records.empty() && !(m_records.rbegin()->first < *key))) {
      return false;
    }
    m_records.emplace_hint(m_records.end(), *key, Record{Compiled{std::string(checksum), *files}, false});
  }
  return true;
}

Result<hash::Digest> SkillProjections::key(std::string_view harness, std::string_view dest,
                                           const hash::Digest& inputs) const {
  // No part holds a NUL.
  std::string text("kivo skill projection");
  // The NUL before each part keeps "ab", "c" apart from "a", "bc". The digest goes last as raw
  // bytes, which may hold NULs, but its length is fixed.
  for (std::string_view part : {std::string_view(m_version), harness, dest}) {
    text.push_back('\0');
    text.append(part);
  }
  text.push_back('\0');
  text.append(reinterpret_cast<const char*>(inputs.data()), inputs.size());
  return hash::sha256_digest(text);
}

std::optional<SkillProjections::Compiled> SkillProjections::find(const hash::Digest& key) {
  std::lock_guard lock(*m_guard);
  auto found = m_records.find(key);
  if (found == m_records.end()) {
    return std::nullopt;
  }
  // Being found is what keeps a loaded record through the next `save`. The result is a copy, so no
  // caller refers into the map after the lock is released.
  found->second.met = true;
  return found->second.compiled;
}

void SkillProjections::remember(const hash::Digest& key, const Compiled& compiled) {
  // Such a checksum would make `read` reject the whole file later, so the result is left
  // unrecorded.
  if (!plain_checksum(compiled.checksum)) {
    return;
  }
  std::lock_guard lock(*m_guard);
  // An existing record is left alone by `try_emplace`, so a differing result is assigned below; an
  // equal one is only marked as met.
  auto [at, added] = m_records.try_emplace(key, Record{compiled, true});
  if (added || at->second.compiled != compiled) {
    at->second.compiled = compiled;
    m_changed = true;
  }
  at->second.met = true;
}

Result<void> SkillProjections::save() {
  if (m_file.empty()) {
    return {};
  }
  // A record nobody met also calls for a rewrite: with three loaded and two found, the file is
  // written again with two.
  const bool all_met =
      std::all_of(m_records.begin(), m_records.end(), [](const auto& entry) { return entry.second.met; });
  if (!m_changed && all_met) {
    return {};
  }
  std::erase_if(m_records, [](const auto& entry) { return !entry.second.met; });
  std::string text = header_of(m_version);
  for (const auto& [key, record] : m_records) {
    hash::append_digest_hex(text, key);
    text.push_back(' ');
    hash::append_digest_hex(text, record.compiled.files);
    text.push_back(' ');
    text.append(record.compiled.checksum).push_back('\n');
  }
  // Taken before the digest line is added, since `read` hashes the header and records without it.
  KIVO_TRY(hash::Digest sum, hash::sha256_digest(text));
  hash::append_digest_hex(text, sum);
  text.push_back('\n');
  KIVO_TRY_VOID(fs::atomic_write(m_file, text));
  m_changed = false;
  return {};
}

}  // namespace kivo::sync
