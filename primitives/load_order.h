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
//
// How the toolchains keep that order, across translation units and ahead
// of every object of default priority:
//  * ELF: the linker sorts the .init_array.00201... sections before the
//    unnumbered .init_array, which runs in order;
//  * PE (MinGW): priority p goes to .ctors.<65535 - p>; the linker sorts the
//    numbered sections after the unnumbered .ctors, and the start-up code
//    runs __CTOR_LIST__ from its end, so 201, 202, ... come first and the
//    default-priority objects (libstdc++'s own included, with its static
//    runtime) after them. Library-wide constructors therefore use no
//    iostreams.
// Unloading destroys them in reverse, after every program object of default
// priority. Checked by the locale test programs, natively, under ASan and
// under Wine: objects of default priority use the library from their
// constructors and destructors (a table destroyed too early is a
// heap-use-after-free under ASan), and the entries of .init_array and
// __CTOR_LIST__ (nm, objdump -s) of those binaries stand in the order
// below.
#ifndef QUENFOLD_PRIMITIVES_LOAD_ORDER_H
#define QUENFOLD_PRIMITIVES_LOAD_ORDER_H

#define QUENFOLD_LOAD_ORDER(n) __attribute__((init_priority(n)))

#define QUENFOLD_ORDER_RESOURCE_LOCALES 201  // per-resource-type locale names
#define QUENFOLD_ORDER_LANGUAGE 202          // language settings record
#define QUENFOLD_ORDER_ASSOCIATIONS 203      // locale association table
#define QUENFOLD_ORDER_STATISTICS_LOCK 204   // statistics creation lock
#define QUENFOLD_ORDER_REPORTERS 205         // console, then file reporter
#define QUENFOLD_ORDER_START_HOOKS 206       // what starts with the service

#endif  // QUENFOLD_PRIMITIVES_LOAD_ORDER_H
