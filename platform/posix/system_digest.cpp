#include <openssl/evp.h>

#include <memory>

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

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

bool digestInto(EVP_MD_CTX* context, const void* data, std::size_t length, std::string& out) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestInit_ex2(context, md5Algorithm(), nullptr) != 1 ||
      EVP_DigestUpdate(context, data, length) != 1 ||
      EVP_DigestFinal_ex(context, value, &size) != 1) {
    return false;
  }
  out.assign(reinterpret_cast<const char*>(value), size);
  return true;
}

}  // namespace

struct Md5State {
  Context context;
  bool failed = false;
};

// Each thread keeps one context for one-shot digests: creating and freeing
// a context on every call would cost a fifth of digesting 64 bytes.
std::string md5Digest(const void* data, std::size_t length) {
  if (md5Algorithm() == nullptr) return std::string();
  thread_local const Context context(EVP_MD_CTX_new());
  std::string digest;
  if (context == nullptr) return digest;
  if (!digestInto(context.get(), data, length, digest)) {
    EVP_MD_CTX_reset(context.get());
    digest.clear();
  }
  return digest;
}

Md5State* startMd5() {
  if (md5Algorithm() == nullptr) return nullptr;
  auto state = std::make_unique<Md5State>();
  state->context.reset(EVP_MD_CTX_new());
  if (state->context == nullptr ||
      EVP_DigestInit_ex2(state->context.get(), md5Algorithm(), nullptr) != 1) {
    return nullptr;
  }
  return state.release();
}

void addToMd5(Md5State* state, const void* data, std::size_t length) {
  if (!state->failed && EVP_DigestUpdate(state->context.get(), data, length) != 1)
    state->failed = true;
}

std::string finishMd5(Md5State* state) {
  const std::unique_ptr<Md5State> owned(state);
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (state->failed || EVP_DigestFinal_ex(state->context.get(), value, &size) != 1)
    return std::string();
  return std::string(reinterpret_cast<const char*>(value), size);
}

void abandonMd5(Md5State* state) { delete state; }

}  // namespace quenfold::platform
