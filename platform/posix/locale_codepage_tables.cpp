// The generated tables of every Windows code page the POSIX layer knows.
#include "platform/posix/locale_codepage_tables.h"

namespace quenfold::platform {
namespace {

constexpr std::uint8_t kNoLeadBytes[256] = {};

#include "platform/posix/codepages/all.inc"

}  // namespace

const CodePageTable* findCodePageTable(unsigned number) {
  for (const CodePageTable* t : kAllTables) {
    if (t->number == number) return t;
  }
  return nullptr;
}

}  // namespace quenfold::platform
