#include <windows.h>
#include <wincrypt.h>

#include <algorithm>

#include "platform/digest.h"

namespace quenfold::platform {

std::string md5Digest(const void* data, std::size_t length) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    return std::string();
  }
  BYTE value[256];
  DWORD size = 0;
  bool fetched = false;
  HCRYPTHASH hash = 0;
  if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
    // One call for any length the 32-bit count holds (every call of the
    // byte-range calc_md5); longer file contents in pieces that it does.
    const auto* bytes = static_cast<const BYTE*>(data);
    bool hashed = true;
    do {
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, MAXDWORD));
      hashed = CryptHashData(hash, bytes, piece, 0) != 0;
      bytes += piece;
      length -= piece;
    } while (hashed && length > 0);
    if (hashed) {
      size = sizeof value;
      fetched = CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0) == 1;
    }
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  // Built after the release, so that an allocation failure leaks no handle.
  return fetched ? std::string(reinterpret_cast<const char*>(value), size) : std::string();
}

}  // namespace quenfold::platform
