// VeltisThumbSetup.exe: registers the thumbnail provider that lies beside it, or unregisters it
// with "/u" or "-u" (in any case) as the whole command-line tail. No window, no output; the
// exit code is the result: 0 done, 1 library not found or not loadable, 2 the export failed or
// is missing.
#include <windows.h>

#include "thumbnail/registrar/registrar_command_line.h"

namespace {

constexpr wchar_t kLibraryName[] = L"VeltisThumb.dll";
constexpr int kLibraryNameLength = sizeof kLibraryName / sizeof kLibraryName[0] - 1;

using ServerExport = HRESULT(WINAPI*)();

bool isUnregisterSwitch(const wchar_t* tail) {
  return tail != nullptr && (lstrcmpiW(tail, L"/u") == 0 || lstrcmpiW(tail, L"-u") == 0);
}

}  // namespace

// The tail handed in here has lost its leading blanks; the switch is read from the raw line.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  DWORD end = n;
  while (end > 1 && path[end - 1] != L'\\') --end;
  if (end <= 1) return 1;
  if (end + kLibraryNameLength >= MAX_PATH) return 1;
  lstrcpyW(path + end, kLibraryName);

  HMODULE library = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) return 1;
  const wchar_t* tail = veltis::registrarCommandTail(GetCommandLineW());
  const char* name = isUnregisterSwitch(tail) ? "DllUnregisterServer" : "DllRegisterServer";
  // The usual way to call a looked-up export: through a cast of the generic procedure type.
  const FARPROC procedure = GetProcAddress(library, name);
  HRESULT hr = E_FAIL;
  if (procedure != nullptr)
    hr = reinterpret_cast<ServerExport>(reinterpret_cast<void*>(procedure))();
  FreeLibrary(library);
  return hr < 0 ? 2 : 0;
}
