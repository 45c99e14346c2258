# The release identity values of a build, computed when the project is configured and written into
# one generated source file, so that a new build id recompiles that file alone. The file is only
# rewritten when a value changed. scripts/test configures on every call, so its builds always carry
# the present revision, dirty flag and source digest.
#
#   veltis_release_identity_source(<out-var>)  sets <out-var> to the generated source's path.

# The folders whose sources make up the analysis kernel (the programs' own code, without tests).
set(VELTIS_KERNEL_FOLDERS
    run mesh resolver topology session features thickness volumegrid report artifacts)

function(veltis_release_identity_source out_var)
  # Kernel source digest: SHA-256 over every kernel source path (sorted, repository-relative) and
  # the SHA-256 of its contents, so a renamed file changes the digest as much as an edited one.
  set(files "")
  foreach(folder IN LISTS VELTIS_KERNEL_FOLDERS)
    file(GLOB_RECURSE found RELATIVE "${PROJECT_SOURCE_DIR}"
         "${PROJECT_SOURCE_DIR}/${folder}/*.h" "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  list(FILTER files EXCLUDE REGEX "(^|/)test/")
  list(SORT files)
  set(listing "")
  foreach(file IN LISTS files)
    file(SHA256 "${PROJECT_SOURCE_DIR}/${file}" contents_digest)
    string(APPEND listing "${file}\n${contents_digest}\n")
  endforeach()
  string(SHA256 kernel_digest "${listing}")

  # The same compiler text as releaseCompiler() assembles from the compiler's own macros.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(compiler_name clang)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(compiler_name gcc)
  else()
    string(TOLOWER "${CMAKE_CXX_COMPILER_ID}" compiler_name)
  endif()
  set(compiler_text "${compiler_name} ${CMAKE_CXX_COMPILER_VERSION}")

  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(target_text windows-x64)
  else()
    set(target_text linux-x64)
  endif()

  string(SHA256 build_id "${kernel_digest}\n${compiler_text}\n${CMAKE_BUILD_TYPE}\n${target_text}")

  # Revision and dirty flag only from the repository this source tree is the top of; a tree
  # without git (an exported archive) gets 40 zeros and "clean".
  set(revision 0000000000000000000000000000000000000000)
  set(dirty false)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE toplevel RESULT_VARIABLE toplevel_rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(toplevel_rc EQUAL 0)
      file(REAL_PATH "${toplevel}" toplevel)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_root)
    endif()
    if(toplevel_rc EQUAL 0 AND toplevel STREQUAL source_root)
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
                      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                      OUTPUT_VARIABLE head RESULT_VARIABLE head_rc
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(head_rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
        string(LENGTH "${head}" head_length)
        if(head_length EQUAL 40)
          set(revision "${head}")
        endif()
      endif()
      execute_process(COMMAND "${GIT_EXECUTABLE}" status --porcelain
                      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                      OUTPUT_VARIABLE status RESULT_VARIABLE status_rc ERROR_QUIET)
      if(status_rc EQUAL 0 AND NOT status STREQUAL "")
        set(dirty true)
      endif()
    endif()
  endif()

  message(STATUS "Release identity: ${target_text}, ${compiler_text}, revision ${revision}, "
                 "dirty ${dirty}")
  set(output "${PROJECT_BINARY_DIR}/generated/run/release_identity_values.cpp")
  file(CONFIGURE OUTPUT "${output}" @ONLY CONTENT [[
// Generated when the project is configured (cmake/ReleaseIdentity.cmake); do not edit.
#include "run/text/release_identity.h"

namespace veltis {

std::string releaseVersion() { return "@PROJECT_VERSION@"; }
std::string releaseTarget() { return "@target_text@"; }
std::string releaseKernelSourceDigest() { return "sha256:@kernel_digest@"; }
std::string releaseBuildId() { return "sha256:@build_id@"; }
std::string releaseSourceRevision() { return "@revision@"; }
bool releaseSourceDirty() { return @dirty@; }

}  // namespace veltis
]])
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()
