/*
 * Runs git as a child process and reads the ref listings it prints. Runs go through run_git, which
 * builds the final arguments with git_arguments, captures the output and turns a failed start or a
 * nonzero exit into AppError::Git. The git_ls_remote functions fetch listings; parse_ls_remote
 * splits such text into id and name pairs, on which select_remote_ref, parse_remote_tags and
 * find_listed_tag work without running git. One fetched listing can therefore be read in several
 * ways.
 */
#include "source/git.hpp"

#include "platform/process/capture.hpp"
#include "source/parse/url.hpp"
#include "text/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace kivo::source {
namespace {

// The variables that would make git work on some other repository than the
// one its working directory holds.
constexpr std::array<const char*, 15> k_locating_variables = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY",
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",
    "GIT_INDEX_FILE",
    "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",
    "GIT_SHALLOW_FILE",
    "GIT_COMMON_DIR",
};

std::string trimmed_text(std::string_view bytes) {
  return std::string(text::trim_white_space(text::utf8_lossy(bytes)));
}

// git's own messages may repeat a URL it was given; its password is shown
// as "***" there too.
std::string mask_arguments_in(std::string text, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    std::string masked = parse::mask_url_password(arg);
    // An argument that masks to itself needs no replacing, and an empty one would match at every
    // position.
    if (masked == arg || arg.empty()) {
      continue;
    }
    // The search resumes after the inserted text, so a masked form that still contained the
    // argument could not keep the loop running forever.
    for (std::size_t at = text.find(arg); at != std::string::npos; at = text.find(arg, at + masked.size())) {
      text.replace(at, arg.size(), masked);
    }
  }
  return text;
}

// No progress for this long ends a transfer; a slow one that moves goes on.
constexpr std::string_view k_low_speed_limit = "http.lowSpeedLimit=1";
constexpr std::string_view k_low_speed_time = "http.lowSpeedTime=60";
// git maps a pack in windows of up to 1 GiB and keeps them all: a checkout
// of a large package would hold its whole pack resident. Small windows,
// few at once, bound that at little cost, the pages staying cached.
constexpr std::string_view k_pack_window = "core.packedGitWindowSize=4m";
// 16 MiB in windows of 4 MiB comes to about four mapped at once.
constexpr std::string_view k_pack_limit = "core.packedGitLimit=16m";

