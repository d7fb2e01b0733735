// Windows implementation of the platform layer. Text crosses this layer as
// UTF-8; the wide (UTF-16) Windows functions are used for every name.
#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/platform.h"
#include "platform/windows_rules.h"
#include "platform/windows_text.h"

namespace kavri::platform {
namespace {

std::unexpected<Error> OsError(std::string_view op, std::string_view path, DWORD err) {
  ErrorKind kind = (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
                       ? ErrorKind::kNotExist
                       : ErrorKind::kOther;
  return Fail(std::string(op) + " " + std::string(path) + ": " + WindowsErrorText(err), kind);
}

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = INVALID_HANDLE_VALUE; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = other.h_;
      other.h_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void Reset() {
    if (Valid())
      ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// Console output: text is shown through the wide console API so that UTF-8
// appears right whatever the console's code page. A UTF-8 sequence split
// between two writes is held back until its end arrives.
struct ConsoleStream {
  std::string pending;
};

Status WriteConsoleText(HANDLE h, const char* name, ConsoleStream& stream, std::string_view data) {
  std::string text = stream.pending + std::string(data);
  std::size_t complete = CompleteUtf8Prefix(text);
  stream.pending = text.substr(complete);
  std::wstring wide = Utf8ToWide(std::string_view(text).substr(0, complete));
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD chunk = static_cast<DWORD>(rest.size() < 8192 ? rest.size() : 8192);
    DWORD written = 0;
    if (!::WriteConsoleW(h, rest.data(), chunk, &written, nullptr))
      return OsError("write", name, ::GetLastError());
    if (written == 0)
      return Fail("short write");
    rest.remove_prefix(written);
  }
  return {};
}

Status WriteAll(DWORD which, const char* name, ConsoleStream& console, std::string_view data) {
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE)
    return OsError("write", name, ERROR_INVALID_HANDLE);
  if (IsConsole(h))
    return WriteConsoleText(h, name, console, data);
  while (!data.empty()) {
    DWORD chunk = data.size() < (1u << 30) ? static_cast<DWORD>(data.size()) : (1u << 30);
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr))
      return OsError("write", name, ::GetLastError());
    if (written == 0)
      return Fail("short write");
    data.remove_prefix(written);
  }
  return {};
}

ConsoleStream stdoutConsole;
ConsoleStream stderrConsole;

// Console input arrives as UTF-16 and is handed out as UTF-8; what does not
// fit into the caller's buffer waits here for the next read.
std::string stdinPending;

std::uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The clean-up's view of a target's directory and of this machine's
// processes. A process is its ID and its creation time, so that a reused ID
// does not pass for the old process; the system is the computer's name, so
// that a directory shared between machines is judged by age alone.
class SystemTempView final : public TempFileView {
 public:
  explicit SystemTempView(const std::string& target) {
    const std::size_t nameStart = target.find_last_of("\\/:") + 1;  // npos + 1 == 0
    dirPrefix_ = target.substr(0, nameStart);
  }

  std::vector<Entry> Entries(std::string_view prefix) override {
    std::vector<Entry> entries;
    WIN32_FIND_DATAW found{};
    HANDLE search =
        ::FindFirstFileW(Utf8ToWide(dirPrefix_ + std::string(prefix) + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
      return entries;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    do {
      // The pattern also matches short (8.3) names; the rule checks the long
      // name.
      const auto age =
          static_cast<std::int64_t>(FileTimeValue(now) - FileTimeValue(found.ftLastWriteTime)) /
          10'000'000;
      entries.push_back(Entry{
          WideToUtf8(found.cFileName),
          (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0,
          std::chrono::seconds(age)});
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return entries;
  }

  std::optional<TempWriter> Self() override { return SelfWriter(); }

  bool Running(std::uint64_t pid, std::uint64_t started) override {
    if (pid > 0xffffffffu)
      return false;
    Handle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process.Valid())
      return ::GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process.Get(), &created, &exited, &kernel, &user))
      return true;
    DWORD code = 0;
    return FileTimeValue(created) == started &&
           (!::GetExitCodeProcess(process.Get(), &code) || code == STILL_ACTIVE);
  }

  void Remove(const std::string& name) override {
    ::DeleteFileW(Utf8ToWide(dirPrefix_ + name).c_str());
  }

  // This process as temporary names record it.
  static std::optional<TempWriter> SelfWriter() {
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetComputerNameW(computer, &size) ||
        !::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
      return std::nullopt;
    return TempWriter{TempSystemId(WideToUtf8(std::wstring_view(computer, size))),
                      ::GetCurrentProcessId(), FileTimeValue(created)};
  }

 private:
  std::string dirPrefix_;
};

// The SID of the user this process runs as, in its text form.
Result<std::string> CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
    return OsError("open", "process token", ::GetLastError());
  Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !::GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size))
    return OsError("read", "process token", ::GetLastError());
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return OsError("read", "process token", ::GetLastError());
  std::string sid = WideToUtf8(text);
  ::LocalFree(text);
  return sid;
}

