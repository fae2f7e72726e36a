# Fails when a layer of the engine includes a header of a layer above it. Run as
#   cmake -DDZ_SOURCE_DIR=<src folder> -P DzLayerCheck.cmake
# Layers, lowest first: plumbing, domain, core, infrastructure, ui, main. Each may include its
# own headers and those of the layers below it. Infrastructure implements the interfaces core
# declares, so it includes core; core never names infrastructure.
cmake_minimum_required(VERSION 3.25)

if(NOT DZ_SOURCE_DIR)
  message(FATAL_ERROR "DZ_SOURCE_DIR is not set")
endif()

set(allowed_plumbing plumbing)
set(allowed_domain plumbing domain)
set(allowed_core plumbing domain core)
set(allowed_infrastructure plumbing domain core infrastructure)
set(allowed_ui plumbing domain core infrastructure ui)
set(allowed_main plumbing domain core infrastructure ui main)
set(layers plumbing domain core infrastructure ui main)

set(violations "")
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE files "${DZ_SOURCE_DIR}/${layer}/*.cpp" "${DZ_SOURCE_DIR}/${layer}/*.hpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([a-z_]+)/.*" "\\1" target "${line}")
      if(NOT target IN_LIST layers)
        continue()  # a library header such as <nlohmann/json.hpp>
      endif()
      if(NOT target IN_LIST allowed_${layer})
        file(RELATIVE_PATH rel "${DZ_SOURCE_DIR}" "${file}")
        string(STRIP "${line}" line)
        string(APPEND violations "  ${rel}: ${line} (${layer} may include only: "
               "${allowed_${layer}})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "A layer includes a higher one:\n${violations}")
endif()
message(STATUS "No layer includes a higher one")
