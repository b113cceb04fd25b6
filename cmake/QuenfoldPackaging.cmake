# Packages made by CPack from an ordinary build:
#   native build configured with -DCMAKE_INSTALL_PREFIX=/usr:  cpack -G DEB
#     libquenfold<SOVERSION> (the runtime library), libquenfold-dev (headers,
#     the unversioned link, CMake package, pkg-config module) and
#     quenfold-tools (quenfold-reg);
#   MinGW build:  cpack -G ZIP
#     the Windows SDK archive (quenfold.dll, import library, headers, CMake
#     package, pkg-config module, the Windows notes), for x86-64 or i686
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
  # The Windows notes of the README, as a file of their own in the archive.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  string(REGEX MATCH "<!-- windows-notes -->.*<!-- /windows-notes -->" notes "${readme}")
  string(REGEX REPLACE "<!-- /?windows-notes -->\n?" "" notes "${notes}")
  file(WRITE ${CMAKE_BINARY_DIR}/README-Windows.md "# Quenfold ${PROJECT_VERSION} for Windows\n\n${notes}")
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
  foreach(c runtime development tools)
    string(TOUPPER ${c} C)
    set(pkg ${CPACK_DEBIAN_${C}_PACKAGE_NAME})
    set(dir ${CMAKE_BINARY_DIR}/packaging/${pkg})
    configure_file(${QUENFOLD_PACKAGE_DIR}/debian/changelog.in ${dir}/changelog.Debian @ONLY)
    execute_process(COMMAND ${QUENFOLD_GZIP} -9nf ${dir}/changelog.Debian)
    install(FILES ${QUENFOLD_PACKAGE_DIR}/debian/copyright ${dir}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg} COMPONENT ${c} EXCLUDE_FROM_ALL)
  endforeach()
endif()

include(CPack)
