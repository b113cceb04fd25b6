// MD5 digests of the platform's cryptographic service.
#ifndef QUENFOLD_PLATFORM_DIGEST_H
#define QUENFOLD_PLATFORM_DIGEST_H

#include <cstddef>
#include <string>

namespace quenfold::platform {

// The 16 raw bytes of the MD5 digest of `length` bytes at `data`, or the
// empty string when the service is unavailable or fails at any step; every
// resource acquired on the way is released. Any length, 0 included.
std::string md5Digest(const void* data, std::size_t length);

// The same for input that arrives in pieces: start, add each piece, finish.
// startMd5 gives null when the service is unavailable. finishMd5 gives the
// digest, or the empty string when any step failed, and releases the state;
// abandonMd5 releases it without a digest. A state belongs to one thread at
// a time.
struct Md5State;  // defined by each platform layer
Md5State* startMd5();
void addToMd5(Md5State* state, const void* data, std::size_t length);
std::string finishMd5(Md5State* state);
void abandonMd5(Md5State* state);

}  // namespace quenfold::platform

#endif  // QUENFOLD_PLATFORM_DIGEST_H
