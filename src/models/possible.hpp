#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/host.hpp"
#include "models/cached_model.hpp"
#include "models/listed_model.hpp"
#include "types/harness.hpp"

// The models each installed harness can be asked to run: the catalog models
// of the native provider for Claude and Codex, the last probe listing for
// Pi, OpenCode and Cursor. Each harness is listed at most once per context.
namespace kivo::models::possible {

using ListedModel = PossibleModelRow;

// What one models listing run computes its harness listings from. The
// catalog rows and the host are borrowed and must outlive the context.
class ListingContext {
 public:
  // `permitted`: the harnesses the project's targets allow, none when no
  // target list is configured. The installed harnesses are the host's
  // installed names that are harness names.
  ListingContext(std::span<const CachedModel> catalog, std::optional<std::string> catalog_fetched_at,
                 const harness::HarnessHost& host, std::optional<std::set<types::Harness>> permitted);

  std::span<const CachedModel> catalog() const { return m_catalog; }
  const std::optional<std::string>& catalog_fetched_at() const { return m_catalog_fetched_at; }
  const harness::HarnessHost& host() const { return m_host; }
  const std::optional<std::set<types::Harness>>& permitted() const { return m_permitted; }
  const std::set<types::Harness>& installed() const { return m_installed; }
  // The listings computed so far, in harness order.
  const std::map<types::Harness, std::vector<ListedModel>>& memo() const { return m_memo; }
  std::map<types::Harness, std::vector<ListedModel>>& memo() { return m_memo; }

 private:
  std::span<const CachedModel> m_catalog;
  std::optional<std::string> m_catalog_fetched_at;
  const harness::HarnessHost& m_host;
  std::optional<std::set<types::Harness>> m_permitted;
  std::set<types::Harness> m_installed;
  std::map<types::Harness, std::vector<ListedModel>> m_memo;
};

// The harness's models sorted by harness model id, each id once; empty for
// a harness outside the permitted set or not installed (then no probe
// outcome is loaded). Computed on first use; the reference lives as long as
// the context's memo entry.
const std::vector<ListedModel>& harness_listing(ListingContext& context, types::Harness harness);

// One slug of a probe listing as a listed model, with `evidence` (whose last
// error is kept only when the latest attempt failed). None for a slug of
// pi or opencode that is not "provider/model".
std::optional<ListedModel> assess_listed_model(types::Harness harness, const ListingEvidence::Enumerated& evidence,
                                               std::string_view slug);

}  // namespace kivo::models::possible
