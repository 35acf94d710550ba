# Runs zidovizez-cli.exe under Wine once and checks what a user or a script
# sees: the exit status, the message on standard error and, with --json, the
# one JSON document on standard output.
#   cmake -DWINE_RUN=... -DWINEPREFIX=... -DCLI=...exe -DARGS="get|--json" -DEXIT=3
#         [-DMESSAGE=text] [-DJSON=error/code=no_device,devices/#=0] -P check_cli.cmake
# JSON holds comma-separated checks: a path of keys and indices split by "/"
# (a final "#" takes the length) and the value expected there.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" args "${ARGS}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${WINEPREFIX} ${WINE_RUN} ${CLI} ${args}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
set(shown "zidovizez-cli ${args}\n--- exit status: ${status}\n--- stdout:\n${out}\n--- stderr:\n${err}")

if(NOT status STREQUAL EXIT)
    message(FATAL_ERROR "expected exit status ${EXIT}\n${shown}")
endif()
if(DEFINED MESSAGE)
    string(FIND "${err}" "${MESSAGE}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "expected on stderr: ${MESSAGE}\n${shown}")
    endif()
endif()

if(NOT "--json" IN_LIST args)
    if(NOT out STREQUAL "")
        message(FATAL_ERROR "expected nothing on stdout\n${shown}")
    endif()
    return()
endif()

string(REGEX MATCHALL "\n" lines "${out}")
list(LENGTH lines line_count)
if(NOT line_count EQUAL 1)
    message(FATAL_ERROR "expected one line of JSON\n${shown}")
endif()
list(GET args 0 command)
string(REPLACE "," ";" checks "command=${command},exit_code=${EXIT},${JSON}")
foreach(check IN LISTS checks)
    string(REGEX REPLACE "=.*" "" path "${check}")
    string(REGEX REPLACE "^[^=]*=" "" expected "${check}")
    string(REPLACE "/" ";" path "${path}")
    list(GET path -1 last)
    if(last STREQUAL "#")
        list(POP_BACK path)
        string(JSON value ERROR_VARIABLE json_error LENGTH "${out}" ${path})
    else()
        string(JSON value ERROR_VARIABLE json_error GET "${out}" ${path})
    endif()
    if(json_error OR NOT value STREQUAL expected)
        message(FATAL_ERROR "expected JSON ${check}, got '${value}' ${json_error}\n${shown}")
    endif()
endforeach()
