# One scheme for every test of the tree. Each part keeps its tests in <part>/tests/ (unit tests of
# the engine in backend/tests/unit/<area>/, beside the tests that run it against real programs).
# A test is named "<part>.<Suite>.<Case>" (GoogleTest) or "<part>.<name>" (a program of its own),
# and carries two labels: its part, and its kind:
#   unit         the part alone, in its process (files in a temporary folder at most)
#   integration  the part with real programs: Dovecot, the backend over HTTP, the readers of our
#                files, a fuzzer
#   gui, web     the program under Xvfb; the pages in Chromium
#   windows      the cross-built parts under Wine (windows/CMakeLists.txt)
# so that `ctest -L unit` or `ctest -L shell` picks one slice.

# parcelo_gtest(<target> PART <part> KIND <kind>): every case of a GoogleTest program.
function(parcelo_gtest target)
  cmake_parse_arguments(arg "" "PART;KIND;DISCOVERY_MODE" "" ${ARGN})
  set(mode)
  if(arg_DISCOVERY_MODE)
    set(mode DISCOVERY_MODE ${arg_DISCOVERY_MODE})
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${arg_PART}." ${mode} DISCOVERY_TIMEOUT 120)
  # Labels go on after discovery: gtest_discover_tests would pass a list of two as two words.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${labels_file}
       "if(${target}_TESTS)\n"
       "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${arg_KIND};${arg_PART}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# parcelo_test(<name> PART <part> KIND <kind> [TIMEOUT <s>] [WILL_FAIL] COMMAND ...): one test.
function(parcelo_test name)
  cmake_parse_arguments(arg "WILL_FAIL" "PART;KIND;TIMEOUT;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  set(dir)
  if(arg_WORKING_DIRECTORY)
    set(dir WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${arg_PART}.${name} COMMAND ${arg_COMMAND} ${dir})
  set_tests_properties(${arg_PART}.${name} PROPERTIES LABELS "${arg_KIND};${arg_PART}")
  if(arg_TIMEOUT)
    set_tests_properties(${arg_PART}.${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_WILL_FAIL)
    set_tests_properties(${arg_PART}.${name} PROPERTIES WILL_FAIL TRUE)
  endif()
endfunction()
