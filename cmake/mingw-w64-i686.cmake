# Cross build for 32-bit Windows with MinGW-w64 (posix thread model, so that
# std::thread is available to tests); binaries run under 32-bit Wine.
#
# Floating-point arithmetic is SSE2 (-msse2 -mfpmath=sse), as on x86-64:
# x87 registers hold intermediate results with excess precision, which
# changes results in their last bits. Code built with this file therefore
# needs a processor with SSE2 (Pentium 4, Athlon 64 and every later one).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Libraries, headers and packages come from the MinGW sysroot and from the
# prefixes the user names in CMAKE_PREFIX_PATH (cache or environment). Each
# such prefix is a root of its own: a root-only search keeps a path that lies
# under a root as it stands instead of moving it beneath the sysroot, so a
# package unpacked anywhere is found and no package of the build machine is.
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH ${prefix})
endforeach()
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND CMAKE_FIND_ROOT_PATH ${env_prefixes})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs built here run under Wine where it is installed (the tests need
# it); cross-building alone needs no Wine.
find_program(QUENFOLD_WINE NAMES wine)
if(QUENFOLD_WINE)
  # Through a script that ends the run's Windows processes with it.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-bounded.sh ${QUENFOLD_WINE})
endif()