// git reads "-c key=value" up to the first '='; one inside a URL is the
// same URL percent-encoded.
std::string without_equals(std::string_view url) {
  std::string out;
  for (char c : url) {
    if (c == '=') {
      out += "%3D";
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> ls_remote_lines(std::string_view output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The loop stops once `start` reaches the end, so a final newline adds no empty line. A last
  // line without a newline is still taken, which matters because run_git trims its output.
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.emplace_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return lines;
}

}  // namespace

// run_git passes the caller's arguments here, not the result of git_arguments, whose rewrite
// settings hold the whole URL.
std::string git_command_display(const std::vector<std::string>& args) {
  std::string text = "git";
  for (const std::string& arg : args) {
    text += ' ';
    text += parse::mask_url_password(arg);
  }
  return text;
}

std::vector<std::string> git_arguments(const std::vector<std::string>& args, std::string_view remote) {
  // Settings come first because git takes this -c only ahead of the subcommand. For {"clone", U},
  // where U holds user information and B is U without it, the result is these four settings, then
  // "-c", "url.U.insteadOf=B", then "clone", B.
  std::vector<std::string> out = {"-c", std::string(k_low_speed_limit), "-c", std::string(k_low_speed_time),
                                  "-c", std::string(k_pack_window),     "-c", std::string(k_pack_limit)};
  std::vector<std::string_view> rewritten;
  // Adds one setting per distinct URL, even when `remote` also stands in `args`. `rewritten` holds
  // only views, which stay valid because `remote` and `args` outlive the call and are not changed.
  auto rewrite = [&](std::string_view url) {
    if (parse::has_http_user_info(url) && std::find(rewritten.begin(), rewritten.end(), url) == rewritten.end()) {
      // Only the URL inside the key is encoded; the value after the first '=' may hold more of
      // them.
      std::string setting = fmt::format("url.{}.insteadOf={}", without_equals(url), parse::without_user_info(url));
      out.insert(out.end(), {"-c", std::move(setting)});
      rewritten.push_back(url);
    }
  };
  rewrite(remote);
  for (const std::string& arg : args) {
    rewrite(arg);
  }
  for (const std::string& arg : args) {
    out.push_back(parse::has_http_user_info(arg) ? parse::without_user_info(arg) : arg);
  }
  return out;
}

Result<std::string> run_git(const GitInvocation& invocation) {
  std::string command = git_command_display(invocation.args);
  platform::process::CaptureSpec spec;
  spec.program = "git";
  spec.args = git_arguments(invocation.args, invocation.remote);
  spec.cwd = invocation.cwd;
  spec.unset_env.assign(k_locating_variables.begin(), k_locating_variables.end());
  spec.set_env = invocation.env;
  spec.own_group = invocation.cancel.own_group;
  spec.cancel = invocation.cancel.fd;
  // No result here means there is no exit code to look at, a cancelled run included; failures that
  // git itself reports arrive as a nonzero exit code below.
  Result<platform::process::Captured, std::error_code> ran = platform::process::run_captured(spec);
  if (!ran) {
    return AppError::Git{std::move(command), fmt::format("{} (cwd: {}): failed to execute git: {}", invocation.label,
                                                         invocation.cwd.string(), ran.error().message())};
  }
  if (ran->exit_code != 0) {
    std::string shown = trimmed_text(ran->err);
    if (shown.empty()) {
      shown = trimmed_text(ran->out);
    }
    shown = mask_arguments_in(std::move(shown), invocation.args);
    return AppError::Git{std::move(command), fmt::format("{}: exit {}: {}", invocation.label, ran->exit_code, shown)};
  }
  return trimmed_text(ran->out);
}

Result<std::string> run_git(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                            std::string_view label) {
  // Environment, stored remote and cancellation keep their defaults.
  return run_git(GitInvocation{args, cwd, std::string(label)});
}

Result<std::string> run_git_with(std::vector<std::string> args, std::string_view extra,
                                 const std::filesystem::path& cwd, std::string_view label) {
  // `args` was taken by value, so appending does not change a vector the caller still holds.
  args.emplace_back(extra);
  return run_git(args, cwd, label);
}

std::vector<RemoteRefLine> parse_ls_remote(std::string_view output) {
  std::vector<RemoteRefLine> out;
  for (const std::string& line : ls_remote_lines(output)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      continue;
    }
    out.push_back(RemoteRefLine{std::string(text::trim_white_space(std::string_view(line).substr(0, tab))),
                                line.substr(tab + 1)});
  }
  return out;
}

std::optional<std::string> select_remote_ref(const std::vector<RemoteRefLine>& lines, std::string_view ref) {
  auto find = [&](const std::string& name) -> std::optional<std::string> {
    for (const RemoteRefLine& line : lines) {
      // A line with an empty id counts as no match, so the search goes on to later lines and
      // names.
      if (line.name == name && !line.id.empty()) {
        return line.id;
      }
    }
    return std::nullopt;
  };
  // git's own order for a name: as given (HEAD among them), then under
  // refs/, refs/tags/, refs/heads/ and refs/remotes/.
  std::string given(ref);
  // When "v1" is both a tag and a branch, refs/tags/v1 is tried before refs/heads/v1 and the tag
  // wins. A full name such as refs/tags/v1 matches as given and, through the prefix test below,
  // still yields its peeled commit first.
  std::vector<std::string> names = {given, "refs/" + given, "refs/tags/" + given, "refs/heads/" + given,
                                    "refs/remotes/" + given};
  for (const std::string& name : names) {
    // A tag's peeled line names the commit an annotated tag points at.
    if (name.starts_with("refs/tags/")) {
      if (std::optional<std::string> peeled = find(name + "^{}")) {
        return peeled;
      }
    }
    if (std::optional<std::string> id = find(name)) {
      return id;
    }
  }
  return std::nullopt;
}

// --end-of-options keeps a `url` or `ref` that starts with '-' from being read as an option. A
// listing with nothing but tail matches, such as refs/heads/bar/main for main, ends in the "not
// found" error.
Result<std::string> git_ls_remote_ref(std::string_view url, std::string_view ref) {
  // git matches these patterns by their tail (main also lists bar/main);
  // the exact name is chosen here. The second one lists a tag's peeled line.
  std::vector<std::string> args = {"ls-remote", "--end-of-options", std::string(url), std::string(ref),
                                   std::string(ref) + "^{}"};
  KIVO_TRY(std::string output, run_git(args, ".", "resolve remote git reference"));
  if (std::optional<std::string> id = select_remote_ref(parse_ls_remote(output), ref)) {
    return *id;
  }
  return AppError::Git{git_command_display(args), fmt::format("reference `{}` not found", ref)};
}

std::vector<RemoteTag> parse_remote_tags(std::string_view output) {
  std::vector<RemoteTag> tags;
  for (const RemoteRefLine& line : parse_ls_remote(output)) {
    std::string_view name = line.name;
    if (!name.starts_with("refs/tags/")) {
      continue;
    }
    name.remove_prefix(std::string_view("refs/tags/").size());
    // Skipping peeled lines keeps an annotated tag from being considered twice; its entry carries
    // the id of its own line.
    if (name.ends_with("^{}")) {
      continue;
    }
    std::string_view number = name;
    // "v1.2.3" is read as 1.2.3, while "v1.2" and "vv1.2.3" fail to parse and are passed over
    // without an error.
    if (number.starts_with('v')) {
      number.remove_prefix(1);
    }
    Result<semver::Version> version = semver::parse_version(number);
    if (!version) {
      continue;
    }
    tags.push_back(RemoteTag{std::string(name), line.id, std::move(version).value()});
  }
  // "1.0.0" and "v1.0.0" give equal versions, so the stable sort leaves them in listing order.
  // Build metadata does count here and separates 1.0.0+a from 1.0.0+b.
  std::stable_sort(tags.begin(), tags.end(),
                   [](const RemoteTag& a, const RemoteTag& b) { return a.version < b.version; });
  return tags;
}

std::optional<ListedTag> find_listed_tag(std::string_view listing, std::string_view name) {
  std::string ref = "refs/tags/" + std::string(name);
  std::string peeled_ref = ref + "^{}";
  std::optional<ListedTag> found;
  std::optional<std::string> peeled;
  // The tag's own line and its peeled line may come in either order, so both are collected before
  // they are joined. For each, the first line with a nonempty id wins. The ids can be moved out
  // because the parsed lines belong to this loop alone.
  for (RemoteRefLine& line : parse_ls_remote(listing)) {
    if (line.name == ref && !found && !line.id.empty()) {
      found = ListedTag{std::move(line.id), std::nullopt};
    } else if (line.name == peeled_ref && !peeled && !line.id.empty()) {
      peeled = std::move(line.id);
    }
  }
  // A peeled line without the tag's own line counts as no tag.
  if (found) {
    found->peeled = std::move(peeled);
  }
  return found;
}

Result<std::string> git_ls_remote_tags(std::string_view url) {
  return run_git({"ls-remote", "--tags", "--end-of-options", std::string(url)}, ".", "list remote git tags");
}

Result<std::string> git_ls_remote_heads_tags(std::string_view url, GitCancel cancel) {
  // The two empty initialisers are `env` and `remote`; the values must follow the field order of
  // GitInvocation for `cancel` to land in its place.
  return run_git(GitInvocation{{"ls-remote", "--heads", "--tags", "--end-of-options", std::string(url)},
                               ".",
                               "list remote git tags",
                               {},
                               {},
                               cancel});
}

Result<std::vector<RemoteTag>> git_list_remote_tags(std::string_view url) {
  KIVO_TRY(std::string output, git_ls_remote_tags(url));
  return parse_remote_tags(output);
}

}  // namespace kivo::source
