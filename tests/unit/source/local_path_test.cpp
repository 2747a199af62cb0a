/*
 * Checks how a local path is resolved to a source directory, how a relative path is joined beneath
 * a root, and how a package folder is found inside a checkout. LocalPathTest lays out a project
 * next to a folder of packages, and CheckoutTest adds a checkout and a folder outside it. Refusals
 * about real folders are compared with the whole message, paths included, so the fixtures build
 * every path from one resolved root.
 */
#include "source/local_path.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace kivo::source {
namespace {

namespace fs = std::filesystem;

// A refused text fails the test here but still returns nullopt, which package_root_under_checkout
// takes as "no subpath", so the rest of that test then runs on the checkout root.
std::optional<types::SourceSubpath> subpath(const char* text) {
  auto made = types::SourceSubpath::create(text);
  EXPECT_TRUE(made) << text;
  return made ? std::optional<types::SourceSubpath>(*made) : std::nullopt;
}

class LocalPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The results are resolved paths and fs::path compares by text, so a temporary folder that is
    // itself reached through a link would break the comparisons if it were not resolved first.
    root = fs::canonical(tmp.path());
    fs::create_directories(root / "project");
    fs::create_directories(root / "pkgs" / "review");
    test::write_file(root / "pkgs" / "notes.txt", "x");
  }

  test::TempDir tmp;
  fs::path root;
};

TEST_F(LocalPathTest, LocatesADirectory) {
  // Both dot steps disappear: `project/../pkgs/./review` comes back as `pkgs/review`.
  auto found = check_local_source_dir("../pkgs/./review", root / "project", "review");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->source_name, "review");
  EXPECT_EQ(found->tree_path, root / "pkgs" / "review");
  // A plain directory carries no version, tag or commit, so these stay empty.
  EXPECT_FALSE(found->version);
  EXPECT_FALSE(found->version_tag);
  EXPECT_FALSE(found->commit);

  // An absolute path ignores the base directory, which need not exist.
  auto absolute = check_local_source_dir(root / "pkgs" / "review", root / "nowhere", "review");
  ASSERT_TRUE(absolute) << absolute.error().message();
  EXPECT_EQ(absolute->tree_path, root / "pkgs" / "review");

  // A link is followed to the directory it names.
  fs::create_directory_symlink(root / "pkgs" / "review", root / "project" / "linked");
  auto linked = check_local_source_dir("linked", root / "project", "review");
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(linked->tree_path, root / "pkgs" / "review");
}

TEST_F(LocalPathTest, TildeIsAnOrdinaryName) {
  // A folder literally named `~` under the base is what must be found; no home folder is put in
  // its place.
  fs::create_directories(root / "project" / "~" / "pkg");
  auto found = check_local_source_dir("~/pkg", root / "project", "pkg");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->tree_path, root / "project" / "~" / "pkg");
}

TEST_F(LocalPathTest, RefusesWhatIsNoDirectory) {
  // A path that cannot be resolved is shown as joined to the base, followed by the system's own
  // error text.
  auto missing = check_local_source_dir("missing/dir", root / "project", "dep");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "source error: dep: failed to resolve path `" +
                                           (root / "project" / "missing/dir").string() +
                                           "`: No such file or directory");

  // Resolving succeeds this time and the type check refuses, so the message shows the resolved
  // path, with `project/..` gone.
  auto file = check_local_source_dir("../pkgs/notes.txt", root / "project", "dep");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(),
            "source error: dep: path is not a directory: " + (root / "pkgs" / "notes.txt").string());
  EXPECT_TRUE(file.error().is<AppError::Source>());
}

