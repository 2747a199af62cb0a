#include "compiler/native_agents/projection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <variant>

#include "compiler/agents/lower_policy/lower_agent.hpp"
#include "compiler/harness_traits.hpp"
#include "compiler/native_agents/compile.hpp"
#include "compiler/native_agents/render_memo.hpp"
#include "hash/sha256.hpp"
#include "lock/native_agent_files.hpp"
#include "lock/output_index.hpp"
#include "lock/recorded_path.hpp"
#include "paths/paths.hpp"
#include "paths/store_layout.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/entry.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/remove.hpp"
#include "target/local_edits.hpp"
#include "types/path_text.hpp"

namespace kivo::compiler::native_agents {
namespace {

using types::TargetHarness;

// The sweep order when the caller names no harnesses.
constexpr std::array<TargetHarness, 5> k_all_harnesses = {TargetHarness::Claude, TargetHarness::Codex,
                                                          TargetHarness::Pi, TargetHarness::Opencode,
                                                          TargetHarness::Cursor};

std::vector<TargetHarness> swept_harnesses(const std::optional<std::vector<TargetHarness>>& harnesses) {
  return harnesses ? *harnesses : std::vector<TargetHarness>(k_all_harnesses.begin(), k_all_harnesses.end());
}

std::string native_file_name(std::string_view agent_name, TargetHarness harness) {
  return std::string(agent_name) + (harness == TargetHarness::Codex ? ".toml" : ".md");
}

// What stands at a native file's path, as far as comparing goes: the bytes
// of a regular file, none for anything else or a file that cannot be read.
std::optional<std::string> existing_content(const std::filesystem::path& path) {
  std::error_code error;
  if (platform::fs::lstat_entry(path, error).kind != platform::fs::EntryKind::regular) {
    return std::nullopt;
  }
  Result<std::string> bytes = platform::fs::read_document(path);
  if (!bytes) {
    return std::nullopt;
  }
  return std::move(bytes).value();
}

using RemovedContent = std::map<lock::OutputIdentity, std::optional<std::string>>;

// Removes recorded native files, each at most once per pass.
class StaleRemover {
 public:
  // `recorded`: the outputs of the lock of the files to remove.
  StaleRemover(const std::filesystem::path& project_root, const lock::LockOutputIndex& recorded, bool dry_run,
               bool force, Diagnostics& diagnostics)
      : m_project_root(project_root),
        m_recorded(recorded),
        m_dry_run(dry_run),
        m_force(force),
        m_diagnostics(diagnostics) {}

  void remove_agent(std::string_view agent_name, TargetHarness harness) {
    if (native_file_name_refusal(agent_name)) {
      return;
    }
    for (std::string_view extension : {".md", ".toml"}) {
      remove_file(harness_traits(harness).dir, "agents/" + std::string(agent_name) + std::string(extension));
    }
  }

  // Every native file `item` records in one of `harnesses`' targets.
  void remove_item_files(const lock::LockedItemV2& item, std::span<const TargetHarness> harnesses) {
    for (const lock::OutputRecord& output : item.outputs) {
      std::optional<TargetHarness> harness = types::harness_from_target_dir(output.target_root);
      if (harness && std::find(harnesses.begin(), harnesses.end(), *harness) != harnesses.end() &&
          lock::is_native_agent_dest(output.dest_path.str())) {
        remove_file(output.target_root, output.dest_path.str());
      }
    }
  }

  std::vector<RemovedNativeOutput> take() { return std::move(m_removed); }
  std::vector<RemovedNativeOutput> take_released() { return std::move(m_released); }
  std::vector<RefusedNativeOutput> take_refused() { return std::move(m_refused); }

  // What each file this pass removed held before, as `existing_content`.
  const RemovedContent& before() const { return m_before; }

