# Every engine layer is one static library built from all sources in its folder.
# Sources are globbed so that adding a module never means editing a list.
set(DZ_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
    -Woverloaded-virtual -Wimplicit-fallthrough)
if(DZ_WERROR)
  list(APPEND DZ_WARNINGS -Werror)
  if(DZ_SANITIZE)
    # The sanitizers' instrumentation makes g++ 12 report uninitialised reads inside the
    # standard library (std::function in std::regex) that no path takes; keep them warnings.
    list(APPEND DZ_WARNINGS -Wno-error=maybe-uninitialized)
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/DzUnityCheck.cmake)

# Compiles TARGET in unity batches of BATCH sources when DZ_UNITY is on. Names local to a source
# file (anonymous namespaces, static functions) must then be unique within the target, whatever
# the batch size; a CTest check (cmake/DzUnityCheck.cmake) keeps them so.
function(dz_unity target batch)
  dz_unity_target(${target})
  if(DZ_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

# Every layer compiles with the same flags, so the lowest one precompiles the common header and
# the others (and the program) reuse it instead of each compiling it again.
#
# The JSON rule: the JSON library (nlohmann/json.hpp) stays in that precompiled header
# (src/plumbing/pch.hpp), so every engine source already sees the whole library and the forward
# header saves nothing. A header that needs the JSON type includes the library itself; a struct
# needs no template over the JSON type to keep the include out. Measured (g++ 12, -O2, user
# time on the shared machine): the library adds about 4 s to the precompiled header, once per
# build (8.2 s against 4.3 s), while a batch that parses it itself instead costs within the
# noise of the measurement either way (31.0 s against 33.5 s, 24.5 s against 19.7 s for two of
# the core's batches); taking it out would also have every source that reads or builds JSON
# without naming the library (some two dozen) include it, so it stays.
function(dz_layer_pch target)
  if(NOT DZ_PCH)
    return()
  endif()
  if(target STREQUAL "dz_plumbing")
    target_precompile_headers(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/plumbing/pch.hpp")
  else()
    target_precompile_headers(${target} REUSE_FROM dz_plumbing)
  endif()
endfunction()

# Generated headers (build_config.hpp) that the layers include by name.
set(DZ_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")

function(dz_add_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp")
  add_library(dz_${name} STATIC ${sources})
  target_include_directories(dz_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src"
                             PRIVATE "${DZ_GENERATED_DIR}")
  target_compile_options(dz_${name} PRIVATE ${DZ_WARNINGS})
  target_link_libraries(dz_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  dz_layer_pch(dz_${name})
  dz_unity(dz_${name} ${DZ_UNITY_BATCH})
endfunction()
