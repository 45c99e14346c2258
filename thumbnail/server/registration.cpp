/*
 * Registers the thumbnail server for the whole machine and removes it again. Both operations build
 * the same key paths from the class id and reach the registry, the module path and the shell only
 * through the function pointers of a RegistryAccess, passing its context back on every call.
 * systemRegistry fills that table with the Windows calls; another table can stand in for it
 * without touching the two operations.
 */
#include "thumbnail/server/registration.h"

#include <olectl.h>
#include <shlobj.h>

#include <cstddef>

#include "thumbnail/server/thumbnail_guids.h"
#include "thumbnail/thumbnail_entry.h"

namespace veltis {
namespace {

constexpr wchar_t kClassName[] = L"Ombrell Veltis Thumbnail Provider";
constexpr wchar_t kThreadingModel[] = L"Apartment";
constexpr wchar_t kExtension[] = L".veltis";
// The shell's thumbnail handler key: the thumbnail provider interface id in lower case.
constexpr wchar_t kHandlerKeyName[] = L"{e357fccd-a995-4576-b01f-234630154e96}";
// In characters. wsprintfW does not know the buffer size, so this has to cover the longest path:
// the server key, at 23 + 38 + 15 = 76 characters plus the null.
constexpr int kKeyCapacity = 160;

struct KeyPaths {
  wchar_t classKey[kKeyCapacity];
  wchar_t serverKey[kKeyCapacity];
  wchar_t handlerKey[kKeyCapacity];
};

void buildKeys(const wchar_t* classId, KeyPaths& keys) {
  wsprintfW(keys.classKey, L"Software\\Classes\\CLSID\\%s", classId);
  // Extends the class key, which therefore has to be formatted first.
  wsprintfW(keys.serverKey, L"%s\\InprocServer32", keys.classKey);
  wsprintfW(keys.handlerKey, L"Software\\Classes\\%s\\ShellEx\\%s", kExtension, kHandlerKeyName);
}

DWORD systemModulePath(void* context, wchar_t* buffer, DWORD capacity, DWORD* lastError) {
  // Cleared first so that the code read afterwards can only stem from this call.
  SetLastError(0);
  const DWORD n = GetModuleFileNameW(*static_cast<HMODULE*>(context), buffer, capacity);
  *lastError = GetLastError();
  return n;
}

LONG systemSetString(void*, const wchar_t* key, const wchar_t* name, const wchar_t* data) {
  HKEY handle = nullptr;
  LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_WOW64_64KEY | KEY_SET_VALUE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The size is in bytes and includes the null, as REG_SZ requires: "Apartment" has 9 characters,
  // giving 20 bytes.
  const auto bytes =
      static_cast<DWORD>((static_cast<std::size_t>(lstrlenW(data)) + 1) * sizeof(wchar_t));
  status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), bytes);
  RegCloseKey(handle);
  return status;
}

LONG systemReadDefault(void*, const wchar_t* key, wchar_t* buffer, DWORD* bytes) {
  return RegGetValueW(HKEY_LOCAL_MACHINE, key, nullptr, RRF_RT_REG_SZ, nullptr, buffer, bytes);
}

LONG systemDeleteKey(void*, const wchar_t* key) {
  return RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY, 0);
}

LONG systemDeleteTree(void*, const wchar_t* key) { return RegDeleteTreeW(HKEY_LOCAL_MACHINE, key); }

void systemNotifyShell(void*) {
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

}  // namespace

// The array reference fixes the size at compile time: 38 characters of braced id plus the null.
void classIdText(wchar_t (&text)[39]) {
  const GUID& id = kClsidVeltisThumb;
  wsprintfW(text, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2,
            id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
            id.Data4[6], id.Data4[7]);
}

RegistryAccess systemRegistry(HMODULE* module) {
  RegistryAccess registry;
  registry.context = module;
  registry.modulePath = systemModulePath;
  registry.setString = systemSetString;
  registry.readDefault = systemReadDefault;
  registry.deleteKey = systemDeleteKey;
  registry.deleteTree = systemDeleteTree;
  registry.notifyShell = systemNotifyShell;
  return registry;
}

HRESULT registerThumbnailServer(const RegistryAccess& registry) {
  wchar_t path[MAX_PATH];
  DWORD lastError = 0;
  const DWORD n = registry.modulePath(registry.context, path, MAX_PATH, &lastError);
  // A return equal to the capacity means the path was cut off, and a cut path must not be
  // registered. The second argument tells that case from an outright failure, where n is 0.
  if (n == 0 || n >= MAX_PATH) {
    return static_cast<HRESULT>(modulePathFailureResult(lastError, n != 0));
  }
  wchar_t classId[39];
  classIdText(classId);
  KeyPaths keys;
  buildKeys(classId, keys);
  struct Value {
    const wchar_t* key;
    const wchar_t* name;
    const wchar_t* data;
  };
  // A null name addresses the key's default value. The first write that fails ends the loop, and
  // the shell is then not notified.
  const Value values[] = {
      {keys.classKey, nullptr, kClassName},
      {keys.serverKey, nullptr, path},
      {keys.serverKey, L"ThreadingModel", kThreadingModel},
      {keys.handlerKey, nullptr, classId},
  };
  for (const Value& v : values) {
    if (registry.setString(registry.context, v.key, v.name, v.data) != ERROR_SUCCESS) {
      return SELFREG_E_CLASS;
    }
  }
  registry.notifyShell(registry.context);
  return S_OK;
}

HRESULT unregisterThumbnailServer(const RegistryAccess& registry) {
  wchar_t classId[39];
  classIdText(classId);
  KeyPaths keys;
  buildKeys(classId, keys);
  wchar_t handler[64] = {};  // 128 bytes
  DWORD bytes = sizeof handler;
  if (registry.readDefault(registry.context, keys.handlerKey, handler, &bytes) == ERROR_SUCCESS) {
    // Terminated whatever was stored: the last character stays null.
    handler[63] = L'\0';
    // The handler key goes only if it still names this class, so another provider registered since
    // for the extension stays. Case is ignored because the same id may be stored in lower case.
    if (lstrcmpiW(handler, classId) == 0) registry.deleteKey(registry.context, keys.handlerKey);
  }
  const LONG status = registry.deleteTree(registry.context, keys.classKey);
  registry.notifyShell(registry.context);
  // A class key that is already gone counts as success, so unregistering twice is no error.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

}  // namespace veltis