// Security attributes for a new file or directory: with a POSIX mode that
// grants nothing to group and others, the access list of PrivateAccessSddl;
// otherwise none, and the new item takes the access rules of its folder.
class CreationSecurity {
 public:
  static Result<CreationSecurity> For(unsigned mode, bool directory, std::string_view op,
                                      std::string_view path) {
    CreationSecurity security;
    if ((mode & 077) != 0)
      return security;
    auto sid = CurrentUserSid();
    if (!sid)
      return std::unexpected(sid.error());
    const std::wstring sddl = Utf8ToWide(PrivateAccessSddl(*sid, directory));
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &security.descriptor_, nullptr))
      return OsError(op, path, ::GetLastError());
    security.attributes_.lpSecurityDescriptor = security.descriptor_;
    return security;
  }
  CreationSecurity(const CreationSecurity&) = delete;
  CreationSecurity& operator=(const CreationSecurity&) = delete;
  CreationSecurity(CreationSecurity&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, nullptr)), attributes_(other.attributes_) {}
  CreationSecurity& operator=(CreationSecurity&&) = delete;
  ~CreationSecurity() {
    if (descriptor_ != nullptr)
      ::LocalFree(descriptor_);
  }
  // What CreateFileW and CreateDirectoryW take: null for no descriptor.
  SECURITY_ATTRIBUTES* Attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  CreationSecurity() = default;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// The outcome of one try of WriteFileAtomic; `lost` when the temporary file
// vanished before its rename, so that the write starts over with a new file.
struct Attempt {
  Status status;
  bool lost = false;
};

