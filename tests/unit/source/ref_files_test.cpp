/*
 * Holds the refs read straight from a repository's files against what git lists for the same
 * repository. One real clone goes through a chain of steps; after each, refs_from_files must
 * either give git's text exactly or, where the step leaves a doubt, give nothing. The refresh
 * decision made from either text must agree as well. The clone that comes out of the chain is then
 * copied once per row of a second table, and each copy is spoiled in one way that must stop the
 * reading.
 */
#include "source/ref_files.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "source/refresh_check.hpp"
#include "support/git_fixture.hpp"
#include "support/tree_helpers.hpp"

namespace kivo::source {
namespace {

namespace stdfs = std::filesystem;
using test::GitRemote;

class RefFilesTest : public test::GitFixture {
 protected:
  // What `git for-each-ref` prints in `dir`, final line break included.
  std::string listed_by_git(const stdfs::path& dir) const {
    // `%(symref)` is empty for an ordinary ref, so its line ends in a space after the name. The
    // text built from the files has to carry that space too.
    std::string out = run_git_in(dir, {"for-each-ref", "--format=%(objectname) %(refname) %(symref)"});
    // The output arrives without its last line break, so one is put back. A repository without
    // refs must stay an empty text and not become one blank line.
    return out.empty() ? out : out + "\n";
  }

