// Provisional: ASCII only, until the generated tables land.
#include "platform/posix/locale_codepage_tables.h"

namespace quenfold::platform {
namespace {

struct AsciiTables {
  std::uint16_t single[256];
  std::uint8_t leadRow[256];
  std::uint16_t blockOf[256];
  std::uint16_t blocks[2 * 256];
  AsciiTables() : single{}, leadRow{}, blockOf{}, blocks{} {
    for (unsigned b = 0; b < 256; ++b) single[b] = b < 0x80 ? b : 0xFFFD;
    for (unsigned b = 1; b < 256; ++b) blockOf[b] = 1;
    for (unsigned b = 0; b < 512; ++b) blocks[b] = b < 0x80 ? b : 0x3F;
  }
};

const AsciiTables& ascii() {
  static const AsciiTables t;
  return t;
}

}  // namespace

const CodePageTable* findCodePageTable(unsigned number) {
  static const CodePageTable pages[] = {
      {1252, ascii().single, ascii().leadRow, nullptr, 0x3F, ascii().blockOf, ascii().blocks},
      {437, ascii().single, ascii().leadRow, nullptr, 0x3F, ascii().blockOf, ascii().blocks},
  };
  for (const auto& p : pages) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

}  // namespace quenfold::platform
