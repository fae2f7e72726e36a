# Fails when a file of the application's screen-free core includes a Qt header or a header of
# the widgets. Run as
#   cmake -DVAVEVIV_CORE_DIR=<native/Sources/VavevivCodeCore> -P VavevivLayerCheck.cmake
# The core links no Qt at all (its tests run without a QApplication and its library builds
# without Qt's include folders), so any Qt header counts, QtCore's included: <QString>,
# <QtCore/QString>, <qstring.h>. The widgets draw the core; the core never names them.
cmake_minimum_required(VERSION 3.25)

if(NOT VAVEVIV_CORE_DIR)
  message(FATAL_ERROR "VAVEVIV_CORE_DIR is not set")
endif()

set(include_line "^[ \t]*#[ \t]*include[ \t]*")
# Qt's class headers (<QString>), its module folders (<QtCore/...>) and its lower-case headers.
set(qt_header "<(Q[A-Za-z0-9_]*|Qt[A-Za-z0-9_]*/[^>]*|q[a-z0-9_]*\\.h)>")
# A widget header by its root, also when reached through a relative path.
set(widget_header "[\"<]([^\">]*/)?VavevivCode/")

set(violations "")
file(GLOB_RECURSE files "${VAVEVIV_CORE_DIR}/*.cpp" "${VAVEVIV_CORE_DIR}/*.hpp"
     "${VAVEVIV_CORE_DIR}/*.h")
foreach(file IN LISTS files)
  file(STRINGS "${file}" includes REGEX "${include_line}[\"<]")
  foreach(line IN LISTS includes)
    set(reason "")
    if(line MATCHES "${include_line}${qt_header}")
      set(reason "a Qt header")
    elseif(line MATCHES "${include_line}${widget_header}")
      set(reason "a widget header")
    endif()
    if(reason)
      file(RELATIVE_PATH rel "${VAVEVIV_CORE_DIR}" "${file}")
      string(STRIP "${line}" line)
      string(APPEND violations "  ${rel}: ${line} (${reason})\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "The application's core includes what it must not:\n${violations}")
endif()
message(STATUS "The application's core includes no Qt and no widget header")
