# Windows x64 cross build with Debian's mingw-w64 g++ (posix thread model).
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64.cmake
# The posix variant is named explicitly: the win32 thread variant lacks std::mutex and
# std::thread, and the unsuffixed name follows whichever variant the alternatives system picked.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELTIS_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTIS_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTIS_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTIS_MINGW_PREFIX}-windres)
set(CMAKE_AR ${VELTIS_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELTIS_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${VELTIS_MINGW_PREFIX}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${VELTIS_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs, tests and DLLs carry their runtime inside: nothing of the toolchain (libstdc++,
# libgcc, libwinpthread) has to be shipped beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# ctest (and test discovery) run every Windows executable through Wine. wine64 directly: the
# wine wrapper script looks for the 32-bit loader first and prints a hint on every call.
find_program(VELTIS_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELTIS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VELTIS_WINE}")
endif()
