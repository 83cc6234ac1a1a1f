# SPDX-License-Identifier: GPL-3.0-or-later
# Checks every quoted include under SOURCE_DIR against the layer table (layers.cmake) and fails
# naming each file, line and forbidden edge. Run as a build step before the layer libraries:
#   cmake -DSOURCE_DIR=<src> [-DSTAMP=<file touched when clean>] -P check_layers.cmake
# Quoted includes without a folder ("tessivo_version.hpp", generated) are left alone; angle
# brackets are the system's and the libraries' headers.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "check_layers: SOURCE_DIR '${SOURCE_DIR}' is not a folder")
endif()

set(problems "")
file(GLOB folders LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    continue()
  endif()
  if(NOT folder IN_LIST TESSIVO_LAYERS)
    string(APPEND problems "${SOURCE_DIR}/${folder}: error: the folder is not in the layer "
                           "table (cmake/layers.cmake)\n")
    continue()
  endif()
  set(allowed ${folder} text ${TESSIVO_LAYER_USES_${folder}})
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.hpp"
                          "${SOURCE_DIR}/${folder}/*.h")
  list(SORT files)
  foreach(path IN LISTS files)
    file(READ "${path}" text)
    if(NOT text MATCHES "#[ \t]*include[ \t]*\"[^\"/]+/")
      continue()
    endif()
    # One list element per line: the characters CMake's lists treat specially go first.
    string(REPLACE "\\" "/" text "${text}")
    string(REPLACE ";" "," text "${text}")
    string(REPLACE "[" "(" text "${text}")
    string(REPLACE "]" ")" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(([^\"/]+)/[^\"]*)\"")
        continue()
      endif()
      set(included "${CMAKE_MATCH_1}")
      set(layer "${CMAKE_MATCH_2}")
      if(NOT layer IN_LIST TESSIVO_LAYERS)
        string(APPEND problems "${path}:${number}: error: #include \"${included}\": ${layer} is "
                               "no layer (cmake/layers.cmake)\n")
      elseif(NOT layer IN_LIST allowed)
        string(APPEND problems "${path}:${number}: error: #include \"${included}\": ${folder} -> "
                               "${layer} is not in the layer table (cmake/layers.cmake)\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  # Printed as they are, one line each, so that editors can jump to them.
  message(NOTICE "${problems}")
  message(FATAL_ERROR "check_layers: includes against the layer table, listed above")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
