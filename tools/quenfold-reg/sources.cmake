# The sources of quenfold-reg, for its own target and for the fuzz target
# that runs the tool's main.
set(QUENFOLD_REG_TOOL_SOURCES)
foreach(f main.cpp arguments.cpp help.cpp keys.cpp value_text.cpp query.cpp add_delete.cpp
    copy.cpp compare.cpp export.cpp import.cpp target.cpp reg_file_text.cpp reg_file_lines.cpp reg_file_parse.cpp
    reg_file_write.cpp)
  list(APPEND QUENFOLD_REG_TOOL_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${f})
endforeach()
# --version and /? name the package's version.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/help.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "QUENFOLD_REG_VERSION=\"${PROJECT_VERSION}\"")
