#include "platform/temp_files.h"

#include <gtest/gtest.h>

#include "testing/fake_world.h"

namespace kavri::platform {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(TempNames, RecordTheirWriter) {
  const TempWriter writer{TempSystemId("boot-1"), 4242, 987654321};
  EXPECT_EQ(writer.system.size(), 16u);
  EXPECT_NE(TempSystemId("boot-2"), writer.system);
  const std::string prefix = TempNamePrefix("/home/u/config.json", writer);
  EXPECT_EQ(prefix, "/home/u/config.json.tmp-" + writer.system + "-4242-987654321-");
  const std::string name = prefix.substr(prefix.rfind('/') + 1);
  EXPECT_EQ(TempNameWriter(name + "Ab12Cd", "config.json"), writer);

  // Older names, other files and damaged names record no writer.
  EXPECT_EQ(TempNameWriter(name, "config.json"), std::nullopt);
  EXPECT_EQ(TempNameWriter(name.substr(0, name.size() - 1), "config.json"), std::nullopt);
  for (const char* bad :
       {"config.json.tmp-Ab12Cd", "config.json.tmp-4242-17", "config.json.tmp-00ff--1-x",
        "config.json.tmp-00fg-1-2-x", "config.json.tmp-00ff-1-+2-x", "config.json.tmp-00ff-1-2x-y",
        "config.json.tmp-00ff-99999999999999999999-2-x", "other.json.tmp-00ff-1-2-x",
        "config.json-00ff-1-2-x"}) {
    EXPECT_EQ(TempNameWriter(bad, "config.json"), std::nullopt) << bad;
  }
}

// Which temporary files a save clears away (stale ones only) and which a
// logout clears away (all of them): this process and process 200 run on
// this system; other processes of this system have ended.
TEST(RemoveTempFiles, TakesOnlyWhatNoRunningSaveNeeds) {
  const TempWriter self{TempSystemId("this boot"), 100, 5000};
  const std::string otherSystem = TempSystemId("another machine");
  auto named = [](std::string system, std::uint64_t pid, std::uint64_t started) {
    return TempNamePrefix("config.json", TempWriter{std::move(system), pid, started}) + "Xy12Ab";
  };
  struct Case {
    std::string name;
    bool regular;
    seconds age;
    bool stale;      // removed by a save
    bool temporary;  // removed by a logout
  };
  const Case cases[] = {
      {named(self.system, 200, 6000), true, seconds(1), false, true},  // a save running
      {named(self.system, 100, 5000), true, seconds(1), false, true},  // this process
      {named(self.system, 300, 7000), true, seconds(1), true, true},   // its writer ended
      {named(self.system, 200, 6001), true, seconds(1), true, true},   // its PID taken again
      {named(self.system, 200, 6000), true, hours(2), true, true},     // running far too long
      {named(otherSystem, 300, 7000), true, minutes(59), false, true},
      {named(otherSystem, 300, 7000), true, minutes(61), true, true},
      {"config.json.tmp-Ab12Cd", true, seconds(0), false, true},  // written by an older kavri
      {"config.json.tmp-Ab12Cd2", true, hours(1), false, true},
      {"config.json.tmp-Ab12Cd3", true, hours(1) + seconds(1), true, true},
      {"config.json.tmp-Ab12Cd4", true, -hours(3), false, true},  // dated ahead
      {named(self.system, 300, 7000) + "-dir", false, hours(2), false, false},
      {"config.json.tmp-", true, hours(2), false, false},
      {"config.json.tmp", true, hours(2), false, false},
      {"config.json", true, hours(2), false, false},
      {"other.json.tmp-Ab12Cd", true, hours(2), false, false},
      {"xconfig.json.tmp-Ab12Cd", true, hours(2), false, false},
  };
  for (TempFiles which : {TempFiles::kStale, TempFiles::kAll}) {
    fakes::FakeTempFileView view;
    view.self = self;
    view.running = {{100, 5000}, {200, 6000}};
    std::vector<std::string> want;
    for (const Case& c : cases) {
      view.entries.push_back({c.name, c.regular, c.age});
      if (which == TempFiles::kStale ? c.stale : c.temporary)
        want.push_back(c.name);
    }
    RemoveTempFiles("config.json", view, which);
    EXPECT_EQ(view.removed, want) << (which == TempFiles::kStale ? "stale" : "all");
  }

  // A system that cannot tell its processes apart goes by age alone.
  fakes::FakeTempFileView blind;
  blind.entries = {{named(self.system, 300, 7000), true, seconds(1)},
                   {named(self.system, 300, 7000) + "2", true, hours(2)}};
  RemoveTempFiles("config.json", blind, TempFiles::kStale);
  EXPECT_EQ(blind.removed, std::vector<std::string>{named(self.system, 300, 7000) + "2"});
}

}  // namespace
}  // namespace kavri::platform