 private:
  void remove_file(std::string_view target_root, const std::string& dest_text) {
    if (!m_recorded.lookup(target_root, dest_text) || m_done.contains(target_root, dest_text)) {
      return;
    }
    auto dest = types::DestPath::create(dest_text);
    if (!dest) {
      return;
    }
    auto path = lock::check_recorded_path(m_project_root, target_root, *dest);
    if (!path) {
      m_refused.push_back(RefusedNativeOutput{std::string(target_root), path.error().message()});
      return;
    }
    if (!target::path_exists(*path)) {
      report(target_root, dest->str());
      return;
    }
    // A file the user edited is theirs: it stays, unmanaged.
    if (!m_force && target::holds_local_edits(*path, m_recorded.installed_checksums(target_root, dest->str()))) {
      m_done.insert(target_root, dest->str());
      if (!m_dry_run) {
        target::kept_edited_copy(target_root, dest->str(), m_diagnostics);
        m_released.push_back(RemovedNativeOutput{std::string(target_root), dest->str()});
      }
      return;
    }
    if (m_dry_run) {
      return;
    }
    m_before.insert_or_assign(lock::OutputIdentity{std::string(target_root), dest->str()}, existing_content(*path));
    if (Result<void> removed = platform::fs::remove_path(*path); !removed) {
      push_failure(path->string(), removed.error().message());
      return;
    }
    report(target_root, dest->str());
  }

  void report(std::string_view target_root, const std::string& dest) {
    m_done.insert(target_root, dest);
    m_removed.push_back(RemovedNativeOutput{std::string(target_root), dest});
  }

  void push_failure(const std::string& path, const std::string& message) {
    diagnostic::push_warning(m_diagnostics, "native-agent-remove", fmt::format("could not remove {}: {}", path, message));
  }

  const std::filesystem::path& m_project_root;
  const lock::LockOutputIndex& m_recorded;
  lock::OutputIdentitySet m_done;
  bool m_dry_run;
  bool m_force;
  Diagnostics& m_diagnostics;
  std::vector<RemovedNativeOutput> m_removed;
  std::vector<RemovedNativeOutput> m_released;
  std::vector<RefusedNativeOutput> m_refused;
  RemovedContent m_before;
};

// What a look at a native file before the pass found.
struct Probe {
  enum class Seen : unsigned char {
    unknown,   // not looked at, or a regular file the stat index does not know
    known,     // a regular file the stat index knows: `digest`
    not_file,  // anything else, or a look that failed
    absent,    // nothing there: what a first sync finds
  };
  Seen seen = Seen::unknown;
  hash::Digest digest{};
};

// A look at the file at `path`, `entry` being what it found there.
Probe look_at(const std::filesystem::path& path, platform::fs::EntryStat& entry) {
  Probe probe;
  std::error_code error;
  entry = platform::fs::lstat_entry(path, error);
  if (!error && entry.kind == platform::fs::EntryKind::missing) {
    probe.seen = Probe::Seen::absent;
  } else if (error || entry.kind != platform::fs::EntryKind::regular) {
    probe.seen = Probe::Seen::not_file;
  } else if (std::optional<hash::Digest> known = hash::known_digest(entry)) {
    probe.seen = Probe::Seen::known;
    probe.digest = *known;
  }
  return probe;
}

// The looks at the native files of `agents` in `harnesses`, the one of agent
// i in harness h at i * harnesses.size() + h, taken on the threads of
// `each`: one look per file is most of a no-op's time here. Only a look, no
// read, before the path is checked; the writer takes it in place of its own
// as nothing else writes the file in between.
std::vector<Probe> probe_native_files(const std::filesystem::path& project_root, const std::vector<StoreAgent>& agents,
                                      std::span<const TargetHarness> harnesses,
                                      const platform::process::ForEachIndex& each) {
  std::vector<Probe> probes(agents.size() * harnesses.size());
  each(agents.size(), [&](std::size_t i) {
    if (native_file_name_refusal(agents[i].name)) {
      return;
    }
    for (std::size_t h = 0; h < harnesses.size(); ++h) {
      const std::filesystem::path path =
          paths::join_forward_slash(paths::join_forward_slash(project_root, harness_traits(harnesses[h]).dir),
                                    "agents/" + native_file_name(agents[i].name, harnesses[h]));
      platform::fs::EntryStat entry;
      probes[i * harnesses.size() + h] = look_at(path, entry);
    }
  });
  return probes;
}

// Writes the native files of the store agents.
class ProjectionWriter {
 public:
  // `index`: the outputs of `context.lock`.
  ProjectionWriter(const NativeCompileContext& context, const lock::LockOutputIndex& index,
                   const NativeAgentSelection& selection, NativeModelRouter& router, LoweringReport& report,
                   NativeProjectionReport& projection, const RemovedContent& removed, RenderMemo& memo,
                   std::span<const Probe> probes)
      : m_context(context),
        m_selection(selection),
        m_router(router),
        m_report(report),
        m_projection(projection),
        m_removed(removed),
        m_memo(memo),
        m_index(index),
        m_probes(probes),
        m_store_root(paths::StoreLayout(context.project_root).root()) {}

