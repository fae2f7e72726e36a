# Every target compiled in unity batches, the engine's and the application's, registers here
# (dz_unity_target), whether or not this build batches it: file-local names must stay unique
# within each such target, and a CTest check reads the sources to keep them so.
function(dz_unity_target target)
  set_property(GLOBAL APPEND PROPERTY DZ_UNITY_TARGETS ${target})
endfunction()

# A unity-built target that this build leaves to the other one (tests/CMakeLists.txt) still has
# its sources checked: SOURCES names them.
function(dz_unity_sources target)
  foreach(source IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY DZ_UNITY_UNBUILT_SOURCES "${target}\t${source}")
  endforeach()
endfunction()

# Writes the registered targets' batched sources, one "TARGET<TAB>SOURCE" a line, and adds the
# check that reads them. Call once, after every target is defined.
function(dz_add_unity_clash_check)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_property(targets GLOBAL PROPERTY DZ_UNITY_TARGETS)
  list(REMOVE_DUPLICATES targets)
  set(manifest "")
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE path)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE inside)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE generated)
      get_source_file_property(alone "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      if(NOT inside OR generated OR alone)
        continue()  # generated, or compiled on its own
      endif()
      string(APPEND manifest "${target}\t${path}\n")
    endforeach()
  endforeach()
  get_property(unbuilt GLOBAL PROPERTY DZ_UNITY_UNBUILT_SOURCES)
  foreach(row IN LISTS unbuilt)
    string(APPEND manifest "${row}\n")
  endforeach()
  set(file "${PROJECT_BINARY_DIR}/unity_targets.txt")
  file(WRITE "${file}" "${manifest}")
  add_test(NAME unity_check_no_two_sources_of_a_target_share_a_file_local_name
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/DzUnityClashCheck.py
                   "${file}" "${PROJECT_SOURCE_DIR}")
  set_tests_properties(unity_check_no_two_sources_of_a_target_share_a_file_local_name
                       PROPERTIES LABELS s01 TIMEOUT 60)
  add_test(NAME unity_check_judges_its_own_cases
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/DzUnityClashCheck.py --self-test)
  set_tests_properties(unity_check_judges_its_own_cases PROPERTIES LABELS s01 TIMEOUT 60)
endfunction()