// One try of WriteFileAtomic: a fresh temporary file beside the target,
// written, flushed and renamed over it. While the file is open nothing else
// can remove it; between its closing and its rename a clean-up may.
Attempt WriteTemp(const std::string& path, const std::string& prefix, std::string_view data,
                  SECURITY_ATTRIBUTES* security) {
  // CREATE_NEW never reuses a name.
  static unsigned counter = 0;
  std::string temp;
  Handle file;
  for (int attempt = 0; attempt < 100 && !file.Valid(); ++attempt) {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    temp = prefix +
           std::to_string((static_cast<unsigned long long>(now.QuadPart) + ++counter) % 1000000);
    // The access list is set as the file is made and goes with it through
    // the rename.
    HANDLE h = ::CreateFileW(Utf8ToWide(temp).c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
        return Attempt{OsError("open", path + std::string(kTempMark) + "*", err)};
      continue;
    }
    file = Handle(h);
  }
  if (!file.Valid())
    return Attempt{OsError("open", path + std::string(kTempMark) + "*", ERROR_FILE_EXISTS)};

  const std::wstring wideTemp = Utf8ToWide(temp);
  auto fail = [&](std::string_view op, DWORD err) {
    file.Reset();
    ::DeleteFileW(wideTemp.c_str());
    return Attempt{OsError(op, temp, err)};
  };
  while (!data.empty()) {
    DWORD chunk = data.size() < (1u << 30) ? static_cast<DWORD>(data.size()) : (1u << 30);
    DWORD written = 0;
    if (!::WriteFile(file.Get(), data.data(), chunk, &written, nullptr))
      return fail("write", ::GetLastError());
    if (written == 0)
      return fail("write", ERROR_WRITE_FAULT);
    data.remove_prefix(written);
  }
  if (!::FlushFileBuffers(file.Get()))
    return fail("sync", ::GetLastError());
  HANDLE raw = file.Release();
  if (!::CloseHandle(raw)) {
    DWORD err = ::GetLastError();
    ::DeleteFileW(wideTemp.c_str());
    return Attempt{OsError("close", temp, err)};
  }
  // Another process that has the file open, or replaces it at the same
  // moment, makes Windows refuse the replacement for a while: it is tried
  // again shortly, a bounded number of times.
  const std::wstring widePath = Utf8ToWide(path);
  DWORD err = ERROR_SUCCESS;
  for (int tries = 0; tries < 50; ++tries) {
    if (::MoveFileExW(wideTemp.c_str(), widePath.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return Attempt{};
    err = ::GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION)
      break;
    ::Sleep(10);
  }
  if (err != ERROR_FILE_NOT_FOUND)
    ::DeleteFileW(wideTemp.c_str());
  return Attempt{OsError("rename", temp + " " + path, err), err == ERROR_FILE_NOT_FOUND};
}

bool IsAbsolute(std::string_view path) {
  std::size_t vol = VolumeNameLength(path);
  if (vol > 2)  // UNC
    return true;
  return vol == 2 && path.size() > 2 && IsPathSeparator(path[2]);
}

bool IsDirectory(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Tries `base` and, unless it already carries one of them, `base` with each
// executable extension.
std::string FindExecutableIn(const std::string& base, const std::vector<std::string>& exts) {
  auto isFile = [](const std::string& candidate) {
    DWORD attrs = ::GetFileAttributesW(Utf8ToWide(candidate).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
  };
  if (HasExtension(base, exts) && isFile(base))
    return base;
  for (const std::string& ext : exts) {
    if (isFile(base + ext))
      return base + ext;
  }
  return {};
}

// cmd.exe interprets these itself when it runs a batch file, whatever the
// quoting, so such an argument could run other commands.
bool UnsafeForBatch(const std::string& arg) {
  return arg.find_first_of("\"&|<>^%!()\r\n") != std::string::npos;
}

}  // namespace

const char kPathSeparator = '\\';

void InitProcess() {
  // The C runtime's streams must not turn "\n" into "\r\n" should anything
  // use them; the platform layer itself writes through the handles.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
}

std::vector<std::string> Arguments(int, char**) {
  // The C runtime's argv is in the ANSI code page; take the wide command line.
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide)
    return args;
  for (int i = 1; i < count; ++i)
    args.push_back(WideToUtf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::string GetEnv(const char* name) {
  std::wstring wname = Utf8ToWide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0)
      return {};
    if (n < value.size()) {
      value.resize(n);
      return WideToUtf8(value);
    }
    value.resize(n);
  }
}

std::string HomeDir() {
  return GetEnv("USERPROFILE");
}

std::string PathJoin(std::initializer_list<std::string_view> elements) {
  return JoinWindowsPath(elements);
}

Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes) {
  Handle file(::CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid())
    return OsError("open", path, ::GetLastError());
  // Devices such as CON or NUL and pipes are no files to read whole.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK)
    return Fail("read " + path + ": not a regular file");
  if (!::GetFileInformationByHandle(file.Get(), &info))
    return OsError("read", path, ::GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return Fail("read " + path + ": not a regular file");
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes)
    return Fail("read " + path + ": " + FileTooLargeReason(maxBytes));

  std::string content;
  content.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  for (;;) {
    // One byte past the limit tells a file that grew while being read.
    std::size_t room = maxBytes - content.size();
    DWORD want = static_cast<DWORD>(room < sizeof buffer ? room + 1 : sizeof buffer);
    DWORD n = 0;
    if (!::ReadFile(file.Get(), buffer, want, &n, nullptr))
      return OsError("read", path, ::GetLastError());
    if (n == 0)
      break;
    if (n > room)
      return Fail("read " + path + ": " + FileTooLargeReason(maxBytes));
    content.append(buffer, n);
  }
  return content;
}