  // The refresh decision over `refs` in the clone `dir` of `repo`.
  bool current(const GitRemote& repo, const stdfs::path& dir, const std::string& refs) const {
    // The remote is asked anew on every call, so the answer follows what upstream holds at that
    // moment.
    std::string listing = run_git_in(dir, {"ls-remote", "--heads", "--tags", repo.url()});
    std::vector<std::string> refspecs;
    std::string fetch = run_git_in(dir, {"config", "--get-all", "remote.origin.fetch"});
    // The key can hold several values, printed one per line; once a later step has added the
    // refspec for main, this loop yields two. The last line has no break, so `end` is npos there.
    // The loop must leave before `at = end + 1`, which would wrap to 0 and start over.
    for (std::size_t at = 0, end; at < fetch.size(); at = end + 1) {
      end = fetch.find('\n', at);
      refspecs.push_back(fetch.substr(at, end == std::string::npos ? end : end - at));
      if (end == std::string::npos) {
        break;
      }
    }
    // Git keeps this file only in a shallow repository, so an empty text stands for a full
    // history.
    std::string shallow = stdfs::exists(dir / ".git/shallow") ? test::read_file(dir / ".git/shallow") : "";
    return refresh_changes_nothing(listing, CachedRefs{refspecs, refs, shallow});
  }
};

// A cache entry as kivo leaves it, and the same after whatever git or a
// crash may leave there: what the files give is what `git for-each-ref`
// lists, or nothing where the reader has a doubt, and the refresh decision
// is the same from either.
TEST_F(RefFilesTest, TheFilesGiveWhatGitListsOrNothing) {
  GitRemote& repo = remote("pkg");
  repo.commit({{"a.txt", "one"}});
  repo.tag("v1.0.0");
  // The id of an object the clone really has, used for the refs written by hand below so that
  // their id is not what raises the doubt.
  const std::string first = repo.rev_parse("v1.0.0");
  // Well formed at 40 hex digits but naming no object, so the row that uses it fails on the
  // missing object and not on the form of the id.
  const std::string absent(40, 'e');

  // Each step changes the one entry further, or a copy of it.
  struct Step {
    const char* label;
    std::function<void(const stdfs::path& dir)> change;
    bool read;  // the files leave no doubt
  };
  // The inner lambda copies `args`, because the list passed in is a temporary that is gone by the
  // time a step runs.
  auto git_in = [&](const std::vector<std::string>& args) {
    return [this, args](const stdfs::path& dir) { run_git_in(dir, args); };
  };
  // One row moves v1.1.0 to another commit, and without `--force` a fetch refuses to replace a tag
  // that already exists.
  auto refresh = git_in({"fetch", "-q", "--depth", "1", "--tags", "--prune-tags", "--force", "origin"});
  // The order matters, since each row starts from what the one before left. The two rows expected
  // not to read, the lock file and the ref storage setting, are each undone by the row after them,
  // so the chain ends on an entry that reads.
  const std::vector<Step> steps = {
      {"a clone of a tag", [](const stdfs::path&) {}, true},
      {"refreshed: new loose tags, one annotated",
       [&](const stdfs::path& dir) {
         repo.commit({{"a.txt", "two"}});
         repo.tag("v1.1.0");
         repo.commit({{"a.txt", "three"}});
         // The ref of an annotated tag holds the id of the tag object and not of the commit, and
         // that id is what git lists as well.
         repo.tag("v1.2.0", true);
         refresh(dir);
       },
       true},
      {"nothing new upstream", [](const stdfs::path&) {}, true},
      {"its refs packed", git_in({"pack-refs", "--all"}), true},
      {"a loose tag over its packed one",
       [&](const stdfs::path& dir) {
         // v1.1.0 is already in packed-refs from the row before. The fetch writes its new id as a
         // loose file, and the loose one must win over the packed one.
         repo.commit({{"a.txt", "four"}});
         repo.tag("v1.1.0");
         refresh(dir);
       },
       true},
      // The fetch prunes nothing unless told to: the tag stays.
      {"a tag deleted upstream",
       [&](const stdfs::path& dir) {
         repo.delete_remote_tag("v1.1.0");
         refresh(dir);
       },
       true},
      {"the tag deleted here, loose and packed", git_in({"tag", "-d", "v1.1.0"}), true},
      {"its objects and refs packed by gc", git_in({"gc", "-q"}), true},
      {"origin/HEAD symbolic, to a packed ref",
       [&](const stdfs::path& dir) {
         // The added refspec lets the fetch store origin/main, packing then removes its loose
         // file, and set-head, which needs that ref to exist, comes last. HEAD thus points to a
         // ref found only in packed-refs.
         run_git_in(dir, {"config", "--add", "remote.origin.fetch", "+refs/heads/main:refs/remotes/origin/main"});
         refresh(dir);
         run_git_in(dir, {"pack-refs", "--all"});
         run_git_in(dir, {"remote", "set-head", "origin", "main"});
       },
       true},
      {"a loose ref in a folder of its own", git_in({"update-ref", "refs/notes/extra/one", first}), true},
      {"a leftover lock file",
       [&](const stdfs::path& dir) { test::write_file(dir / ".git/refs/tags/x.lock", first + "\n"); }, false},
      {"the lock file gone", [](const stdfs::path& dir) { stdfs::remove(dir / ".git/refs/tags/x.lock"); }, true},
      {"a ref storage named in the configuration", git_in({"config", "extensions.refstorage", "files"}), false},
      {"the setting gone", git_in({"config", "--unset", "extensions.refstorage"}), true},
  };
  const stdfs::path dir = tmp() / "entry";
  // Cloning at a tag leaves HEAD detached and configures a refspec for that tag alone, which is
  // why a later step has to add one for main.
  run_git_in(tmp().path(), {"clone", "-q", "--depth", "1", "--branch", "v1.0.0", repo.url(), dir.string()});
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.change(dir);
    const std::string by_git = listed_by_git(dir);
    const std::optional<std::string> by_files = refs_from_files(dir / ".git");
    // Checked in both directions: reading an entry that should raise a doubt is as much a failure
    // as giving up on a plain one.
    EXPECT_EQ(by_files.has_value(), step.read);
    if (by_files) {
      EXPECT_EQ(*by_files, by_git);
      // Says something new only when the texts differ, namely whether the difference would change
      // a refresh.
      EXPECT_EQ(current(repo, dir, *by_files), current(repo, dir, by_git));
    }
  }
  // The decision is not always the same answer: the entry is current now,
  // and is not once a tag is new upstream.
  EXPECT_TRUE(current(repo, dir, *refs_from_files(dir / ".git")));
  // The tag is made upstream only. The clone's files are unchanged, and the longer listing alone
  // turns the answer.
  repo.tag("v2.0.0");
  EXPECT_FALSE(current(repo, dir, *refs_from_files(dir / ".git")));

