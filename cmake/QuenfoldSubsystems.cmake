# The library's subsystems: what each one is made of and what it needs, in
# one place.
#
# A subsystem is a folder at the top of the tree with its .cpp files, and
# its part of the platform layer: the files <subsystem>_*.cpp of each
# platform folder (QUENFOLD_PLATFORM_DIRS). QUENFOLD_SUBSYSTEMS narrows the
# build to some subsystems while one is being developed (the default is all
# of them); the library then holds those and every subsystem they need, and
# only their own tests are built. scripts/test.sh builds every subsystem
# alone, which keeps the NEEDS lines below true.
#
# Run as a script (cmake -P cmake/QuenfoldSubsystems.cmake), this file
# prints the subsystems' names, separated by blanks.
include_guard(GLOBAL)

# quenfold_subsystem(NAME [NEEDS subsystem...] [HEADERS_OF subsystem...])
#
# Declares the subsystem NAME. NEEDS names the subsystems whose code it
# calls, itself or through its platform layer: they are built with it.
# HEADERS_OF names those whose headers alone it includes (macros,
# constants), which need not be built with it. Configuring checks that the
# subsystem's files include the folders of no other subsystem.
function(quenfold_subsystem name)
  cmake_parse_arguments(S "" "" "NEEDS;HEADERS_OF" ${ARGN})
  if(S_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quenfold_subsystem(${name}): unknown arguments ${S_UNPARSED_ARGUMENTS}")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUENFOLD_ALL_SUBSYSTEMS ${name})
  set_property(GLOBAL PROPERTY QUENFOLD_NEEDS_${name} ${S_NEEDS})
  set_property(GLOBAL PROPERTY QUENFOLD_HEADERS_OF_${name} ${S_HEADERS_OF})
endfunction()

# What each subsystem calls in the others:
#  primitives: a worker thread writes an escaped exception's text through
#              Encoding::AnsiToDOS.
#  statistics: the service is a Thread, guarded by a Mutex, timed by the clock;
#              stats.csv and the metrics textfile are written through the
#              file service of system.
#  locale:     language.txt and associations.txt are read and replaced
#              through the file service of system; the library-wide objects
#              take their places from primitives/load_order.h.
#  system:     on POSIX, names, paths and texts cross between the ANSI code
#              page and the system's UTF-8.
# locale and system need each other; the closure follows such a cycle.
quenfold_subsystem(primitives NEEDS locale)
quenfold_subsystem(statistics NEEDS primitives system)
quenfold_subsystem(math)
quenfold_subsystem(mesh)
quenfold_subsystem(locale NEEDS system HEADERS_OF primitives)
quenfold_subsystem(system NEEDS locale)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  get_property(names GLOBAL PROPERTY QUENFOLD_ALL_SUBSYSTEMS)
  string(REPLACE ";" " " names "${names}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${names}")
  return()
endif()

get_property(QUENFOLD_ALL_SUBSYSTEMS GLOBAL PROPERTY QUENFOLD_ALL_SUBSYSTEMS)
set(QUENFOLD_SUBSYSTEMS "${QUENFOLD_ALL_SUBSYSTEMS}" CACHE STRING "Subsystem folders to build")

# The files of subsystem `name` under the platform folders: those of each
# pattern <name>_*.cpp (or, with PATTERNS, of each pattern given), headers
# as well with HEADERS.
function(quenfold_platform_files out name)
  cmake_parse_arguments(P "HEADERS" "" "PATTERNS" ${ARGN})
  if(NOT P_PATTERNS)
    set(P_PATTERNS ${name}_*)
  endif()
  set(extensions cpp)
  if(P_HEADERS)
    list(APPEND extensions h)
  endif()
  set(globs)
  foreach(d IN LISTS QUENFOLD_PLATFORM_DIRS)
    foreach(p IN LISTS P_PATTERNS)
      foreach(e IN LISTS extensions)
        list(APPEND globs ${PROJECT_SOURCE_DIR}/${d}/${p}.${e})
      endforeach()
    endforeach()
  endforeach()
  file(GLOB found CONFIGURE_DEPENDS ${globs})
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Fails when a file of subsystem `name` includes a header of another
# subsystem that its declaration does not name.
function(quenfold_check_subsystem_includes name)
  get_property(needs GLOBAL PROPERTY QUENFOLD_NEEDS_${name})
  get_property(headers GLOBAL PROPERTY QUENFOLD_HEADERS_OF_${name})
  file(GLOB_RECURSE own ${PROJECT_SOURCE_DIR}/${name}/*.cpp ${PROJECT_SOURCE_DIR}/${name}/*.h)
  quenfold_platform_files(platform ${name} HEADERS)
  foreach(f IN LISTS own platform)
    file(STRINGS ${f} lines REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" folder "${line}")
      if(folder IN_LIST QUENFOLD_ALL_SUBSYSTEMS AND NOT folder STREQUAL name
         AND NOT folder IN_LIST needs AND NOT folder IN_LIST headers)
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${f})
        message(FATAL_ERROR "${shown} includes ${folder}/, which quenfold_subsystem(${name}) "
          "names neither in NEEDS nor in HEADERS_OF (cmake/QuenfoldSubsystems.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()

# The subsystems built: those asked for and, through NEEDS, all they need.
set(built)
set(pending ${QUENFOLD_SUBSYSTEMS})
while(pending)
  list(POP_FRONT pending s)
  if(NOT s IN_LIST QUENFOLD_ALL_SUBSYSTEMS)
    message(FATAL_ERROR "QUENFOLD_SUBSYSTEMS: no subsystem ${s} (${QUENFOLD_ALL_SUBSYSTEMS})")
  endif()
  if(NOT s IN_LIST built)
    list(APPEND built ${s})
    get_property(needs GLOBAL PROPERTY QUENFOLD_NEEDS_${s})
    list(APPEND pending ${needs})
  endif()
endwhile()
set_property(GLOBAL PROPERTY QUENFOLD_BUILT_SUBSYSTEMS ${built})

# QUENFOLD_SOURCES: the sources of the subsystems built, in the order of
# their declarations. QUENFOLD_COMPLETE_BUILD: whether every subsystem is
# built (the installed package, the demo and the examples need
# the whole library).
set(QUENFOLD_SOURCES)
set(QUENFOLD_COMPLETE_BUILD TRUE)
foreach(s IN LISTS QUENFOLD_ALL_SUBSYSTEMS)
  quenfold_check_subsystem_includes(${s})
  if(s IN_LIST built)
    file(GLOB own CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${s}/*.cpp)
    quenfold_platform_files(platform ${s})
    list(APPEND QUENFOLD_SOURCES ${own} ${platform})
  else()
    set(QUENFOLD_COMPLETE_BUILD FALSE)
  endif()
endforeach()
unset(built)
unset(pending)

# quenfold_subsystem_built(NAME OUT): OUT is true where subsystem NAME is
# part of this build.
function(quenfold_subsystem_built name out)
  get_property(built GLOBAL PROPERTY QUENFOLD_BUILT_SUBSYSTEMS)
  if(name IN_LIST built)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# quenfold_subsystem_tested(FOLDER OUT): OUT is true where the tests of
# tests/FOLDER are built. Test folders are named after their subsystem,
# optionally with a suffix ("locale_encoding" belongs to "locale"); those
# of a subsystem are built when it was asked for, the others always.
function(quenfold_subsystem_tested folder out)
  string(REGEX REPLACE "_.*" "" n "${folder}")
  if(n IN_LIST QUENFOLD_SUBSYSTEMS OR NOT n IN_LIST QUENFOLD_ALL_SUBSYSTEMS)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# quenfold_check_sources_compiled([CHOICES file...])
#
# Fails, naming each file and the rule it misses, on a source file under a
# library folder that no target compiles, so that a file is never left out
# of the library by its name alone. The files of platform/ are taken by
# name: platform/<folder>/<subsystem>_<service>.cpp, for every platform
# folder (those of other systems too). A built subsystem compiles the .cpp
# files of its own folder; a file in a folder below it is compiled where it
# is one of QUENFOLD_SOURCES or of the CHOICES, files of which each build
# compiles some (the others in other builds). A subsystem not built is
# checked in the builds that have it.
function(quenfold_check_sources_compiled)
  cmake_parse_arguments(C "" "" "CHOICES" ${ARGN})
  get_property(all GLOBAL PROPERTY QUENFOLD_ALL_SUBSYSTEMS)
  get_property(built GLOBAL PROPERTY QUENFOLD_BUILT_SUBSYSTEMS)
  string(JOIN "|" prefixes ${all})
  string(JOIN " " shown_all ${all})
  set(compiled)
  foreach(f IN LISTS QUENFOLD_SOURCES C_CHOICES)
    cmake_path(ABSOLUTE_PATH f BASE_DIRECTORY ${PROJECT_SOURCE_DIR} NORMALIZE)
    cmake_path(RELATIVE_PATH f BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    list(APPEND compiled ${f})
  endforeach()
  set(problems)
  foreach(folder platform ${built})
    set(globs)
    foreach(e c cc cpp cxx)
      list(APPEND globs ${folder}/*.${e})
    endforeach()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${globs})
    foreach(f IN LISTS sources)
      if(folder STREQUAL "platform")
        if(NOT f MATCHES "^platform/[^/]+/(${prefixes})_[^/]*\\.cpp$")
          string(APPEND problems "\n  ${f}: a platform file is compiled by its name, "
            "platform/<folder>/<subsystem>_<service>.cpp, <subsystem> one of: ${shown_all}")
        endif()
      elseif(NOT f MATCHES "^${folder}/[^/]+\\.cpp$" AND NOT f IN_LIST compiled)
        string(APPEND problems "\n  ${f}: subsystem ${folder} compiles the .cpp files of its "
          "folder; one in a folder below it is named in CMakeLists.txt (QUENFOLD_SOURCES)")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "No target compiles these source files (the rules are in "
      "cmake/QuenfoldSubsystems.cmake and CONTRIBUTING.md):${problems}")
  endif()
endfunction()

# quenfold_platform_library(NAME SERVICES service... [LIBS library...])
#
# A static library of some services of the platform layer alone, for a
# program that needs them without the whole library: the files
# <service>*.cpp of each platform folder, linking LIBS.
function(quenfold_platform_library name)
  cmake_parse_arguments(L "" "" "SERVICES;LIBS" ${ARGN})
  set(patterns)
  foreach(s IN LISTS L_SERVICES)
    list(APPEND patterns ${s}*)
  endforeach()
  quenfold_platform_files(sources "" PATTERNS ${patterns})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_LIBS})
endfunction()
