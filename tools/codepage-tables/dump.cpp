// Writes what the Win32 API returns for every character of a code page, the
// input of generate.py beside this file. Built by hand and run on Windows or
// under Wine, never by the build:
//
//   x86_64-w64-mingw32-g++ -O2 -static dump.cpp -o dump.exe
//   wine dump.exe 1251 > cp1251.txt        (one code page)
//   LC_ALL=ru_RU.UTF-8 wine dump.exe ansi-oem > ansi-oem-ru_RU.txt
//                                          (the system locale's pair)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isLead(const CPINFOEXA& info, unsigned b) {
  for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
    if (b >= info.LeadByte[i] && b <= info.LeadByte[i + 1]) return true;
  }
  return false;
}

int dumpPage(UINT cp) {
  CPINFOEXA info;
  if (!GetCPInfoExA(cp, 0, &info)) {
    std::fprintf(stderr, "no code page %u\n", cp);
    return 1;
  }
  const bool doubleByte = info.MaxCharSize > 1;
  std::printf("# Code page %u as the Win32 API converts it (flags 0)\n", cp);
  std::printf("# MultiByteToWideChar(%u, 0): bytes -> UTF-16 units\n", cp);
  for (unsigned b = 1; b < 256; ++b) {
    const char in[2] = {static_cast<char>(b), 0};
    if (doubleByte && isLead(info, b)) {
      for (unsigned t = 1; t < 256; ++t) {
        const char pair[3] = {static_cast<char>(b), static_cast<char>(t), 0};
        wchar_t out[4];
        // A pair the page does not define is an error here; Windows gives
        // it the default character otherwise.
        if (MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, pair, 2, out, 4) != 1) continue;
        if (out[0] == info.UnicodeDefaultChar) continue;
        std::printf("%02X%02X %04X\n", b, t, static_cast<unsigned>(out[0]));
      }
      continue;
    }
    wchar_t out[4];
    if (MultiByteToWideChar(cp, 0, in, 1, out, 4) == 1) {
      std::printf("%02X %04X\n", b, static_cast<unsigned>(out[0]));
    }
  }
  std::printf(
      "# WideCharToMultiByte(%u, 0, default char null): BMP code point -> bytes; "
      "code points not listed give '?' (3F)\n",
      cp);
  for (unsigned c = 1; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const wchar_t in[1] = {static_cast<wchar_t>(c)};
    char out[8];
    const int n = WideCharToMultiByte(cp, 0, in, 1, out, sizeof out, nullptr, nullptr);
    if (n == 1 && out[0] == '?' && c != '?') continue;
    std::printf("%04X", c);
    for (int i = 0; i < n; ++i) std::printf(" %02X", static_cast<unsigned char>(out[i]));
    std::printf("\n");
  }
  return 0;
}

int dumpAnsiOem() {
  std::printf("# ACP %u OEMCP %u\n", GetACP(), GetOEMCP());
  std::printf("# CharToOemA: ANSI byte -> OEM byte\n");
  for (unsigned b = 1; b < 256; ++b) {
    const char in[2] = {static_cast<char>(b), 0};
    char out[4] = {};
    CharToOemA(in, out);
    std::printf("%02X %02X\n", b, static_cast<unsigned char>(out[0]));
  }
  std::printf("# OemToCharA: OEM byte -> ANSI byte\n");
  for (unsigned b = 1; b < 256; ++b) {
    const char in[2] = {static_cast<char>(b), 0};
    char out[4] = {};
    OemToCharA(in, out);
    std::printf("%02X %02X\n", b, static_cast<unsigned char>(out[0]));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dump CODEPAGE | dump ansi-oem\n");
    return 2;
  }
  if (std::strcmp(argv[1], "ansi-oem") == 0) return dumpAnsiOem();
  return dumpPage(static_cast<UINT>(std::strtoul(argv[1], nullptr, 10)));
}
