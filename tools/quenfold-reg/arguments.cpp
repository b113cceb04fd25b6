// The command line of an operation: its switches and positional arguments,
// the errors of syntax, and the questions asked before a change.
#include "tools/quenfold-reg/arguments.h"

#include <strings.h>

#include <cctype>
#include <iostream>

namespace quenfold::reg_tool {

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

[[noreturn]] void syntax(const std::string& op, const std::string& why) {
  fail("ERROR: Invalid syntax: " + why + "\nType \"quenfold-reg " + op + " /?\" for usage.");
}

// "/name" or "-name" in any case.
bool sameSwitch(const std::string& arg, const char* name) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  return strcasecmp(arg.c_str() + 1, name) == 0;
}

// Asks on standard output, answers from standard input; end of input is no.
// `all`, if given, also takes "All" and is then set.
bool confirm(const std::string& question, bool* all) {
  std::cout << question << (all ? "(Yes/No/All)? " : "(Yes/No)? ") << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::cout << "\n";
    return false;
  }
  const char c = answer.empty() ? '\0' : static_cast<char>(std::tolower(answer[0]));
  if (all && c == 'a') *all = true;
  return c == 'y' || (all && c == 'a');
}

bool viewSwitch(const std::string& arg) {
  return sameSwitch(arg, "reg:32") || sameSwitch(arg, "reg:64");
}

// Switches that take an argument, and those that take none, of one
// operation; each may be given once. Arguments from `first` on are read;
// with `fixed`, the first `fixed` of them are positional whatever they
// look like, and every later one must be a switch.
Args parseArgs(int argc, char** argv, std::vector<std::string> withArg,
               std::vector<std::string> flags, int first, std::size_t fixed) {
  Args a;
  a.op = argv[1];
  for (int i = 2; i < first && i < argc; ++i) a.positional.push_back(argv[i]);
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (a.positional.size() < fixed) {
      a.positional.push_back(arg);
      continue;
    }
    bool matched = false;
    for (const auto& s : withArg) {
      if (!matched && sameSwitch(arg, s.c_str())) {
        if (i + 1 >= argc) syntax(a.op, "/" + s + " needs a value");
        if (a.options.count(s)) syntax(a.op, "/" + s + " given twice");
        a.options[s] = argv[++i];
        matched = true;
      }
    }
    for (const auto& s : flags) {
      if (!matched && sameSwitch(arg, s.c_str())) {
        if (a.options.count(s)) syntax(a.op, "/" + s + " given twice");
        a.options[s] = "";
        matched = true;
      }
    }
    if (!matched && viewSwitch(arg)) {
      if (a.options.count("reg:")) syntax(a.op, "/reg:32 or /reg:64 given twice");
      a.options["reg:"] = arg;
      matched = true;
    }
    if (!matched && fixed > 0) syntax(a.op, "\"" + arg + "\" is not a switch of " + a.op);
    // Anything else is a key or a file name; a file name may begin with '/'.
    if (!matched) a.positional.push_back(arg);
  }
  return a;
}

bool has(const Args& a, const char* s) { return a.options.count(s) > 0; }

// The value a command names: /v NAME or /ve (the default value).
std::optional<std::string> valueName(const Args& a) {
  if (has(a, "v") && has(a, "ve")) syntax(a.op, "/v and /ve exclude each other");
  if (has(a, "v")) return a.options.at("v");
  if (has(a, "ve")) return std::string();
  return std::nullopt;
}

}  // namespace quenfold::reg_tool
