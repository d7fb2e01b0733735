// The configuration store over a file system in memory: the order of its
// steps, and what a failure at each step leaves behind.
#include "config/config.h"

#include <gtest/gtest.h>

#include "testing/fake_world.h"

namespace kavri::config {
namespace {

using Step = fakes::FakeFileSystem::Step;

TEST(ConfigSave, MakesThePrivateDirectoryThenReplacesThePrivateFile) {
  fakes::FakeWorld w;
  w.env.vars["KAVRI_CONFIG_DIR"] = "conf";
  ASSERT_TRUE((Config{"https://h.example", "t"}.Save(w.World())));
  const std::string path = Path(w.env);
  // The log pins the order as well as the modes: the directory has to exist before a file can be
  // placed in it.
  EXPECT_EQ(w.files.log,
            (std::vector<std::string>{"mkdir conf 0700", "replace " + path + " 0600"}));
  EXPECT_EQ(w.files.Content(path), "{\n  \"host\": \"https://h.example\",\n  \"token\": \"t\"\n}");
}

TEST(ConfigSave, AFailedStepReturnsItsErrorAndKeepsTheOldFile) {
  fakes::FakeWorld w;
  const std::string dir = Dir(w.env);
  const std::string path = Path(w.env);
  // One case for each step of a save, in the order they happen. Failures before the rename name
  // the directory or the temporary file, and the rename error names both paths.
  const std::pair<Step, std::string> cases[] = {
      {Step::kMkdir, "mkdir " + dir + ": permission denied"},
      {Step::kCreate, "open " + path + ".tmp-*: permission denied"},
      {Step::kWrite, "write " + path + ".tmp-fake: no space left on device"},
      {Step::kSync, "sync " + path + ".tmp-fake: input/output error"},
      {Step::kRename, "rename " + path + ".tmp-fake " + path + ": input/output error"},
  };
  for (const auto& [step, want] : cases) {
    SCOPED_TRACE(want);
    // Restores the old file for each case, so damage from one failed step cannot affect the next.
    w.files.Put(path, "{\"host\": \"old\"}");
    w.files.failAt = step;
    Status saved = Config{"new", "t"}.Save(w.World());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, want);
    EXPECT_EQ(w.files.Content(path), "{\"host\": \"old\"}");
    // A count of one shows that a failed write, sync or rename also leaves no temporary file
    // behind.
    EXPECT_EQ(w.files.files.size(), 1u);
  }
}

}  // namespace
}  // namespace kavri::config
