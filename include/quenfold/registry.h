#ifndef QUENFOLD_REGISTRY_H
#define QUENFOLD_REGISTRY_H

#include <quenfold/export.h>

#endif  // QUENFOLD_REGISTRY_H
