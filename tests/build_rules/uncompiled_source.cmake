# cmake -DSOURCE=<tree> -DSCRATCH=<folder> -P uncompiled_source.cmake
#
# Copies what configuring reads up to the check of the library's sources
# into SCRATCH, adds two source files that no rule compiles, and expects the
# configure step to fail naming both and the rules they miss.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/tree)
execute_process(COMMAND ${CMAKE_COMMAND} -P ${SOURCE}/cmake/QuenfoldSubsystems.cmake
  OUTPUT_VARIABLE subsystems OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(subsystems)
foreach(entry CMakeLists.txt cmake include platform ${subsystems})
  file(COPY ${SOURCE}/${entry} DESTINATION ${SCRATCH}/tree)
endforeach()
file(WRITE ${SCRATCH}/tree/platform/posix/helpers.cpp "#error \"compiled by no target\"\n")
file(MAKE_DIRECTORY ${SCRATCH}/tree/statistics/extra)
file(WRITE ${SCRATCH}/tree/statistics/extra/helper.cpp "#error \"compiled by no target\"\n")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SCRATCH}/tree -B ${SCRATCH}/build
    -DQUENFOLD_BUILD_TESTS=OFF -DQUENFOLD_BUILD_TOOLS=OFF
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
if(result EQUAL 0)
  message(FATAL_ERROR "configured with sources that no target compiles:\n${out}${err}")
endif()
foreach(expected
    "platform/posix/helpers.cpp: a platform file is compiled by its name, platform/<folder>/<subsystem>_<service>.cpp"
    "statistics/extra/helper.cpp: subsystem statistics compiles the .cpp files of its folder")
  string(FIND "${said}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "configuring did not say \"${expected}\":\n${out}${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
