# Cross build for 64-bit Windows with MinGW-w64 (posix thread model, so that
# std::thread is available to tests); binaries run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# Libraries, headers and packages come from the MinGW sysroot and from the
# prefixes the user names in CMAKE_PREFIX_PATH (cache or environment). Each
# such prefix is a root of its own: a root-only search keeps a path that lies
# under a root as it stands instead of moving it beneath the sysroot, so a
# package unpacked anywhere is found and no package of the build machine is.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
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
find_program(QUENFOLD_WINE NAMES wine wine64)
if(QUENFOLD_WINE)
  # Through a script that ends the run's Windows processes with it.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-bounded.sh ${QUENFOLD_WINE})
endif()
