#ifndef QUENFOLD_STATISTICS_H
#define QUENFOLD_STATISTICS_H

#include <quenfold/export.h>

#endif  // QUENFOLD_STATISTICS_H
