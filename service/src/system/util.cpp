#include "system/util.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <httplib.h>

#include <unistd.h>

#include "build_config.h"
#include "system/logger.h"
#include "platform/desktop.h"
#include "platform/folders.h"

namespace mivak {

std::string hexLower(std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string randomToken(size_t n) {
  std::string buf(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(n));
  return hexLower(buf);
}

std::string sha256Raw(std::string_view s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::string sha256Hex(std::string_view s) {
  std::string h = hexLower(sha256Raw(s));
  for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return h;
}

std::string getMachineID() {
  std::string guid = platform::machineGuid();
  if (guid.empty()) guid = trimSpace(platform::computerName());
  const char* cn = std::getenv("COMPUTERNAME");
  std::string text = guid + "|" + (cn ? cn : "") + build::kMachineIDSuffix;
  return "MIVAK-" + sha256Hex(text).substr(0, 20);
}

bool serviceReachable(const std::string& url, std::chrono::milliseconds limit) {
  // Only plain http URLs of the form http://host:port/path are probed.
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) return false;
  size_t slash = url.find('/', scheme.size());
  std::string hostPort = url.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
  std::string path = slash == std::string::npos ? "/" : url.substr(slash);
  httplib::Client cli("http://" + hostPort);
  auto sec = limit.count() / 1000;
  auto usec = (limit.count() % 1000) * 1000;
  cli.set_connection_timeout(sec, usec);
  cli.set_read_timeout(sec, usec);
  cli.set_write_timeout(sec, usec);
  // The status must come within `limit`; at most 512 bytes of the body are then read, for
  // no longer than what is left of it, and thrown away.
  auto start = std::chrono::steady_clock::now();
  auto late = [&] { return std::chrono::steady_clock::now() - start > limit; };
  int status = 0;
  size_t seen = 0;
  auto res = cli.Get(
      path.c_str(),
      [&](const httplib::Response& r) {
        if (!late()) status = r.status;
        return status != 0;
      },
      [&](const char*, size_t len) {
        seen += len;
        return seen < 512 && !late();
      });
  (void)res;  // a body cut short (by the receiver or the time limit) does not matter
  return status >= 200 && status <= 499;
}

void openBrowser(const std::string& url, AppLogger* log) {
  if (auto r = platform::openURL(url); !r && log) log->Printf("Browser open failed: {}", r.error());
}

Status openExplorer(const std::string& path) { return platform::openFolder(path); }

std::string powershell32() {
  std::string self = platform::selfExecutable();
  auto slash = self.rfind('/');
  if (slash != std::string::npos) {
    std::string beside = self.substr(0, slash + 1) + "zk-host";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "zk-host";
}

std::string trimSpace(std::string_view s) {
  auto isSpaceAt = [&](size_t i, bool fromEnd, size_t& len) -> bool {
    // ASCII white space
    unsigned char c = static_cast<unsigned char>(fromEnd ? s[i - 1] : s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      len = 1;
      return true;
    }
    // U+0085 (C2 85), U+00A0 (C2 A0), U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
    // U+205F, U+3000 (three-byte forms)
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (!fromEnd) {
      if (i + 1 < s.size() && at(i) == 0xC2 && (at(i + 1) == 0x85 || at(i + 1) == 0xA0)) { len = 2; return true; }
      if (i + 2 < s.size()) {
        unsigned a = at(i), b = at(i + 1), d = at(i + 2);
        if ((a == 0xE1 && b == 0x9A && d == 0x80) || (a == 0xE2 && b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) ||
            (a == 0xE2 && b == 0x81 && d == 0x9F) || (a == 0xE3 && b == 0x80 && d == 0x80)) { len = 3; return true; }
      }
    } else {
      if (i >= 2 && at(i - 2) == 0xC2 && (at(i - 1) == 0x85 || at(i - 1) == 0xA0)) { len = 2; return true; }
      if (i >= 3) {
        unsigned a = at(i - 3), b = at(i - 2), d = at(i - 1);
        if ((a == 0xE1 && b == 0x9A && d == 0x80) || (a == 0xE2 && b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) ||
            (a == 0xE2 && b == 0x81 && d == 0x9F) || (a == 0xE3 && b == 0x80 && d == 0x80)) { len = 3; return true; }
      }
    }
    return false;
  };
  size_t b = 0, e = s.size(), len = 0;
  while (b < e && isSpaceAt(b, false, len)) b += len;
  while (e > b && isSpaceAt(e, true, len)) e -= len;
  return std::string(s.substr(b, e - b));
}

}  // namespace mivak
