# Packages made by CPack from an ordinary build:
#   native build configured with -DCMAKE_INSTALL_PREFIX=/usr:  cpack -G DEB
#     libquenfold<SOVERSION> (the runtime library), libquenfold-dev (headers,
#     the unversioned link, CMake package, pkg-config module, the examples,
#     the README and docs/) and
#     quenfold-tools (quenfold-reg);
#   MinGW build:  cpack -G ZIP
#     the Windows SDK archive (quenfold.dll, import library, headers, CMake
#     package, pkg-config module, the Windows notes, the README and docs/),
#     for x86-64 or i686
#     (which adds the MinGW runtime DLLs quenfold.dll loads).
# The runtime package is named by the SONAME, so that a SONAME change gives a
# new package that installs beside the old one.

set(QUENFOLD_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(CPACK_PACKAGE_NAME quenfold)
set(CPACK_PACKAGE_VENDOR "The Quenfold developers")
set(CPACK_PACKAGE_CONTACT "Quenfold developers <quenfold@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quenfold core library")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET quenfold-reg)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # One archive holding every component, unpacked into any folder.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  # Named for its target: -win64 (x86-64) or -win32 (i686).
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(QUENFOLD_WINDOWS_TARGET win32)
  else()
    set(QUENFOLD_WINDOWS_TARGET win64)
  endif()
  set(CPACK_PACKAGE_FILE_NAME quenfold-${PROJECT_VERSION}-${QUENFOLD_WINDOWS_TARGET})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

  # The import library once more under the name a static link (-static
  # -lquenfold) searches for: the MinGW runtime then goes into the program,
  # and quenfold.dll is still loaded.
  install(FILES $<TARGET_LINKER_FILE:quenfold> DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RENAME libquenfold.a COMPONENT development)
  # A toolchain file for consumers that cross-build, named for the target;
  # Wine is optional in it.
  if(QUENFOLD_WINDOWS_TARGET STREQUAL "win32")
    set(toolchain mingw-w64-i686.cmake)
  else()
    set(toolchain mingw-w64-x86_64.cmake)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/${toolchain} DESTINATION . COMPONENT development)
  # The library's own terms, and the licences of the third-party code in the
  # archive's binaries.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt
    COMPONENT runtime)
  if(TARGET prometheus-cpp::pull)
    # Linked into quenfold.dll statically: prometheus-cpp and the civetweb it
    # holds (Debian's copyright files of the versions
    # scripts/prometheus-cpp-mingw.sh builds).
    install(FILES ${QUENFOLD_PACKAGE_DIR}/licenses/prometheus-cpp.txt
      ${QUENFOLD_PACKAGE_DIR}/licenses/civetweb.txt DESTINATION licenses COMPONENT runtime)
  endif()
  # The MinGW runtime: the DLLs shipped beside quenfold.dll (i686), each
  # named for the DLL, and the static archives linked into quenfold.dll
  # (libstdc++ and libgcc; on x86-64 winpthread too), each named for its
  # Debian package. Every one is that package's copyright file.
  set(static_runtime libstdc++.a libgcc.a)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    list(APPEND static_runtime libgcc_eh.a libwinpthread.a)
  endif()
  set(runtime_files ${QUENFOLD_RUNTIME_DLLS})
  foreach(archive IN LISTS static_runtime)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      file(REAL_PATH ${path} path)
    endif()
    list(APPEND runtime_files ${path})
  endforeach()
  set(shipped_owners)
  foreach(file IN LISTS runtime_files)
    execute_process(COMMAND dpkg-query -S ${file} OUTPUT_VARIABLE owner ERROR_QUIET
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE ":.*" "" owner "${owner}")
    if(file MATCHES "\\.dll$")
      get_filename_component(name ${file} NAME_WE)
    else()
      set(name ${owner})
    endif()
    if(NOT owner OR NOT EXISTS /usr/share/doc/${owner}/copyright)
      set(level WARNING)
      if(QUENFOLD_ARCHIVE_CHECKED)
        set(level FATAL_ERROR)
      endif()
      message(${level} "No licence found for ${file} (no Debian package's copyright file): "
        "the SDK archive would ship its code without one")
    elseif(NOT name IN_LIST shipped_owners)
      list(APPEND shipped_owners ${name})
      install(FILES /usr/share/doc/${owner}/copyright DESTINATION licenses/mingw-w64-runtime
        RENAME ${name}.txt COMPONENT runtime)
    endif()
  endforeach()
  # libintl3.dll, for translation from the archive alone, with its licence
  # and where its source comes from (both made beside it by
  # scripts/libintl.sh); without them it is not shipped.
  set(QUENFOLD_ARCHIVE_LIBINTL OFF)
  if(QUENFOLD_LIBINTL_DLL)
    get_filename_component(dir ${QUENFOLD_LIBINTL_DLL} DIRECTORY)
    if(EXISTS ${dir}/COPYING.LIB AND EXISTS ${dir}/SOURCE)
      set(QUENFOLD_ARCHIVE_LIBINTL ON)
      install(FILES ${QUENFOLD_LIBINTL_DLL} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
      install(FILES ${dir}/COPYING.LIB DESTINATION licenses/libintl3 COMPONENT runtime)
      install(FILES ${dir}/SOURCE DESTINATION licenses/libintl3 RENAME SOURCE.txt
        COMPONENT runtime)
      message(STATUS "The SDK archive ships ${QUENFOLD_LIBINTL_DLL}")
    else()
      message(WARNING "${QUENFOLD_LIBINTL_DLL} has no COPYING.LIB and SOURCE beside it "
        "(scripts/libintl.sh writes them): the SDK archive will not ship it")
    endif()
  endif()

  # The examples, with the CMake project that builds them against the
  # unpacked archive.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples COMPONENT development)
  # The README and the documentation pages, as in the tree, so that their
  # links to each other and to examples/ hold.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT development)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs COMPONENT development
    FILES_MATCHING PATTERN "*.md")
  # The archive's notes, packaging/README-Windows.md, with its title naming
  # the version and a line on what this archive holds.
  set(notes_source ${QUENFOLD_PACKAGE_DIR}/README-Windows.md)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${notes_source})
  file(READ ${notes_source} notes)
  string(REGEX REPLACE "^# [^\n]*\n\n" "" notes "${notes}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(held "i686 (32-bit), SSE2")
  else()
    set(held "x86-64 (64-bit)")
  endif()
  if(TARGET prometheus-cpp::pull)
    string(APPEND held "; the metrics endpoint is built in")
  else()
    string(APPEND held "; the metrics endpoint is **not** built in (`StatisticsExposition::serve` throws)")
  endif()
  if(QUENFOLD_ARCHIVE_LIBINTL)
    string(APPEND held "; `bin/libintl3.dll` is included")
  else()
    string(APPEND held "; `libintl3.dll` is **not** included")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/README-Windows.md
    "# Quenfold ${PROJECT_VERSION} for Windows\n\nThis archive: ${held}.\n\n${notes}")
  install(FILES ${CMAKE_BINARY_DIR}/README-Windows.md DESTINATION . COMPONENT development)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/quenfold")
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(debver ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
  get_target_property(soversion quenfold SOVERSION)
  set(runtime_pkg libquenfold${soversion})

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_pkg})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # shlibs file and the ldconfig trigger, so that packages linked with the
  # library depend on this one.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${QUENFOLD_PACKAGE_DIR}/debian/triggers)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Quenfold core library, shared library\nRuntime primitives, statistics, numerics, meshes, localisation and\nsystem services in one shared library.\n.\nThis package holds the shared library.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquenfold-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${runtime_pkg} (= ${debver})")
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Quenfold core library, development files\nRuntime primitives, statistics, numerics, meshes, localisation and\nsystem services in one shared library.\n.\nThis package holds the C++17 headers, the CMake package and the\npkg-config module.")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME quenfold-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "Quenfold core library, command-line tools\nquenfold-reg reads and writes the library's registry stores with the\nsyntax of the Windows reg command.")

  # Every package carries its copyright file and changelog in its own doc
  # folder, as Debian policy asks.
  find_program(QUENFOLD_GZIP gzip REQUIRED)
  set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
  string(TIMESTAMP now "%a, %d %b %Y %H:%M:%S +0000" UTC)
  # The copyright file states the terms of LICENSE, the one place they are
  # written, in Debian's format (a line of its own is " .", the rest
  # indented by one space). Nothing third-party is linked statically here:
  # prometheus-cpp, civetweb, SQLite, OpenSSL and ICU are Debian's shared
  # libraries, each package with its own copyright file.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
  set(QUENFOLD_LICENSE_TEXT "")
  foreach(line IN LISTS licence_lines)
    if(line STREQUAL "")
      string(APPEND QUENFOLD_LICENSE_TEXT " .\n")
    else()
      string(APPEND QUENFOLD_LICENSE_TEXT " ${line}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" QUENFOLD_LICENSE_TEXT "${QUENFOLD_LICENSE_TEXT}")
  configure_file(${QUENFOLD_PACKAGE_DIR}/debian/copyright.in
    ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
  foreach(c runtime development tools)
    string(TOUPPER ${c} C)
    set(pkg ${CPACK_DEBIAN_${C}_PACKAGE_NAME})
    set(dir ${CMAKE_BINARY_DIR}/packaging/${pkg})
    configure_file(${QUENFOLD_PACKAGE_DIR}/debian/changelog.in ${dir}/changelog.Debian @ONLY)
    execute_process(COMMAND ${QUENFOLD_GZIP} -9nf ${dir}/changelog.Debian)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${dir}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg} COMPONENT ${c} EXCLUDE_FROM_ALL)
  endforeach()

  # The examples, with the CMake project that builds them against the
  # installed package, in the development package's documentation.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}/examples
    COMPONENT development EXCLUDE_FROM_ALL)
  # The README and the documentation pages beside them, as in the tree.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}
    COMPONENT development EXCLUDE_FROM_ALL)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}/docs
    COMPONENT development EXCLUDE_FROM_ALL FILES_MATCHING PATTERN "*.md")
endif()

include(CPack)
