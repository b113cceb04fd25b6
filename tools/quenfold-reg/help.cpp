// The help of the tool and of each operation.
#include <strings.h>

#include <cstring>
#include <iostream>

#include "tools/quenfold-reg/commands.h"

namespace quenfold::reg_tool {

namespace {

const char* const kKeyHelp =
    "KEY     HKCU, HKEY_CURRENT_USER, HKLM or HKEY_LOCAL_MACHINE, then \\path\n";
const char* const kStoreHelp =
    "The registry is the store of user.db and machine.db in QUENFOLD_REGISTRY_DIR, or\n"
    "${XDG_CONFIG_HOME:-$HOME/.config}/quenfold/registry/user.db and\n"
    "/var/lib/quenfold/registry/machine.db. String data is taken as UTF-8.\n";

struct Help {
  const char* op;
  const char* text;
};

const Help kHelp[] = {
    {"query",
     "quenfold-reg query KEY [/v NAME | /ve] [/s]\n"
     "\n"
     "/v NAME  the value NAME only; with /s, in KEY and every key below it\n"
     "/ve      the default value (\"(value not set)\" if the key has none)\n"
     "/s       KEY and every key below it\n"},
    {"add",
     "quenfold-reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
     "\n"
     "/v NAME  the value to set; /ve or neither of them: the default value, so that\n"
     "         \"add KEY\" creates KEY with an empty default value\n"
     "/t TYPE  REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD,\n"
     "         REG_DWORD_LITTLE_ENDIAN, REG_QWORD, REG_BINARY or REG_NONE\n"
     "/d DATA  REG_DWORD: decimal or 0x hexadecimal, required; REG_QWORD likewise, 0\n"
     "         without /d, also negative in decimal (-1 is 0xffffffffffffffff);\n"
     "         REG_BINARY: hexadecimal digits, an odd count read with a leading 0;\n"
     "         REG_MULTI_SZ: strings separated by \\0 (or by SEPARATOR), none of them\n"
     "         empty but a last one, or the separator alone; REG_NONE: a string\n"
     "/s SEP   the separator of REG_MULTI_SZ strings, one character\n"
     "/f       no question before overwriting a value\n"},
    {"delete",
     "quenfold-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
     "\n"
     "/v NAME  the value NAME; /ve the default value; /va every value of KEY;\n"
     "         none of them: KEY with everything below it\n"
     "/f       no question before deleting\n"},
    {"copy",
     "quenfold-reg copy KEY1 KEY2 [/s] [/f]\n"
     "\n"
     "Copies the values of KEY1 into KEY2, which is created if missing.\n"
     "/s       also every key below KEY1, with its values\n"
     "/f       no question before overwriting a value of KEY2\n"
     "KEY2 may be neither KEY1 nor (with /s) a key below it.\n"},
    {"compare",
     "quenfold-reg compare KEY1 KEY2 [/v NAME | /ve] [/oa | /od | /os | /on] [/s]\n"
     "\n"
     "/v NAME  the value NAME only; /ve the default value only\n"
     "/s       also every key below KEY1 and KEY2\n"
     "/od      lists the differences (the default); /oa the differences and the\n"
     "         matches; /os the matches; /on nothing but the result\n"
     "Exit status: 0 identical, 2 different, 1 an error.\n"},
    {"export",
     "quenfold-reg export KEY FILE [/y]\n"
     "\n"
     "Writes KEY and everything below it to FILE as a .reg file (UTF-16).\n"
     "FILE     - is standard output\n"
     "/y       no question before overwriting FILE\n"},
    {"import",
     "quenfold-reg import FILE [/strict]\n"
     "\n"
     "Applies the .reg file FILE as one transaction. A line that is not understood is\n"
     "skipped, named on standard error, and the rest imported; a key line that is not\n"
     "understood is skipped with the values below it, up to the next key line.\n"
     "/strict  refuse the whole file at its first malformed line, or an 8-bit Version\n"
     "         5.00 file that is not UTF-8; nothing is imported\n"},
};

}  // namespace

void printHelp(std::ostream& out, const char* op) {
  for (const Help& h : kHelp) {
    if (op && strcasecmp(op, h.op) == 0) {
      out << h.text << "\n" << kKeyHelp << "\n" << kStoreHelp;
      return;
    }
  }
  out << "quenfold-reg OPERATION [parameters]\n\n";
  // Each operation's first line, without the program's name.
  for (const Help& h : kHelp) {
    const std::string first(h.text, std::strchr(h.text, '\n'));
    out << "  " << first.substr(first.find(' ') + 1) << "\n";
  }
  out << "\n"
      << kKeyHelp
      << "Switches begin with / or -. \"quenfold-reg OPERATION /?\" explains one operation.\n\n"
      << kStoreHelp;
}

}  // namespace quenfold::reg_tool