  // `overlaid`: the profile is not the store file's alone.
  // `index`: the agent's place in the store's list.
  void write_agent(std::size_t index, const StoreAgent& agent, const agents::AgentProfile& profile, bool overlaid) {
    if (m_index.lookup(paths::StoreLayout::k_root_name, agent.path) == std::nullopt) {
      return;
    }
    if (std::optional<std::string> refusal = native_file_name_refusal(agent.name)) {
      m_report.diagnostics.push_back(Diagnostic{fmt::format("{}; skipping native agent", *refusal), std::nullopt,
                                                "invalid-agent-filename", DiagnosticLevel::Error,
                                                DiagnosticCategory::Validation});
      return;
    }
    HarnessModels models = compile_agent(profile, agent.name, m_selection, m_context.fanout_agents,
                                         m_context.harness_filter, m_context.target_harnesses, &m_router);
    m_agent = index;
    m_body = Body{};
    for (const auto& [harness, model] : models) {
      write_pair(agent, profile, overlaid, harness, model, probe_of(index, harness));
    }
    m_body = Body{};
    // Between agents only: an agent's outputs and its owner entry are
    // taken back together.
    if (m_pending_bytes >= k_pending_bytes) {
      write_pending();
    }
  }

  // Writes what is still left for later.
  void finish() { write_pending(); }

 private:
  // The look at the file of the agent at `index` in `harness`, if one was taken.
  Probe probe_of(std::size_t index, TargetHarness harness) const {
    const std::vector<TargetHarness>& harnesses = m_context.target_harnesses;
    auto at = std::find(harnesses.begin(), harnesses.end(), harness);
    std::size_t slot = index * harnesses.size() + static_cast<std::size_t>(at - harnesses.begin());
    return at == harnesses.end() || slot >= m_probes.size() ? Probe{} : m_probes[slot];
  }

  // The body of the agent being written, read from its store file when it
  // is first lowered and dropped once its files are written.
  struct Body {
    std::optional<std::string> text;
    bool failed = false;
  };

  // The body of `agent`, none when its file could not be read again (said
  // once per agent).
  const std::string* body_of(const StoreAgent& agent) {
    if (!m_body.text && !m_body.failed) {
      Result<std::string> read = read_body(m_store_root, agent);
      if (read) {
        m_body.text = std::move(read).value();
      } else {
        m_body.failed = true;
        diagnostic::push_warning(m_report.diagnostics, "native-agent-read",
                                 fmt::format("could not read {}: {}", (m_store_root / "agents" / agent.file).string(),
                                             read.error().message()));
      }
    }
    return m_body.text ? &*m_body.text : nullptr;
  }

