# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build's own libraries, cross-built once per machine by scripts/build-qt-mingw.sh
# into the user's cache: Qt (static) for the window, libmosquitto with OpenSSL (DLLs) for the
# MQTT bridge. The script names the folders after a hash of its options; it is asked for them
# at every configure, so a changed option never picks up an old build. Either folder can be
# given by hand instead (-DTESSIVO_MINGW_QT_PREFIX=..., -DTESSIVO_MINGW_MQTT_PREFIX=...).
set(tessivo_prefix_script ${PROJECT_SOURCE_DIR}/scripts/build-qt-mingw.sh)
foreach(part qt mqtt)
  string(TOUPPER ${part} upper)
  if(NOT TESSIVO_MINGW_${upper}_PREFIX)
    execute_process(COMMAND bash ${tessivo_prefix_script} ${part} --print-prefix
                    OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${tessivo_prefix_script} ${part} --print-prefix failed")
    endif()
    set(TESSIVO_MINGW_${upper}_PREFIX ${prefix})
  endif()
  if(EXISTS ${TESSIVO_MINGW_${upper}_PREFIX}/.complete)
    set(TESSIVO_MINGW_HAVE_${upper} ON)
  else()
    set(TESSIVO_MINGW_HAVE_${upper} OFF)
  endif()
endforeach()

if(NOT TESSIVO_CORE_ONLY AND NOT TESSIVO_MINGW_HAVE_QT)
  message(FATAL_ERROR "Qt for mingw is not in ${TESSIVO_MINGW_QT_PREFIX}: run "
                      "scripts/build-qt-mingw.sh first (once per machine), or configure with "
                      "-DTESSIVO_CORE_ONLY=ON for the core and tessivo-cli alone.")
endif()
if(NOT TESSIVO_CORE_ONLY AND NOT TESSIVO_MINGW_HAVE_MQTT)
  message(FATAL_ERROR "libmosquitto for mingw is not in ${TESSIVO_MINGW_MQTT_PREFIX}: run "
                      "scripts/build-qt-mingw.sh first (once per machine).")
endif()

if(TESSIVO_MINGW_HAVE_QT)
  # Qt's tools (moc, uic, rcc) are the host's, of the same version.
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TESSIVO_MINGW_QT_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${TESSIVO_MINGW_QT_PREFIX})
  # Here, so that the imported targets reach every folder (the app, the tests, the packaging).
  if(NOT TESSIVO_CORE_ONLY)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
  endif()
endif()

# The DLLs the MQTT client opens, and those they import, which go beside every exe that may
# publish (the loader looks for them in the exe's folder only).
set(TESSIVO_MINGW_MQTT_DLLS)
if(TESSIVO_MINGW_HAVE_MQTT)
  file(GLOB TESSIVO_MINGW_MQTT_DLLS ${TESSIVO_MINGW_MQTT_PREFIX}/bin/*.dll)
  add_library(tessivo_mosquitto_api INTERFACE)
  target_include_directories(tessivo_mosquitto_api SYSTEM INTERFACE
                             ${TESSIVO_MINGW_MQTT_PREFIX}/include)
endif()

function(tessivo_deploy_mqtt_dlls target)
  foreach(dll IN LISTS TESSIVO_MINGW_MQTT_DLLS)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll}
                               $<TARGET_FILE_DIR:${target}>
                       VERBATIM)
  endforeach()
endfunction()
