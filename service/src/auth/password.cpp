/*
 * Derives keys with PBKDF2 and checks a password by deriving again with the stored salt.
 * hashPassword and verifyPassword share kPasswordIterations, which is not kept beside the hash, so
 * changing it makes every password stored before fail to verify.
 */
#include "auth/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "http/json.h"

namespace mivak {

std::string pbkdf2SHA256(std::string_view password, std::string_view salt, int iterations, size_t keyLen) {
  std::string out(keyLen, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                    EVP_sha256(), static_cast<int>(keyLen), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

PasswordHash hashPassword(std::string_view password) {
  std::string salt(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), 16);
  std::string key = pbkdf2SHA256(password, salt, kPasswordIterations, 32);
  return PasswordHash{base64Encode(key), base64Encode(salt)};
}

bool verifyPassword(std::string_view password, std::string_view hashB64, std::string_view saltB64) {
  auto hash = base64Decode(hashB64);
  auto salt = base64Decode(saltB64);
  // An empty stored hash must stop here: comparing zero bytes would match every password.
  if (!hash || !salt || hash->empty()) return false;
  // Deriving as many bytes as the stored key has keeps the comparison within both buffers.
  std::string key = pbkdf2SHA256(password, *salt, kPasswordIterations, hash->size());
  return CRYPTO_memcmp(key.data(), hash->data(), key.size()) == 0;
}

}  // namespace mivak