TEST_F(LocalPathTest, JoinsUnderARoot) {
  struct Case {
    const char* relative;
    const char* joined;  // nullptr: refused
    // Compared only for refused rows; the accepted ones leave it value-initialised.
    JoinRefusal refusal;
  };
  // A backslash separates like a slash, so `a\b` joins as `a/b` and a leading one makes the path
  // absolute, as a drive prefix does on every platform. Any `..` step is refused, even in
  // `a/../b`, which would end up under the root. `...` is an ordinary name.
  const Case cases[] = {
      {"a/b", "a/b", {}},
      {"./a//b/.", "a/b", {}},
      {"a\\b", "a/b", {}},
      {"...", "...", {}},
      {"/x", nullptr, JoinRefusal::absolute},
      {"\\x", nullptr, JoinRefusal::absolute},
      {"C:/x", nullptr, JoinRefusal::absolute},
      {"../x", nullptr, JoinRefusal::escaping},
      {"a/../b", nullptr, JoinRefusal::escaping},
      {"a\\..\\b", nullptr, JoinRefusal::escaping},
  };
  // The test never creates this folder: joining works on the text of the paths alone.
  fs::path base = "/srv/checkout";
  for (const Case& c : cases) {
    auto joined = join_under_root(base, c.relative);
    if (c.joined) {
      ASSERT_TRUE(joined) << c.relative;
      EXPECT_EQ(*joined, base / c.joined) << c.relative;
    } else {
      ASSERT_FALSE(joined) << c.relative;
      EXPECT_EQ(joined.error().kind, c.refusal) << c.relative;
      // The error keeps the path as the caller wrote it, backslashes included.
      EXPECT_EQ(joined.error().relative, c.relative);
    }
  }
}

class CheckoutTest : public LocalPathTest {
 protected:
  void SetUp() override {
    // The base set-up must run first: `root` is empty until then, and `checkout` would become a
    // path relative to the working directory.
    LocalPathTest::SetUp();
    checkout = root / "checkout";
    fs::create_directories(checkout / "plugins" / "review");
    fs::create_directories(root / "outside");
    test::write_file(checkout / "README.md", "x");
  }

  fs::path checkout;
};

TEST_F(CheckoutTest, FindsThePackageRoot) {
  // Without a subpath the checkout root is itself the package root.
  auto whole = package_root_under_checkout("dep", checkout, std::nullopt);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->checkout_root, checkout);
  EXPECT_EQ(whole->package_root, checkout);

  // Both paths come back as built, not canonicalised.
  fs::create_directory_symlink(checkout, root / "via-link");
  auto nested = package_root_under_checkout("dep", root / "via-link", subpath("plugins/review"));
  ASSERT_TRUE(nested) << nested.error().message();
  EXPECT_EQ(nested->checkout_root, root / "via-link");
  EXPECT_EQ(nested->package_root, root / "via-link" / "plugins" / "review");

  // A link that stays inside the tree is fine.
  fs::create_directory_symlink(checkout / "plugins" / "review", checkout / "alias");
  // Compare `escape` in the next test: what decides is where a link ends, not that it is a link.
  EXPECT_TRUE(package_root_under_checkout("dep", checkout, subpath("alias")));
}

TEST_F(CheckoutTest, RefusesABadSubpath) {
  // The target exists and is a directory, so nothing but the check for leaving the checkout can
  // refuse this link.
  fs::create_directory_symlink(root / "outside", checkout / "escape");
  struct Case {
    const char* subpath;
    const char* message;
  };
  const Case cases[] = {
      {"missing", "subpath `missing` does not exist under checkout root"},
      {"README.md", "subpath `README.md` is not a directory under checkout root"},
      {"escape", "subpath `escape` escapes checkout root"},
  };
  for (const Case& c : cases) {
    auto found = package_root_under_checkout("dep", checkout, subpath(c.subpath));
    ASSERT_FALSE(found) << c.subpath;
    // For the first row this gives "source error: dep: subpath `missing` does not exist under
    // checkout root" and then the checkout path in backquotes.
    EXPECT_EQ(found.error().message(), fmt::format("source error: dep: {} `{}`", c.message, checkout.string()));
  }
  // The two refusals are separate error types, so a caller can tell them apart without reading the
  // text.
  EXPECT_TRUE(package_root_under_checkout("dep", checkout, subpath("escape")).error().is<AppError::SubpathEscapes>());
  EXPECT_TRUE(package_root_under_checkout("dep", checkout, subpath("missing")).error().is<AppError::SubpathMissing>());
}

TEST_F(CheckoutTest, RefusesABadCheckoutRoot) {
  // With no subpath to blame, the message speaks of the package root and names the path that was
  // passed in.
  auto missing = package_root_under_checkout("dep", root / "gone", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "source error: dep: package root does not exist under checkout root `" + (root / "gone").string() + "`");

  auto file = package_root_under_checkout("dep", checkout / "README.md", std::nullopt);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "source error: dep: package root is not a directory under checkout root `" +
                                        (checkout / "README.md").string() + "`");
}

}  // namespace
}  // namespace kivo::source
