# VavevivCode: windows and panels on Qt Widgets over the screen-free core.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets DBus Network Test)
# The in-app web preview, in a module of its own (below).
find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineWidgets Quick)
# The inspector's PDF view, in a module of its own (below).
find_package(Qt6 6.4 REQUIRED COMPONENTS Pdf PdfWidgets)

set(vaveviv_app_dir "${CMAKE_CURRENT_SOURCE_DIR}/Sources/VavevivCode")
# Every feature folder but probe/, whose files form a library of their own (below).
file(GLOB_RECURSE vaveviv_app_sources CONFIGURE_DEPENDS "${vaveviv_app_dir}/*.cpp")
list(FILTER vaveviv_app_sources EXCLUDE REGEX "/Sources/VavevivCode/probe/")
list(REMOVE_ITEM vaveviv_app_sources "${vaveviv_app_dir}/app/main.cpp")
file(GLOB_RECURSE vaveviv_app_headers CONFIGURE_DEPENDS "${vaveviv_app_dir}/*.hpp")
list(FILTER vaveviv_app_headers EXCLUDE REGEX "/Sources/VavevivCode/probe/")
# The web preview's page and view, and the PDF view: the modules that the program loads at the
# first preview and the first PDF.
set(vaveviv_web_module_files "${vaveviv_app_dir}/project_run/PreviewWebModule.cpp")
set(vaveviv_document_module_files "${vaveviv_app_dir}/inspector/DocumentPdfModule.cpp")
list(REMOVE_ITEM vaveviv_app_sources ${vaveviv_web_module_files} ${vaveviv_document_module_files})

add_library(VavevivCodeApp STATIC ${vaveviv_app_sources} ${vaveviv_app_headers})
set_target_properties(VavevivCodeApp PROPERTIES AUTOMOC ON)
target_compile_options(VavevivCodeApp PRIVATE ${VAVEVIV_WARNINGS})
vaveviv_unity_batches(VavevivCodeApp ${VAVEVIV_UNITY_BATCH})
target_link_libraries(VavevivCodeApp PUBLIC VavevivCodeCore Qt6::Widgets Qt6::DBus Qt6::Network)

# The view modules: the only code that links Qt WebEngine (the web preview) and Qt Pdf (the
# PDF view), loaded with dlopen the first time such a view is shown (ViewModule.hpp), so a
# program that never previews maps neither library nor starts the web engine's processes. Two
# modules, so that opening a PDF does not map the web engine. Built beside the program, where
# the program looks for them, and installed with the program's private files.
function(vaveviv_add_view_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                        LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  target_compile_options(${name} PRIVATE ${VAVEVIV_WARNINGS})
  target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/Sources")
  install(TARGETS ${name} LIBRARY DESTINATION lib/vavevivcode)
endfunction()
vaveviv_add_view_module(VavevivCodeWebViews ${vaveviv_web_module_files})
target_link_libraries(VavevivCodeWebViews PRIVATE Qt6::WebEngineWidgets Qt6::Quick)
vaveviv_add_view_module(VavevivCodeDocumentViews ${vaveviv_document_module_files})
target_link_libraries(VavevivCodeDocumentViews PRIVATE Qt6::PdfWidgets)

# The opt-in heartbeat's endpoint and the web radar page: settings of the build, never of the
# environment. Only https is sent to (plain http only to a loopback host).
set(VAVEVIV_HEARTBEAT_URL "https://vaveviv.example/api/heartbeat" CACHE STRING
    "Heartbeat endpoint of the opt-in telemetry")
set(VAVEVIV_WEB_RADAR_URL "https://vaveviv.example/code#swarm-radar" CACHE STRING
    "Web page of the swarm radar")
# A generated header, since a compiler definition cannot carry the page's "#".
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/Resources/RadarAddresses.hpp.in"
               "${CMAKE_CURRENT_BINARY_DIR}/generated/RadarAddresses.hpp" @ONLY)
