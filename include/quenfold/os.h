#ifndef QUENFOLD_OS_H
#define QUENFOLD_OS_H

#include <quenfold/export.h>

#endif  // QUENFOLD_OS_H
