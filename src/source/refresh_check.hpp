#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::source {

// What a cached repository holds that its refresh fetch
// (`fetch --depth 1 --tags --prune-tags --force origin`) reads or writes.
struct CachedRefs {
  // The `fetch` refspecs of its `origin`, in configuration order.
  std::vector<std::string> refspecs;
  // `git for-each-ref --format='%(objectname) %(refname) %(symref)'`, as
  // git prints it or `refs_from_files` reads it.
  std::string refs;
  // Its `shallow` file, empty when it has none.
  std::string shallow;
};

// True when that fetch, from a remote that lists `listing` (`git ls-remote
// --heads --tags`), would leave the repository as it is: every ref it
// stores (each listed tag, each listed branch an origin refspec takes)
// already holds the listed id, no other ref stands where it stores (which
// pruning could remove), and every tip it fetches, a tag peeled to its
// commit, is already a shallow boundary (a fetch at depth 1 makes each tip
// one, even in a repository that has its history). False on any doubt: a
// refspec of a form not read here, an empty listing, a name listed twice,
// a line that does not read.
bool refresh_changes_nothing(std::string_view listing, const CachedRefs& cached);

}  // namespace kivo::source
