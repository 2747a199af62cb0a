#include "source/parse/source_parser.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <span>
#include <vector>

#include "source/parse/url.hpp"
#include "text/unicode.hpp"

namespace kivo::source::parse {
namespace {

using Outcome = Result<SourceSpec, SourceParseError>;
using Segments = std::vector<std::string>;

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// What a recogniser claimed: a spec without `input` and `ref` filled in, or a
// refusal. No value means the text was not claimed.
struct Draft {
  SourceForm form;
  std::string name;
  std::string url;
  std::optional<types::SourceSubpath> subpath;
  std::optional<std::string> tree_ref;  // used when the specifier carries no ref of its own
};
using Claim = std::optional<Result<Draft, SourceParseError>>;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string join(std::span<const std::string> segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) {
      out += '/';
    }
    out += segments[i];
  }
  return out;
}

std::string strip_git(std::string_view segment) {
  if (segment.ends_with(".git")) {
    segment.remove_suffix(4);
  }
  return std::string(segment);
}

std::string ascii_lower(std::string_view text) { return text::ascii_lower(text); }

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  for (std::string_view suffix : suffixes) {
    if (text.ends_with(suffix)) {
      return true;
    }
  }
  return false;
}

SourceParseError unsupported(std::string_view spec, std::string reason) {
  return SourceParseError::UnsupportedForm{std::string(spec), std::move(reason)};
}

SourceParseError no_repository_path(std::string_view spec) {
  return SourceParseError::NoRepositoryPath{std::string(spec)};
}

// The package subpath made of the segments after the repository, if any.
Result<std::optional<types::SourceSubpath>, SourceParseError> validate_subpath(std::span<const std::string> rest) {
  if (rest.empty()) {
    return std::optional<types::SourceSubpath>{};
  }
  std::string joined = join(rest);
  auto subpath = types::SourceSubpath::create(joined);
  if (!subpath) {
    return SourceParseError{SourceParseError::InvalidSubpath{joined, subpath.error().message()}};
  }
  return std::optional<types::SourceSubpath>{std::move(*subpath)};
}

// `name` with "/" and the subpath appended when there is one.
std::string with_subpath(std::string name, const std::optional<types::SourceSubpath>& subpath) {
  if (subpath) {
    name += "/" + subpath->str();
  }
  return name;
}

// The last segment less a final ".git". A repository segment that is only
// ".git" leaves no name, and a nameless dependency cannot be stored.
Result<std::string, SourceParseError> name_from_segments(std::span<const std::string> segments) {
  std::string name = segments.empty() ? std::string() : strip_git(segments.back());
  if (name.empty()) {
    return SourceParseError{SourceParseError::CannotDeriveName{join(segments)}};
  }
  return name;
}

Claim github_draft(SourceForm form, const std::string& owner, const std::string& repo_segment,
                   std::span<const std::string> rest, std::optional<std::string> tree_ref = std::nullopt) {
  auto repo = name_from_segments(std::vector<std::string>{owner, repo_segment});
  if (!repo) {
    return std::move(repo).error();
  }
  auto subpath = validate_subpath(rest);
  if (!subpath) {
    return std::move(subpath).error();
  }
  return Draft{form, with_subpath(*repo, *subpath), fmt::format("https://{}/{}/{}", k_github_host, owner, *repo),
               std::move(*subpath), std::move(tree_ref)};
}

bool is_slashy(std::string_view tree_ref) {
  return tree_ref.find("%2F") != std::string_view::npos || tree_ref.find("%2f") != std::string_view::npos;
}

Claim github_shorthand(std::string_view base) {
  if (!base.starts_with("github:")) {
    return std::nullopt;
  }
  Segments segments = split_segments(base.substr(7));
  if (segments.size() < 2) {
    return no_repository_path(base);
  }
  return github_draft(SourceForm::github_shorthand, segments[0], segments[1], std::span(segments).subspan(2));
}

