#pragma once
// The in-process COM server of the thumbnail provider: module state, the class factory and the
// provider object. The exports are declared by the Windows headers and listed in VeltisThumb.def.

#include <windows.h>

namespace veltis {

// The module handle kept at process attach (null until then).
HINSTANCE thumbnailModule();
void setThumbnailModule(HINSTANCE module);

// Live provider objects and the LockServer balance, for DllCanUnloadNow.
LONG thumbnailObjectCount();
LONG thumbnailLockCount();

}  // namespace veltis