Status MakeDirAll(const std::string& path, unsigned mode) {
  std::wstring wide = Utf8ToWide(path);
  DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY)
      return {};
    return Fail("mkdir " + path + ": not a directory");
  }
  std::string parent = ParentDir(path);
  if (!parent.empty() && parent != path) {
    if (auto made = MakeDirAll(parent, mode); !made)
      return made;
  }
  KAVRI_TRY_ASSIGN(CreationSecurity security, CreationSecurity::For(mode, true, "mkdir", path));
  if (!::CreateDirectoryW(wide.c_str(), security.Attributes())) {
    DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS && IsDirectory(wide))
      return {};
    return OsError("mkdir", path, err);
  }
  return {};
}

std::string TempFilePrefix(const std::string& path) {
  return TempNamePrefix(
      path, SystemTempView::SelfWriter().value_or(TempWriter{"0", ::GetCurrentProcessId(), 0}));
}

Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  KAVRI_TRY_ASSIGN(CreationSecurity security, CreationSecurity::For(mode, false, "open", path));
  const std::string name = path.substr(path.find_last_of("\\/:") + 1);  // npos + 1 == 0
  SystemTempView view(path);
  RemoveTempFiles(name, view, TempFiles::kStale);
  const std::string prefix = TempFilePrefix(path);

  // A clean-up that removes every temporary file (a logout) may take this
  // one away before its rename: then the data is written again, up to
  // kTempTries times in all.
  Attempt attempt;
  for (int tries = 0; tries < kTempTries; ++tries) {
    attempt = WriteTemp(path, prefix, data, security.Attributes());
    if (!attempt.lost)
      break;
  }
  return attempt.status;
}

void RemoveTempFiles(const std::string& path) {
  SystemTempView view(path);
  RemoveTempFiles(path.substr(path.find_last_of("\\/:") + 1), view, TempFiles::kAll);
}

Status RemoveFile(const std::string& path) {
  if (!::DeleteFileW(Utf8ToWide(path).c_str()))
    return OsError("remove", path, ::GetLastError());
  return {};
}

Status WriteStdout(std::string_view data) {
  return WriteAll(STD_OUTPUT_HANDLE, "/dev/stdout", stdoutConsole, data);
}
Status WriteStderr(std::string_view data) {
  return WriteAll(STD_ERROR_HANDLE, "/dev/stderr", stderrConsole, data);
}

Result<std::size_t> ReadStdin(char* buffer, std::size_t size) {
  if (size == 0)
    return 0;
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE)
    return 0;
  if (stdinPending.empty() && IsConsole(h)) {
    wchar_t wide[1024];
    DWORD n = 0;
    if (!::ReadConsoleW(h, wide, 1024, &n, nullptr))
      return OsError("read", "/dev/stdin", ::GetLastError());
    // Ctrl+Z at the start of a line ends console input.
    if (n == 0 || wide[0] == 0x1a)
      return 0;
    stdinPending = WideToUtf8(std::wstring_view(wide, n));
  }
  if (!stdinPending.empty()) {
    std::size_t n = stdinPending.size() < size ? stdinPending.size() : size;
    std::memcpy(buffer, stdinPending.data(), n);
    stdinPending.erase(0, n);
    return n;
  }
  DWORD chunk = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
  DWORD n = 0;
  if (!::ReadFile(h, buffer, chunk, &n, nullptr)) {
    DWORD err = ::GetLastError();
    if (err == ERROR_BROKEN_PIPE)  // the writing end is closed: end of input
      return 0;
    return OsError("read", "/dev/stdin", err);
  }
  return static_cast<std::size_t>(n);
}

bool StdinIsTerminal() {
  // GetFileType says "character device" for the null device too; only a
  // console answers GetConsoleMode.
  return IsConsole(::GetStdHandle(STD_INPUT_HANDLE));
}

bool StdoutIsTerminal() {
  return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE));
}

bool StderrIsTerminal() {
  return IsConsole(::GetStdHandle(STD_ERROR_HANDLE));
}

namespace {

// The console input mode from before echo went off. The control handler runs
// on a thread of its own, hence the atomic flag.
HANDLE echoConsole = nullptr;
DWORD savedInputMode = 0;
std::atomic<bool> echoHidden{false};

// Ctrl+C, Ctrl+Break or closing the console: put the mode back, then let the
// default handler end the process.
BOOL WINAPI OnConsoleEvent(DWORD) {
  if (echoHidden.load())
    ::SetConsoleMode(echoConsole, savedInputMode);
  return FALSE;
}

}  // namespace