Claim github_tree_url(std::string_view base) {
  auto url = parse_url(base);
  if (!url || url->host != k_github_host || url->segments.size() < 4 || url->segments[2] != "tree") {
    return std::nullopt;
  }
  const Segments& segments = url->segments;
  if (is_slashy(segments[3])) {
    return SourceParseError{SourceParseError::SlashyTreeBranch{std::string(base)}};
  }
  return github_draft(SourceForm::github_url, segments[0], segments[1], std::span(segments).subspan(4), segments[3]);
}

Claim github_url(std::string_view base) {
  auto url = parse_url(base);
  if (!url || url->host != k_github_host) {
    return std::nullopt;
  }
  const Segments& segments = url->segments;
  if (segments.size() == 2) {
    return github_draft(SourceForm::github_url, segments[0], segments[1], {});
  }
  if (segments.size() < 2) {
    return no_repository_path(base);
  }
  const std::string& third = segments[2];
  if (third == "raw" || third == "blob" || third == "archive" || third == "releases") {
    return unsupported(base, "GitHub download and file URLs are not supported in v1");
  }
  return std::nullopt;
}

Claim gitlab_shorthand(std::string_view base) {
  if (!base.starts_with("gitlab:")) {
    return std::nullopt;
  }
  Segments segments = split_segments(base.substr(7));
  if (segments.size() < 2) {
    return no_repository_path(base);
  }
  auto name = name_from_segments(segments);
  if (!name) {
    return std::move(name).error();
  }
  return Draft{SourceForm::gitlab_shorthand, std::move(*name),
               fmt::format("https://{}/{}", k_gitlab_host, join(segments)), std::nullopt, std::nullopt};
}

Claim gitlab_tree_url(std::string_view base) {
  auto url = parse_url(base);
  if (!url || !is_gitlab_host(url->host) || url->segments.size() < 2) {
    return std::nullopt;
  }
  const Segments& segments = url->segments;
  std::size_t dash = 0;
  while (dash + 1 < segments.size() && !(segments[dash] == "-" && segments[dash + 1] == "tree")) {
    ++dash;
  }
  if (dash + 1 >= segments.size()) {
    return std::nullopt;
  }
  if (dash < 2 || dash + 2 >= segments.size()) {
    return no_repository_path(base);
  }
  const std::string& tree_ref = segments[dash + 2];
  if (is_slashy(tree_ref)) {
    return SourceParseError{SourceParseError::SlashyTreeBranch{std::string(base)}};
  }
  std::span<const std::string> project(segments.data(), dash);
  auto name = name_from_segments(project);
  if (!name) {
    return std::move(name).error();
  }
  auto subpath = validate_subpath(std::span(segments).subspan(dash + 3));
  if (!subpath) {
    return std::move(subpath).error();
  }
  return Draft{SourceForm::gitlab_url, with_subpath(std::move(*name), *subpath), rebuild_url(*url, project),
               std::move(*subpath), tree_ref};
}

Claim gitlab_url(std::string_view base) {
  auto url = parse_url(base);
  if (!url || !is_gitlab_host(url->host)) {
    return std::nullopt;
  }
  const Segments& segments = url->segments;
  if (segments.size() < 2) {
    return no_repository_path(base);
  }
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i] == "-" && (segments[i + 1] == "raw" || segments[i + 1] == "archive")) {
      return unsupported(base, "GitLab download and file URLs are not supported in v1");
    }
  }
  if (segments[0] == "api") {
    return unsupported(base, "GitLab API endpoints are not supported source inputs");
  }
  auto name = name_from_segments(segments);
  if (!name) {
    return std::move(name).error();
  }
  return Draft{SourceForm::gitlab_url, std::move(*name), rebuild_url(*url, segments), std::nullopt, std::nullopt};
}

Claim owner_repo(std::string_view base) {
  if (base.find(':') != std::string_view::npos || base.find('.') != std::string_view::npos) {
    return std::nullopt;
  }
  Segments segments = split_segments(base);
  if (segments.size() < 2) {
    return std::nullopt;
  }
  return github_draft(SourceForm::owner_repo, segments[0], segments[1], std::span(segments).subspan(2));
}

