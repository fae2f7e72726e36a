# Fails when a folder of the application includes a header of a folder above it, so the folders
# point one way and can never include each other in a circle. Run as
#   cmake -DVAVEVIV_SOURCES_DIR=<native/Sources> -P VavevivFolderCheck.cmake
# Each library (the core, VavevivCodeCore, and the widgets, VavevivCode) is checked on its own:
# a file in a folder may include its own folder's headers and those of the folders before it in
# the library's order below, never one after it. `workspace/window` counts as a folder of its
# own, above `workspace`. A folder the order does not name fails too, so a new folder is placed
# on purpose.
#
# The order, lowest first:
# - foundation: shared plumbing (text, JSON, queues, settings, files; in the widgets also the
#   services every window shares); it includes no feature.
# - engine: the transport to the worker; it validates frames, not what a feature makes of them.
# - widgets (widgets only): the shared look; it includes no feature.
# - the features, each above the ones it uses; workspace (the window's actions, menus, palette
#   and stores, where features add their commands) sits among them, above what the actions name
#   and below the features that add commands.
# - workspace/window (the window that owns the features and binds them), then app (the
#   program's life). In the widgets, probe (the integration probe, which drives whole windows)
#   sits between workspace/window and app; in the core it holds only what the features report
#   to, so it sits low.
cmake_minimum_required(VERSION 3.25)

if(NOT VAVEVIV_SOURCES_DIR)
  message(FATAL_ERROR "VAVEVIV_SOURCES_DIR is not set")
endif()

set(order_VavevivCodeCore
    foundation engine accounts launcher ondevice models updates probe walkthrough
    workspace swarm approvals transcript source_control project_run navigation conversations
    inspector tasks drafts tutor workspace/window app)
set(order_VavevivCode
    foundation engine widgets accounts swarm launcher ondevice models updates walkthrough
    workspace approvals transcript source_control project_run navigation conversations
    inspector tasks drafts tutor workspace/window probe app)

set(include_line "^[ \t]*#[ \t]*include[ \t]*[\"<]")

# The folder of `path` (relative to a library's root): its first part, or workspace/window.
function(folder_of path out)
  if(path MATCHES "^workspace/window/")
    set(${out} "workspace/window" PARENT_SCOPE)
  elseif(path MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(violations "")
foreach(library VavevivCodeCore VavevivCode)
  set(root "${VAVEVIV_SOURCES_DIR}/${library}")
  set(order ${order_${library}})
  file(GLOB_RECURSE files RELATIVE "${root}" "${root}/*.cpp" "${root}/*.hpp" "${root}/*.h")
  list(SORT files)
  foreach(rel IN LISTS files)
    folder_of("${rel}" from)
    if(from STREQUAL "")
      continue() # the library's own top files, such as its precompiled header
    endif()
    list(FIND order "${from}" from_rank)
    if(from_rank EQUAL -1)
      string(APPEND violations "  ${library}/${rel}: its folder ${from} has no place in the order\n")
      continue()
    endif()
    file(STRINGS "${root}/${rel}" includes REGEX "${include_line}${library}/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "${include_line}(${library}/[^\">]*)[\">].*" "\\1" header "${line}")
      string(REGEX REPLACE "^${library}/" "" target_rel "${header}")
      folder_of("${target_rel}" to)
      if(to STREQUAL "" OR to STREQUAL from)
        continue()
      endif()
      list(FIND order "${to}" to_rank)
      if(to_rank GREATER_EQUAL 0 AND to_rank LESS from_rank)
        continue()
      endif()
      string(STRIP "${line}" line)
      if(to_rank EQUAL -1)
        string(APPEND violations "  ${library}/${rel}: ${line} (${to} has no place in the order)\n")
      else()
        string(APPEND violations "  ${library}/${rel}: ${line} (${from} may not include ${to}, "
               "which comes after it)\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "A folder of the application includes one after it:\n${violations}")
endif()
message(STATUS "Every folder of the application includes only itself and folders before it")