target_include_directories(VavevivCodeApp PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")
target_compile_definitions(VavevivCodeApp PRIVATE
                           VAVEVIV_VERSION="${PROJECT_VERSION}" QT_NO_KEYWORDS)
# Self-update: the signed feed's https address and the Ed25519 public key (64 hexadecimal
# digits) that verifies it. Without a key the program offers no updates.
set(VAVEVIV_UPDATE_FEED_URL "" CACHE STRING "https address of the signed update feed")
set(VAVEVIV_UPDATE_PUBLIC_KEY "" CACHE STRING "Ed25519 public key of the update feed, hex")
target_compile_definitions(VavevivCodeApp PRIVATE
                           VAVEVIV_UPDATE_FEED_URL="${VAVEVIV_UPDATE_FEED_URL}"
                           VAVEVIV_UPDATE_PUBLIC_KEY="${VAVEVIV_UPDATE_PUBLIC_KEY}")
if(DZ_PCH)
  target_precompile_headers(VavevivCodeApp PRIVATE "${vaveviv_app_dir}/pch.hpp")
endif()
file(GLOB vaveviv_symbols CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/Resources/Symbols/*.svg")
qt_add_resources(VavevivCodeApp "vaveviv_brand" PREFIX "/" BASE "${CMAKE_CURRENT_SOURCE_DIR}/Resources"
                 FILES "${CMAKE_CURRENT_SOURCE_DIR}/Resources/Brand/AppIcon.png" ${vaveviv_symbols})

# The integration probe, linked only into programs built with the test hooks.
file(GLOB vaveviv_probe_sources CONFIGURE_DEPENDS "${vaveviv_app_dir}/probe/*.cpp")
add_library(VavevivCodeProbe STATIC ${vaveviv_probe_sources})
set_target_properties(VavevivCodeProbe PROPERTIES AUTOMOC ON)
target_compile_options(VavevivCodeProbe PRIVATE ${VAVEVIV_WARNINGS})
vaveviv_unity_batches(VavevivCodeProbe ${VAVEVIV_UNITY_BATCH})
target_link_libraries(VavevivCodeProbe PUBLIC VavevivCodeApp)

function(vaveviv_add_program name hooks)
  add_executable(${name} "${vaveviv_app_dir}/app/main.cpp")
  target_compile_options(${name} PRIVATE ${VAVEVIV_WARNINGS})
  # "--version" prints it before the application starts.
  target_compile_definitions(${name} PRIVATE VAVEVIV_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${name} PRIVATE VavevivCodeApp)
  add_dependencies(${name} VavevivCodeWebViews VavevivCodeDocumentViews)
  if(hooks)
    target_compile_definitions(${name} PRIVATE VAVEVIV_TEST_HOOKS)
    target_link_libraries(${name} PRIVATE VavevivCodeProbe)
  endif()
endfunction()

vaveviv_add_program(VavevivCode ${VAVEVIV_TEST_HOOKS})
# What `cmake --install` ships: the same program without the probe. A sanitizer build is never
# installed and no test of it runs the shipped program, so it builds none.
if(VAVEVIV_TEST_HOOKS AND NOT DZ_SANITIZE)
  set(vaveviv_shipped_program ON)
  vaveviv_add_program(VavevivCodeShipped OFF)
endif()

# The build tree's engine sits beside the program, where the installed layout has it.
if(TARGET dovozad-udiza)
  add_dependencies(VavevivCode dovozad-udiza)
  add_custom_command(TARGET VavevivCode POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:VavevivCode>/runtime"
                     COMMAND ${CMAKE_COMMAND} -E create_symlink "$<TARGET_FILE:dovozad-udiza>"
                             "$<TARGET_FILE_DIR:VavevivCode>/runtime/dovozad-udiza"
                     VERBATIM)
  install(PROGRAMS "$<TARGET_FILE:dovozad-udiza>" DESTINATION lib/vavevivcode/runtime)
endif()
# The on-device model helper beside the program, where the installed layout has it: its module
# and package files copied, its node_modules (from `npm ci`, about 700 MB) linked, not copied.
set(vaveviv_helper_source "${CMAKE_CURRENT_SOURCE_DIR}/ondevice-helper")
set(vaveviv_helper_files "${vaveviv_helper_source}/helper.mjs"
    "${vaveviv_helper_source}/package.json" "${vaveviv_helper_source}/package-lock.json")
set(vaveviv_helper_build "${CMAKE_CURRENT_BINARY_DIR}/ondevice-helper")
add_custom_target(ondevice-helper ALL
                  COMMAND ${CMAKE_COMMAND} -E make_directory "${vaveviv_helper_build}"
                  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${vaveviv_helper_files}
                          "${vaveviv_helper_build}/"
                  COMMAND ${CMAKE_COMMAND} -E create_symlink "${vaveviv_helper_source}/node_modules"
                          "${vaveviv_helper_build}/node_modules"
                  VERBATIM)
add_dependencies(VavevivCode ondevice-helper)
install(FILES ${vaveviv_helper_files} DESTINATION lib/vavevivcode/ondevice-helper)
# Only the CPU binary is ever loaded (no GPU, nothing built): the GPU variants stay behind.
install(DIRECTORY "${vaveviv_helper_source}/node_modules"
        DESTINATION lib/vavevivcode/ondevice-helper OPTIONAL USE_SOURCE_PERMISSIONS
        REGEX "/@node-llama-cpp/[^/]*(cuda|vulkan)[^/]*$" EXCLUDE)

if(vaveviv_shipped_program)
  install(PROGRAMS "$<TARGET_FILE:VavevivCodeShipped>" DESTINATION bin RENAME VavevivCode)
elseif(NOT VAVEVIV_TEST_HOOKS)
  # Never a program with the test hooks.
  install(TARGETS VavevivCode)
endif()

if(DZ_BUILD_TESTS)
  add_subdirectory("${PROJECT_SOURCE_DIR}/tests/app_widgets" "${PROJECT_BINARY_DIR}/tests/app_widgets")
endif()
