// The commands of quenfold-reg, each run with the tool's whole command line;
// they return the exit status or throw Failure (arguments.h). kCommands is
// their one table, made from commands.toml (tools/quenfold-reg/generate.py):
// the dispatch of main.cpp, the help of help.cpp and the manual page come
// from it.
#ifndef QUENFOLD_TOOLS_QUENFOLD_REG_COMMANDS_H
#define QUENFOLD_TOOLS_QUENFOLD_REG_COMMANDS_H

#include <ostream>

namespace quenfold::reg_tool {

int query(int argc, char** argv);
int add(int argc, char** argv);
int remove(int argc, char** argv);
int copy(int argc, char** argv);
int compare(int argc, char** argv);
int exportFile(int argc, char** argv);
int importFile(int argc, char** argv);

struct Command {
  const char* name;                   // as typed, in any case
  int (*run)(int argc, char** argv);  // one of the functions above
  const char* help;                   // "quenfold-reg NAME /?"; its first line is the usage
};

inline constexpr Command kCommands[] = {
#include "tools/quenfold-reg/commands_table.inc"
};

// The command named `name` in any case, or null.
const Command* findCommand(const char* name);

// The help of the command `op`, or with null (or a name that is no command)
// the tool's. `version` puts the tool's version at the top of the tool's
// help, as "quenfold-reg /?" and --version show it.
void printHelp(std::ostream& out, const char* op, bool version = false);

// The version line: "quenfold-reg VERSION".
void printVersion(std::ostream& out);

}  // namespace quenfold::reg_tool

#endif  // QUENFOLD_TOOLS_QUENFOLD_REG_COMMANDS_H
