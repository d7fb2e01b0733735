/*
 * Runs the platform functions against the real Windows API: files, access lists, temporary file
 * clean-up, directories and child programs. Each test works in its own TempDir and checks both the
 * returned error text and what the file system holds afterwards, often by counting entries to show
 * that no temporary file stayed behind. AccessList, OwnSid and UnderWine serve the privacy test,
 * which compares SDDL strings. ScopedEnv and the current directory change state of the whole
 * process, so the program test puts both back before it ends.
 */
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_rules.h"
#include "platform/windows_text.h"

namespace kavri::platform {
namespace {

// A fresh directory under the temporary folder, removed with its files.
class TempDir {
 public:
  // The process ID separates test programs running at the same time, and the static counter
  // separates the objects within one. EXPECT is used because gtest's ASSERT macros return from the
  // function, which a constructor does not allow.
  TempDir() {
    wchar_t base[MAX_PATH + 1];
    // The returned length leaves out the terminating null, so it can bound the view directly.
    DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    static int counter = 0;
    path_ = JoinWindowsPath({WideToUtf8(std::wstring_view(base, n)),
                             "kavri-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(++counter)});
    EXPECT_TRUE(MakeDirAll(path_, 0700).has_value());
  }
  // Removal goes one level deep: DeleteFileW does not delete directories, and RemoveDirectoryW
  // removes only an empty one. A test that makes subdirectories therefore has to remove them
  // itself before this runs.
  ~TempDir() {
    std::wstring pattern = Utf8ToWide(path_ + "\\*");
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW(pattern.c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
          ::DeleteFileW(Utf8ToWide(path_ + "\\" + WideToUtf8(name)).c_str());
      } while (::FindNextFileW(find, &found));
      ::FindClose(find);
    }
    ::RemoveDirectoryW(Utf8ToWide(path_).c_str());
  }
  const std::string& Path() const { return path_; }
  std::string Join(std::string_view name) const { return JoinWindowsPath({path_, name}); }
  // Counts directories as well as files, leaving out only "." and "..". Tests that make a
  // subdirectory include it in the number they expect.
  int CountFiles() const {
    int count = 0;
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW(Utf8ToWide(path_ + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
      return 0;
    do {
      std::wstring name = found.cFileName;
      count += (name != L"." && name != L"..") ? 1 : 0;
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    return count;
  }

 private:
  std::string path_;
};

TEST(Files, ReadWriteRemove) {
  TempDir dir;
  const std::string file = dir.Join("config.json");

  auto missing = ReadFile(file, 1 << 20);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotExist);
  EXPECT_EQ(missing.error().message,
            "open " + file + ": the system cannot find the file specified");
  // Windows reports a missing directory with a different error code than a missing file; both must
  // arrive as kNotExist.
  auto missingDir = ReadFile(dir.Join("no\\config.json"), 1 << 20);
  ASSERT_FALSE(missingDir.has_value());
  EXPECT_EQ(missingDir.error().kind, ErrorKind::kNotExist);

  // The first write creates the file and the second replaces it. The count of 1 below then shows
  // that neither left a temporary file.
  ASSERT_TRUE(WriteFileAtomic(file, "{\n  \"host\": \"\xc3\xa9\"\n}", 0600).has_value());
  ASSERT_TRUE(WriteFileAtomic(file, "new\ncontent\n", 0600).has_value());
  EXPECT_EQ(ReadFile(file, 1 << 20).value_or("?"), "new\ncontent\n");
  EXPECT_EQ(dir.CountFiles(), 1);

  ASSERT_TRUE(RemoveFile(file).has_value());
  auto gone = RemoveFile(file);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, ErrorKind::kNotExist);
  EXPECT_EQ(gone.error().message, "remove " + file + ": the system cannot find the file specified");
}

// The access list of `path`, read back from the file system, as SDDL: "D:",
// its flags ("P" when protected), then its entries, sorted, since Wine gives
// them in an order of its own.
std::string AccessList(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Only the DACL is asked for, so owner and group stay out of the text. The descriptor is
  // allocated by the system and must be released with LocalFree, as must the converted string.
  if (::GetNamedSecurityInfoW(Utf8ToWide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return "unreadable";
  wchar_t* text = nullptr;
  std::string sddl = "unconvertible";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    sddl = WideToUtf8(text);
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  // Without a "(" find returns npos, which min turns into the size. The loop is then skipped and
  // texts such as "unreadable" come back whole, to show up in the failed comparison.
  const std::size_t first = std::min(sddl.find('('), sddl.size());
  std::vector<std::string> entries;
  for (std::size_t at = first; at < sddl.size();) {
    const std::size_t end = std::min(sddl.find(')', at) + 1, sddl.size());
    entries.push_back(sddl.substr(at, end - at));
    at = end;
  }
  // Sorting puts the user's entry before SYSTEM's, since "-" in "S-1-" sorts before "Y" in "SY".
  // The expected strings are written in that order.
  std::sort(entries.begin(), entries.end());
  std::string sorted = sddl.substr(0, first);
  for (const std::string& entry : entries)
    sorted += entry;
  return sorted;
}

std::string OwnSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // The system writes a TOKEN_USER followed by the SID it points to, so the buffer needs the
  // structure's alignment and must stay alive until the SID has been converted.
  alignas(TOKEN_USER) char buffer[256];
  DWORD size = 0;
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  ::CloseHandle(token);
  wchar_t* text = nullptr;
  EXPECT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text));
  std::string sid = WideToUtf8(text);
  ::LocalFree(text);
  return sid;
}

// Wine keeps a file's access list as its POSIX mode: it reads back the
// entries that mode allows, never the "protected" flag.
bool UnderWine() {
  // Wine's ntdll exports this function and the one of Windows does not.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The token file and the directories made for it are the user's alone, also
// inside a folder that everyone may read: their access lists are protected
// and grant the user and SYSTEM only. The folder itself is left as it was.
TEST(Files, SavedFilesAndNewDirectoriesArePrivateInAnyFolder) {
  TempDir dir;
  const std::string shared = dir.Join("shared");
  // The entry gives everyone (WD) full access and is inherited by files and directories, so
  // anything made in the folder without an access list of its own would be open too.
  PSECURITY_DESCRIPTOR open = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, open, FALSE};
  ASSERT_TRUE(::CreateDirectoryW(Utf8ToWide(shared).c_str(), &attributes));
  ::LocalFree(open);
  // Read back instead of assumed, so the last comparison holds whatever form the system stores the
  // list in.
  const std::string before = AccessList(shared);
  ASSERT_NE(before.find(";;;WD)"), std::string::npos) << before;  // everyone may read

  // Neither directory exists yet, so one MakeDirAll call has to create both; each is checked, not
  // just the innermost.
  const std::string made = JoinWindowsPath({shared, ".config"});
  const std::string nested = JoinWindowsPath({made, "kavri"});
  ASSERT_TRUE(MakeDirAll(nested, 0700).has_value());
  const std::string inShared = JoinWindowsPath({shared, "config.json"});
  const std::string inNested = JoinWindowsPath({nested, "config.json"});
  ASSERT_TRUE(WriteFileAtomic(inShared, "{}", 0600).has_value());
  // Replacing goes over a file that already exists, and the result must be as private as a newly
  // created one.
  ASSERT_TRUE(WriteFileAtomic(inShared, "{\n}", 0600).has_value());  // replaced
  ASSERT_TRUE(WriteFileAtomic(inNested, "{}", 0600).has_value());

  const std::string sid = OwnSid();
  const std::string flags = UnderWine() ? "D:" : "D:P";
  const std::string file = flags + "(A;;FA;;;" + sid + ")(A;;FA;;;SY)";
  const std::string directory = flags + "(A;OICI;FA;;;" + sid + ")(A;OICI;FA;;;SY)";
  EXPECT_EQ(AccessList(inShared), file);
  EXPECT_EQ(AccessList(inNested), file);
  EXPECT_EQ(AccessList(made), directory);
  EXPECT_EQ(AccessList(nested), directory);
  EXPECT_EQ(AccessList(shared), before);

  // Files go first, then directories from the innermost out, because each must be empty when it is
  // removed.
  for (const std::string& f : {inShared, inNested})
    ::DeleteFileW(Utf8ToWide(f).c_str());
  for (const std::string& d : {nested, made, shared})
    ::RemoveDirectoryW(Utf8ToWide(d).c_str());
}

// A directory in the target's place refuses the rename: it is kept as it
// was and no temporary file is left beside it.
TEST(Files, FailedRenameKeepsTheTargetAndLeavesNoTemporary) {
  TempDir dir;
  const std::string taken = dir.Join("config.json");
  ASSERT_TRUE(MakeDirAll(taken, 0700).has_value());
  // The file inside makes the directory non-empty and gives the test something to find unchanged
  // later.
  ASSERT_TRUE(WriteFileAtomic(taken + "\\keep", "kept", 0600).has_value());
  auto written = WriteFileAtomic(taken, "new", 0600);
  ASSERT_FALSE(written.has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the temporary name differs from run to run.
  EXPECT_EQ(written.error().message.rfind("rename " + taken + ".tmp-", 0), 0u)
      << written.error().message;
  EXPECT_EQ(ReadFile(taken + "\\keep", 1 << 20).value_or("?"), "kept");
  // The one entry is the config.json directory itself.
  EXPECT_EQ(dir.CountFiles(), 1);
  (void)RemoveFile(taken + "\\keep");
  ::RemoveDirectoryW(Utf8ToWide(taken).c_str());
}

TEST(Files, ReadRefusesDevicesAndFilesOverTheLimit) {
  TempDir dir;
  const std::string big = dir.Join("big");
  ASSERT_TRUE(WriteFileAtomic(big, std::string(1025, 'x'), 0600).has_value());
  // The limit is inclusive: 1025 bytes pass with a limit of 1025 and fail below with 1024.
  EXPECT_EQ(ReadFile(big, 1025).value_or("?"), std::string(1025, 'x'));
  // The three cases fail at different points: the device and the large file with a "read" error
  // after opening, the directory already with an "open" error.
  const std::pair<std::string, std::string> cases[] = {
      {"NUL", "read NUL: not a regular file"},
      {big, "read " + big + ": file too large (over 1 KiB)"},
      {dir.Path(), "open " + dir.Path() + ": access is denied"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    auto read = ReadFile(path, 1024);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, want);
  }
}

// A save clears away only what no running save needs: files of writers that
// have ended (or whose process ID another process now has), and files
// unchanged for over an hour; a logout clears away every one.
TEST(Files, OnlyStaleTemporaryFilesAreRemovedBySaves) {
  TempDir dir;
  const std::string file = dir.Join("config.json");
  // TempNameWriter is given a bare file name, so the directory is cut off. The "x" stands in for
  // the tail that follows the prefix in a full name. The parsed result supplies this process's own
  // system, ID and start time.
  const std::string ownPrefix = TempFilePrefix(file);
  const std::optional<TempWriter> self =
      TempNameWriter(ownPrefix.substr(ownPrefix.rfind('\\') + 1) + "x", "config.json");
  ASSERT_TRUE(self.has_value()) << ownPrefix;
  // Builds a name as a writer on this same system would, varying only the process ID and start
  // time, so that those two alone decide whether it is stale.
  auto name = [&](std::uint64_t pid, std::uint64_t started) {
    const std::string prefix = TempNamePrefix(file, TempWriter{self->system, pid, started});
    return prefix.substr(prefix.rfind('\\') + 1) + "Ab12Cd";
  };
  struct Case {
    std::string name;
    bool old;
    bool stale;
  };
  // In order: this running process; the same ID with another start time, so a different process;
  // an ID not in use; a name without a usable writer, first young and then old; and an old file
  // that belongs to another target.
  const Case cases[] = {
      {name(self->pid, self->started), false, false},
      {name(self->pid, self->started + 1), false, true},
      {name(0xfffffff0u, self->started), false, true},  // no such process
      {"config.json.tmp-1234-5", false, false},
      {"config.json.tmp-1234-6", true, true},
      {"other.json.tmp-1234-5", true, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileAtomic(dir.Join(c.name), "token", 0600).has_value());
    if (!c.old)
      continue;
    // FILE_WRITE_ATTRIBUTES is the access that SetFileTime needs; the contents are not touched.
    HANDLE h = ::CreateFileW(Utf8ToWide(dir.Join(c.name)).c_str(), FILE_WRITE_ATTRIBUTES, 0,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    // The two 32-bit halves are joined so that the subtraction can borrow across them.
    ULARGE_INTEGER then{{now.dwLowDateTime, now.dwHighDateTime}};
    // File times count 100-nanosecond steps, 10,000,000 to the second, so this is 72,000,000,000
    // steps or two hours, well past the one-hour limit.
    then.QuadPart -= 2ULL * 3600 * 10'000'000;
    const FILETIME old{then.LowPart, then.HighPart};
    EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &old));
    ::CloseHandle(h);
  }
  // A directory whose name matches the temporary pattern must survive both the save and
  // RemoveTempFiles; the counts of 5 and 3 include it.
  ASSERT_TRUE(::CreateDirectoryW(Utf8ToWide(dir.Join("config.json.tmp-dir")).c_str(), nullptr));
  ASSERT_TRUE(WriteFileAtomic(file, "new", 0600).has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadFile(dir.Join(c.name), 1024).has_value(), !c.stale);
  }
  EXPECT_EQ(dir.CountFiles(), 5);  // config.json, the three kept, the directory

