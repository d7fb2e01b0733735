// Authentication commands run through the command tree in a fake world.
#include "cmd/auth.h"

#include <gtest/gtest.h>

#include "testing/fake_world.h"

namespace kavri::cmd {
namespace {

using fakes::FakeWorld;
using fakes::RunCommand;

TEST(AuthLogin, PromptsChecksTheTokenAndStoresTheConfiguration) {
  FakeWorld w;
  w.in.chunks = {"https://kavri.test\n", " s3cret \n"};
  w.in.terminal = true;
  w.transport.Reply(200, R"({"username": "ann"})");
  ASSERT_TRUE(RunCommand(w, {"auth", "login"}));
  EXPECT_EQ(w.out.text, "Kavri host (e.g. " + std::string(config::DefaultHost) +
                            "): Personal access token: \nLogged in as ann\n");
  EXPECT_EQ(w.in.events, (std::vector<std::string>{"hide", "restore"}));
  ASSERT_EQ(w.transport.requests().size(), 1u);
  EXPECT_EQ(w.transport.requests()[0].url, "https://kavri.test/api/v1/user");
  EXPECT_EQ(w.files.log, (std::vector<std::string>{"mkdir " + config::Dir(w.env) + " 0700",
                                                   "replace " + w.ConfigPath() + " 0600"}));
  EXPECT_EQ(w.files.Content(w.ConfigPath()),
            "{\n  \"host\": \"https://kavri.test\",\n  \"token\": \"s3cret\"\n}");
}

}  // namespace
}  // namespace kavri::cmd