  void write_pair(const StoreAgent& agent, const agents::AgentProfile& profile, bool overlaid, TargetHarness harness,
                  const std::optional<std::string>& model, const Probe& probe) {
    const std::string_view root_name = harness_traits(harness).dir;
    const std::string target_root(root_name);
    auto dest = types::DestPath::create("agents/" + native_file_name(agent.name, harness));
    if (!dest) {
      return;
    }
    auto [taken, fresh] = m_taken.try_emplace(std::make_pair(target_root, dest->str()), &agent.path);
    if (!fresh) {
      diagnostic::push_warning(m_report.diagnostics, "native-agent-name-collision",
                               fmt::format("agents `{}` and `{}` both map to {}/{}; keeping `{}`", *taken->second,
                                           agent.path, target_root, dest->str(), *taken->second));
      return;
    }

    // Lowering reads the profile and body, both from the store file's bytes
    // unless an overlay is laid over them, the name and the model: with
    // those the same, the memo knows what it gives.
    std::optional<hash::Digest> key =
        overlaid || !agent.source ? std::nullopt : render_key(harness, agent.path, agent.name, *agent.source, model);
    const RenderedAgent* known = key ? m_memo.find(*key) : nullptr;
    std::optional<agents::LoweredAgent> lowered;
    if (known == nullptr) {
      const std::string* body = body_of(agent);
      if (body == nullptr) {
        return;
      }
      lowered = lower_for(harness, agent, profile, *body, model);
    }
    report_lossiness("agent", agent.name, "agent-field-dropped", "agent-field-approximate",
                     known != nullptr ? known->notes : lowered->notes, m_report);

    auto checked = lock::check_recorded_path(m_context.project_root, target_root, *dest);
    if (!checked) {
      m_projection.refused.push_back(RefusedNativeOutput{target_root, checked.error().message()});
      return;
    }
    const std::filesystem::path path = std::move(checked).value();
    std::optional<lock::OutputMatch> recorded = m_index.lookup(target_root, dest->str());
    bool claimed = recorded && recorded->output->state.is_installed();
    if (known != nullptr && claimed && holds_recorded(path, *recorded, known->content, probe)) {
      if (!m_context.dry_run) {
        report(agent, root_name, *dest, known->content, false);
      }
      return;
    }
    if (!lowered) {
      const std::string* body = body_of(agent);
      if (body == nullptr) {
        return;
      }
      lowered = lower_for(harness, agent, profile, *body, model);
    }
    // The look before the pass stands: nothing else writes the file.
    bool exists = probe.seen != Probe::Seen::absent && target::path_exists(path);
    std::optional<std::string> content = exists ? existing_content(path) : std::nullopt;
    // A file that already holds exactly these bytes is ours whatever the
    // lock says: a sync stopped before its lock was written left it.
    if (exists && !claimed && content != lowered->content) {
      if (!m_context.force) {
        target::unmanaged_collision(target_root, dest->str(), m_context.advice, m_report.diagnostics);
        return;
      }
      target::unmanaged_adopted_diagnostic(target_root, dest->str(), m_report.diagnostics);
    }
    if (m_context.dry_run) {
      return;
    }
    Result<hash::Digest> digest = hash::sha256_digest(lowered->content);
    if (!digest) {
      push_write_failure(m_report.diagnostics, path.string(), digest.error().message());
      return;
    }
    if (key) {
      m_memo.remember(*key, RenderedAgent{*digest, lowered->notes});
    }
    if (content == lowered->content) {
      report(agent, root_name, *dest, *digest, false);
      return;
    }
    if (content && !m_context.force && claimed) {
      const std::string* installed = recorded->output->state.installed_checksum();
      Result<std::string> on_disk = hash::sha256_hex(*content);
      if (installed != nullptr && on_disk && *on_disk != *installed) {
        diagnostic::push_warning(m_report.diagnostics, "native-agent-projection-repaired",
                                 fmt::format("repaired diverged native agent: {}/{}", target_root, dest->str()));
      }
    }
    // A file removed earlier in this pass (for an agent renamed in the
    // store, say) and written again with the bytes it had is no change.
    auto removed = m_removed.find(lock::OutputIdentity{target_root, dest->str()});
    bool changed = (removed != m_removed.end() ? removed->second : content) != lowered->content;
    // Reported now, taken back should the write fail.
    report(agent, root_name, *dest, *digest, changed);
    m_pending_bytes += lowered->content.size();
    m_pending.push_back(PendingWrite{path, std::move(lowered->content), m_projection.outputs.size() - 1,
                                     m_report.diagnostics.size(), std::nullopt});
  }

