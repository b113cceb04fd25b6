// The whole library: every family header.
#ifndef QUENFOLD_QUENFOLD_H
#define QUENFOLD_QUENFOLD_H

#include <quenfold/clock.h>
#include <quenfold/encoding.h>
#include <quenfold/files.h>
#include <quenfold/locale.h>
#include <quenfold/metrics.h>
#include <quenfold/mesh_generator.h>
#include <quenfold/os.h>
#include <quenfold/registry.h>
#include <quenfold/splines.h>
#include <quenfold/statistics.h>
#include <quenfold/sync.h>
#include <quenfold/thread.h>

#endif  // QUENFOLD_QUENFOLD_H