  // Unlike the save, this also takes the running process's file and the young one, which brings
  // the count from 5 to 3.
  RemoveTempFiles(file);
  EXPECT_EQ(dir.CountFiles(), 3);  // config.json, other.json.tmp-1234-5, the directory
  EXPECT_EQ(ReadFile(dir.Join("other.json.tmp-1234-5"), 1024).value_or("?"), "token");
  ::RemoveDirectoryW(Utf8ToWide(dir.Join("config.json.tmp-dir")).c_str());
}

TEST(Files, MakeDirAll) {
  TempDir dir;
  // Mixed separators are used on purpose, and three levels are missing at once. The repeated call
  // shows that an existing directory counts as success.
  const std::string nested = dir.Join("a\\b/c");
  ASSERT_TRUE(MakeDirAll(nested, 0700).has_value());
  ASSERT_TRUE(MakeDirAll(nested, 0700).has_value());
  ASSERT_TRUE(WriteFileAtomic(JoinWindowsPath({nested, "f"}), "x", 0600).has_value());

  // A file where a directory is needed: the error names that place.
  const std::string blocker = dir.Join("file");
  ASSERT_TRUE(WriteFileAtomic(blocker, "x", 0600).has_value());
  // Whether the file is the last element or one in the middle, the message must name the file and
  // not the path asked for.
  for (const std::string& path : {blocker, JoinWindowsPath({blocker, "sub"})}) {
    auto made = MakeDirAll(path, 0700);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message, "mkdir " + blocker + ": not a directory");
  }

