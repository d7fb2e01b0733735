/*
 * Exercises the choice of a certificate location, the loading of it and the check of OpenSSL
 * configuration files against real files in a temporary tree. The fixture builds the tree afresh
 * for each test; a test then adds the FIFOs and oversized files it needs and runs a table of cases
 * over them. Expected errors are put together from the same absolute paths the cases pass in, so a
 * failure that names the wrong file is caught as well as one with the wrong wording.
 */
#include "client/ca_certs_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/test_server_posix.h"

namespace kavri::client {
namespace {

namespace fs = std::filesystem;

// A directory tree of candidate places, removed at the end.
class CaCertsTest : public ::testing::Test {
 protected:
  // Only `hashed` must qualify as a hashed directory: its entry is eight lowercase hex digits, a
  // dot and a number. `crl-only` holds just a revocation list (".r0"), and `named` holds near
  // misses: an ordinary name, uppercase digits and seven digits instead of eight.
  CaCertsTest() {
    std::string pattern = ::testing::TempDir() + "kavri-ca-XXXXXX";
    // mkdtemp replaces the six X's inside `pattern` itself, so root_ can be set only after this
    // call.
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

  // Writing a name again replaces its content, which the tests rely on for bundle.pem and
  // main.cnf. The stream is a temporary, closed at the end of its statement, so the content is in
  // place when this returns.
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
  // The first three entries must each be passed over for a different reason (missing, empty, a
  // directory) before bundle.pem is accepted.
  const std::vector<std::string> allFiles = {At("missing.pem"), At("empty.pem"), At("hashed"),
                                             At("bundle.pem")};
  // The /x paths are not made by the fixture: values from the environment must come back unprobed,
  // even with good candidates at hand. The directory lists also contain bundle.pem, a file, which
  // must not count as a directory.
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

// Certificate files are read like any other file: nothing blocks on a FIFO,
// nothing beyond the bound is read, and the error names the file.
TEST_F(CaCertsTest, LoadsOnlyRegularFilesOfBoundedSize) {
  // Nothing ever writes to these FIFOs, so a plain blocking open for reading would hang the test
  // rather than fail it.
  ASSERT_EQ(::mkfifo(At("fifo.pem").c_str(), 0600), 0);
  // Replaces the fixture's "cert", so the text expected in `pem` below can only come from this
  // file.
  Make("bundle.pem", "PEM");
  Make("huge.pem", "");
  // One byte over the bound: 16777216 + 1 = 16777217.
  fs::resize_file(At("huge.pem"), kMaxCaFileBytes + 1);  // sparse: no disk used
  Make("fifo-dir/other-name", "");
  ASSERT_EQ(::mkfifo(At("fifo-dir/5ad8a5d6.0").c_str(), 0600), 0);
  Make("crl-dir/5ad8a5d6.r0", "");
  fs::resize_file(At("crl-dir/5ad8a5d6.r0"), kMaxCaFileBytes + 1);
  // `named` is searched before `fifo-dir` in one case; this FIFO has no hashed name, so the error
  // must name the one in `fifo-dir` instead.
  ASSERT_EQ(::mkfifo(At("named/not-hashed").c_str(), 0600), 0);

  const std::string tooLarge = ": file too large (over 16 MiB)";
  struct Case {
    const char* name;
    CaLocations where;
    bool checkDir;
    std::string error;  // empty: loads
  };
  // `fifo-dir` appears with and without the check: only `checkDir` turns its FIFO into a failure.
  // A directory that does not exist passes even when checked.
  const Case cases[] = {
      {"bundle and directory", {At("bundle.pem"), At("hashed")}, true, ""},
      {"missing bundle",
       {At("missing.pem"), ""},
       true,
       "open " + At("missing.pem") + ": no such file or directory"},
      {"FIFO as bundle",
       {At("fifo.pem"), ""},
       true,
       "read " + At("fifo.pem") + ": not a regular file"},
      {"bundle too large", {At("huge.pem"), ""}, true, "read " + At("huge.pem") + tooLarge},
      {"FIFO in the directory",
       {"", At("named") + ":" + At("fifo-dir")},
       true,
       "read " + At("fifo-dir/5ad8a5d6.0") + ": not a regular file"},
      {"revocation list too large",
       {"", At("crl-dir")},
       true,
       "read " + At("crl-dir/5ad8a5d6.r0") + tooLarge},
      {"system directory, not checked", {"", At("fifo-dir")}, false, ""},
      {"missing directory", {"", At("missing")}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<CaTrust> trust = LoadCaCertificates(c.where, c.checkDir);
    if (c.error.empty()) {
      ASSERT_TRUE(trust.has_value()) << trust.error().message;
      EXPECT_EQ(trust->pem, c.where.file.empty() ? "" : "PEM");
      EXPECT_EQ(trust->dir, c.where.dir);
    } else {
      ASSERT_FALSE(trust.has_value());
      EXPECT_EQ(trust.error().message, c.error);
    }
  }
}

// OpenSSL opens its configuration, and what that includes, with a blocking
// call: every file it would read is checked first, found as OpenSSL finds
// includes, and one FIFO or oversized file anywhere fails.
TEST_F(CaCertsTest, OpenSslConfigurationHoldsOnlyRegularFilesOfBoundedSize) {
  ASSERT_EQ(::mkfifo(At("fifo.cnf").c_str(), 0600), 0);
  Make("conf.d/a.cnf", "[x]\n");
  Make("conf.d/notes.txt", "");
  Make("fifo.d/ok.conf", "");
  ASSERT_EQ(::mkfifo(At("fifo.d/late.cnf").c_str(), 0600), 0);
  // Neither "*.cnf" nor "*.conf", so including the directory must report late.cnf and not this
  // FIFO.
  ASSERT_EQ(::mkfifo(At("fifo.d/ignored.txt").c_str(), 0600), 0);
  Make("huge.cnf", "");
  fs::resize_file(At("huge.cnf"), kMaxCaFileBytes + 1);
  // Includes itself, so only the limit on nesting can end the check.
  Make("loop.cnf", ".include " + At("loop.cnf") + "\n");
  // The base for relative includes: "fifo.cnf" is then looked up as root_/fifo.cnf.
  loopback::ScopedEnv includeBase("OPENSSL_CONF_INCLUDE", root_.c_str());

  const std::string notRegular = ": not a regular file";
  struct Case {
    const char* name;
    std::string config;  // written to main.cnf; empty: OPENSSL_CONF names `path`
    std::string path;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"the file itself", "", At("fifo.cnf"), "read " + At("fifo.cnf") + notRegular},
      {"too large", "", At("huge.cnf"),
       "read " + At("huge.cnf") + ": file too large (over 16 MiB)"},
      {"missing: left to OpenSSL", "", At("missing.cnf"), ""},
      {"includes that are fine, a missing one among them",
       "openssl_conf = a\n.include " + At("conf.d") + "\n .include=missing.cnf # gone\n", "", ""},
      {"an absolute include", ".include " + At("fifo.cnf") + "\n", "",
       "read " + At("fifo.cnf") + notRegular},
      {"\"=\" and quotes", ".include = \"" + At("fifo.cnf") + "\"\n", "",
       "read " + At("fifo.cnf") + notRegular},
      {"relative to OPENSSL_CONF_INCLUDE", "\t.include fifo.cnf\n", "",
       "read " + At("fifo.cnf") + notRegular},
      {"relative to the include directory",
       ".pragma dollarid:on, includedir:" + At("fifo.d") + "\n.include late.cnf\n", "",
       "read " + At("fifo.d/late.cnf") + notRegular},
      {"a directory's configuration files only", ".include " + At("fifo.d") + "\n", "",
       "read " + At("fifo.d/late.cnf") + notRegular},
      {"included from an included file", ".include " + At("next.cnf") + "\n", "",
       "read " + At("fifo.cnf") + notRegular},
      {"includes without end", ".include " + At("loop.cnf") + "\n", "",
       "read " + At("loop.cnf") + ": includes nested too deep"},
      {"words that are not directives", "x = .include " + At("fifo.cnf") + "\n", "", ""},
  };
  // The second level of the nested case: main.cnf includes this file, whose relative name in turn
  // leads to the FIFO.
  Make("next.cnf", ".include fifo.cnf\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    if (path.empty()) {
      Make("main.cnf", c.config);
      path = At("main.cnf");
    }
    Status checked = CheckOpenSslConfig(path);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().message;
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace kavri::client
