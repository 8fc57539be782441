# Run after a test program is linked (cmake -P): lists its GoogleTest suites and writes one CTest
# test per suite, run as `<program> --gtest_filter=<suite>.*`.
#   -D PROGRAM=<path> -D WORKING_DIRECTORY=<dir> -D OUTPUT=<file> -D TIMEOUT=<seconds>
execute_process(
    COMMAND "${PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKING_DIRECTORY}"
    TIMEOUT 60
    RESULT_VARIABLE listed
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors)
if(NOT listed EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${listed}):\n${listing}${listing_errors}")
endif()

# A suite line is flush left and ends with a dot, before any "# TypeParam = ..." comment; its tests
# follow indented. gtest_main prints a banner line first.
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
set(count 0)
macro(korvel_emit_suite)
    if(NOT suite STREQUAL "" AND count GREATER 0)
        # COST lets a fresh run start the longest suites first.
        string(APPEND script
            "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
            "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
            " TIMEOUT ${TIMEOUT} COST ${count})\n")
    endif()
endmacro()
foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line MATCHES "^([^ ]+)\\.$")
        korvel_emit_suite()
        set(suite "${CMAKE_MATCH_1}")
        set(count 0)
    elseif(line MATCHES "^  [^ ]")
        math(EXPR count "${count} + 1")
    endif()
endforeach()
korvel_emit_suite()

file(WRITE "${OUTPUT}" "${script}")
