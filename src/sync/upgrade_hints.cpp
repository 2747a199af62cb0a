/*
 * Turns each package blocked for using the removed hook schema into a `SyncBlocker` that tells the
 * user what to do. `upgrade_hints` takes the version and the dependents of each package from the
 * prepared graph, then hands both, with the request, to `blocker_advice`, which picks a sentence
 * and a matching command. The graph and the request are only read.
 */
#include "sync/upgrade_hints.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "error/command_hint.hpp"
#include "semver/version.hpp"

namespace kivo::sync {
namespace {

// A null `package` reads the same as one with no version, tag or commit, so the advice can say
// `name@path`.
std::string blocker_version_text(const resolve::ResolvedPackage* package) {
  if (package == nullptr) {
    return "path";
  }
  const source::ResolvedRef& resolved = package->resolved;
  if (resolved.version) {
    return semver::to_string(*resolved.version);
  }
  // The resolver records no reference text besides the tag and the commit.
  if (resolved.version_tag) {
    return *resolved.version_tag;
  }
  if (resolved.commit) {
    return *resolved.commit;
  }
  return "path";
}

// The graph's packages that depend on `name`, in graph order.
std::vector<std::string> requesters_of(const resolve::ResolvedGraph& graph, const std::string& name) {
  std::vector<std::string> requesters;
  for (const auto& [package_name, package] : graph.packages) {
    for (const std::string& dependency : package.dependencies) {
      if (dependency == name) {
        requesters.push_back(package_name);
        // One match is enough: a package that lists the dependency twice is still named once.
        break;
      }
    }
  }
  return requesters;
}

struct BlockerAdvice {
  std::string guidance;
  std::string command;
};

// The first case that fits wins, so their order matters. A request with a mutation skips the
// upgrade and force cases: removing a package that nothing else requires ends at the general
// advice.
BlockerAdvice blocker_advice(const std::string& name, const std::string& version,
                             const std::vector<std::string>& requesters, const SyncRequest& request) {
  const auto* removal = request.mutation ? request.mutation->get_if<ConfigMutation::RemoveDependency>() : nullptr;
  // Removing `a` while `b` and `c` depend on it gives "still required by b, c". Upgrading is not
  // offered here, only an override.
  if (removal != nullptr && removal->name == name && !requesters.empty()) {
    return {fmt::format("removed direct dependency `{}`, but `{}` is still required by {} and remains legacy; "
                        "override it",
                        name, name, fmt::join(requesters, ", ")),
            config::command_hint(fmt::format("kivo override {} --path <path>", name))};
  }
  // Must stay ahead of the plain upgrade case, which would also match and suggest the `--bump`
  // already given.
  if (!request.mutation && request.upgrade && request.upgrade->bump) {
    return {fmt::format("newest available `{}@{}` still uses the removed hook schema; override or remove it", name,
                        version),
            fmt::format("{} --path <path> or {}", config::command_hint(fmt::format("kivo override {}", name)),
                        config::command_hint(fmt::format("kivo remove {}", name)))};
  }
  if (!request.mutation && request.upgrade) {
    return {fmt::format("newest compatible `{}@{}` still uses the removed hook schema; try --bump to escape the "
                        "version constraint, or override/remove",
                        name, version),
            config::command_hint(fmt::format("kivo upgrade {} --bump", name))};
  }
  // An upgrade that also sets `force` never gets here, as one of the two cases above has returned.
  if (!request.mutation && request.options.force) {
    return {fmt::format("cannot repair while `{}@{}` uses the removed hook schema; upgrade, override, or remove it",
                        name, version),
            config::command_hint(fmt::format("kivo upgrade {}", name))};
  }
  return {fmt::format("`{}@{}` still uses the removed hook schema; upgrade, override, or remove it", name, version),
          config::command_hint(fmt::format("kivo upgrade {}", name))};
}

}  // namespace

std::vector<SyncBlocker> upgrade_hints(std::map<std::string, resolve::HookNames> blocked, const PreparedSync& prepared,
                                       const SyncRequest& request) {
  std::vector<SyncBlocker> blockers;
  for (auto& [name, hooks] : blocked) {
    std::string version = blocker_version_text(prepared.graph.packages.find(name));
    BlockerAdvice advice = blocker_advice(name, version, requesters_of(prepared.graph, name), request);
    // `version` may be moved only now, because the advice above was built from it.
    blockers.push_back(SyncBlocker{name, std::move(version), std::vector<std::string>(hooks.begin(), hooks.end()),
                                   std::move(advice.guidance), std::move(advice.command)});
  }
  return blockers;
}

}  // namespace kivo::sync
