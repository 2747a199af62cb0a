#include "sync/store_agents_ahead.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/diagnostic_texts.hpp"
#include "support/temp_dir.hpp"

namespace kivo::sync {
namespace {

namespace stdfs = std::filesystem;
using compiler::native_agents::StoreAgent;

// "path name body" per agent, then the warnings' messages. The body is read
// from the store as the stage reads it, "(changed)" when the file no longer
// holds what the agent was loaded from.
std::vector<std::string> shown(const stdfs::path& store, const std::vector<StoreAgent>& agents,
                               const Diagnostics& warnings) {
  std::vector<std::string> out;
  for (const StoreAgent& agent : agents) {
    Result<std::string> body = compiler::native_agents::read_body(store, agent);
    out.push_back(agent.path + " " + agent.name + " " + (body ? *body : std::string("(changed)")));
  }
  for (const std::string& message : test::messages_of(warnings)) {
    out.push_back(message);
  }
  return out;
}

std::vector<std::string> read_now(const stdfs::path& store) {
  Diagnostics warnings;
  std::vector<StoreAgent> agents = compiler::native_agents::load_store_agents(store, warnings);
  return shown(store, agents, warnings);
}

const platform::process::ForEachIndex k_one_thread = [](std::size_t count,
                                                         const std::function<void(std::size_t)>& work) {
  for (std::size_t i = 0; i < count; ++i) {
    work(i);
  }
};

std::vector<std::string> taken(StoreAgentsAhead& ahead, const stdfs::path& store) {
  Diagnostics warnings;
  std::vector<StoreAgent> agents = ahead.take(warnings, k_one_thread);
  return shown(store, agents, warnings);
}

void write_agent(const stdfs::path& store, const std::string& stem, const std::string& text) {
  test::write_file(store / "agents" / (stem + ".md"), text);
}

// What is read ahead is what the stage would read: the same agents and
// warnings, and a store whose folder lists other files since is read again.
TEST(StoreAgentsAheadTest, TakesWhatTheStageWouldRead) {
  test::TempDir tmp;
  const stdfs::path store = tmp / ".kivo";
  write_agent(store, "a", "---\nname: a\ndescription: A.\n---\nBody a.\n");
  write_agent(store, "broken", "---\nname: [broken\n---\n");
  write_agent(store, "b", "---\nname: b\n---\nBody b.\n");
  stdfs::create_directories(store / "agents" / "folder.md");
  test::write_file(store / "agents" / "notes.txt", "not an agent\n");
  const std::vector<std::string> expected = read_now(store);
  ASSERT_EQ(expected.size(), 4u) << ::testing::PrintToString(expected);
  {
    StoreAgentsAhead ahead(store);
    EXPECT_EQ(taken(ahead, store), expected);
  }
  {
    StoreAgentsAhead ahead(store);
    write_agent(store, "c", "---\nname: c\ndescription: C.\n---\nBody c.\n");
    EXPECT_EQ(taken(ahead, store), read_now(store));
    EXPECT_EQ(read_now(store).size(), 5u);
  }
  {
    StoreAgentsAhead ahead(store);
    stdfs::remove(store / "agents" / "a.md");
    EXPECT_EQ(taken(ahead, store), read_now(store));
  }
  {
    StoreAgentsAhead ahead(tmp / "nowhere");
    EXPECT_TRUE(taken(ahead, tmp / "nowhere").empty());
  }
}

// A store of more agents than are held ahead is read when taken: an agent
// changed in between is read as it is then.
TEST(StoreAgentsAheadTest, ALargeStoreIsReadWhenTaken) {
  test::TempDir tmp;
  const stdfs::path store = tmp / ".kivo";
  for (std::size_t i = 0; i <= StoreAgentsAhead::k_most; ++i) {
    write_agent(store, "agent" + std::to_string(i), "---\nname: agent" + std::to_string(i) + "\n---\nOld.\n");
  }
  StoreAgentsAhead ahead(store);
  write_agent(store, "agent0", "---\nname: agent0\n---\nNew.\n");
  const std::vector<std::string> got = taken(ahead, store);
  EXPECT_EQ(got, read_now(store));
  EXPECT_NE(std::find(got.begin(), got.end(), "agents/agent0.md agent0 New.\n"), got.end());
}

}  // namespace
}  // namespace kivo::sync