  // Doubts on a copy of the entry each: nothing is read.
  struct Doubt {
    // Unlike a Step, `change` gets the `.git` folder itself and not the directory above it.
    const char* label;
    std::function<void(const stdfs::path& git)> change;
  };
  // Several rows build on what the steps left behind, such as refs/notes/extra/one, origin/HEAD
  // and the packed-refs file, so a change to the steps can empty these rows of meaning.
  const std::vector<Doubt> doubts = {
      {"a reftable folder", [](const stdfs::path& git) { stdfs::create_directory(git / "reftable"); }},
      {"a tag without a line break",
       [&](const stdfs::path& git) { test::write_file(git / "refs/tags/bare", first); }},
      {"a tag with more than an id", [&](const stdfs::path& git) { test::write_file(git / "refs/tags/more", first + " x\n"); }},
      {"an id in capitals",
       [&](const stdfs::path& git) {
         std::string upper = first;
         for (char& c : upper) {
           // toupper is undefined for negative values, hence the cast to unsigned char.
           c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }
         test::write_file(git / "refs/tags/upper", upper + "\n");
       }},
      {"a name git refuses", [&](const stdfs::path& git) { test::write_file(git / "refs/tags/a b", first + "\n"); }},
      {"a hidden name", [&](const stdfs::path& git) { test::write_file(git / "refs/tags/.hidden", first + "\n"); }},
      {"a ref to an object not there", [&](const stdfs::path& git) { test::write_file(git / "refs/tags/gone", absent + "\n"); }},
      {"a symbolic ref to no ref",
       [](const stdfs::path& git) { test::write_file(git / "refs/remotes/origin/HEAD", "ref: refs/remotes/origin/none\n"); }},
      {"a symbolic ref outside refs/",
       [](const stdfs::path& git) { test::write_file(git / "refs/remotes/origin/HEAD", "ref: HEAD\n"); }},
      {"a symbolic ref to a symbolic ref",
       [](const stdfs::path& git) { test::write_file(git / "refs/tags/head", "ref: refs/remotes/origin/HEAD\n"); }},
      {"a link among the refs",
       [](const stdfs::path& git) { stdfs::create_symlink(git / "refs/notes/extra/one", git / "refs/tags/linked"); }},
      {"a linked refs folder",
       [](const stdfs::path& git) {
         // The contents stay the same and are still reachable; only the link in the place of the
         // folder raises the doubt.
         stdfs::rename(git / "refs", git / "refs-elsewhere");
         stdfs::create_directory_symlink(git / "refs-elsewhere", git / "refs");
       }},
      {"a name that is also a folder",
       [&](const stdfs::path& git) {
         // refs/notes/extra is already a folder, since it holds `one`, and a ref cannot have the
         // name of a folder of refs.
         test::write_file(git / "packed-refs", test::read_file(git / "packed-refs") + first + " refs/notes/extra\n");
       }},
      {"a packed line that does not read",
       [&](const stdfs::path& git) {
         test::write_file(git / "packed-refs", test::read_file(git / "packed-refs") + "junk\n");
       }},
      {"packed refs without their header",
       [&](const stdfs::path& git) {
         // Cuts the first line, break included. The ref lines stay whole, so the missing header is
         // the only doubt.
         std::string text = test::read_file(git / "packed-refs");
         test::write_file(git / "packed-refs", text.substr(text.find('\n') + 1));
       }},
      {"objects borrowed from elsewhere",
       [](const stdfs::path& git) { test::write_file(git / "objects/info/alternates", "/nowhere\n"); }},
  };
  for (const Doubt& doubt : doubts) {
    SCOPED_TRACE(doubt.label);
    const stdfs::path copy = tmp() / "copy";
    // The same path serves every row. Without this the damage of one row would carry over, and the
    // copy would fail on files that already exist.
    stdfs::remove_all(copy);
    stdfs::copy(dir, copy, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    doubt.change(copy / ".git");
    // One doubtful ref voids the whole result; it is not left out while the rest is returned.
    EXPECT_EQ(refs_from_files(copy / ".git"), std::nullopt);
  }
}

}  // namespace
}  // namespace kivo::source
