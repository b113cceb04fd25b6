#ifndef QUENFOLD_LOCALE_H
#define QUENFOLD_LOCALE_H

#include <quenfold/export.h>

#endif  // QUENFOLD_LOCALE_H
