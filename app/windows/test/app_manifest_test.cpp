// Reads the application manifest back out of the built probe program, the way the loader does,
// and checks the four settings the programs depend on.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

constexpr WORD kManifestType = 24;  // RT_MANIFEST
constexpr WORD kProgramManifestId = 1;

std::wstring besideThisTest(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  // Adding 1 keeps the separator. If there is none, npos + 1 wraps to 0 and the bare name is
  // returned.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// Returning TRUE continues the enumeration, so a second manifest is counted too. The counter's
// address travels through the LONG_PTR argument.
BOOL CALLBACK countName(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

TEST(AppManifest, ProgramCarriesOneManifestWithTheFourSettings) {
  const std::wstring probe = besideThisTest(L"veltis_console_probe.exe");
  // Mapped as data only: no code of the probe runs and its imports are not resolved.
  HMODULE module = LoadLibraryExW(probe.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << "cannot load the probe, error " << GetLastError();

  int manifests = 0;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(kManifestType), countName,
                     reinterpret_cast<LONG_PTR>(&manifests));
  EXPECT_EQ(manifests, 1);

  HRSRC info =
      FindResourceW(module, MAKEINTRESOURCEW(kProgramManifestId), MAKEINTRESOURCEW(kManifestType));
  ASSERT_NE(info, nullptr);
  HGLOBAL data = LoadResource(module, info);
  ASSERT_NE(data, nullptr);
  // The resource has no terminating null, so its length comes from SizeofResource. The copy must
  // be made before FreeLibrary, which ends the life of the locked bytes.
  const std::string xml(static_cast<const char*>(LockResource(data)), SizeofResource(module, info));
  FreeLibrary(module);

  struct Setting {
    const char* name;
    const char* text;
  };
  const Setting settings[] = {
      {"execution level", "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"},
      {"Windows 10 and 11", "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"},
      {"code page", "\">UTF-8</activeCodePage>"},
      {"long paths", "\">true</longPathAware>"},
  };
  // The last two texts start at the end of the opening tag, so the namespace attribute before it
  // is not compared.
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    EXPECT_NE(xml.find(s.text), std::string::npos) << xml;
  }
}

}  // namespace