  // Writes the files left for later, on the threads of the context's
  // `each`: most of a first sync's time here goes to creating and
  // renaming files, which are independent. A failed write is told where
  // it would have been told written in turn, and its output taken back.
  void write_pending() {
    if (m_pending.empty()) {
      return;
    }
    // A harness's agents share a folder or a few: each is made once.
    std::map<std::filesystem::path, std::optional<std::string>> folders;
    for (const PendingWrite& pending : m_pending) {
      auto [folder, fresh] = folders.try_emplace(pending.path.parent_path());
      if (fresh) {
        if (Result<void> made = platform::fs::create_dirs(folder->first, "create directory"); !made) {
          folder->second = made.error().message();
        }
      }
    }
    auto write = [&](std::size_t i) {
      PendingWrite& pending = m_pending[i];
      Diagnostics told;
      const std::filesystem::path folder = pending.path.parent_path();
      if (const std::optional<std::string>& refused = folders.find(folder)->second) {
        diagnostic::push_warning(told, "dual-surface-mkdir",
                                 fmt::format("could not create {}: {}", folder.string(), *refused));
      } else if (Result<void> written = fs::atomic_write(pending.path, pending.content); !written) {
        push_write_failure(told, pending.path.string(), written.error().message());
      }
      if (!told.empty()) {
        pending.failure = std::move(told.front());
      }
    };
    platform::process::for_each_index(m_context.each, m_pending.size(), write);
    std::vector<std::size_t> failed;
    std::size_t told = 0;
    for (PendingWrite& pending : m_pending) {
      if (pending.failure) {
        auto at = m_report.diagnostics.begin() + static_cast<std::ptrdiff_t>(pending.diagnostic + told++);
        m_report.diagnostics.insert(at, std::move(*pending.failure));
        failed.push_back(pending.output);
      }
    }
    m_pending.clear();
    m_pending_bytes = 0;
    if (!failed.empty()) {
      take_back(failed);
    }
  }

  // Whether the lock records the file at `path` installed with `content` and
  // the regular file there still holds it, as the stat index knows it.
  // `probe`: the look taken at the file before the pass.
  static bool holds_recorded(const std::filesystem::path& path, const lock::OutputMatch& recorded,
                             const hash::Digest& content, const Probe& probe) {
    const std::string* installed = recorded.output->state.installed_checksum();
    if (installed == nullptr || *installed != hash::checksum_text(content)) {
      return false;
    }
    platform::fs::EntryStat entry;
    const Probe seen = probe.seen != Probe::Seen::unknown ? probe : look_at(path, entry);
    if (seen.seen != Probe::Seen::unknown) {
      return seen.seen == Probe::Seen::known && seen.digest == content;
    }
    // A regular file the index does not know: read, unless this run wrote it.
    Result<hash::Digest> on_disk = hash::file_digest(path, entry);
    return on_disk && *on_disk == content;
  }

  // Claude and Codex ignore an agent file without a name, so theirs always
  // carries one.
  static agents::LoweredAgent lower_for(TargetHarness harness, const StoreAgent& agent,
                                        const agents::AgentProfile& profile, const std::string& body,
                                        const std::optional<std::string>& model) {
    bool needs_name = harness == TargetHarness::Claude || harness == TargetHarness::Codex;
    if (!needs_name || profile.name) {
      return agents::lower_policy::lower_agent(harness, profile, body, model);
    }
    agents::AgentProfile named = profile;
    named.name = agent.name;
    return agents::lower_policy::lower_agent(harness, named, body, model);
  }

  // `written`: this run changed the file's bytes.
  void report(const StoreAgent& agent, std::string_view target_root, const types::DestPath& dest,
              const hash::Digest& checksum, bool written) {
    if (m_owner != m_agent) {
      m_owner = m_agent;
      m_projection.owners.push_back(agent.path);
    }
    m_projection.outputs.push_back(NativeAgentOutput{static_cast<std::uint32_t>(m_projection.owners.size() - 1),
                                                     written, target_root, dest.str(), checksum});
  }

  static void push_write_failure(Diagnostics& diagnostics, const std::string& path, const std::string& message) {
    diagnostic::push_warning(diagnostics, "dual-surface-write", fmt::format("could not write {}: {}", path, message));
  }

