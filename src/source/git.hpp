#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/result.hpp"
#include "semver/version.hpp"

namespace kivo::source {

// "git" and the arguments joined with spaces, a URL's password shown as
// "***": the command text of every git error.
std::string git_command_display(const std::vector<std::string>& args);

// How a run of git on a thread of its own can be given up: `fd` and
// `own_group` are `platform::process::CaptureSpec`'s `cancel` and
// `own_group`.
struct GitCancel {
  int fd = -1;
  bool own_group = false;
};

// One run of git: `label` names the operation in error messages only.
struct GitInvocation {
  std::vector<std::string> args;
  std::filesystem::path cwd;
  std::string label;
  // Set beside the inherited variables.
  std::vector<std::pair<std::string, std::string>> env{};
  // The URL a stored remote of the repository stands for (`git_arguments`).
  std::string remote{};
  GitCancel cancel{};
};

// The arguments git is started with for `args`: first the settings every
// run gets, then `args`. A transfer over http(s) that moves less than a
// byte a second for a minute fails (git's own `http.lowSpeedLimit` and
// `http.lowSpeedTime`, which its GIT_HTTP_LOW_SPEED_* variables override).
// The packs it reads are mapped a few small windows at a time, so that its
// resident memory does not grow with the size of a package.
// An http(s) URL holding user information is given without it, and git is
// told through `url.<URL>.insteadOf` to use the whole URL for every
// transfer: a clone or a `remote set-url` then stores no credential in the
// repository's configuration. `remote`, when it is such a URL, gets the
// same rewrite without standing in `args`, for runs that reach it through
// a stored remote.
std::vector<std::string> git_arguments(const std::vector<std::string>& args, std::string_view remote = {});

// Runs git (found on PATH) in `cwd` with `git_arguments`, standard input
// closed, without an overall time limit and without the variables that
// point git at another repository, and returns its standard output decoded
// and trimmed.
// Errors (`AppError::Git`): "{label} (cwd: {cwd}): failed to execute git:
// {reason}" and "{label}: exit {code}: {standard error, else output}".
Result<std::string> run_git(const GitInvocation& invocation);
Result<std::string> run_git(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                            std::string_view label);
// `run_git` with `extra` appended to `args`.
Result<std::string> run_git_with(std::vector<std::string> args, std::string_view extra,
                                 const std::filesystem::path& cwd, std::string_view label);

// One line of `git ls-remote` output: the object id and the ref name.
struct RemoteRefLine {
  std::string id;
  std::string name;
};

// The lines that hold a tab, CRLF or LF ended, ids trimmed.
std::vector<RemoteRefLine> parse_ls_remote(std::string_view output);

// The id `ref` names among `lines`, in git's order and by whole names only
// (main never matches bar/main): `ref` as given ("HEAD", a full name), then
// refs/<ref>, refs/tags/<ref>, refs/heads/<ref>, refs/remotes/<ref>. A
// tag's peeled line, the commit, comes before the tag's own.
std::optional<std::string> select_remote_ref(const std::vector<RemoteRefLine>& lines, std::string_view ref);

// The commit id the remote repository `url` gives for `ref`. Error
// (`AppError::Git`): "reference `{}` not found".
Result<std::string> git_ls_remote_ref(std::string_view url, std::string_view ref);

// A release tag of a remote repository.
struct RemoteTag {
  std::string tag;     // the name after refs/tags/, with its "v"
  std::string commit;  // the listed id: the tag object's for an annotated tag
  semver::Version version;
};

// The tags of a `--tags` listing that read as versions (one leading "v"
// removed), peeled lines dropped, stably sorted by ascending version.
std::vector<RemoteTag> parse_remote_tags(std::string_view output);

// The ids one tag has in a `--tags` listing: its own line's (the tag
// object's for an annotated tag) and, for an annotated tag, the commit of
// its peeled line.
struct ListedTag {
  std::string id;
  std::optional<std::string> peeled;
};

// The ids `listing` (`git ls-remote --tags` output) gives refs/tags/`name`,
// by whole names; none when it lists no such tag.
std::optional<ListedTag> find_listed_tag(std::string_view listing, std::string_view name);

// The `git ls-remote --tags` output for `url`, as `parse_remote_tags` and
// `find_listed_tag` read it.
Result<std::string> git_ls_remote_tags(std::string_view url);

// The `git ls-remote --heads --tags` output for `url`: what a `--tags`
// listing holds (and `parse_remote_tags` and `find_listed_tag` read alike)
// and the branches, which a cached repository's refresh fetches too. Given
// up as `cancel` says, it fails as a git that could not be run, for
// `std::errc::operation_canceled`.
Result<std::string> git_ls_remote_heads_tags(std::string_view url, GitCancel cancel = {});

Result<std::vector<RemoteTag>> git_list_remote_tags(std::string_view url);

}  // namespace kivo::source
