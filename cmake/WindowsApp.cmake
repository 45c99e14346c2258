# Windows-only parts of the console programs. Both functions do nothing in other builds, so a
# program's CMakeLists.txt calls them unconditionally.
if(WIN32)
  enable_language(RC)
endif()
set(VELTIS_APP_WINDOWS_DIR "${CMAKE_CURRENT_LIST_DIR}/../app/windows")
cmake_path(NORMAL_PATH VELTIS_APP_WINDOWS_DIR)

# veltis_embed_app_manifest(<target>)
# Compiles app/windows/app.manifest into <target> as its RT_MANIFEST resource 1 with windres:
# run as invoker, Windows 10/11, UTF-8 active code page, long paths.
function(veltis_embed_app_manifest target)
  if(NOT WIN32)
    return()
  endif()
  set(rc "${VELTIS_APP_WINDOWS_DIR}/app_manifest.rc")
  target_sources(${target} PRIVATE "${rc}")
  set_property(SOURCE "${rc}" TARGET_DIRECTORY ${target} APPEND PROPERTY INCLUDE_DIRECTORIES
                                                              "${VELTIS_APP_WINDOWS_DIR}")
  set_property(SOURCE "${rc}" TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
                                                              "${VELTIS_APP_WINDOWS_DIR}/app.manifest")
endfunction()

# veltis_use_wide_entry(<target>)
# The program's entry is wmain on Windows (wide arguments, whatever the code page).
function(veltis_use_wide_entry target)
  if(WIN32)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()