  // Drops the outputs at `failed` (ascending places in the report), and an
  // owner left without any: as though they had never been reported.
  void take_back(const std::vector<std::size_t>& failed) {
    std::vector<NativeAgentOutput>& outputs = m_projection.outputs;
    std::size_t next_failed = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (next_failed < failed.size() && failed[next_failed] == i) {
        ++next_failed;
        continue;
      }
      if (kept != i) {
        outputs[kept] = std::move(outputs[i]);
      }
      ++kept;
    }
    outputs.resize(kept);
    std::vector<std::string>& owners = m_projection.owners;
    // An owner's new place, or k_unowned for one left without outputs.
    constexpr std::uint32_t k_unowned = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> renumbered(owners.size(), k_unowned);
    for (const NativeAgentOutput& output : outputs) {
      renumbered[output.owner] = 0;
    }
    std::uint32_t kept_owners = 0;
    for (std::size_t i = 0; i < owners.size(); ++i) {
      if (renumbered[i] != k_unowned) {
        if (kept_owners != i) {
          owners[kept_owners] = std::move(owners[i]);
        }
        renumbered[i] = kept_owners++;
      }
    }
    owners.resize(kept_owners);
    for (NativeAgentOutput& output : outputs) {
      output.owner = renumbered[output.owner];
    }
  }

  const NativeCompileContext& m_context;
  const NativeAgentSelection& m_selection;
  NativeModelRouter& m_router;
  LoweringReport& m_report;
  NativeProjectionReport& m_projection;
  const RemovedContent& m_removed;
  RenderMemo& m_memo;
  const lock::LockOutputIndex& m_index;
  std::span<const Probe> m_probes;
  // (target root, destination) -> the store path of the agent that has it,
  // held by the agents being written, which outlive the writer.
  std::map<std::pair<std::string, std::string>, const std::string*> m_taken;
  const std::filesystem::path m_store_root;
  // The files lowered but not yet written, and their bytes: held up to
  // a bound, the lowered texts of a large project not being held whole.
  struct PendingWrite {
    std::filesystem::path path;
    std::string content;
    std::size_t output;      // its place in the report's outputs
    std::size_t diagnostic;  // where its failure is told
    std::optional<Diagnostic> failure;
  };
  static constexpr std::size_t k_pending_bytes = std::size_t{2} << 20;
  std::vector<PendingWrite> m_pending;
  std::size_t m_pending_bytes = 0;
  // The place of the agent being written, and of the last one given an
  // entry in the report's owners.
  std::size_t m_agent = 0;
  std::optional<std::size_t> m_owner;
  Body m_body;
};

}  // namespace

std::optional<std::string> native_file_name_refusal(std::string_view name) {
  if (name.empty()) {
    return std::string("agent name is empty");
  }
  if (name == "." || name == "..") {
    return fmt::format("agent `{}` is not a file name", name);
  }
  if (name.find('\0') != std::string_view::npos) {
    return std::string("agent name contains a NUL character");
  }
  constexpr std::size_t k_longest_extension = 5;  // ".toml", of Codex
  if (std::optional<std::string> refusal = types::file_name_refusal("agent", name, k_longest_extension)) {
    return refusal;
  }
  return types::check_agent_file_name(name);
}

std::vector<RemovedNativeOutput> remove_stale(const std::filesystem::path& project_root, std::string_view agent_name,
                                              TargetHarness harness, const lock::LockFile& lock, bool dry_run,
                                              Diagnostics& diagnostics) {
  const lock::LockOutputIndex recorded = lock::build_output_index(lock);
  StaleRemover remover(project_root, recorded, dry_run, false, diagnostics);
  remover.remove_agent(agent_name, harness);
  for (const RefusedNativeOutput& refused : remover.take_refused()) {
    diagnostic::push_warning(diagnostics, "native-agent-remove", refused.message);
  }
  return remover.take();
}

