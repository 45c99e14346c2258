# GoogleTest: the machine's package natively. A cross build cannot link the host's libraries, so
# it builds GoogleTest from the machine's source package (Debian: googletest) with its own
# compiler; SYSTEM keeps GoogleTest's headers out of our warnings.
if(NOT TARGET GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    set(VELTIS_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest source tree")
    if(NOT EXISTS "${VELTIS_GOOGLETEST_SOURCE}/CMakeLists.txt")
      message(FATAL_ERROR "GoogleTest sources not found in ${VELTIS_GOOGLETEST_SOURCE} "
                          "(install the googletest package)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    add_subdirectory("${VELTIS_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest"
                     EXCLUDE_FROM_ALL SYSTEM)
    foreach(lib gtest gtest_main gmock gmock_main)
      if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
include(GoogleTest)

# veltis_add_test(<name> SOURCES ... DEPS ... [LABELS ...])
# One test executable per library, discovered test by test.
function(veltis_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} veltis_testing GTest::gtest GTest::gtest_main
                                        veltis_warnings)
  set(props "")
  if(ARG_LABELS)
    set(props PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${props})
endfunction()
