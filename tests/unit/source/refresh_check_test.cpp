/*
 * Decides from plain text, without running git, whether a fetch would leave a clone as it is. Each
 * case gives refresh_changes_nothing a remote listing together with the clone's refspecs, refs and
 * shallow boundaries, mostly one step away from a set that is current. Whatever differs, is
 * unusual or does not read must give false.
 */
#include "source/refresh_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::source {
namespace {

// A depth-1 clone of main, refreshed: its origin's branch and every tag
// stored, each tip (the annotated v2.0.0 peeled to c3) a shallow boundary.
const std::string k_listing =
    "c3\trefs/heads/main\n"
    "c2\trefs/heads/feature\n"
    "c1\trefs/tags/v1.0.0\n"
    "t2\trefs/tags/v2.0.0\n"
    "c3\trefs/tags/v2.0.0^{}\n";
// The fields are id, name and the target of a symbolic ref, so an ordinary line ends in a space.
// There is no final line break, which is why the cases that append a line begin it with one.
const std::string k_refs =
    "c3 refs/heads/main \n"
    "c3 refs/remotes/origin/HEAD refs/remotes/origin/main\n"
    "c3 refs/remotes/origin/main \n"
    "c1 refs/tags/v1.0.0 \n"
    "t2 refs/tags/v2.0.0 ";
// This one takes main alone, so a change to `feature` does not count; with the pattern below every
// branch does.
const std::vector<std::string> k_single = {"+refs/heads/main:refs/remotes/origin/main"};
const std::vector<std::string> k_all = {"+refs/heads/*:refs/remotes/origin/*"};

// Removes the first match only. A line that is not found leaves the text as it was, so it must
// match the constant exactly, tab and line break included, or the case silently tests the
// unchanged text.
std::string without(std::string text, const std::string& line) {
  std::size_t at = text.find(line);
  return at == std::string::npos ? text : text.erase(at, line.size());
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return out;
}

TEST(RefreshCheckTest, OnlyARepositoryHoldingWhatTheFetchWouldLeaveIsCurrent) {
  struct Case {
    const char* label;
    std::string listing;
    std::vector<std::string> refspecs;
    std::string refs;
    std::string shallow;
    bool current;
  };
  // Adds the one ref that the pattern refspec stores beyond k_refs: `feature` at c2.
  const std::string full_refs = k_refs + "\nc2 refs/remotes/origin/feature \n";
  // The boundaries expected are the tips taken: c3 for main and the peeled v2.0.0, c1 for v1.0.0,
  // and c2 once `feature` is taken too. Some rows list an extra boundary so that only the intended
  // difference is left: the moved tag has c2 among them, yet v1.0.0 is still stored at c1. For the
  // moved annotated tag the stored t2 still matches, and only the peeled c4 gives it away.
  const std::vector<Case> cases = {
      {"refreshed, nothing new", k_listing, k_single, k_refs, "c1\nc3\n", true},
      {"CRLF lines", crlf(k_listing), k_single, k_refs, "c1\nc3\n", true},
      {"a branch the refspec leaves moved", replaced(k_listing, "c2\trefs/heads/feature", "c9\trefs/heads/feature"),
       k_single, k_refs, "c1\nc3\n", true},
      {"a new commit on the tracked branch", replaced(k_listing, "c3\trefs/heads/main", "c4\trefs/heads/main"),
       k_single, k_refs, "c1\nc3\n", false},
      {"a new tag", k_listing + "c4\trefs/tags/v3.0.0\n", k_single, k_refs, "c1\nc3\n", false},
      {"a moved tag", replaced(k_listing, "c1\trefs/tags/v1.0.0", "c2\trefs/tags/v1.0.0"), k_single, k_refs,
       "c1\nc2\nc3\n", false},
      {"a moved annotated tag", replaced(k_listing, "c3\trefs/tags/v2.0.0^{}", "c4\trefs/tags/v2.0.0^{}"), k_single,
       k_refs, "c1\nc3\n", false},
      // Pruning, when the user's configuration asks for it, would remove it.
      {"a tag deleted upstream", without(k_listing, "c1\trefs/tags/v1.0.0\n"), k_single, k_refs, "c1\nc3\n", false},
      {"a tip not yet a boundary", k_listing, k_single, k_refs, "c3\n", false},
      {"a full history (no shallow file)", k_listing, k_single, k_refs, "", false},
      {"all branches taken", k_listing, k_all, full_refs, "c1\nc2\nc3\n", true},
      {"all branches taken, one deleted upstream", without(k_listing, "c2\trefs/heads/feature\n"), k_all, full_refs,
       "c1\nc2\nc3\n", false},
      {"all branches taken, one not yet stored", k_listing, k_all, k_refs, "c1\nc2\nc3\n", false},
      {"a tag-only refspec", k_listing, {"+refs/tags/v1.0.0:refs/tags/v1.0.0"}, k_refs, "c1\nc3\n", true},
      {"a refspec of another source", k_listing, {"+refs/pull/*:refs/remotes/pull/*"}, k_refs, "c1\nc3\n", false},
      {"a negative refspec", k_listing, {"^refs/heads/feature"}, k_refs, "c1\nc3\n", false},
      {"a refspec that stores nothing", k_listing, {"refs/heads/main"}, k_refs, "c1\nc3\n", false},
      {"a pattern inside a name", k_listing, {"+refs/heads/m*n:refs/remotes/origin/m*n"}, k_refs, "c1\nc3\n", false},
      {"an empty listing", "", k_single, "c3 refs/heads/main ", "", false},
      {"a name listed twice", k_listing + "c4\trefs/tags/v1.0.0\n", k_single, k_refs, "c1\nc3\nc4\n", false},
      {"a symbolic ref where a ref is stored", k_listing, k_single,
       replaced(k_refs, "c3 refs/remotes/origin/main ", "c3 refs/remotes/origin/main refs/heads/main"), "c1\nc3\n",
       false},
      {"a refs line that does not read", k_listing, k_single, k_refs + "\nc9", "c1\nc3\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refresh_changes_nothing(c.listing, CachedRefs{c.refspecs, c.refs, c.shallow}), c.current) << c.label;
  }
}

}  // namespace
}  // namespace kivo::source
