// The operations of quenfold-reg, each run with the tool's whole command
// line; they return the exit status or throw Failure (arguments.h).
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

// The help of operation `op`, or with null the tool's.
void printHelp(std::ostream& out, const char* op);

}  // namespace quenfold::reg_tool

#endif  // QUENFOLD_TOOLS_QUENFOLD_REG_COMMANDS_H
