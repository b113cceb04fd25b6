// The command line of an operation, the errors that end the tool, and the
// questions it asks before a change.
#ifndef QUENFOLD_TOOLS_QUENFOLD_REG_ARGUMENTS_H
#define QUENFOLD_TOOLS_QUENFOLD_REG_ARGUMENTS_H

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quenfold::reg_tool {

inline const char* const kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";
inline const char* const kDone = "The operation completed successfully.\n";
inline const char* const kCanceled = "The operation was canceled by the user.\n";

// What ends an operation with exit status 1: main prints the message on
// standard error.
struct Failure {
  std::string message;
};

[[noreturn]] void fail(const std::string& message);
// An error of syntax in operation `op`, with a pointer to its help.
[[noreturn]] void syntax(const std::string& op, const std::string& why);

// "/name" or "-name" in any case.
bool sameSwitch(const std::string& arg, const char* name);

// Asks on standard output, answers from standard input; end of input is no.
// `all`, if given, also takes "All" and is then set.
bool confirm(const std::string& question, bool* all = nullptr);

struct Args {
  std::string op;
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // lower-case switch -> its argument
};

// Switches that take an argument, and those that take none, of one
// operation; each may be given once. Arguments from `first` on are read;
// with `fixed`, the first `fixed` of them are positional whatever they
// look like, and every later one must be a switch.
Args parseArgs(int argc, char** argv, std::vector<std::string> withArg,
               std::vector<std::string> flags, int first = 2, std::size_t fixed = 0);

bool has(const Args& a, const char* s);

// The value a command names: /v NAME or /ve (the default value).
std::optional<std::string> valueName(const Args& a);

}  // namespace quenfold::reg_tool

#endif  // QUENFOLD_TOOLS_QUENFOLD_REG_ARGUMENTS_H
