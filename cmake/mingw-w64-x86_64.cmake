# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (posix threads, as
# the Qt for Windows kit was built with). Packages are searched in MinGW's own
# root and in the folders given by CMAKE_PREFIX_PATH (the Qt kit), never in
# the build machine's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Qt for Windows kit (scripts/windows-kit.sh makes or unpacks it): its
# folder joins MinGW's root so that find_package(Qt6) looks there. Passed on to
# CMake's own test projects too.
if(TARNWICK_QT_KIT)
    list(APPEND CMAKE_FIND_ROOT_PATH "${TARNWICK_QT_KIT}")
    list(APPEND CMAKE_PREFIX_PATH "${TARNWICK_QT_KIT}")
    list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_QT_KIT)
endif()
