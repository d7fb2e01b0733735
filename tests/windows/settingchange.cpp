// Test helper: "settingchange COMMAND" runs COMMAND (one argument, a whole
// command line) while a hidden top-level window listens to the
// WM_SETTINGCHANGE messages broadcast meanwhile, as Explorer does before it
// starts new consoles with the changed environment. Prints the area of each
// (such as "Environment"), one per line, and ends with COMMAND's exit code.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> areas;

LRESULT CALLBACK Listen(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETTINGCHANGE) {
    const auto* area = reinterpret_cast<const wchar_t*>(lparam);
    areas.emplace_back(area != nullptr ? area : L"(none)");
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void Pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) {
    std::fprintf(stderr, "usage: settingchange COMMAND\n");
    return 2;
  }
  WNDCLASSW type{};
  type.lpfnWndProc = Listen;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.lpszClassName = L"kavri-settingchange";
  // A top-level window, never shown: broadcasts skip message-only windows.
  if (::RegisterClassW(&type) == 0 ||
      ::CreateWindowExW(0, type.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                        type.hInstance, nullptr) == nullptr) {
    std::fprintf(stderr, "settingchange: no window (error %lu)\n", ::GetLastError());
    return 1;
  }
  std::wstring command = argv[1];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child)) {
    std::fprintf(stderr, "settingchange: cannot start %ls (error %lu)\n", command.c_str(),
                 ::GetLastError());
    return 1;
  }
  // The sender waits for every window to answer: keep answering until the
  // command ends.
  while (::MsgWaitForMultipleObjects(1, &child.hProcess, FALSE, INFINITE, QS_ALLINPUT) !=
         WAIT_OBJECT_0)
    Pump();
  Pump();
  DWORD code = 1;
  ::GetExitCodeProcess(child.hProcess, &code);
  for (const auto& area : areas)
    std::printf("%ls\n", area.c_str());
  return static_cast<int>(code);
}
