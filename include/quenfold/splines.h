#ifndef QUENFOLD_SPLINES_H
#define QUENFOLD_SPLINES_H

#include <quenfold/export.h>

#endif  // QUENFOLD_SPLINES_H
