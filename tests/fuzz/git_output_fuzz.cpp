// What a remote's `git ls-remote` prints, as the reference readers see it.
#include "source/git.hpp"
#include "source/refresh_check.hpp"
#include "support/fuzz_support.hpp"

KIVO_FUZZ_TARGET(git_output) {
  std::string_view text = kivo::fuzz::as_text(data, size);
  std::ignore = kivo::source::parse_ls_remote(text);
  std::ignore = kivo::source::parse_remote_tags(text);
  // The same text as the listing, the refs and the shallow boundaries.
  std::ignore = kivo::source::refresh_changes_nothing(
      text, kivo::source::CachedRefs{{"+refs/heads/*:refs/remotes/origin/*"}, std::string(text), std::string(text)});
  return 0;
}
