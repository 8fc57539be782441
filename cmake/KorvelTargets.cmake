# Shared settings for our own targets: warnings, sanitizers, include root.

if(KORVEL_SANITIZE STREQUAL "address")
    set(KORVEL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(KORVEL_SANITIZE STREQUAL "thread")
    # g++ 12 warns that TSan does not model atomic_thread_fence, which Asio uses.
    set(KORVEL_SANITIZER_FLAGS -fsanitize=thread -Wno-tsan)
elseif(KORVEL_SANITIZE)
    message(FATAL_ERROR "KORVEL_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(KORVEL_SANITIZER_FLAGS)
    add_compile_options(${KORVEL_SANITIZER_FLAGS})
    add_link_options(${KORVEL_SANITIZER_FLAGS})
endif()

function(korvel_target_settings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(KORVEL_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# korvel_module(<target> SOURCES ... DEPENDS ...)
function(korvel_module target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    korvel_target_settings(${target})
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
endfunction()

# korvel_test(<executable> SOURCES ... DEPENDS ...): one GoogleTest executable per module.
function(korvel_test target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    korvel_target_settings(${target})
    target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
