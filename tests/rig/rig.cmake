# CMake support for tests that run inside the rig. Include it from a test folder:
#   include(${PROJECT_SOURCE_DIR}/tests/rig/rig.cmake)
# It defines
#   - velto_rig: an interface library with rig.hpp (link it from a GoogleTest program);
#   - velto_add_rig_test(NAME <name> COMMAND <command> [args...] [WM] [TIMEOUT <s>] [LABELS ...]
#                        [ENVIRONMENT VAR=value ...]):
#     a CTest test that runs <command> inside run-in-rig, labelled "rig", with the build's host
#     names. WM starts the window manager. TIMEOUT (default 180 s) is CTest's; the rig itself
#     stops the command 20 s earlier, so a hung test still tears the rig down and says so.
include_guard(GLOBAL)

add_library(velto_rig INTERFACE)
target_include_directories(velto_rig INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(velto_rig INTERFACE nlohmann_json::nlohmann_json)

function(velto_add_rig_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "WM" "NAME;TIMEOUT" "COMMAND;LABELS;ENVIRONMENT")
  if(NOT ARG_NAME OR NOT ARG_COMMAND)
    message(FATAL_ERROR "velto_add_rig_test needs NAME and COMMAND")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  math(EXPR rig_timeout "${ARG_TIMEOUT} - 20")
  if(rig_timeout LESS 10)
    message(FATAL_ERROR "velto_add_rig_test: TIMEOUT must be at least 30 s")
  endif()
  set(env
      "VELTO_WEB_HOST=${VELTO_WEB_HOST}" "VELTO_GLOBE_HOST=${VELTO_GLOBE_HOST}"
      "VELTO_DOMAIN=${VELTO_DOMAIN}" "RIG_TIMEOUT=${rig_timeout}" ${ARG_ENVIRONMENT})
  if(ARG_WM)
    list(APPEND env "RIG_WM=1")
  endif()
  # Not a variable set at include time: include_guard skips this file in a second directory.
  add_test(NAME ${ARG_NAME} COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run-in-rig -- ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES
    LABELS "rig;${ARG_LABELS}"
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${env}")
endfunction()