// Refuses URLs that name downloads, files or endpoints rather than
// repositories; passes the rest on without claiming them.
Claim classify_url(std::string_view base) {
  auto url = parse_url(base);
  if (!url) {
    return std::nullopt;
  }
  if (url->segments.empty()) {
    return no_repository_path(base);
  }
  std::string path = ascii_lower(join(url->segments));
  if (ends_with_any(path, {".zip", ".tar", ".tar.gz", ".tgz", ".gz"})) {
    return unsupported(base, "archive-download URLs are not supported in v1");
  }
  if (ends_with_any(path, {".md", ".json", ".yaml", ".yml"})) {
    return unsupported(base, "direct file-download URLs are not supported in v1");
  }
  if (url->host == k_github_host || is_gitlab_host(url->host) || base.ends_with(".git") || url->scheme == "ssh" ||
      url->scheme == "git") {
    return std::nullopt;
  }
  return unsupported(base, std::string(k_endpoint_url_reason));
}

Claim git_url(std::string_view base) {
  if (is_scp_like(base)) {
    Segments segments = split_segments(base.substr(base.find(':') + 1));
    auto name = name_from_segments(segments);
    if (!name) {
      return std::move(name).error();
    }
    std::string_view url = base;
    while (url.ends_with('/')) {
      url.remove_suffix(1);
    }
    return Draft{SourceForm::git_url, std::move(*name), std::string(url), std::nullopt, std::nullopt};
  }
  auto url = parse_url(base);
  if (!url || !(url->scheme == "ssh" || url->scheme == "git" || base.ends_with(".git"))) {
    return std::nullopt;
  }
  auto name = name_from_segments(url->segments);
  if (!name) {
    return std::move(name).error();
  }
  return Draft{SourceForm::git_url, std::move(*name), rebuild_url(*url, url->segments), std::nullopt, std::nullopt};
}

struct RefSplit {
  std::string_view base;
  std::optional<std::string> ref;
};

// "#ref" wins over "@ref"; an "@" counts only after the last '/' (or, without
// one, anywhere but first), so user@host:path stays whole.
RefSplit split_ref(std::string_view text) {
  std::size_t hash = text.rfind('#');
  if (hash != std::string_view::npos && hash + 1 < text.size()) {
    return {text.substr(0, hash), std::string(text.substr(hash + 1))};
  }
  std::size_t at = text.rfind('@');
  if (at != std::string_view::npos && at + 1 < text.size()) {
    std::size_t slash = text.rfind('/');
    bool after_path = slash == std::string_view::npos ? at != 0 : at > slash;
    // In scheme://user:password@host the "@" ends the user part; split there,
    // the host would pass for a ref and the password would show in the refusal.
    std::size_t scheme_end = text.find("://");
    bool in_authority = scheme_end != std::string_view::npos && slash == scheme_end + 2;
    if (after_path && !in_authority) {
      return {text.substr(0, at), std::string(text.substr(at + 1))};
    }
  }
  return {text, std::nullopt};
}

Outcome local_spec(std::string_view input, std::string_view trimmed, std::filesystem::path path) {
  std::string text = text::utf8_lossy(trimmed);
  std::string_view last;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (i > start) {
        last = std::string_view(text).substr(start, i - start);
      }
      start = i + 1;
    }
  }
  if (last.size() >= 2 && is_ascii_letter(last[0]) && last[1] == ':') {
    last.remove_prefix(2);
  }
  if (last.empty()) {
    return SourceParseError{SourceParseError::CannotDeriveName{text}};
  }
  SourceSpec spec;
  spec.input = std::string(input);
  spec.name = std::string(last);
  spec.path = std::move(path);
  spec.form = SourceForm::local_path;
  return spec;
}

}  // namespace