void HideStdinEcho() {
  if (echoHidden.load())
    return;
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode))
    return;
  echoConsole = h;
  savedInputMode = mode;
  echoHidden.store(true);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  ::SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
}

void RestoreStdinEcho() {
  if (!echoHidden.load())
    return;
  ::SetConsoleMode(echoConsole, savedInputMode);
  echoHidden.store(false);
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

Status RunProgram(const std::string& program, const std::vector<std::string>& args) {
  std::string pathext = GetEnv("PATHEXT");
  if (pathext.empty())
    pathext = ".com;.exe;.bat;.cmd";
  std::vector<std::string> exts;
  for (std::string& ext : SplitList(pathext)) {
    if (!ext.empty() && ext[0] == '.')
      exts.push_back(std::move(ext));
  }

  // Look the program up on PATH ourselves: CreateProcessW and SearchPathW
  // would try the current directory first, where a planted git.exe must not
  // run. Relative entries of PATH are skipped for the same reason.
  std::string found;
  if (program.find_first_of("\\/:") != std::string::npos) {
    found = FindExecutableIn(program, exts);
  } else {
    for (const std::string& dir : SplitList(GetEnv("PATH"))) {
      if (!IsAbsolute(dir))
        continue;
      found = FindExecutableIn(JoinWindowsPath({dir, program}), exts);
      if (!found.empty())
        break;
    }
  }
  if (found.empty())
    return Fail("exec: \"" + program + "\": executable file not found in %PATH%");

  if (HasExtension(found, {".bat", ".cmd"})) {
    for (const std::string& arg : args) {
      if (UnsafeForBatch(arg))
        return Fail("exec: \"" + program + "\": cannot pass argument " + QuoteArgument(arg) +
                    " to the batch file " + found);
    }
  }

  std::string commandLine = QuoteArgument(found);
  for (const std::string& arg : args) {
    commandLine += ' ';
    commandLine += QuoteArgument(arg);
  }
  std::wstring wideCommandLine = Utf8ToWide(commandLine);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul.Valid())
    return OsError("open", "NUL", ::GetLastError());
  // The child gets inheritable copies of our output handles.
  auto inheritable = [](DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    HANDLE copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
      return Handle(nullptr);
    }
    return Handle(copy);
  };
  Handle out = inheritable(STD_OUTPUT_HANDLE);
  Handle err = inheritable(STD_ERROR_HANDLE);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.Get();
  startup.hStdOutput = out.Valid() ? out.Get() : nullptr;
  startup.hStdError = err.Valid() ? err.Get() : nullptr;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(Utf8ToWide(found).c_str(), wideCommandLine.data(), nullptr, nullptr, TRUE,
                        0, nullptr, nullptr, &startup, &info)) {
    return Fail("fork/exec " + found + ": " + WindowsErrorText(::GetLastError()));
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  nul.Reset();
  out.Reset();
  err.Reset();

  if (::WaitForSingleObject(process.Get(), INFINITE) != WAIT_OBJECT_0)
    return Fail("wait: " + WindowsErrorText(::GetLastError()));
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.Get(), &code))
    return Fail("wait: " + WindowsErrorText(::GetLastError()));
  if (code != 0)
    return Fail("exit status " + std::to_string(code));
  return {};
}

std::optional<std::string> ParentProcessName() {
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.Valid())
    return std::nullopt;
  const DWORD self = ::GetCurrentProcessId();
  std::optional<DWORD> parent;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Process32FirstW(snapshot.Get(), &entry); ok;
       ok = ::Process32NextW(snapshot.Get(), &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  if (!parent)
    return std::nullopt;
  entry = PROCESSENTRY32W{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Process32FirstW(snapshot.Get(), &entry); ok;
       ok = ::Process32NextW(snapshot.Get(), &entry)) {
    if (entry.th32ProcessID == *parent) {
      entry.szExeFile[MAX_PATH - 1] = L'\0';
      return WideToUtf8(entry.szExeFile);
    }
  }
  return std::nullopt;
}

void SleepSeconds(int seconds) {
  if (seconds > 0)
    ::Sleep(static_cast<DWORD>(seconds) * 1000);
}

}  // namespace kavri::platform
