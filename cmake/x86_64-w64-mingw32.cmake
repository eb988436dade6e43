# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads).
# VORLA_WINDOWS_PREFIX names the folder that holds the libraries built for
# Windows (scripts/windows-libraries.sh): searched for libraries, headers and
# packages, never for programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
# The compiler's own archiver: the archives hold link-time optimised objects.
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Passed on to the compiler checks' own projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORLA_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${VORLA_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the descriptions of the prefix and of the MinGW sysroot
# (zlib) only, with the libraries that a
# static link needs as well.
set(ENV{PKG_CONFIG_LIBDIR} ${VORLA_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${triple}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# Everything linked statically: the modules and programs need no MinGW
# runtime library, only Windows' own. No time stamp: the same sources give
# the same files.
set(vorla_static_link "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${vorla_static_link})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${vorla_static_link})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${vorla_static_link})

# Test executables run under Wine (ctest, test discovery); scripts/wine.sh sets
# up the prefix and the environment.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine.sh)

# The framework's CMake package is the build machine's (its juceaide runs
# here); a cross build does not search the machine's multiarch folders.
set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "The framework's CMake package")

# glibc's <cmath> declares M_PI and its kin for C++ as well; MinGW's does on request.
set(CMAKE_C_FLAGS_INIT -D_USE_MATH_DEFINES)
set(CMAKE_CXX_FLAGS_INIT -D_USE_MATH_DEFINES)
