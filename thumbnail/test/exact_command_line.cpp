// Starts the VeltisThumbSetup.exe beside this program with a command line exactly as given, and
// exits with its exit code (100 when it cannot be started). `wine prog args` builds a program's
// command line from its arguments, quoting as it sees fit; a launcher's CreateProcessW passes the
// text on untouched, doubled blanks and quotes included.
//   exact_command_line.exe <the registrar's whole command line>
#include <windows.h>

namespace {

constexpr wchar_t kSetupName[] = L"VeltisThumbSetup.exe";
constexpr DWORD kSetupNameLength = sizeof kSetupName / sizeof kSetupName[0] - 1;
constexpr int kCannotStart = 100;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return kCannotStart;
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return kCannotStart;
  DWORD end = n;
  while (end > 0 && path[end - 1] != L'\\') --end;
  if (end == 0 || end + kSetupNameLength >= MAX_PATH) return kCannotStart;
  lstrcpyW(path + end, kSetupName);

  // CreateProcessW may write into the command line, so it gets a copy of its own.
  static wchar_t line[32768];
  if (lstrlenW(argv[1]) >= static_cast<int>(sizeof line / sizeof line[0])) return kCannotStart;
  lstrcpyW(line, argv[1]);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(path, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return kCannotStart;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = kCannotStart;
  if (!GetExitCodeProcess(process.hProcess, &code)) code = kCannotStart;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
