# Shared helpers for the per-folder CMakeLists files.

set(PATCHWELL_WARNINGS -Wall -Wextra)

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
    target_compile_options(${name} PRIVATE ${PATCHWELL_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# patchwell_add_test(NAME SOURCES... LINK libs... [LABELS l...] [ENVIRONMENT e...])
function(patchwell_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    target_compile_options(${name} PRIVATE ${PATCHWELL_WARNINGS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests
                                               ${PROJECT_SOURCE_DIR}/tests/support)
    target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        PATCHWELL_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
        PATCHWELL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        PATCHWELL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    set(env QT_QPA_PLATFORM=offscreen ${ARG_ENVIRONMENT})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" LABELS "${ARG_LABELS}"
                                            TIMEOUT 600)
endfunction()
