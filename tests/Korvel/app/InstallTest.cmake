# `cmake --install` of the build into a fresh prefix: the program, its desktop entry and the udev
# rule land where a user (or a package) takes them from.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()
foreach(installed bin/korvel share/applications/com.velkarin.korvel.desktop lib/udev/rules.d/70-korvel.rules)
    if(NOT EXISTS "${PREFIX}/${installed}")
        message(FATAL_ERROR "cmake --install left out ${installed}:\n${output}")
    endif()
endforeach()
file(READ "${PREFIX}/lib/udev/rules.d/70-korvel.rules" installedRule)
file(READ "${RULE}" shippedRule)
if(NOT installedRule STREQUAL shippedRule)
    message(FATAL_ERROR "the installed udev rule differs from ${RULE}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
