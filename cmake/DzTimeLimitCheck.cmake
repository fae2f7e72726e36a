# Fails when a test registered in the build folder has no time limit: CTest would wait its
# default of 25 minutes on such a test when it hangs. Run as
#   cmake -DDZ_BINARY_DIR=<build folder> -DDZ_CTEST=<ctest> -DDZ_JQ=<jq> -P DzTimeLimitCheck.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required DZ_BINARY_DIR DZ_CTEST DZ_JQ)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()

execute_process(
  COMMAND "${DZ_CTEST}" --show-only=json-v1 --test-dir "${DZ_BINARY_DIR}"
  COMMAND "${DZ_JQ}" -r [[.tests[] | select(any(.properties[]?; .name == "TIMEOUT" and .value > 0) | not) | .name]]
  OUTPUT_VARIABLE unlimited
  RESULTS_VARIABLE statuses)
if(NOT statuses STREQUAL "0;0")
  message(FATAL_ERROR "could not list the registered tests (exit statuses ${statuses})")
endif()
if(unlimited)
  message(FATAL_ERROR "tests without a time limit:\n${unlimited}")
endif()
