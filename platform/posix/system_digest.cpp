#include <openssl/evp.h>

#include "platform/digest.h"

namespace quenfold::platform {
namespace {

// Fetched once per process and kept: an implicit fetch on every call (as
// EVP_md5() makes) costs as much as digesting a small input. Null where no
// provider offers MD5 (a FIPS-only configuration, say).
const EVP_MD* md5Algorithm() {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return algorithm;
}

}  // namespace

std::string md5Digest(const void* data, std::size_t length) {
  const EVP_MD* algorithm = md5Algorithm();
  if (algorithm == nullptr) return std::string();
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data, length, value, &size, algorithm, nullptr) != 1) return std::string();
  return std::string(reinterpret_cast<const char*>(value), size);
}

}  // namespace quenfold::platform