NativeProjectionReport sync_projections(const NativeReconcileScope& scope, const std::vector<StoreAgent>& agents,
                                        const config::AgentOverlays& overlays, const NativeCompileContext* compile,
                                        NativeModelRouter* router, LoweringReport& report) {
  // Only an overlaid agent's profile is made anew; the others are read in
  // place rather than copied, one per store agent.
  std::vector<std::unique_ptr<const agents::AgentProfile>> overlaid(agents.size());
  for (std::size_t i = 0; i < agents.size(); ++i) {
    if (const config::AgentOverlay* overlay = overlays.find(agents[i].name)) {
      overlaid[i] = std::make_unique<const agents::AgentProfile>(apply_agent_overlay(agents[i].profile, *overlay));
    }
  }
  auto profile_of = [&](std::size_t i) -> const agents::AgentProfile& {
    return overlaid[i] ? *overlaid[i] : agents[i].profile;
  };

  const std::vector<TargetHarness> swept = swept_harnesses(scope.harnesses);
  // One index of the lock's outputs serves the removal and the writing
  // when both read the same lock, as a sync's do.
  const lock::LockOutputIndex recorded = lock::build_output_index(scope.lock);
  StaleRemover remover(scope.project_root, recorded, scope.dry_run, scope.force, report.diagnostics);
  if (std::holds_alternative<NativeAgentSelection::Off>(scope.selection.value)) {
    for (const StoreAgent& agent : agents) {
      for (TargetHarness harness : swept) {
        remover.remove_agent(agent.name, harness);
      }
      // Also what an earlier name of the agent left behind.
      if (const lock::LockedItemV2* owner = recorded.first_item_with(paths::StoreLayout::k_root_name, agent.path)) {
        remover.remove_item_files(*owner, swept);
      }
    }
  } else if (const auto* copies = std::get_if<NativeAgentSelection::Selective>(&scope.selection.value)) {
    KIVO_ASSERT(router != nullptr);
    for (std::size_t i = 0; i < agents.size(); ++i) {
      bool use_policies = copies->copies.include_fanout || is_fanout_agent(agents[i].name, scope.fanout_agents);
      for (TargetHarness harness : swept) {
        const std::vector<types::Harness>& listed = copies->copies.harnesses;
        bool on_list = std::find(listed.begin(), listed.end(), harness_traits(harness).harness) != listed.end();
        if (!on_list || !compile_native(*router, profile_of(i), harness, use_policies)) {
          remover.remove_agent(agents[i].name, harness);
        }
      }
    }
  }

  // A removed agent's files go wherever they are recorded, whatever name
  // its front matter gave them.
  for (const types::AppliedAction& action : scope.applied) {
    if (action.kind != types::ItemKind::Agent || action.action != types::AppliedActionKind::Remove) {
      continue;
    }
    std::string name = paths::item_name_from_dest(action.dest_path, types::ItemKind::Agent);
    for (TargetHarness harness : swept) {
      remover.remove_agent(name, harness);
    }
    if (const lock::LockedItemV2* item = scope.lock.items.find(lock::item_key(types::ItemKind::Agent, action.name))) {
      remover.remove_item_files(*item, swept);
    }
  }

  NativeProjectionReport out;
  out.removed = remover.take();
  out.released = remover.take_released();
  out.refused = remover.take_refused();
  if (compile != nullptr && !std::holds_alternative<NativeAgentSelection::Off>(scope.selection.value)) {
    KIVO_ASSERT(router != nullptr);
    RenderMemo memo = RenderMemo::load(paths::StoreLayout(compile->project_root).native_renders());
    {
      std::optional<lock::LockOutputIndex> own;
      if (&compile->lock != &scope.lock) {
        own = lock::build_output_index(compile->lock);
      }
      const std::vector<Probe> probes =
          compile->each != nullptr
              ? probe_native_files(compile->project_root, agents, compile->target_harnesses, *compile->each)
              : std::vector<Probe>{};
      ProjectionWriter writer(*compile, own ? *own : recorded, scope.selection, *router, report, out,
                              remover.before(), memo, probes);
      // At most one output per agent and harness: the list, the peak of a
      // large project's run, is not grown by doubling.
      out.outputs.reserve(agents.size() * compile->target_harnesses.size());
      out.owners.reserve(agents.size());
      for (std::size_t i = 0; i < agents.size(); ++i) {
        writer.write_agent(i, agents[i], profile_of(i), overlaid[i] != nullptr);
      }
      writer.finish();
    }
    // Saved once the writer and its looks are gone, this being the peak of
    // a large project's run. A cache: a failed save only costs the next run
    // its lowering.
    if (!compile->dry_run) {
      std::ignore = memo.save();
    }
  }
  return out;
}

}  // namespace kivo::compiler::native_agents
