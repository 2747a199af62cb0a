/*
 * Instantiates the shared record readers for TOML values and keeps a per-thread chain of scopes,
 * where the innermost collects the addresses of passed-over members.
 */
#include "tomlio/read.hpp"

#include "recordio/read_impl.hpp"

namespace kivo::recordio {

void DocumentTraits<tomlio::Value>::skipped(const tomlio::Member& member) { tomlio::SkippedEntries::note(member); }

template class RecordShape<tomlio::Value>;
template ReadResult<tomlio::Value, std::size_t> read_variant(const tomlio::Value&, std::span<const std::string_view>,
                                                             VariantForm);

}  // namespace kivo::recordio

namespace kivo::tomlio {
namespace {

thread_local SkippedEntries* t_skipped = nullptr;

}  // namespace

SkippedEntries::SkippedEntries() : m_outer(t_skipped) { t_skipped = this; }

// Scopes must end in reverse order on their own thread, or the pointer dangles.
SkippedEntries::~SkippedEntries() { t_skipped = m_outer; }

bool SkippedEntries::contains(const Member& member) const {
  // Matches by address, so a copied member is not found.
  return m_members.contains(&member);
}

void SkippedEntries::note(const Member& member) {
  if (t_skipped != nullptr) {
    t_skipped->m_members.insert(&member);
  }
}

}  // namespace kivo::tomlio