  RemoveFile(JoinWindowsPath({nested, "f"}));
  ::RemoveDirectoryW(Utf8ToWide(nested).c_str());
  ::RemoveDirectoryW(Utf8ToWide(dir.Join("a\\b")).c_str());
  ::RemoveDirectoryW(Utf8ToWide(dir.Join("a")).c_str());
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(Utf8ToWide(name)) {
    // The old value has to be read before the new one is set.
    old_ = GetEnv(name);
    ::SetEnvironmentVariableW(name_.c_str(), Utf8ToWide(value).c_str());
  }
  // A null value deletes the variable. Since GetEnv gives an empty string for an unset variable,
  // one that was set but empty is also deleted here.
  ~ScopedEnv() {
    ::SetEnvironmentVariableW(name_.c_str(), old_.empty() ? nullptr : Utf8ToWide(old_).c_str());
  }

 private:
  std::wstring name_;
  std::string old_;
};

TEST(RunProgram, SearchesPathButNeverTheCurrentDirectory) {
  wchar_t system[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  const std::string systemDir = WideToUtf8(std::wstring_view(system, n));
  TempDir dir;
  // A copy of cmd.exe gives a working program under a name that is not expected anywhere else, so
  // finding it depends on the search alone.
  ASSERT_TRUE(::CopyFileW(Utf8ToWide(systemDir + "\\cmd.exe").c_str(),
                          Utf8ToWide(dir.Join("kavri-probe.exe")).c_str(), FALSE));

  // The old directory is put back at the end, before TempDir's destructor runs, because Windows
  // does not remove a directory that is a process's current one.
  wchar_t old[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, old);
  ::SetCurrentDirectoryW(Utf8ToWide(dir.Path()).c_str());
  {
    // The copy in the current directory is not found, not even through "."
    // or an empty entry of PATH.
    ScopedEnv path("PATH", systemDir + ";.;;");
    // The block ends the life of the changed PATH before the next one sets its own.
    auto run = RunProgram("kavri-probe", {"/c", "exit 0"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message, "exec: \"kavri-probe\": executable file not found in %PATH%");
  }
  {
    // The quotes around the directory check that the search removes them as SplitList does.
    ScopedEnv path("PATH", "\"" + dir.Path() + "\";" + systemDir);
    // The program is named without an extension, so ".EXE" has to come from this list.
    ScopedEnv pathext("PATHEXT", ".COM;.EXE");
    EXPECT_TRUE(RunProgram("kavri-probe", {"/c", "exit 0"}).has_value());
    // The program was found and ran; its non-zero exit code alone makes the result an error.
    auto run = RunProgram("kavri-probe", {"/c", "exit 3"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message, "exit status 3");
  }
  ::SetCurrentDirectoryW(old);
}

}  // namespace
}  // namespace kavri::platform
