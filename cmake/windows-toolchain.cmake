# Cross-builds for 64-bit Windows with MinGW-w64 (posix threads) against the prefix that
# scripts/windows-toolchain builds; it passes the prefix in PATCHWELL_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT PATCHWELL_WINDOWS_PREFIX)
    set(PATCHWELL_WINDOWS_PREFIX "$ENV{PATCHWELL_WINDOWS_PREFIX}")
endif()
if(NOT PATCHWELL_WINDOWS_PREFIX)
    message(FATAL_ERROR "Set PATCHWELL_WINDOWS_PREFIX to the prefix that "
                        "scripts/windows-toolchain prints")
endif()
set(PATCHWELL_WINDOWS_PREFIX "${PATCHWELL_WINDOWS_PREFIX}" CACHE PATH
    "The Windows libraries that scripts/windows-toolchain built")
# Try-compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PATCHWELL_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${PATCHWELL_WINDOWS_PREFIX}")
set(CMAKE_PREFIX_PATH "${PATCHWELL_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# moc, rcc and uic come from the machine's own Qt of the same version.
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH
                OUTPUT_VARIABLE _patchwell_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/${_patchwell_multiarch}/cmake")
