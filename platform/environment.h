// Expansion of environment-variable references (%NAME%) in a text.
#ifndef QUENFOLD_PLATFORM_ENVIRONMENT_H
#define QUENFOLD_PLATFORM_ENVIRONMENT_H

#include <cstddef>

namespace quenfold::platform {

// Expands the references in the NUL-terminated ANSI text `source` into
// `buffer`, which holds `size` characters; `buffer` may be null when `size`
// is 0, which asks for the size alone. Returns the number of characters the
// whole result needs, its terminating NUL included, or 0 on failure. When
// the result does not fit, what `buffer` holds is unspecified.
std::size_t expandEnvironment(const char* source, char* buffer, std::size_t size);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_ENVIRONMENT_H
