// Export macro shared by every public header of the library.
//
// The library is built with hidden visibility, so only declarations marked
// QUENFOLD_API appear in its dynamic symbol table (or its DLL export table).
// QUENFOLD_STATIC is defined by code that links the library's objects
// directly (the white-box tests and tools), where no import is wanted.
#ifndef QUENFOLD_EXPORT_H
#define QUENFOLD_EXPORT_H

#if defined(QUENFOLD_STATIC)
#define QUENFOLD_API
#elif defined(_WIN32)
#if defined(QUENFOLD_BUILDING)
#define QUENFOLD_API __declspec(dllexport)
#else
#define QUENFOLD_API __declspec(dllimport)
#endif
#else
#define QUENFOLD_API __attribute__((visibility("default")))
#endif

#endif  // QUENFOLD_EXPORT_H
