// Export macro shared by every public header of the library.
//
// The library is built with hidden visibility, so only declarations marked
// QUENFOLD_API appear in its dynamic symbol table (or its DLL export table).
// QUENFOLD_STATIC is defined by code that links the library's objects
// directly (the white-box tests and tools), where no import is wanted.
#ifndef QUENFOLD_EXPORT_H
#define QUENFOLD_EXPORT_H

// The headers are C++17 (std::string_view, inline variables): say so once,
// instead of a page of errors. The CMake target Quenfold::quenfold asks for
// C++17 on its own; pkg-config users add -std=c++17 (or later).
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "Quenfold's headers need C++17 or later: compile with -std=c++17 (or later)"
// A missing header is fatal: the compile stops here, at the message above.
#include <quenfold/compile-as-cxx17-or-later>
#endif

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
