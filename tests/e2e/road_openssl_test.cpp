// The independent HMAC of the real-road test's token check: OpenSSL's.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "road_token_check.h"

namespace {

std::vector<uint8_t> openssl_mac(const zarvofp_key_t& key, const uint8_t* data, size_t n) {
  std::vector<uint8_t> mac(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, n, mac.data(), &len) == nullptr) return {};
  mac.resize(len);
  return mac;
}

const bool g_registered = (e2e::g_independent_mac = openssl_mac, true);

}  // namespace
