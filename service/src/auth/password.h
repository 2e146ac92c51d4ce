// Stored passwords: PBKDF2-HMAC-SHA256, 120,000 iterations, 16-byte salt, 32-byte key,
// both written as standard base64.
#pragma once

#include <string>
#include <string_view>

namespace mivak {

inline constexpr int kPasswordIterations = 120000;

std::string pbkdf2SHA256(std::string_view password, std::string_view salt, int iterations, size_t keyLen);

struct PasswordHash {
  std::string hash;  // base64 of the 32-byte key
  std::string salt;  // base64 of the 16 salt bytes
};

// A fresh salt and the key of the password.
PasswordHash hashPassword(std::string_view password);

// True when the password (as typed) gives the stored key; compared in constant time.
bool verifyPassword(std::string_view password, std::string_view hashB64, std::string_view saltB64);

}  // namespace mivak
