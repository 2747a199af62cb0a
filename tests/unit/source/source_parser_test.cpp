#include "source/parse/source_parser.hpp"

#include <gtest/gtest.h>

#include "source/parse/url.hpp"

namespace kivo::source::parse {
namespace {

using F = SourceForm;

std::string undetermined(std::string_view text) {
  return "cannot determine source type for " + std::string(text) +
         " — expected a local path, supported git source, or owner/repo shorthand";
}

std::string unsupported(std::string_view spec, std::string_view reason) {
  return "unsupported source form for v1: " + std::string(spec) + " (" + std::string(reason) + ")";
}

std::string no_path(std::string_view spec) { return "URL " + std::string(spec) + " has no repository path component"; }

std::string slashy(std::string_view spec) {
  return "tree URL " + std::string(spec) +
         " uses a slashy branch name that is ambiguous in the path; use the equivalent #ref form instead";
}

constexpr const char* k_github_download = "GitHub download and file URLs are not supported in v1";
constexpr const char* k_gitlab_download = "GitLab download and file URLs are not supported in v1";

// One specifier and what it must give: a form with its fields (nullptr for
// an absent one), or the exact refusal text.
struct SpecCase {
  std::string input;
  std::optional<SourceForm> form = std::nullopt;
  const char* url = nullptr;
  const char* name = nullptr;
  const char* subpath = nullptr;
  const char* ref = nullptr;
  std::string error = {};
};

const SpecCase k_cases[] = {
    // Local paths: no "#"/"@" splitting, the last piece names them.
    {.input = "  ./pkg  ", .form = F::local_path, .name = "pkg"},
    {.input = "tools\\pkg", .form = F::local_path, .name = "pkg"},
    {.input = "./pkg@v1#main", .form = F::local_path, .name = "pkg@v1#main"},
    {.input = "./repo.git", .form = F::local_path, .name = "repo.git"},
    {.input = "../up/", .form = F::local_path, .name = "up"},
    {.input = "..", .form = F::local_path, .name = ".."},
    {.input = ".", .form = F::local_path, .name = "."},
    {.input = "~", .form = F::local_path, .name = "~"},
    {.input = "~/pkgs/x", .form = F::local_path, .name = "x"},
    {.input = "/srv/pkgs/x", .form = F::local_path, .name = "x"},
    {.input = ".\\pkg", .form = F::local_path, .name = "pkg"},
    {.input = "..\\pkg", .form = F::local_path, .name = "pkg"},
    {.input = "\\pkg", .form = F::local_path, .name = "pkg"},
    {.input = "C:\\work\\pkg", .form = F::local_path, .name = "pkg"},
    {.input = "C:pkg", .form = F::local_path, .name = "pkg"},
    {.input = "\\\\server\\share\\pkg", .form = F::local_path, .name = "pkg"},
    {.input = "/", .error = "cannot derive a name from /"},
    {.input = "C:", .error = "cannot derive a name from C:"},
    {.input = "\\\\?\\C:\\pkg", .error = undetermined("\\\\?\\C:\\pkg")},
    {.input = "\\\\.\\pipe\\x", .error = undetermined("\\\\.\\pipe\\x")},

    // Nothing to read.
    {.input = "   ", .error = undetermined("   ")},
    {.input = "tools", .error = undetermined("tools")},
    {.input = "org/tools.git", .error = undetermined("org/tools.git")},
    {.input = "org/my.tools", .error = undetermined("org/my.tools")},
    // A password is never echoed, with a scheme or without.
    {.input = "user:secret@github.com/org/repo", .error = undetermined("user:***@github.com/org/repo")},

    // Bare owner/repo on GitHub.
    {.input = "org/tools", .form = F::owner_repo, .url = "https://github.com/org/tools", .name = "tools"},
    {.input = "org//tools/", .form = F::owner_repo, .url = "https://github.com/org/tools", .name = "tools"},
    {.input = "org/tools@v1.2.0", .form = F::owner_repo, .url = "https://github.com/org/tools", .name = "tools",
     .ref = "v1.2.0"},
    {.input = "org/tools#main", .form = F::owner_repo, .url = "https://github.com/org/tools", .name = "tools",
     .ref = "main"},
    // "#" wins; the "@" then stays in the base.
    {.input = "org/tools@v1#main", .form = F::owner_repo, .url = "https://github.com/org/tools@v1",
     .name = "tools@v1", .ref = "main"},
    {.input = "org/tools/plugins/review", .form = F::owner_repo, .url = "https://github.com/org/tools",
     .name = "tools/plugins/review", .subpath = "plugins/review"},
    {.input = "org/tools/a\\b@v2", .form = F::owner_repo, .url = "https://github.com/org/tools", .name = "tools/a/b",
     .subpath = "a/b", .ref = "v2"},
    // A "." anywhere keeps a text from being a bare shorthand.
    {.input = "org/tools/..", .error = undetermined("org/tools/..")},
    {.input = "org/tools/\\x", .error = "invalid subpath \\x: subpath must be relative, got absolute value: \\x"},

    // github: shorthand.
    {.input = "github:org/tools/plugins/review", .form = F::github_shorthand, .url = "https://github.com/org/tools",
     .name = "tools/plugins/review", .subpath = "plugins/review"},
    {.input = "github:org/tools.git#v2", .form = F::github_shorthand, .url = "https://github.com/org/tools",
     .name = "tools", .ref = "v2"},
    {.input = "github:org", .error = no_path("github:org")},
    // A repository called only ".git" leaves nothing to name the package by.
    {.input = "github:org/.git", .error = "cannot derive a name from org/.git"},
    {.input = "github:org/tools/x/../y", .error = "invalid subpath x/../y: subpath cannot escape package root: x/../y"},
    {.input = "github:org/tools/./.", .error = "invalid subpath ./.: subpath cannot be empty"},
    {.input = "github:org/tools/C:/x",
     .error = "invalid subpath C:/x: subpath must be relative, got absolute value: C:/x"},

    // GitHub tree URLs.
    {.input = "https://github.com/org/tools/tree/main/plugins/review", .form = F::github_url,
     .url = "https://github.com/org/tools", .name = "tools/plugins/review", .subpath = "plugins/review",
     .ref = "main"},
    {.input = "https://github.com/org/tools/tree/main/plugins/review#v2", .form = F::github_url,
     .url = "https://github.com/org/tools", .name = "tools/plugins/review", .subpath = "plugins/review",
     .ref = "v2"},
    {.input = "https://github.com/org/tools/tree/feature/x", .form = F::github_url,
     .url = "https://github.com/org/tools", .name = "tools/x", .subpath = "x", .ref = "feature"},
    {.input = "github.com/org/tools.git/tree/main", .form = F::github_url, .url = "https://github.com/org/tools",
     .name = "tools", .ref = "main"},
    {.input = "https://github.com/org/tools/tree/feature%2Fx/sub",
     .error = slashy("https://github.com/org/tools/tree/feature%2Fx/sub")},
    {.input = "https://github.com/org/tools/tree/main/../x", .error = "invalid subpath ../x: subpath cannot escape "
                                                                     "package root: ../x"},

    // Other GitHub URLs: any scheme gives the https URL.
    {.input = "https://github.com/org/tools", .form = F::github_url, .url = "https://github.com/org/tools",
     .name = "tools"},
    {.input = "http://github.com/org/tools.git", .form = F::github_url, .url = "https://github.com/org/tools",
     .name = "tools"},
    {.input = "ssh://git@github.com/org/tools.git", .form = F::github_url, .url = "https://github.com/org/tools",
     .name = "tools"},
    {.input = "github.com/org/tools@v3", .form = F::github_url, .url = "https://github.com/org/tools",
     .name = "tools", .ref = "v3"},
    {.input = "https://github.com/org", .error = no_path("https://github.com/org")},
    {.input = "https://github.com/org/tools/blob/main/README.md",
     .error = unsupported("https://github.com/org/tools/blob/main/README.md", k_github_download)},
    {.input = "https://github.com/org/tools/releases/download/v1/x.zip",
     .error = unsupported("https://github.com/org/tools/releases/download/v1/x.zip", k_github_download)},
    {.input = "https://github.com/org/tools/raw/main/x.json",
     .error = unsupported("https://github.com/org/tools/raw/main/x.json", k_github_download)},
    {.input = "https://github.com/org/tools/archive/v1.tar.gz",
     .error = unsupported("https://github.com/org/tools/archive/v1.tar.gz", k_github_download)},
    {.input = "https://github.com/org/.git", .error = "cannot derive a name from org/.git"},
    {.input = "https://github.com/org/tools/issues", .error = undetermined("https://github.com/org/tools/issues")},
    // The host test is exact: this is no GitHub URL and no git URL.
    {.input = "https://GitHub.com/org/tools",
     .error = unsupported("https://GitHub.com/org/tools", "well-known endpoint URLs are not supported in v1")},

    // gitlab: shorthand.
    {.input = "gitlab:group/sub/proj.git", .form = F::gitlab_shorthand, .url = "https://gitlab.com/group/sub/proj.git",
     .name = "proj"},
    {.input = "gitlab:group/proj@v1", .form = F::gitlab_shorthand, .url = "https://gitlab.com/group/proj",
     .name = "proj", .ref = "v1"},
    {.input = "gitlab:group", .error = no_path("gitlab:group")},
    {.input = "gitlab:group/.git", .error = "cannot derive a name from group/.git"},

    // GitLab tree URLs.
    {.input = "https://gitlab.com/group/sub/proj/-/tree/main/skills/x", .form = F::gitlab_url,
     .url = "https://gitlab.com/group/sub/proj", .name = "proj/skills/x", .subpath = "skills/x", .ref = "main"},
    {.input = "https://gitlab.example.com:8443/g/p.git/-/tree/v1#v2", .form = F::gitlab_url,
     .url = "https://gitlab.example.com:8443/g/p.git", .name = "p", .ref = "v2"},
    {.input = "https://gitlab.com/proj/-/tree/main", .error = no_path("https://gitlab.com/proj/-/tree/main")},
    {.input = "https://gitlab.com/g/p/-/tree", .error = no_path("https://gitlab.com/g/p/-/tree")},
    {.input = "https://gitlab.com/g/p/-/tree/a%2fb", .error = slashy("https://gitlab.com/g/p/-/tree/a%2fb")},
    {.input = "https://gitlab.com/g/p/-/tree/main/x/../y",
     .error = "invalid subpath x/../y: subpath cannot escape package root: x/../y"},
    {.input = "https://gitlab.com/g/.git/-/tree/main", .error = "cannot derive a name from g/.git"},

    // Other GitLab URLs.
    {.input = "https://gitlab.com/group/proj", .form = F::gitlab_url, .url = "https://gitlab.com/group/proj",
     .name = "proj"},
    {.input = "ssh://git@gitlab.example.com/group/proj.git", .form = F::gitlab_url,
     .url = "ssh://git@gitlab.example.com/group/proj.git", .name = "proj"},
    {.input = "https://oauth2:s3cret@gitlab.com/g/p.git", .form = F::gitlab_url, .url = "https://oauth2@gitlab.com/g/p.git",
     .name = "p"},
    {.input = "https://gitlab.com/g", .error = no_path("https://gitlab.com/g")},
    {.input = "https://gitlab.com/g/.git", .error = "cannot derive a name from g/.git"},
    {.input = "https://gitlab.com/g/p/-/raw/main/x.json",
     .error = unsupported("https://gitlab.com/g/p/-/raw/main/x.json", k_gitlab_download)},
    {.input = "https://gitlab.com/g/p/-/archive/main/p.zip",
     .error = unsupported("https://gitlab.com/g/p/-/archive/main/p.zip", k_gitlab_download)},
    {.input = "https://gitlab.com/api/v4/projects",
     .error = unsupported("https://gitlab.com/api/v4/projects", "GitLab API endpoints are not supported source inputs")},

    // URLs that name no repository.
    {.input = "https://example.com", .error = no_path("https://example.com")},
    {.input = "https://example.com/a/b.ZIP",
     .error = unsupported("https://example.com/a/b.ZIP", "archive-download URLs are not supported in v1")},
    {.input = "https://example.com/pkg.tar.gz",
     .error = unsupported("https://example.com/pkg.tar.gz", "archive-download URLs are not supported in v1")},
    {.input = "https://example.com/pkg.tgz",
     .error = unsupported("https://example.com/pkg.tgz", "archive-download URLs are not supported in v1")},
    {.input = "https://example.com/pkg.tar",
     .error = unsupported("https://example.com/pkg.tar", "archive-download URLs are not supported in v1")},
    {.input = "git://example.com/pkg.gz",
     .error = unsupported("git://example.com/pkg.gz", "archive-download URLs are not supported in v1")},
    {.input = "https://example.com/x/manifest.JSON",
     .error = unsupported("https://example.com/x/manifest.JSON", "direct file-download URLs are not supported in v1")},
    {.input = "ssh://git@example.com/x/ci.yml",
     .error = unsupported("ssh://git@example.com/x/ci.yml", "direct file-download URLs are not supported in v1")},
    {.input = "https://example.com/x/a.yaml",
     .error = unsupported("https://example.com/x/a.yaml", "direct file-download URLs are not supported in v1")},
    {.input = "https://example.com/x/README.md",
     .error = unsupported("https://example.com/x/README.md", "direct file-download URLs are not supported in v1")},
    {.input = "https://example.com/org/repo",
     .error = unsupported("https://example.com/org/repo", "well-known endpoint URLs are not supported in v1")},
    // A password never reaches a message.
    {.input = "https://user:hunter2@example.com/org/repo",
     .error = unsupported("https://user:***@example.com/org/repo", "well-known endpoint URLs are not supported in v1")},
    {.input = "https://user:hunter2@github.com/org/tools/issues",
     .error = undetermined("https://user:***@github.com/org/tools/issues")},

    // Other git URLs.
    {.input = "git@example.com:org/tools.git", .form = F::git_url, .url = "git@example.com:org/tools.git",
     .name = "tools"},
    {.input = "git@example.com:org/tools.git//", .form = F::git_url, .url = "git@example.com:org/tools.git",
     .name = "tools"},
    {.input = "git@example.com:org/tools.git#v1", .form = F::git_url, .url = "git@example.com:org/tools.git",
     .name = "tools", .ref = "v1"},
    {.input = "git@example.com:tools", .error = undetermined("git@example.com:tools")},
    {.input = "ssh://git@example.com:2222/org/tools.git", .form = F::git_url,
     .url = "ssh://git@example.com:2222/org/tools.git", .name = "tools"},
    {.input = "ssh://git:pw@example.com/org/tools.git", .form = F::git_url, .url = "ssh://git@example.com/org/tools.git",
     .name = "tools"},
    {.input = "git://example.com//org/tools", .form = F::git_url, .url = "git://example.com/org/tools",
     .name = "tools"},
    {.input = "https://example.com/org/tools.git@v1", .form = F::git_url, .url = "https://example.com/org/tools.git",
     .name = "tools", .ref = "v1"},
    {.input = "file:///srv/repos/tools.git", .form = F::git_url, .url = "file:///srv/repos/tools.git",
     .name = "tools"},
    {.input = "https://example.com/.git", .error = "cannot derive a name from .git"},
    {.input = "git@example.com:/", .error = "cannot derive a name from "},
    {.input = "ssh://example.com", .error = no_path("ssh://example.com")},
    // The "@" of a user part splits off no ref, even without a path.
    {.input = "ssh://git@example.com", .error = no_path("ssh://git@example.com")},
    {.input = "https://u:pw@example.com", .error = no_path("https://u:***@example.com")},

    // git would read these as options.
    {.input = "-oProxyCommand=evil@host:org/x.git",
     .error = unsupported("-oProxyCommand=evil@host:org/x.git", "source URLs beginning with '-' are not supported")},
    {.input = "org/tools#--upload-pack=touch",
     .error = unsupported("org/tools#--upload-pack=touch", "refs beginning with '-' are not supported")},
    {.input = "https://github.com/org/tools/tree/-x",
     .error = unsupported("https://github.com/org/tools/tree/-x", "refs beginning with '-' are not supported")},
};

std::string show(const char* text) { return text ? text : "(none)"; }

TEST(SourceSpecTest, ReadsEveryFormAndRefusal) {
  for (const SpecCase& c : k_cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_source_spec(c.input);
    if (!c.error.empty() || !c.form) {
      ASSERT_FALSE(parsed) << "parsed with name " << parsed->name;
      EXPECT_EQ(parsed.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().message();
    const SourceSpec& spec = *parsed;
    EXPECT_EQ(spec.form, *c.form);
    EXPECT_EQ(spec.input, c.input);
    EXPECT_EQ(spec.name, c.name);
    EXPECT_EQ(spec.url ? spec.url->c_str() : "(none)", show(c.url));
    EXPECT_EQ(spec.subpath ? spec.subpath->str() : "(none)", show(c.subpath));
    EXPECT_EQ(spec.ref ? spec.ref->c_str() : "(none)", show(c.ref));
    EXPECT_EQ(spec.path.has_value(), spec.form == F::local_path);
  }
}

TEST(SourceSpecTest, LocalPathKeepsTheTrimmedText) {
  auto parsed = parse_source_spec(" \t../pkgs/review \n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->input, " \t../pkgs/review \n");
  EXPECT_EQ(parsed->path, std::filesystem::path("../pkgs/review"));
  EXPECT_FALSE(parsed->url);
}

TEST(SourceSpecTest, RefusalsCarryTheirParts) {
  auto spaces = parse_source_spec("  ");
  ASSERT_FALSE(spaces);
  const auto* undetermined = std::get_if<SourceParseError::UndeterminedSourceType>(&spaces.error().value);
  ASSERT_TRUE(undetermined);
  EXPECT_EQ(undetermined->input, "  ");

  auto subpath = parse_source_spec("github:org/tools/../x");
  ASSERT_FALSE(subpath);
  const auto* invalid = std::get_if<SourceParseError::InvalidSubpath>(&subpath.error().value);
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->subpath, "../x");
  EXPECT_EQ(invalid->reason, "subpath cannot escape package root: ../x");

  // The stored text keeps the password; only its display hides it.
  auto secret = parse_source_spec("https://u:pw@example.com/");
  ASSERT_FALSE(secret);
  const auto* no_repo = std::get_if<SourceParseError::NoRepositoryPath>(&secret.error().value);
  ASSERT_TRUE(no_repo);
  EXPECT_EQ(no_repo->spec, "https://u:pw@example.com/");
  EXPECT_EQ(secret.error().message(), "URL https://u:***@example.com/ has no repository path component");
}

TEST(SourceSpecTest, RecognisesLocalPaths) {
  struct Case {
    const char* text;
    bool local;
  };
  const Case cases[] = {
      {"", false},
      {"file:///srv/x", false},
      {"git@host:org/x", false},   // user@host:path
      {"a@b:\\x", false},          // the SCP form comes before the backslash rule
      {"a\\b@c:", true},           // a ':' that ends the text is no SCP form
      {"github:org\\x", false},
      {"gitlab:org\\x", false},
      {"/", true},
      {".", true},
      {"~", true},
      {"\\", true},
      {"x", false},
      {"./x", true},
      {"../x", true},
      {"..", true},
      {"~user/x", true},
      {"c:", true},
      {"Z:\\x", true},
      {"1:x", false},
      {"\\\\server\\share", true},
      {"\\\\?\\C:\\x", false},
      {"\\\\.\\pipe", false},
      {"\\\\?", true},         // too short to name a device
      {"\\x", true},
      {".\\x", true},
      {"..\\x", true},
      {"a\\b", true},
      {"a\\b/c", false},
      {".x", false},
      {"org/x", false},
  };
  for (const Case& c : cases) {
    auto path = as_local_path(c.text);
    EXPECT_EQ(path.has_value(), c.local) << c.text;
    if (path) {
      EXPECT_EQ(path->native(), c.text);
    }
  }
}

TEST(SourceSpecTest, UrlHost) {
  struct Case {
    const char* text;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"git@github.com:org/x.git", "github.com"},
      {"git@example.com:/", std::nullopt},
      {"https://u:p@GitHub.com:443/x", "GitHub.com"},
      {"github.com/org/x", "github.com"},
      {"gitlab.com/org/x", "gitlab.com"},
      {"ssh://git@example.com/x", "example.com"},
      {"file:///srv/x.git", std::nullopt},
      {"org/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url_host(c.text), c.host) << c.text;
  }
}

TEST(SourceSpecTest, MasksOnlyACredential) {
  EXPECT_EQ(mask_url_password("https://u:p@h/x"), "https://u:***@h/x");
  EXPECT_EQ(mask_url_password("https://u:p:q@h:8443/x"), "https://u:***@h:8443/x");
  // An http(s) user part alone is a token; an ssh or git user name is not.
  EXPECT_EQ(mask_url_password("https://u@h/x"), "https://***@h/x");
  EXPECT_EQ(mask_url_password("clone HTTP://ghp_tok@h:8443/x.git"), "clone HTTP://***@h:8443/x.git");
  EXPECT_EQ(mask_url_password("http://to@ken@h/x"), "http://***@h/x");
  EXPECT_EQ(mask_url_password("https://@h/x"), "https://@h/x");
  EXPECT_EQ(mask_url_password("ssh://git@h/org/x"), "ssh://git@h/org/x");
  EXPECT_EQ(mask_url_password("git://u@h/x"), "git://u@h/x");
  // An empty user name still leaves a password to hide.
  EXPECT_EQ(mask_url_password("https://:p@h/x"), "https://:***@h/x");
  EXPECT_EQ(mask_url_password("clone https://:tok@github.com/o/r"), "clone https://:***@github.com/o/r");
  EXPECT_EQ(mask_url_password("https://h/x:y@z"), "https://h/x:y@z");
  EXPECT_EQ(mask_url_password("git@h:org/x"), "git@h:org/x");
}

TEST(SourceSpecTest, MasksEveryPasswordInAText) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"https://u:pw@github.com/o/rhttps://u:pw@github.com/o/r", "https://u:***@github.com/o/rhttps://u:***@github.com/o/r"},
      {"fetch https://a:1@h/x then ssh://b:2@host:22/y", "fetch https://a:***@h/x then ssh://b:***@host:22/y"},
      {"user:secret@github.com/org/repo", "user:***@github.com/org/repo"},
      {"cannot determine source type for user:secret@github.com/org/repo \u2014 expected",
       "cannot determine source type for user:***@github.com/org/repo \u2014 expected"},
      {"`tok:x-oauth@gitlab.com:group/repo`", "`tok:***@gitlab.com:group/repo`"},
      {"https://u:p@ss@h/x", "https://u:***@h/x"},
      {"https://u:p@h/x and https://v@h/y", "https://u:***@h/x and https://***@h/y"},
      {"'http://tok@h/x/'", "'http://***@h/x/'"},
      // No user part: an address, a path, a name with a version.
      {"git@github.com:org/repo", "git@github.com:org/repo"},
      {"/tmp/a:b@c.d/e", "/tmp/a:b@c.d/e"},
      {"model anthropic:claude@latest", "model anthropic:claude@latest"},
      {"see a@b.com", "see a@b.com"},
      {":x@github.com/o", ":x@github.com/o"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask_url_password(c.text), c.masked) << c.text;
  }
}

// Every message passes through the mask: a long word of many '@' (a
// password made of them, or a hostile name) is walked once, not once per
// '@'.
TEST(SourceSpecTest, MaskingAWordOfManyAtSignsIsLinear) {
  std::string text = "https://u:" + std::string(200'000, '@') + "h/x";
  EXPECT_EQ(mask_url_password(text), "https://u:***@h/x");
  std::string names;
  for (int i = 0; i < 50'000; ++i) {
    names += "a:b@c";
  }
  EXPECT_EQ(mask_url_password(names), names);
}

TEST(SourceSpecTest, DropsTheWholeUserPart) {
  struct Case {
    const char* text;
    const char* expected;
  };
  for (const Case& c : {Case{"https://u:p@h/x", "https://h/x"}, Case{"https://tok@h:8443/x", "https://h:8443/x"},
                        Case{"https://u:p@q@h/x", "https://h/x"}, Case{"https://h/x:y@z", "https://h/x:y@z"},
                        Case{"git@h:org/x", "git@h:org/x"}}) {
    EXPECT_EQ(without_user_info(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace kivo::source::parse
