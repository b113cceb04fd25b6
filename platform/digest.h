// Message digests of the platform's cryptographic service.
#ifndef QUENFOLD_PLATFORM_DIGEST_H
#define QUENFOLD_PLATFORM_DIGEST_H

#include <cstddef>
#include <string>

namespace quenfold::platform {

// The 16 raw bytes of the MD5 digest of `length` bytes at `data`, or the
// empty string when the service is unavailable or fails at any step; every
// resource acquired on the way is released. Any length, 0 included.
std::string md5Digest(const void* data, std::size_t length);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_DIGEST_H
