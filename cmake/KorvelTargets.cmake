# Shared settings for our own targets: warnings, sanitizers, include root, precompiled headers and
# unity batches.

if(KORVEL_SANITIZE STREQUAL "address")
    set(KORVEL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(KORVEL_SANITIZE STREQUAL "thread")
    # g++ 12 warns that TSan does not model atomic_thread_fence, which Asio uses.
    set(KORVEL_SANITIZER_FLAGS -fsanitize=thread -Wno-tsan)
elseif(KORVEL_SANITIZE STREQUAL "fuzzer")
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KORVEL_SANITIZE=fuzzer needs clang++ (libFuzzer)")
    endif()
    # Everything is instrumented for coverage; only the fuzz programs link libFuzzer's main. clang 14
    # cannot emit coroutine code with both coverage and the "function" check, so that check is off.
    set(KORVEL_SANITIZER_FLAGS -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function
        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(KORVEL_SANITIZE)
    message(FATAL_ERROR "KORVEL_SANITIZE must be empty, 'address', 'thread' or 'fuzzer'")
endif()

if(KORVEL_SANITIZER_FLAGS)
    add_compile_options(${KORVEL_SANITIZER_FLAGS})
    add_link_options(${KORVEL_SANITIZER_FLAGS})
    # A sanitized test program is a few hundred megabytes: lld links one in a quarter of ld's time.
    find_program(KORVEL_LLD NAMES ld.lld)
    if(KORVEL_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

function(korvel_target_settings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(KORVEL_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    # g++ 12 with optimisation warns inside <string> (char_traits::copy) wherever a literal is
    # prepended to a temporary string ("a" + std::string(...)), and inside <variant> when a vector
    # of variants grows (writing the index of a valueless variant "into a region of size 0"): false
    # alarms about impossible sizes, known to the compiler's developers and gone in later releases.
    target_compile_options(${target} PRIVATE
        $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<CONFIG:Release,RelWithDebInfo,MinSizeRel>>:-Wno-restrict;-Wno-stringop-overflow>)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# The heavy headers a target precompiles, by what it links: parsing them again in each of some
# hundreds of small files is most of the build's time.
function(korvel_precompile target)
    if(KORVEL_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()

# Unity batches for every target: the files of a target therefore give their file-local names
# (anonymous-namespace constants and helpers, aliases) names of their own.
function(korvel_unity target)
    if(KORVEL_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
        # In a unity file every source is an included one, where g++ takes each coroutine frame
        # holding a lambda for a type without linkage: a false alarm there.
        target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
endfunction()

# korvel_module(<target> SOURCES ... [DEPENDS ...] [PRIVATE_DEPENDS ...] [PRECOMPILE <header>...])
# DEPENDS are linked publicly (a header of the module exposes them), PRIVATE_DEPENDS privately.
function(korvel_module target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS;PRECOMPILE" ${ARGN})
    # Built only for what links it: the ThreadSanitizer pass builds no module that none of its
    # tests needs.
    add_library(${target} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
    korvel_target_settings(${target})
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
    if(ARG_PRECOMPILE)
        korvel_precompile(${target} ${ARG_PRECOMPILE})
    endif()
    korvel_unity(${target})
endfunction()

# UndefinedBehaviorSanitizer checks the code under test, which the modules compile with it; in the
# tests' own files (GoogleTest, fixtures, coroutine scaffolding) it adds a third of their compile
# time at -O0 and finds little. The link keeps its run-time for the modules.
function(korvel_test_options target)
    if(KORVEL_SANITIZE STREQUAL "address")
        target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
    endif()
endfunction()

# The test programs that precompile the same headers share one precompiled header: a sanitized one
# is 130-200 MB, and a copy per program filled the disk of a CI machine. Its host target is made by
# the first program that asks for it, with the libraries whose definitions those headers read.
function(korvel_test_precompile target)
    if(NOT KORVEL_PRECOMPILED_HEADERS)
        return()
    endif()
    set(headers <gtest/gtest.h> <gmock/gmock.h> ${ARGN})
    string(MD5 key "${headers}")
    string(SUBSTRING "${key}" 0 8 key)
    set(host KorvelTestPrecompiled_${key})
    if(NOT TARGET ${host})
        add_library(${host} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/support/PrecompiledHeaderHost.cpp)
        korvel_target_settings(${host})
        korvel_test_options(${host})
        target_link_libraries(${host} PRIVATE GTest::gmock GTest::gtest)
        if("${ARGN}" MATCHES "asio/")
            target_link_libraries(${host} PRIVATE asio)
        endif()
        if("${ARGN}" MATCHES "nlohmann/")
            target_link_libraries(${host} PRIVATE nlohmann_json::nlohmann_json)
        endif()
        target_precompile_headers(${host} PRIVATE ${headers})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# korvel_test(<executable> SOURCES ... DEPENDS ... [PRECOMPILE <header>...] [OWN_PRECOMPILED_HEADER]):
# one GoogleTest executable per module. GoogleTest and GoogleMock are always precompiled. A program
# whose libraries change how headers compile (Qt's -fPIC, -pthread's _REENTRANT) cannot use a
# shared precompiled header and says OWN_PRECOMPILED_HEADER; -Winvalid-pch tells when one is missed.
function(korvel_test target)
    cmake_parse_arguments(ARG "OWN_PRECOMPILED_HEADER" "" "SOURCES;DEPENDS;PRECOMPILE" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    korvel_target_settings(${target})
    target_compile_options(${target} PRIVATE -Winvalid-pch)
    target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} GTest::gmock GTest::gtest_main KorvelTestProgramMarker)
    if(ARG_OWN_PRECOMPILED_HEADER)
        korvel_precompile(${target} <gtest/gtest.h> <gmock/gmock.h> ${ARG_PRECOMPILE})
    else()
        korvel_test_precompile(${target} ${ARG_PRECOMPILE})
    endif()
    korvel_unity(${target})
    korvel_test_options(${target})
    # A position-independent program this size spends half a second of every start relocating
    # itself; linked at a fixed address it starts twice as fast.
    if(KORVEL_SANITIZE STREQUAL "address")
        target_link_options(${target} PRIVATE -no-pie)
    endif()
    korvel_add_test_suites(${target})
endfunction()

# One CTest test per GoogleTest suite, listed when the program is linked. A process per test spent
# most of the sanitized suites' time starting programs and checking leaks at exit; a suite still
# fails on its own, and its output names the test.
set(KORVEL_TEST_SUITE_TIMEOUT 900 CACHE STRING "Seconds one test suite may run")
function(korvel_add_test_suites target)
    set(suites "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D "PROGRAM=$<TARGET_FILE:${target}>"
            -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}" -D "OUTPUT=${suites}"
            -D "TIMEOUT=${KORVEL_TEST_SUITE_TIMEOUT}" -P "${PROJECT_SOURCE_DIR}/cmake/KorvelListTestSuites.cmake"
        BYPRODUCTS "${suites}"
        VERBATIM)
    set(include "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
    file(WRITE "${include}"
        "if(EXISTS [==[${suites}]==])\n"
        "    include([==[${suites}]==])\n"
        "else()\n"
        "    add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()

# What a target that uses Asio's coroutines precompiles.
set(KORVEL_ASIO_HEADERS <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/io_context.hpp>
    <asio/post.hpp> <asio/basic_waitable_timer.hpp> <asio/strand.hpp> <asio/thread_pool.hpp> <asio/use_awaitable.hpp>)
