#ifndef QUENFOLD_MESH_GENERATOR_H
#define QUENFOLD_MESH_GENERATOR_H

#include <quenfold/export.h>

#endif  // QUENFOLD_MESH_GENERATOR_H
