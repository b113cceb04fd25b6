#ifndef QUENFOLD_FILES_H
#define QUENFOLD_FILES_H

#include <quenfold/export.h>

#endif  // QUENFOLD_FILES_H
