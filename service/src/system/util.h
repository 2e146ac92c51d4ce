// Small shared helpers: random tokens, digests, the machine identifier, the local probe.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace mivak {

// n bytes from the cryptographic random source as 2n lower-case hex digits.
std::string randomToken(size_t n);

// SHA-256 of the bytes of s as 64 upper-case hex digits.
std::string sha256Hex(std::string_view s);

// Raw 32-byte SHA-256 digest.
std::string sha256Raw(std::string_view s);

// Lower-case hex of arbitrary bytes.
std::string hexLower(std::string_view bytes);

// "MIVAK-" and the first 20 hex digits of SHA-256(machine guid | computer name suffix).
std::string getMachineID();

// GET url within `limit`; true when an answer with a status from 200 to 499 came back.
bool serviceReachable(const std::string& url,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(600));

// White space trimmed from both ends (ASCII and the Unicode spaces Go's TrimSpace knows).
std::string trimSpace(std::string_view s);

}  // namespace mivak
