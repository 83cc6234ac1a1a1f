# SPDX-License-Identifier: GPL-3.0-or-later
# The build's include check (cmake/check_layers.cmake) on small source trees of its own:
#   cmake -DCHECKER=<check_layers.cmake> -DWORK_DIR=<scratch folder> -P layer_check_test.cmake
# Each case writes a tree, runs the checker and compares its verdict and the lines it names.
cmake_minimum_required(VERSION 3.25)

set(failures 0)

# fixture(<case> <path> <text>): one file of the case's tree.
function(fixture name path text)
  string(REPLACE " " "_" root "${WORK_DIR}/${name}")
  file(WRITE "${root}/${path}" "${text}")
endfunction()

# check_case(<case> PASS|FAIL [EXPECT <lines the checker must name>...]): runs the checker on the
# case's tree.
function(check_case name verdict)
  cmake_parse_arguments(C "" "" "EXPECT" ${ARGN})
  string(REPLACE " " "_" root "${WORK_DIR}/${name}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root}/src -DSTAMP=${root}/stamp
                          -P ${CHECKER}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(output "${out}${err}")
  set(problems "")
  if(verdict STREQUAL "PASS" AND NOT rc EQUAL 0)
    string(APPEND problems "  expected success, got exit ${rc}\n")
  endif()
  if(verdict STREQUAL "PASS" AND NOT EXISTS "${root}/stamp")
    string(APPEND problems "  no stamp written on success\n")
  endif()
  if(verdict STREQUAL "FAIL" AND rc EQUAL 0)
    string(APPEND problems "  expected failure, got success\n")
  endif()
  if(verdict STREQUAL "FAIL" AND EXISTS "${root}/stamp")
    string(APPEND problems "  stamp written although the check failed\n")
  endif()
  foreach(line IN LISTS C_EXPECT)
    string(FIND "${output}" "${root}/${line}" at)
    if(at EQUAL -1)
      string(APPEND problems "  missing: ${line}\n")
    endif()
  endforeach()
  # Exactly the expected lines, no further complaints.
  string(REGEX MATCHALL ": error: " named "${output}")
  list(LENGTH named named_count)
  list(LENGTH C_EXPECT expected_count)
  if(NOT named_count EQUAL expected_count)
    string(APPEND problems "  ${named_count} problems named, expected ${expected_count}\n")
  endif()
  if(problems)
    message(SEND_ERROR "case '${name}':\n${problems}output:\n${output}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")

# Lines the checker must count past: blank ones, brackets, semicolons, a continued macro.
set(preamble [=[
// SPDX-License-Identifier: GPL-3.0-or-later

#define TWICE(x) \
  ((x) + (x))
static const int kTable[] = {1, 2};  // [ unbalanced
]=])

set(case "clean tree")
fixture("${case}" src/text/t.hpp "#pragma once\n")
fixture("${case}" src/platform/p.hpp "#include \"text/t.hpp\"\n")
fixture("${case}" src/engine/e.hpp "#include \"platform/p.hpp\"\n#include \"text/t.hpp\"\n")
fixture("${case}" src/engine/e.cpp
        "${preamble}#include \"engine/e.hpp\"\n#include <vector>\n#include \"generated.hpp\"\n")
fixture("${case}" src/model/m.cpp "#include \"engine/e.hpp\"\n  #  include \"platform/p.hpp\"\n")
fixture("${case}" src/wiring/w.cpp "#include \"model/m.hpp\"\n#include \"settings/s.hpp\"\n")
check_case("${case}" PASS)

set(case "an include up a layer")
fixture("${case}" src/engine/x.cpp "${preamble}#include \"model/y.hpp\"\n")
fixture("${case}" src/model/y.hpp "#pragma once\n")
check_case("${case}" FAIL EXPECT
  [=[src/engine/x.cpp:6: error: #include "model/y.hpp": engine -> model is not in the layer table]=])

set(case "sideways and upwards, each named")
fixture("${case}" src/settings/s.hpp "#pragma once\n#include \"engine/connection_settings.hpp\"\n")
fixture("${case}" src/platform/p.cpp "#include \"wiring/core_context.hpp\"\n")
fixture("${case}" src/cli/c.cpp "#include \"ui/main_window.hpp\"\n")
check_case("${case}" FAIL EXPECT
  [=[src/settings/s.hpp:2: error: #include "engine/connection_settings.hpp": settings -> engine is not in the layer table]=]
  [=[src/platform/p.cpp:1: error: #include "wiring/core_context.hpp": platform -> wiring is not in the layer table]=]
  [=[src/cli/c.cpp:1: error: #include "ui/main_window.hpp": cli -> ui is not in the layer table]=])

set(case "folders outside the table")
fixture("${case}" src/extra/a.cpp "#include \"text/t.hpp\"\n")
fixture("${case}" src/engine/e.cpp "#include \"support/x.hpp\"\n")
check_case("${case}" FAIL EXPECT
  [=[src/extra: error: the folder is not in the layer table]=]
  [=[src/engine/e.cpp:1: error: #include "support/x.hpp": support is no layer]=])
