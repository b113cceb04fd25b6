#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <memory>

#include "platform/digest.h"

namespace quenfold::platform {

struct Md5State {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  bool failed = false;

  ~Md5State() {
    if (hash != 0) CryptDestroyHash(hash);
    if (provider != 0) CryptReleaseContext(provider, 0);
  }
};

Md5State* startMd5() {
  auto state = std::make_unique<Md5State>();
  if (!CryptAcquireContextA(&state->provider, nullptr, nullptr, PROV_RSA_FULL,
                            CRYPT_VERIFYCONTEXT)) {
    state->provider = 0;
    return nullptr;
  }
  if (!CryptCreateHash(state->provider, CALG_MD5, 0, 0, &state->hash)) {
    state->hash = 0;
    return nullptr;
  }
  return state.release();
}

// One call for any length the 32-bit count holds (every call of the
// byte-range calc_md5); longer input in pieces that it does.
void addToMd5(Md5State* state, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const BYTE*>(data);
  do {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, MAXDWORD));
    if (state->failed || !CryptHashData(state->hash, bytes, piece, 0)) {
      state->failed = true;
      return;
    }
    bytes += piece;
    length -= piece;
  } while (length > 0);
}

std::string finishMd5(Md5State* state) {
  BYTE value[256];
  DWORD size = sizeof value;
  const bool fetched =
      !state->failed && CryptGetHashParam(state->hash, HP_HASHVAL, value, &size, 0) == 1;
  delete state;  // destroys the hash and releases the context
  // Built after the release, so that an allocation failure leaks no handle.
  return fetched ? std::string(reinterpret_cast<const char*>(value), size) : std::string();
}

void abandonMd5(Md5State* state) { delete state; }

std::string md5Digest(const void* data, std::size_t length) {
  Md5State* state = startMd5();
  if (state == nullptr) return std::string();
  addToMd5(state, data, length);
  return finishMd5(state);
}

}  // namespace quenfold::platform