std::optional<std::filesystem::path> as_local_path(std::string_view text) {
  auto local = [&] { return std::optional<std::filesystem::path>(std::filesystem::path(std::string(text))); };
  if (text.empty() || text.find("://") != std::string_view::npos || text.starts_with("github:") ||
      text.starts_with("gitlab:")) {
    return std::nullopt;
  }
  std::size_t at = text.find('@');
  std::size_t colon = text.find(':');
  if (at != std::string_view::npos && colon != std::string_view::npos && colon > at && colon + 1 < text.size()) {
    return std::nullopt;
  }
  if (text.starts_with('/')) {
    return local();
  }
  bool has_backslash = text.find('\\') != std::string_view::npos;
  bool has_slash = text.find('/') != std::string_view::npos;
  if (text.size() == 1) {
    if (text == "." || text == "~" || text == "\\") {
      return local();
    }
    return has_backslash && !has_slash ? local() : std::nullopt;
  }
  if (text.starts_with("./") || text.starts_with("../") || text == ".." || text.starts_with('~')) {
    return local();
  }
  if (is_ascii_letter(text[0]) && text[1] == ':') {
    return local();
  }
  if (text.starts_with("\\\\")) {
    // \\?\ and \\.\ name devices and verbatim paths, not directories we read.
    bool device = text.size() >= 4 && (text[2] == '?' || text[2] == '.') && text[3] == '\\';
    return device ? std::nullopt : local();
  }
  if (text.starts_with('\\') || text.starts_with(".\\") || text.starts_with("..\\")) {
    return local();
  }
  return has_backslash && !has_slash ? local() : std::nullopt;
}

Result<SourceSpec, SourceParseError> parse_source_spec(std::string_view input) {
  std::string_view trimmed = text::trim_white_space(input);
  if (trimmed.empty()) {
    return SourceParseError{SourceParseError::UndeterminedSourceType{std::string(input)}};
  }
  if (auto path = as_local_path(trimmed)) {
    return local_spec(input, trimmed, std::move(*path));
  }

  RefSplit split = split_ref(trimmed);
  Claim (*const recognisers[])(std::string_view) = {github_shorthand, github_tree_url, github_url,   gitlab_shorthand,
                                                    gitlab_tree_url,  gitlab_url,      owner_repo,   classify_url,
                                                    git_url};
  for (auto recognise : recognisers) {
    Claim claim = recognise(split.base);
    if (!claim) {
      continue;
    }
    if (!*claim) {
      return std::move(*claim).error();
    }
    Draft& draft = **claim;
    std::optional<std::string> ref = split.ref ? std::move(split.ref) : std::move(draft.tree_ref);
    // git reads an argument that begins with '-' as an option.
    if (draft.url.starts_with('-')) {
      return unsupported(split.base, "source URLs beginning with '-' are not supported");
    }
    if (ref && ref->starts_with('-')) {
      return unsupported(trimmed, "refs beginning with '-' are not supported");
    }
    SourceSpec spec;
    spec.input = std::string(input);
    spec.name = std::move(draft.name);
    spec.url = std::move(draft.url);
    spec.subpath = std::move(draft.subpath);
    spec.ref = std::move(ref);
    spec.form = draft.form;
    return spec;
  }
  return SourceParseError{SourceParseError::UndeterminedSourceType{std::string(input)}};
}

std::string SourceParseError::message() const {
  return std::visit(
      Overloaded{
          [](const UndeterminedSourceType& e) {
            return fmt::format(
                "cannot determine source type for {} — expected a local path, supported git source, or owner/repo "
                "shorthand",
                mask_url_password(e.input));
          },
          [](const UnsupportedForm& e) {
            return fmt::format("unsupported source form for v1: {} ({})", mask_url_password(e.spec), e.reason);
          },
          [](const SshMissingColonPath& e) {
            return fmt::format("SSH URL {} is missing the colon-separated path (expected git@host:owner/repo)",
                               mask_url_password(e.spec));
          },
          [](const CannotDeriveName& e) { return fmt::format("cannot derive a name from {}", e.text); },
          [](const NoRepositoryPath& e) {
            return fmt::format("URL {} has no repository path component", mask_url_password(e.spec));
          },
          [](const InvalidSubpath& e) { return fmt::format("invalid subpath {}: {}", e.subpath, e.reason); },
          [](const SlashyTreeBranch& e) {
            return fmt::format(
                "tree URL {} uses a slashy branch name that is ambiguous in the path; use the equivalent #ref form "
                "instead",
                mask_url_password(e.spec));
          },
      },
      value);
}

}  // namespace kivo::source::parse
