# Warnings and code generation shared by every project target.
add_library(veltis_warnings INTERFACE)
target_compile_options(veltis_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
  -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference -Wformat=2
  -Wimplicit-fallthrough)
if(VELTIS_WERROR)
  target_compile_options(veltis_warnings INTERFACE -Werror)
endif()

# Figures are written with 17 digits: no contraction of a*b+c into fma, never fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math)
# GCC 12's basic-block vectoriser turns the float round trip double(float(c)) of two neighbouring
# coordinates into a plain copy: the weld grids round through float, so it stays off.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fno-tree-slp-vectorize)
endif()

if(VELTIS_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# veltis_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library rooted at the repository for includes, linked PRIVATE to the warnings.
function(veltis_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE veltis_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# Header-only record libraries.
function(veltis_add_interface name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
  if(ARG_DEPS)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
