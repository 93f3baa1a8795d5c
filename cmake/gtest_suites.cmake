# quorvel_add_gtest_suites(TARGET [TIMEOUT SECONDS])
#
# Registers each test suite of a GoogleTest program as one ctest test, named
# by the suite, that runs the suite's cases in one process of the program
# (--gtest_filter=Suite.*). A process per case cost more than most cases
# themselves: each start loads the program's libraries (FFmpeg's alone are
# over a hundred) and, under the sanitizers, their runtimes. The suites are
# listed after every build of the program, as gtest_discover_tests lists
# cases; TIMEOUT is per case, so a suite gets it once for each of its cases.
set(QUORVEL_GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake")
set(QUORVEL_GTEST_SKIP_MARKER "${PROJECT_SOURCE_DIR}/tests/support/all_skipped_marker.cpp")

function(quorvel_add_gtest_suites target)
  cmake_parse_arguments(arg "" "TIMEOUT" "" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  # Says so when every case a run ran was skipped, so that ctest reports the
  # suite skipped rather than passed.
  target_sources(${target} PRIVATE ${QUORVEL_GTEST_SKIP_MARKER})
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "PROGRAM=$<TARGET_FILE:${target}>" -D "OUT=${suites_file}"
            -D "CASE_TIMEOUT=${arg_TIMEOUT}" -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -P ${QUORVEL_GTEST_SUITES_SCRIPT}
    BYPRODUCTS ${suites_file}
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(WRITE ${include_file}
       "if(EXISTS \"${suites_file}\")\n"
       "  include(\"${suites_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
