# Fails when a layer of the engine includes a header of a layer above it, or a folder of a
# layer includes a folder after it in that layer's order, so neither layers nor folders can
# ever include each other in a circle. Run as
#   cmake -DDZ_SOURCE_DIR=<src folder> -P DzLayerCheck.cmake
# Layers, lowest first: plumbing, domain, core, infrastructure, ui, main. Each may include its
# own headers and those of the layers below it. Infrastructure implements the interfaces core
# declares, so it includes core; core never names infrastructure.
#
# Inside a layer, a folder (src/<layer>/<folder>/, with everything beneath it) may include its
# own headers and those of the folders before it in the layer's order below, never one after
# it. A layer's own top files stand outside the order: they are its shared headers (error
# codes) and its wiring, which includes every folder. A folder the order does not name fails
# too, so a new folder is placed on purpose. No include is let through by name.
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

# The folders of each layer, lowest first.
# - infrastructure: the process, network and provider adapters stand alone; fs_support (path
#   bytes, durable synchronisation, whole reads, streaming hashes) is what every file operation
#   stands on, then the confined file layer, the searches over it, the journaled restore, the
#   snapshot store that hands the restore its objects, the git setup guard, the file tools, the
#   shell, the CI gate that runs through the shell, and the virtual file system over them all.
# - ui: checked_reads (the check of client-named paths, the reads of the very file checked,
#   the one reader of workspace files with the parameters of reads, and the paging and run
#   lookups the worker's methods share), then the search index, the git methods, and the
#   worker with its method table, its handlers and the lane tasks that answer through the reader.
set(folders_plumbing dom_and_cua json vision_and_dom)
set(folders_domain types interfaces)
set(folders_core capability_adapter slash_and_swarm roundtrip_adapter)
set(folders_infrastructure
    process net computer_use providers fs_support confined_fs search restore store project_runner
    git_guard file_tools shell ci_gate vfs)
set(folders_ui checked_reads rpc_lanes git_rpc worker)
set(folders_main "")

set(violations "")
foreach(layer IN LISTS layers)
  set(order ${folders_${layer}})
  file(GLOB_RECURSE files "${DZ_SOURCE_DIR}/${layer}/*.cpp" "${DZ_SOURCE_DIR}/${layer}/*.hpp")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${DZ_SOURCE_DIR}" "${file}")
    # The folder of the file within its layer; none for the layer's top files.
    set(from "")
    set(from_rank -1)
    if(rel MATCHES "^[a-z_]+/([^/]+)/")
      set(from "${CMAKE_MATCH_1}")
      list(FIND order "${from}" from_rank)
      if(from_rank EQUAL -1)
        string(APPEND violations "  ${rel}: its folder ${layer}/${from} has no place in the "
               "layer's order\n")
        continue()
      endif()
    endif()
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([a-z_]+)/.*" "\\1" target "${line}")
      if(NOT target IN_LIST layers)
        continue()  # a library header such as <nlohmann/json.hpp>
      endif()
      string(STRIP "${line}" line)
      if(NOT target IN_LIST allowed_${layer})
        string(APPEND violations "  ${rel}: ${line} (${layer} may include only: "
               "${allowed_${layer}})\n")
        continue()
      endif()
      if(NOT target STREQUAL layer OR from STREQUAL "")
        continue()
      endif()
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z_]+/([^\">]*)[\">].*" "\\1" header
             "${line}")
      if(NOT header MATCHES "^([^/]+)/")
        continue()  # a top file of the layer
      endif()
      set(to "${CMAKE_MATCH_1}")
      if(to STREQUAL from)
        continue()
      endif()
      list(FIND order "${to}" to_rank)
      if(to_rank EQUAL -1)
        string(APPEND violations "  ${rel}: ${line} (${layer}/${to} has no place in the layer's order)\n")
      elseif(to_rank GREATER from_rank)
        string(APPEND violations "  ${rel}: ${line} (${layer}/${from} may not include ${layer}/${to}, "
               "which comes after it)\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "A layer or a folder includes a higher one:\n${violations}")
endif()
message(STATUS "No layer includes a higher one, and every folder includes only itself and folders before it")
