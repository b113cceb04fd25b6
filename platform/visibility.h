// QUENFOLD_INSIDE_LIBRARY marks a declaration that only the library's own
// code uses. On ELF it makes the declaration hidden: a hidden class stays
// out of the dynamic symbol table even when nested in an exported one, and
// a hidden extern variable is reached without a load from the GOT, which
// -fvisibility=hidden alone does not give a variable declared in another
// file. On Win32 only what is marked for export is exported anyway.
#ifndef QUENFOLD_PLATFORM_VISIBILITY_H
#define QUENFOLD_PLATFORM_VISIBILITY_H

#if defined(_WIN32)
#define QUENFOLD_INSIDE_LIBRARY
#else
#define QUENFOLD_INSIDE_LIBRARY __attribute__((visibility("hidden")))
#endif

#endif  // QUENFOLD_PLATFORM_VISIBILITY_H
