// The entry point and the registration exports of VeltisThumb.dll.
#include <olectl.h>
#include <windows.h>

#include "thumbnail/server/registration.h"
#include "thumbnail/server/thumbnail_provider.h"

namespace {

// The registry access keeps the address of this variable, not the handle, so it needs static
// storage and must be set before each use.
HMODULE registeredModule = nullptr;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Stored at process attach, so the handle is there before either registration export asks for
    // it.
    veltis::setThumbnailModule(instance);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllRegisterServer() {
  registeredModule = veltis::thumbnailModule();
  return veltis::registerThumbnailServer(veltis::systemRegistry(&registeredModule));
}

STDAPI DllUnregisterServer() {
  registeredModule = veltis::thumbnailModule();
  return veltis::unregisterThumbnailServer(veltis::systemRegistry(&registeredModule));
}
