// Order in which the library-wide objects are constructed at load.
//
// C++ leaves the order of dynamic initialisation across translation units
// unspecified, but the library's objects depend on one another at load (the
// language record must exist before the association table, the statistics
// creation lock before the reporters). Each such object is defined with
// QUENFOLD_LOAD_ORDER(n) from the list below; GCC and Clang (ELF and PE
// alike) run constructors of lower priority first and, because every one
// registers its destructor as it completes, destroy them in reverse.
// Priorities from 101 up are free for programs; these sit low so that the
// library is ready before any ordinary static object of a program runs.
#ifndef QUENFOLD_PRIMITIVES_LOAD_ORDER_H
#define QUENFOLD_PRIMITIVES_LOAD_ORDER_H

#define QUENFOLD_LOAD_ORDER(n) __attribute__((init_priority(n)))

#define QUENFOLD_ORDER_RESOURCE_LOCALES 201   // per-resource-type locale names
#define QUENFOLD_ORDER_LANGUAGE 202           // language settings record
#define QUENFOLD_ORDER_ASSOCIATIONS 203       // locale association table
#define QUENFOLD_ORDER_STATISTICS_LOCK 204    // statistics creation lock
#define QUENFOLD_ORDER_REPORTERS 205          // console, then file reporter

#endif  // QUENFOLD_PRIMITIVES_LOAD_ORDER_H
