// Repository commands run through the command tree in a fake world.
#include "cmd/repo.h"

#include <gtest/gtest.h>

#include "testing/fake_world.h"

namespace kavri::cmd {
namespace {

using fakes::FakeWorld;
using fakes::RunCommand;

TEST(RepoList, PrintsTheRepositoriesAsATable) {
  FakeWorld w;
  w.LogIn("https://kavri.test", "tok");
  w.transport.Reply(200, R"([
    {"owner_username": "ann", "name": "tools", "visibility": "public", "description": "Scripts"},
    {"owner_username": "ann", "name": "x", "visibility": "link_only", "description": ""}])");
  ASSERT_TRUE(RunCommand(w, {"repo", "list"}));
  EXPECT_EQ(w.out.text,
            "NAME       VISIBILITY  DESCRIPTION\n"
            "ann/tools  public      Scripts\n"
            "ann/x      link_only   \n");
  EXPECT_EQ(w.err.text, "");
  ASSERT_EQ(w.transport.requests().size(), 1u);
  EXPECT_EQ(w.transport.requests()[0].method, "GET");
  EXPECT_EQ(w.transport.requests()[0].url, "https://kavri.test/api/v1/repos");
}

TEST(RepoClone, RunsGitWithTheCloneUrl) {
  FakeWorld w;
  w.LogIn("https://kavri.test", "tok");
  ASSERT_TRUE(RunCommand(w, {"repo", "clone", "ann/tools"}));
  EXPECT_EQ(w.process.runs, (std::vector<fakes::FakeProcess::Run>{
                                {"git", {"clone", "https://kavri.test/ann/tools.git"}}}));
  EXPECT_TRUE(w.transport.requests().empty());
}

}  // namespace
}  // namespace kavri::cmd
