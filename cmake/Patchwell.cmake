# Shared helpers for the per-folder CMakeLists files.

# What every target of ours is built with: the language standard, the warnings, and no
# implicit conversion of 8-bit strings to QString. Linked privately by each target.
add_library(patchwell_options INTERFACE)
target_compile_features(patchwell_options INTERFACE cxx_std_20)
set(PATCHWELL_WARNINGS -Wall -Wextra -Wshadow -Wold-style-cast -Woverloaded-virtual
                       -Wnon-virtual-dtor -pedantic)
option(PATCHWELL_WARNINGS_AS_ERRORS "Fail the build on any warning" OFF)
if(PATCHWELL_WARNINGS_AS_ERRORS)
    list(APPEND PATCHWELL_WARNINGS -Werror)
endif()
target_compile_options(patchwell_options INTERFACE ${PATCHWELL_WARNINGS})
target_compile_definitions(patchwell_options INTERFACE QT_NO_CAST_FROM_ASCII)

set(PATCHWELL_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address, thread")
if(PATCHWELL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(PATCHWELL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# patchwell_add_library(NAME SOURCES... [LINK libs...])
# One library per source folder; the folder is the include root.
function(patchwell_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PRIVATE patchwell_options)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

include(GoogleTest)

# patchwell_add_test(NAME SOURCES... LINK libs... [LABELS l...] [ENVIRONMENT e...])
function(patchwell_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE patchwell_options)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests
                                               ${PROJECT_SOURCE_DIR}/tests/support)
    target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        PATCHWELL_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
        PATCHWELL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        PATCHWELL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    set(env QT_QPA_PLATFORM=offscreen ${ARG_ENVIRONMENT})
    # One ctest test a case, so that `ctest -j` spreads the cases of a long program over
    # the cores; the list is read when the tests run, not at build time.
    set(properties ENVIRONMENT "${env}" TIMEOUT 600)
    if(ARG_LABELS)
        list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ${properties})
endfunction()

# Windows: the system headers in their Unicode, Windows 10 form.
if(WIN32)
    add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                            _FILE_OFFSET_BITS=64)
    # libstdc++ 12's own semaphore on MinGW, without a futex, can miss a release that
    # meets its acquire, and std::stop_callback waits on one when a stop runs it on
    # another thread: a stopped wait then never ends. The POSIX semaphore does not.
    if(MINGW)
        add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)
    endif()
endif()
