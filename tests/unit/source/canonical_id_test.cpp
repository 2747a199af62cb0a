#include "source/canonical/canonical_id.hpp"

#include <gtest/gtest.h>

namespace kivo::source::canonical {
namespace {

struct Case {
  const char* input;
  const char* id;
};

TEST(CanonicalIdTest, SpellingsOfOneRepositoryMeet) {
  const Case cases[] = {
      {"https://myhost/owner/repo.git", "myhost/owner/repo"},
      {"http://MyHost/Owner/Repo/", "myhost/Owner/Repo"},
      {"ssh://git@myhost/owner/repo.git", "myhost/owner/repo"},
      {"git@myhost:owner/repo.git", "myhost/owner/repo"},
      {"git://myhost/owner/repo", "myhost/owner/repo"},
      {"https://myhost:8443/owner/repo", "myhost:8443/owner/repo"},
      {"git@myhost:2222/owner/repo.git", "myhost:2222/owner/repo"},
      {"myhost:/owner/repo", "myhost//owner/repo"},
      {"myhost/owner/repo.git/", "myhost/owner/repo.git"},
      {"HTTPS://MyHost/owner/repo", "https://MyHost/owner/repo"},
      {"Owner/Repo", "owner/Repo"},
      {"", ""},
      {"myhost", "myhost"},
      {"MyHost:owner", "myhost/owner"},
      {"host:a:b/c", "host/a:b/c"},
      {"https://myhost/owner/repo@v2", "myhost/owner/repo@v2"},
      {"myhost/owner/repo@suffix", "myhost/owner/repo@suffix"},
      {"https://myhost:8443/owner/repo@v2", "myhost:8443/owner/repo@v2"},
      {"Https://myhost/x", "https://myhost/x"},
      {".git", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_source_id(c.input), c.id) << c.input;
  }
}

TEST(CanonicalIdTest, CredentialsNeverSurvive) {
  const Case cases[] = {
      {"https://user:secret@myhost/owner/repo.git", "myhost/owner/repo"},
      {"https://user:p@ss@myhost/owner/repo", "myhost/owner/repo"},
      {"https://user:pa/ss@host/x", "host/x"},
      {"https://token@MyHost:8443/o/r", "myhost:8443/o/r"},
      {"ssh://git:pw@myhost/owner/repo", "myhost/owner/repo"},
      {"HTTPS://user:secret@MyHost/owner/repo", "https://MyHost/owner/repo"},
      {"git+ssh://user:secret@myhost/owner/repo", "git+ssh://myhost/owner/repo"},
      {"user:secret@myhost:owner/repo", "myhost/owner/repo"},
  };
  for (const Case& c : cases) {
    std::string id = canonical_source_id(c.input);
    EXPECT_EQ(id, c.id) << c.input;
    EXPECT_EQ(id.find("secret"), std::string::npos) << c.input;
  }
}

}  // namespace
}  // namespace kivo::source::canonical
