/*
 * Turns the lock's agent outputs into a map from agent name to harness names, stores that map as
 * JSON and reads it back. Writing goes from `manifest_from_lock` through `render_manifest` to a
 * write that compares bytes first, so sorted names and lists keep an unchanged lock from touching
 * the file. `write_lock_and_manifest` puts the lock on disk before the manifest derived from it.
 * Reading parses the JSON, maps it onto a record and checks the version, and a failure at any step
 * gives an empty map.
 */
#include "compiler/native_agents/manifest.hpp"

#include <algorithm>
#include <cstdint>

#include "compiler/harness_traits.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/write.hpp"
#include "jsonio/read.hpp"
#include "lock/write.hpp"
#include "models/catalog_cache/snapshot.hpp"
#include "platform/crash_point.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file.hpp"
#include "text/unicode.hpp"
#include "types/harness.hpp"

namespace kivo::compiler::native_agents {
namespace {

// The trailing slash keeps a path such as "agents-old/a.md" from matching, and the prefix's length
// is what gets cut off before the stem is taken.
constexpr std::string_view k_agents_prefix = "agents/";

struct ManifestFile {
  std::uint32_t version = 0;
  types::OrderedMap<std::vector<std::string>> agents;
};

const jsonio::RecordReader<ManifestFile>& manifest_reader() {
  static const auto reader =
      jsonio::RecordReader<ManifestFile>("NativeAgentManifestFile", jsonio::UnknownKeys::Ignore,
                                         jsonio::ArrayForm::Exact)
          .field("version", &ManifestFile::version, jsonio::Need::Required)
          .field("agents", &ManifestFile::agents, jsonio::Need::Required);
  return reader;
}

// Looks only at where the output lies, not at whether it is installed.
bool is_agent_store_copy(const lock::OutputRecord& output) {
  return output.target_root == paths::StoreLayout::k_root_name && output.dest_path.str().starts_with(k_agents_prefix);
}

}  // namespace

NativeAgentManifest manifest_from_lock(const lock::LockFile& lock) {
  NativeAgentManifest agents;
  for (const auto& [key, item] : lock.items) {
    if (item.kind != types::ItemKind::Agent || std::none_of(item.outputs.begin(), item.outputs.end(), is_agent_store_copy)) {
      continue;
    }
    for (const lock::OutputRecord& output : item.outputs) {
      std::optional<types::TargetHarness> target = types::harness_from_target_dir(output.target_root);
      const std::string& dest = output.dest_path.str();
      if (!target || !output.state.is_installed() || !dest.starts_with(k_agents_prefix)) {
        continue;
      }
      // "agents/review.md" is cut to "review.md" and gives "review"; "agents/a.b.toml" gives
      // "a.b", as only the last extension goes.
      std::string stem = std::filesystem::path(dest.substr(k_agents_prefix.size())).stem().string();
      if (!text::is_valid_utf8(stem)) {
        continue;
      }
      // The entry is created only after every check has passed, so an agent without an installed
      // harness copy is absent rather than listed with an empty list.
      std::vector<std::string>& names = agents[stem];
      std::string name(harness_traits(*target).name);
      // The same stem can come up twice for one harness, as with "review.md" and "review.toml".
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(std::move(name));
      }
    }
  }
  for (auto& [name, harnesses] : agents) {
    std::sort(harnesses.begin(), harnesses.end());
  }
  return agents;
}

jsonio::JsonResult<std::string> render_manifest(const NativeAgentManifest& agents) {
  jsonio::Value members = jsonio::Value::object();
  for (const auto& [name, harnesses] : agents) {
    jsonio::Value list = jsonio::Value::array();
    for (const std::string& harness : harnesses) {
      list.push_back(jsonio::Value::string(harness));
    }
    members.insert(name, std::move(list));
  }
  jsonio::Value document = jsonio::Value::object();
  document.insert("version", jsonio::Value::unsigned_integer(k_manifest_version));
  document.insert("agents", std::move(members));
  return jsonio::write(document, jsonio::Layout::Indented);
}

Result<std::optional<std::string>> write_lock_and_manifest(const std::filesystem::path& project_root,
                                                           const lock::LockFile& lock) {
  // A failed lock write returns here, leaving the manifest as it was.
  KIVO_TRY_VOID(lock::write_lock_file(project_root, lock));
  platform::crash_point("lock-written");
  return write_manifest(project_root, lock);
}

std::optional<std::string> write_manifest(const std::filesystem::path& project_root, const lock::LockFile& lock) {
  const paths::StoreLayout store(project_root);
  // Each step returns its bare reason from this lambda, so the common prefix is added in one place
  // below.
  auto failure = [&]() -> std::optional<std::string> {
    jsonio::JsonResult<std::string> text = render_manifest(manifest_from_lock(lock));
    if (!text) {
      return "failed to serialize native agent manifest: " + text.error().text();
    }
    if (Result<void> made = models::catalog_cache::create_kivo_dir(store.root()); !made) {
      return made.error().message();
    }
    if (Result<bool> written = fs::write_if_changed(store.native_agents(), *text); !written) {
      return written.error().message();
    }
    return std::nullopt;
  }();
  if (failure) {
    return "could not write native agent manifest: " + *failure;
  }
  return std::nullopt;
}

NativeAgentManifest read_manifest(const std::filesystem::path& kivo_dir) {
  Result<std::string> text = platform::fs::read_document(kivo_dir / paths::StoreLayout::k_native_agents_name);
  if (!text) {
    return {};
  }
  jsonio::JsonResult<jsonio::Value> document = jsonio::parse(*text, jsonio::RepeatedKeys::Refused);
  if (!document) {
    return {};
  }
  jsonio::JsonResult<ManifestFile> file = manifest_reader().read(*document);
  // The version is compared only once the record has been read, so a file lacking either required
  // field is already turned away.
  if (!file || file->version != k_manifest_version) {
    return {};
  }
  NativeAgentManifest out;
  // The lists are taken as the file has them, neither sorted nor cleared of repeats again.
  for (auto& [name, harnesses] : file->agents) {
    out.emplace(name, std::move(harnesses));
  }
  return out;
}

}  // namespace kivo::compiler::native_agents
