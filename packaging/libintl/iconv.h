/* A character set converter with the interface of POSIX iconv, for GNU
 * libintl on Windows: it converts between the code pages Windows has, by
 * MultiByteToWideChar and WideCharToMultiByte, so that a catalogue in any
 * of their charsets translates into the codeset bound for it.
 *
 * Names are matched without regard to case, '-' and '_': UTF-8, ASCII
 * (US-ASCII, ANSI_X3.4-1968), ISO-8859-1 to -16 (LATIN1), CP<n>,
 * WINDOWS-<n>, IBM<n>, KOI8-R, KOI8-U, SHIFT_JIS (SJIS), GBK, GB2312,
 * GB18030, BIG5, EUC-KR, TIS-620, and whatever code page Windows has under that
 * number. Stateless encodings only: UTF-16, UTF-32 and ISO-2022 are not
 * offered (iconv_open fails with EINVAL). A suffix //TRANSLIT gives
 * Windows' best fit or default character for what the target lacks,
 * //IGNORE drops it; without either that is EILSEQ, as POSIX asks. */
#ifndef QUENFOLD_PACKAGING_LIBINTL_ICONV_H
#define QUENFOLD_PACKAGING_LIBINTL_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* iconv_t;

iconv_t iconv_open(const char* tocode, const char* fromcode);
size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft);
int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

#endif /* QUENFOLD_PACKAGING_LIBINTL_ICONV_H */
