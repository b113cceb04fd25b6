// quenfold-reg: the Windows "reg" command over the POSIX registry store.
//
//   quenfold-reg OPERATION [parameters]   one of the commands of commands.toml
//   quenfold-reg [OPERATION] /?           the help of the tool or of one command
//   quenfold-reg --version                the version
//
// It works on the same databases as the library (QUENFOLD_REGISTRY_DIR or
// the default places) and is built from the store alone, so it needs none of
// the library's data files. Every change is one transaction; input that is
// not understood changes nothing and exits with status 1 and a message on
// standard error. Command lines, output and exit statuses are those of
// Windows' reg.exe, but for the departures that docs/quenfold-reg.md lists; compare
// exits with 0 for identical keys, 2 for different ones and 1 on an error.
// Switches may be written with / or -, in any case, and each at most once;
// /reg:32 and /reg:64 are taken and ignored, as the store has a single view.
//
// import reads a .reg file as regedit does: a line it cannot understand is
// skipped, named with its number and the reason on standard error, and the
// rest is imported with exit status 0; /strict refuses the whole file at
// its first such line instead. What is imported commits as one transaction,
// across both hives where the file touches both (reg_file.h has the rules).
//
// export writes FILE whole or not at all: a regular file (also one reached
// through symbolic links) is replaced by a new file of the same mode, written
// beside it under a unique name and renamed over it once complete; anything
// else (a device, a FIFO, the tool's own standard output, "-") is written
// straight through. The store's own files are never a target. A key or value
// that a .reg file cannot carry refuses the export before anything is
// written (see reg_file.h).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <iostream>
#include <iterator>
#include <string>

#include "tools/quenfold-reg/arguments.h"
#include "tools/quenfold-reg/commands.h"
#include "platform/registry_hive.h"

namespace {

namespace tool = quenfold::reg_tool;

// "/f", "-reg:32": not "-" (standard output) nor "/tmp/in.reg".
bool looksLikeSwitch(const std::string& arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  return std::all_of(arg.begin() + 1, arg.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':';
  });
}

bool isHelp(const std::string& arg) {
  return arg == "--help" || tool::sameSwitch(arg, "?") || tool::sameSwitch(arg, "h");
}

// /?, -?, /h, -h (any case) or --help anywhere on the line: 1 if it is
// asked for, -1 if another switch comes with it (which reg.exe refuses as
// a syntax error), 0 if not.
int wantsHelp(int argc, char** argv) {
  bool help = false, other = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (isHelp(arg))
      help = true;
    else if (i > 1 && looksLikeSwitch(arg))
      other = true;
  }
  return !help ? 0 : other ? -1 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The tool gave the first format of the store its names in UTF-8.
  quenfold::platform::RegistryHive::takeFirstFormatNamesAsUtf8();
  if (argc < 2) {
    std::cerr << "ERROR: Invalid syntax.\n";
    tool::printHelp(std::cerr, nullptr);
    return 1;
  }
  if (int help = wantsHelp(argc, argv)) {
    if (help < 0) {
      std::cerr << "ERROR: Invalid syntax: /? asks for help and takes no other switch.\n"
                   "Type \"quenfold-reg "
                << (isHelp(argv[1]) ? "" : std::string(argv[1]) + " ") << "/?\" for usage.\n";
      return 1;
    }
    tool::printHelp(std::cout, argc > 2 ? argv[1] : nullptr, true);
    return 0;
  }
  std::string op = argv[1];
  if (op == "--version" && argc == 2) {
    tool::printVersion(std::cout);
    return 0;
  }
  try {
    if (const tool::Command* command = tool::findCommand(op.c_str()))
      return command->run(argc, argv);
    std::cerr << "ERROR: Invalid operation \"" << op << "\": use ";
    const std::size_t count = std::size(tool::kCommands);
    for (std::size_t i = 0; i < count; ++i)
      std::cerr << (i == 0 ? "" : i + 1 == count ? " or " : ", ") << tool::kCommands[i].name;
    std::cerr << ".\n";
    tool::printHelp(std::cerr, nullptr);
    return 1;
  } catch (const tool::Failure& f) {
    std::cerr << f.message << "\n";
    return 1;
  }
}
