#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error/result.hpp"
#include "types/dest_path.hpp"

namespace kivo::source::parse {

// Which form a specifier was read as; stored as one byte, codes fixed.
enum class SourceForm : std::uint8_t {
  local_path = 0,
  owner_repo = 1,        // org/repo[/subpath...]
  github_shorthand = 2,  // github:org/repo[/subpath...]
  github_url = 3,        // a URL on the GitHub host, tree URLs included
  gitlab_shorthand = 4,  // gitlab:group/.../project
  gitlab_url = 5,        // a URL on a GitLab host, tree URLs included
  git_url = 6,           // user@host:path, ssh:// or git:// URLs, URLs ending in ".git"
};

// One parsed source specifier.
struct SourceSpec {
  std::string input;  // exactly as given, before trimming
  // The repository or directory name, then "/" and the subpath when there is one.
  std::string name;
  std::optional<std::string> url;              // absent for a local path
  std::optional<std::filesystem::path> path;   // only for a local path: the trimmed text
  std::optional<types::SourceSubpath> subpath;  // never for a local path
  std::optional<std::string> ref;              // from "#", "@" or a tree URL; never for a local path
  SourceForm form = SourceForm::local_path;
};

// Why a specifier was refused. The variant order is fixed.
struct SourceParseError {
  struct UndeterminedSourceType {
    std::string input;  // untrimmed
  };
  struct UnsupportedForm {
    std::string spec;
    std::string reason;
  };
  // Part of the error's vocabulary; the grammar itself never yields it.
  struct SshMissingColonPath {
    std::string spec;
  };
  struct CannotDeriveName {
    std::string text;
  };
  struct NoRepositoryPath {
    std::string spec;
  };
  struct InvalidSubpath {
    std::string subpath;
    std::string reason;
  };
  struct SlashyTreeBranch {
    std::string spec;
  };

  using Value = std::variant<UndeterminedSourceType, UnsupportedForm, SshMissingColonPath, CannotDeriveName,
                             NoRepositoryPath, InvalidSubpath, SlashyTreeBranch>;
  Value value;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  SourceParseError(V&& v) : value(std::forward<V>(v)) {}

  // The text shown to the user; a password in a URL shows as "***".
  std::string message() const;
};

// The reason of the refusal of a URL that names no repository the grammar
// knows (no GitHub or GitLab host, no ".git" ending, no ssh or git scheme).
inline constexpr std::string_view k_endpoint_url_reason = "well-known endpoint URLs are not supported in v1";

// Reads one specifier, such as "./pkg", "org/repo@v1", "github:org/repo/sub",
// a GitHub or GitLab (tree) URL or any git URL. Pure: touches nothing.
Result<SourceSpec, SourceParseError> parse_source_spec(std::string_view input);

// Whether a trimmed specifier names a local directory; the path if so.
std::optional<std::filesystem::path> as_local_path(std::string_view text);

}  // namespace kivo::source::parse
