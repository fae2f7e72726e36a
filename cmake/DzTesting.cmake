# One test executable per layer. Each test source names the subsystems it covers on a
# line of the form "// ctest-labels: s01 s07"; every test found in that file carries those
# CTest labels, so `ctest -L s01` runs one subsystem alone. A file whose tests need a fixed
# port adds a line "// ctest-resource-lock: port_1455"; CTest then never runs two tests that
# hold the same lock at once. A file whose tests need a generated fixture names its setup test
# on a line "// ctest-fixtures-required: ondevice_tiny_model".
#
# Every test has a time limit, so a hang ends as a failure rather than a stuck run: generous
# (DZ_TEST_TIMEOUT seconds), since the limit catches hangs, not slowness. A file whose tests
# are slow by nature raises it with a line "// ctest-timeout: 900".
set(DZ_TEST_TIMEOUT 300)

# Test code is compiled for a quick build, not a quick run: it spends its time in the engine's
# libraries, which keep the build type's optimisation. A later -O wins over the build type's.
# -O0 compiles a batch of test files in about a quarter less time than -O1 (most of a batch's
# time goes to generating the code of the test bodies), in both builds.
set(DZ_TEST_OPTIMIZATION -O0 CACHE STRING "Optimisation flag of the test executables' own code")

# Each test file's cases run as one CTest test (one process), named "<executable>.<file>".
# Starting a test process costs more than most cases (loading the executable, and under the
# sanitizers mapping their memory and the leak check at exit): one process per case made the
# test run about ten times as expensive. A failing case is still named in the output, and
# `<executable> --gtest_filter=Suite.Case` runs it alone. OFF registers one test per case.
option(DZ_TESTS_PER_FILE "Run each test file's cases in one process" ON)

# Registers SOURCE's cases (found as GoogleTest's own CMake module finds them) as one test,
# named after TARGET and the file, and returns its name in OUT.
function(dz_add_file_test target source out)
  file(READ "${source}" contents)
  string(REGEX MATCHALL "(TYPED_TEST|TEST)_?[FP]? *\\(([A-Za-z_0-9 ,]+)\\)" hits "${contents}")
  set(case_regex ".*\\( *([A-Za-z_0-9]+) *, *([A-Za-z_0-9]+) *\\).*")
  set(filters "")
  foreach(hit IN LISTS hits)
    string(REGEX MATCH "^(TYPED_TEST|TEST)_?[FP]?" type "${hit}")
    if(type STREQUAL "TEST_P")
      string(REGEX REPLACE "${case_regex}" "*/\\1.\\2/*" name "${hit}")
    elseif(type STREQUAL "TYPED_TEST_P")
      string(REGEX REPLACE "${case_regex}" "*/\\1/*.\\2" name "${hit}")
    elseif(type STREQUAL "TYPED_TEST")
      string(REGEX REPLACE "${case_regex}" "\\1/*.\\2" name "${hit}")
    else()
      string(REGEX REPLACE "${case_regex}" "\\1.\\2" name "${hit}")
    endif()
    if(NOT name MATCHES "(^|\\.)DISABLED_")
      list(APPEND filters "${name}")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  if(NOT filters)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  list(JOIN filters ":" filter)
  get_filename_component(stem "${source}" NAME_WE)
  set(name "${target}.${stem}")
  add_test(NAME ${name} COMMAND ${target} --gtest_filter=${filter}
           WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Registers the GoogleTest cases of SOURCES, built into TARGET, with the labels of each file's
# "// ctest-labels:" line plus LABEL, the file's own "// ctest-timeout:" (else TIMEOUT, else
# DZ_TEST_TIMEOUT) and "// ctest-resource-lock:" lines, and ENVIRONMENT for every test.
function(dz_add_labelled_tests)
  cmake_parse_arguments(ARG "" "TARGET;LABEL;TIMEOUT" "SOURCES;ENVIRONMENT" ${ARGN})
  foreach(source IN LISTS ARG_SOURCES)
    file(STRINGS "${source}" label_line REGEX "^// ctest-labels:" LIMIT_COUNT 1)
    if(NOT label_line)
      message(FATAL_ERROR "${source} has no '// ctest-labels:' line")
    endif()
    string(REGEX REPLACE "^// ctest-labels:[ ]*" "" labels "${label_line}")
    separate_arguments(labels)
    if(DZ_TESTS_PER_FILE)
      dz_add_file_test(${ARG_TARGET} "${source}" found)
    else()
      gtest_add_tests(TARGET ${ARG_TARGET} SOURCES "${source}" TEST_LIST found
                      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    if(NOT found)
      continue()
    endif()
    set_tests_properties(${found} PROPERTIES LABELS "${labels};${ARG_LABEL}")
    set(timeout ${ARG_TIMEOUT})
    if(NOT timeout)
      set(timeout ${DZ_TEST_TIMEOUT})
    endif()
    file(STRINGS "${source}" timeout_line REGEX "^// ctest-timeout:" LIMIT_COUNT 1)
    if(timeout_line)
      string(REGEX REPLACE "^// ctest-timeout:[ ]*([0-9]+).*" "\\1" timeout "${timeout_line}")
    endif()
    if(DZ_TESTS_PER_FILE)
      # The limit still only catches hangs; a file's cases share it.
      math(EXPR timeout "${timeout} * 3")
    endif()
    set_tests_properties(${found} PROPERTIES TIMEOUT ${timeout})
    if(ARG_ENVIRONMENT)
      set_tests_properties(${found} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    file(STRINGS "${source}" lock_line REGEX "^// ctest-resource-lock:" LIMIT_COUNT 1)
    if(lock_line)
      string(REGEX REPLACE "^// ctest-resource-lock:[ ]*" "" locks "${lock_line}")
      separate_arguments(locks)
      set_tests_properties(${found} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
    file(STRINGS "${source}" fixture_line REGEX "^// ctest-fixtures-required:" LIMIT_COUNT 1)
    if(fixture_line)
      string(REGEX REPLACE "^// ctest-fixtures-required:[ ]*" "" fixtures "${fixture_line}")
      separate_arguments(fixtures)
      set_tests_properties(${found} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
    endif()
  endforeach()
endfunction()

function(dz_add_layer_tests layer)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/${layer}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  file(GLOB_RECURSE support CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/${layer}/*_support.cpp")
  set(target ${layer}_tests)
  if(NOT DZ_UNIT_TESTS)
    dz_unity_sources(${target} ${sources} ${support})
    return()
  endif()
  add_executable(${target} ${sources} ${support})
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_options(${target} PRIVATE ${DZ_WARNINGS} ${DZ_TEST_OPTIMIZATION})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} dz_test_support GTest::gmock GTest::gtest)
  # The layers' test executables compile with the same flags: the first one precompiles the
  # common test header, the others reuse it.
  if(DZ_PCH)
    get_property(pch_owner GLOBAL PROPERTY DZ_TEST_PCH_OWNER)
    if(pch_owner)
      target_precompile_headers(${target} REUSE_FROM ${pch_owner})
    else()
      target_precompile_headers(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/pch.hpp")
      set_property(GLOBAL PROPERTY DZ_TEST_PCH_OWNER ${target})
    endif()
  endif()
  dz_unity_target(${target})
  if(DZ_TEST_UNITY)
    dz_unity(${target} ${DZ_TEST_UNITY_BATCH})
  endif()
  dz_add_labelled_tests(TARGET ${target} SOURCES ${sources} LABEL ${layer} TIMEOUT ${DZ_TEST_TIMEOUT}
                        ENVIRONMENT "VAVEVIV_OFFLINE_PRICING=1;DZ_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
