#include "client/ca_certs_posix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kavri::client {
namespace {

namespace fs = std::filesystem;

// A directory tree of candidate places, removed at the end.
class CaCertsTest : public ::testing::Test {
 protected:
  CaCertsTest() {
    std::string pattern = ::testing::TempDir() + "kavri-ca-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    Make("hashed/5ad8a5d6.0", "cert");
    Make("crl-only/5ad8a5d6.r0", "crl");
    Make("named/ca.pem", "cert");
    Make("named/5AD8A5D6.0", "cert");
    Make("named/5ad8a5d.0", "cert");
    Make("bundle.pem", "cert");
    Make("empty.pem", "");
  }
  ~CaCertsTest() override { fs::remove_all(root_); }

  void Make(const std::string& name, const std::string& content) {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << content;
  }
  std::string At(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
};

TEST_F(CaCertsTest, TakesTheEnvironmentThenHashedDirectoriesThenBundles) {
  struct Case {
    const char* name;
    std::string envFile, envDir;
    std::vector<std::string> dirs, files;
    std::optional<CaLocations> want;
  };
  const std::vector<std::string> allFiles = {At("missing.pem"), At("empty.pem"), At("hashed"),
                                             At("bundle.pem")};
  const Case cases[] = {
      {"file from the environment",
       "/x/ca.pem",
       "",
       {At("hashed")},
       allFiles,
       CaLocations{"/x/ca.pem", ""}},
      {"directory from the environment",
       "",
       "/x/certs",
       {At("hashed")},
       allFiles,
       CaLocations{"", "/x/certs"}},
      {"both from the environment",
       "/x/ca.pem",
       "/x/certs",
       {},
       {},
       CaLocations{"/x/ca.pem", "/x/certs"}},
      {"hashed directory before any bundle",
       "",
       "",
       {At("missing"), At("named"), At("crl-only"), At("bundle.pem"), At("hashed")},
       allFiles,
       CaLocations{"", At("hashed")}},
      {"first usable bundle", "", "", {At("named")}, allFiles, CaLocations{At("bundle.pem"), ""}},
      {"nothing usable",
       "",
       "",
       {At("missing"), At("named")},
       {At("missing.pem"), At("empty.pem"), At("hashed")},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindCaCertificates(c.envFile, c.envDir, CaCandidates{c.dirs, c.files}), c.want);
  }
}

}  // namespace
}  // namespace kavri::client
