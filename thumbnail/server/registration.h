#pragma once
// COM registration of the thumbnail provider under HKEY_LOCAL_MACHINE (64-bit view): the class
// key, its in-process server key and the ".veltis" thumbnail handler. The system calls are
// reached through a record of functions so that refusals (no rights) can be injected in tests.

#include <windows.h>

namespace veltis {

// The class id in registry text form: braces and upper-case hexadecimal digits, 38 characters.
void classIdText(wchar_t (&text)[39]);

struct RegistryAccess {
  void* context = nullptr;
  // The module's file path into buffer (capacity characters); returns the length as
  // GetModuleFileNameW does and sets *lastError to the thread's last error after the call.
  DWORD (*modulePath)(void* context, wchar_t* buffer, DWORD capacity, DWORD* lastError) = nullptr;
  // Creates or opens key (under HKEY_LOCAL_MACHINE), sets one REG_SZ value (name null: the
  // default value) and closes the key; returns the system error code.
  LONG(*setString)
  (void* context, const wchar_t* key, const wchar_t* name, const wchar_t* data) = nullptr;
  // Reads key's default REG_SZ value into buffer (*bytes in: capacity, out: bytes read).
  LONG (*readDefault)(void* context, const wchar_t* key, wchar_t* buffer, DWORD* bytes) = nullptr;
  // Deletes key (no subkeys); the tree deletion removes key with everything below it.
  LONG (*deleteKey)(void* context, const wchar_t* key) = nullptr;
  LONG (*deleteTree)(void* context, const wchar_t* key) = nullptr;
  // Tells the shell that associations changed.
  void (*notifyShell)(void* context) = nullptr;
};

// The real registry, with the module path of `module`.
RegistryAccess systemRegistry(HMODULE* module);

// Writes the four values in order; the first refused create or set gives SELFREG_E_CLASS and
// keeps what was written before. A failed module-path query gives a failure result and no
// registry change (never S_OK).
HRESULT registerThumbnailServer(const RegistryAccess& registry);

// Removes the handler key when it still names this class, then the class key tree. S_OK when
// the class key is gone or was never there, else SELFREG_E_CLASS.
HRESULT unregisterThumbnailServer(const RegistryAccess& registry);

}  // namespace veltis
