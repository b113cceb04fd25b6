/* iconv over the code pages of Windows; see iconv.h. */
#include "iconv.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

enum { kFail, kTranslit, kIgnore };

/* Filled in by iconv_open and only read by iconv, so nothing about a conversion is remembered here
   between calls. */
struct Converter {
  UINT from;
  UINT to;
  int unconvertible; /* kFail, kTranslit or kIgnore */
  int fromLead;      /* how the source's character lengths are told */
};

/* Ways to find a character's length: always one byte, from the UTF-8 lead byte, from a lead byte
   the code page defines, or from the first two bytes. */
enum { kSingleByte, kUtf8, kDoubleByte, kGb18030 };

static const struct {
  const char* name;
  UINT page;
} kNames[] = {
    {"UTF8", CP_UTF8},  {"ASCII", 20127}, {"USASCII", 20127}, {"ANSIX3.41968", 20127},
    {"LATIN1", 28591},  {"KOI8R", 20866}, {"KOI8U", 21866},   {"SHIFTJIS", 932},
    {"SJIS", 932},      {"GBK", 936},     {"GB2312", 936},    {"EUCCN", 936},
    {"GB18030", 54936}, {"BIG5", 950},    {"EUCKR", 949},     {"TIS620", 874},
};

/* The name with case, '-' and '_' folded away; false when it is too long. */
static int fold(const char* name, char* folded, size_t size, int* unconvertible) {
  size_t n = 0;
  *unconvertible = kFail;
  for (; *name != '\0'; ++name) {
    /* The suffix ends the name and is compared as written, ignoring case only.
       "iso-8859-1//TRANSLIT" folds to "ISO88591" with kTranslit; a bare "//" leaves kFail, and an
       unknown suffix rejects the whole name. */
    if (name[0] == '/' && name[1] == '/') {
      if (_stricmp(name + 2, "TRANSLIT") == 0)
        *unconvertible = kTranslit;
      else if (_stricmp(name + 2, "IGNORE") == 0)
        *unconvertible = kIgnore;
      else if (name[2] != '\0')
        return 0;
      break;
    }
    if (*name == '-' || *name == '_') continue;
    /* Keeps one place for the terminator: pageOf's 64-byte buffer takes at most 63 folded
       characters. */
    if (n + 1 >= size) return 0;
    folded[n++] = (char)(*name >= 'a' && *name <= 'z' ? *name - 'a' + 'A' : *name);
  }
  folded[n] = '\0';
  return 1;
}

/* A number that is all of `digits`, or 0. */
static UINT number(const char* digits) {
  UINT value = 0;
  if (*digits == '\0') return 0;
  for (; *digits != '\0'; ++digits) {
    /* Checking the value before it is multiplied keeps it at or below 1000009, so a long run of
       digits cannot wrap round to a valid page number. */
    if (*digits < '0' || *digits > '9' || value > 100000) return 0;
    value = value * 10 + (UINT)(*digits - '0');
  }
  return value;
}

/* The code page a charset names, 0 for none Windows can convert. */
static UINT pageOf(const char* name, int* unconvertible) {
  char folded[64];
  UINT page = 0;
  size_t i;
  CPINFO info;
  if (!fold(name, folded, sizeof folded, unconvertible)) return 0;
  for (i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    if (strcmp(folded, kNames[i].name) == 0) {
      page = kNames[i].page;
      break;
    }
  }
  /* Names outside the table carry their number after a prefix: "ISO885915" gives part 15 and page
     28605, "WINDOWS1252" gives 1252. Trailing text such as "CP1252X" makes number return 0, and so
     no page. */
  if (page == 0) {
    if (strncmp(folded, "ISO8859", 7) == 0) {
      const UINT part = number(folded + 7);
      if (part >= 1 && part <= 16) page = 28590 + part;
    } else if (strncmp(folded, "WINDOWS", 7) == 0) {
      page = number(folded + 7);
    } else if (strncmp(folded, "CP", 2) == 0) {
      page = number(folded + 2);
    } else if (strncmp(folded, "IBM", 3) == 0) {
      page = number(folded + 3);
    }
  }
  /* UTF-16 and UTF-32 (1200, 1201, 12000, 12001) and the stateful pages
   * are no multi-byte code pages for these functions. */
  if (page == 1200 || page == 1201 || page == 12000 || page == 12001 || page == CP_UTF7) return 0;
  /* UTF-8 is accepted without asking the system; any other page, including those from the table,
     must be known to GetCPInfo. */
  if (page == 0 || page == CP_UTF8) return page;
  if (page >= 50220 && page <= 50229) return 0; /* ISO-2022 */
  return GetCPInfo(page, &info) ? page : 0;
}

