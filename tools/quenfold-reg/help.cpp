// The help of the tool and of each operation, from the table of commands.
#include <strings.h>

#include <cstring>
#include <iostream>
#include <string>

#include "tools/quenfold-reg/commands.h"

namespace quenfold::reg_tool {

namespace {

// Looks up commands in kCommands and prints help from that same table, so an entry there can be
// both found and listed. printHelp shows one command's text if findCommand knows the name,
// otherwise a list of usage lines; both forms end with the store's location.
const char* const kKeyHelp =
    "KEY     HKCU, HKEY_CURRENT_USER, HKLM or HKEY_LOCAL_MACHINE, then \\path\n";
const char* const kStoreHelp =
    "The registry is the store of user.db and machine.db in QUENFOLD_REGISTRY_DIR, or\n"
    "${XDG_CONFIG_HOME:-$HOME/.config}/quenfold/registry/user.db and\n"
    "/var/lib/quenfold/registry/machine.db. String data is taken as UTF-8.\n";

}  // namespace

const Command* findCommand(const char* name) {
  for (const Command& c : kCommands)
    if (strcasecmp(name, c.name) == 0) return &c;
  return nullptr;
}

void printVersion(std::ostream& out) { out << "quenfold-reg " << QUENFOLD_REG_VERSION << "\n"; }

void printHelp(std::ostream& out, const char* op, bool version) {
  // A null op must not reach strcasecmp. An unknown name falls through to the general help.
  if (const Command* c = op ? findCommand(op) : nullptr) {
    out << c->help << "\n" << kKeyHelp << "\n" << kStoreHelp;
    return;
  }
  if (version) {
    printVersion(out);
    out << "\n";
  }
  out << "quenfold-reg OPERATION [parameters]\n\n";
  // Each operation's first line, without the program's name.
  for (const Command& c : kCommands) {
    // The help text must contain a newline, which ends this range; "quenfold-reg NAME KEY" is then
    // listed as "NAME KEY".
    const std::string first(c.help, std::strchr(c.help, '\n'));
    out << "  " << first.substr(first.find(' ') + 1) << "\n";
  }
  out << "\n"
      << kKeyHelp
      << "Switches begin with / or -. \"quenfold-reg OPERATION /?\" explains one operation.\n\n"
      << kStoreHelp;
}

}  // namespace quenfold::reg_tool