iconv_t iconv_open(const char* tocode, const char* fromcode) {
  int toUnconvertible = kFail, fromUnconvertible = kFail;
  struct Converter* converter;
  CPINFO info;
  const UINT to = pageOf(tocode, &toUnconvertible);
  const UINT from = pageOf(fromcode, &fromUnconvertible);
  if (to == 0 || from == 0) {
    errno = EINVAL;
    return (iconv_t)-1;
  }
  converter = (struct Converter*)malloc(sizeof *converter);
  if (converter == NULL) {
    errno = ENOMEM;
    return (iconv_t)-1;
  }
  converter->from = from;
  converter->to = to;
  /* Only the target's suffix counts. One on the source name is parsed, so it must be well formed,
     but has no effect. */
  converter->unconvertible = toUnconvertible;
  /* UTF-8 and GB18030 are picked out first because their characters run to four bytes, which a
     test for double-byte lead bytes could not measure. */
  if (from == CP_UTF8)
    converter->fromLead = kUtf8;
  else if (from == 54936)
    converter->fromLead = kGb18030;
  else if (GetCPInfo(from, &info) && info.MaxCharSize > 1)
    converter->fromLead = kDoubleByte;
  else
    converter->fromLead = kSingleByte;
  return converter;
}

int iconv_close(iconv_t cd) {
  if (cd == (iconv_t)-1 || cd == NULL) {
    errno = EBADF;
    return -1;
  }
  free(cd);
  return 0;
}

/* The length of the character that starts at `in` (at least 1), as its
 * first bytes tell; what MultiByteToWideChar then makes of it decides
 * whether it is valid. */
static size_t characterLength(const struct Converter* c, const unsigned char* in, size_t left) {
  const unsigned char lead = in[0];
  switch (c->fromLead) {
    case kUtf8:
      /* Continuation bytes and the leads C0 and C1 start no valid character. Length 1 passes them
         on to be rejected as invalid instead of being reported as cut-off input. */
      if (lead < 0xC2) return 1;
      if (lead < 0xE0) return 2;
      if (lead < 0xF0) return 3;
      return lead < 0xF5 ? 4 : 1;
    case kGb18030:
      if (lead < 0x81 || lead == 0xFF) return 1;
      /* A digit as second byte marks a four-byte character. With only the lead byte left the
         answer is 2, which exceeds the input, so iconv still reports an incomplete character. */
      if (left >= 2 && in[1] >= 0x30 && in[1] <= 0x39) return 4;
      return 2;
    case kDoubleByte:
      return IsDBCSLeadByteEx(c->from, lead) ? 2 : 1;
    default:
      return 1;
  }
}

size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
  struct Converter* c = (struct Converter*)cd;
  size_t irreversible = 0;
  if (cd == (iconv_t)-1 || cd == NULL) {
    errno = EBADF;
    return (size_t)-1;
  }
  /* No shift states: resetting, or flushing one, writes nothing. */
  if (inbuf == NULL || *inbuf == NULL) return 0;
  /* One character per round, with the caller's pointers and counts moved only at the end. After an
     error they therefore stand at the start of the character that failed, and the call can be
     resumed from there. */
  while (*inbytesleft > 0) {
    const unsigned char* in = (const unsigned char*)*inbuf;
    const size_t length = characterLength(c, in, *inbytesleft);
    /* Two units hold the surrogate pair that a four-byte UTF-8 character becomes. */
    WCHAR wide[2];
    char bytes[16];
    int units, written;
    BOOL usedDefault = FALSE;
    if (length > *inbytesleft) {
      errno = EINVAL; /* the input ends inside a character */
      return (size_t)-1;
    }
    /* Without MB_ERR_INVALID_CHARS malformed input would be silently replaced or dropped and never
       reach the EILSEQ branch. */
    units =
        MultiByteToWideChar(c->from, MB_ERR_INVALID_CHARS, (const char*)in, (int)length, wide, 2);
    if (units <= 0) {
      errno = EILSEQ;
      return (size_t)-1;
    }
    /* For UTF-8 the API requires the default-character arguments to be null, so usedDefault stays
       FALSE on this path. */
    if (c->to == CP_UTF8) {
      written = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, units, bytes, sizeof bytes,
                                    NULL, NULL);
    } else {
      const DWORD flags = c->unconvertible == kTranslit ? 0 : WC_NO_BEST_FIT_CHARS;
      written =
          WideCharToMultiByte(c->to, flags, wide, units, bytes, sizeof bytes, NULL, &usedDefault);
    }
    /* When the target lacks a character, kFail stops, kIgnore writes nothing but still consumes
       the input, and kTranslit keeps the default character already in bytes. A conversion that
       yields no bytes at all is an error except under kIgnore. */
    if (written <= 0 || usedDefault) {
      if (c->unconvertible == kFail || (written <= 0 && c->unconvertible != kIgnore)) {
        errno = EILSEQ;
        return (size_t)-1;
      }
      ++irreversible;
      if (c->unconvertible == kIgnore) written = 0;
    }
    /* Tested before anything is copied, so a character is written whole or not at all. */
    if ((size_t)written > *outbytesleft) {
      errno = E2BIG;
      return (size_t)-1;
    }
    memcpy(*outbuf, bytes, (size_t)written);
    *outbuf += written;
    *outbytesleft -= (size_t)written;
    *inbuf += length;
    *inbytesleft -= length;
  }
  return irreversible;
}
