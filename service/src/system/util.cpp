#include "system/util.h"

#include "system/http_exchange.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "build_config.h"
#include "system/logger.h"
#include "platform/desktop.h"
#include "platform/folders.h"
#include "platform/powershell.h"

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
  auto* p = reinterpret_cast<unsigned char*>(buf.data());
  if (n > 0 && RAND_bytes(p, static_cast<int>(n)) != 1) {
    // Callers cannot be told, and a token of zeros would be one anybody can guess: read
    // the kernel's source directly, and end the process rather than hand out such a token.
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::getrandom(p + got, n - got, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) std::abort();
      got += static_cast<size_t>(r);
    }
  }
  return hexLower(buf);
}

std::string sha256Raw(std::string_view s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::string sha256Hex(std::string_view s) {
  std::string h = hexLower(sha256Raw(s));
  h = asciiUpper(h);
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
  // Only plain http URLs are probed. The whole exchange shares one deadline, so a server
  // that trickles its answer cannot hold a start past the limit; the status counts once
  // the headers are in, and at most one byte of the body is read.
  if (!url.starts_with("http://")) return false;
  HttpExchange probe;
  probe.url = url;
  probe.userAgent = "MIVAK-probe";
  probe.limit = limit;
  probe.maxBytes = 1;
  probe.direct = true;
  auto r = httpExchange(probe);
  return r && r->status >= 200 && r->status <= 499;
}

void openBrowser(const std::string& url, AppLogger* log) {
  if (auto r = platform::openURL(url); !r && log) log->Printf("Browser open failed: {}", r.error());
}

Status openExplorer(const std::string& path) { return platform::openFolder(path); }

std::string powershell32() { return platform::powershell32(); }

std::string_view trimSpaceView(std::string_view s) {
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
  // Runs of ASCII blanks are passed over without the look at longer sequences: a text
  // may carry megabytes of them.
  auto asciiBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  // Eight spaces at a time first, then byte by byte.
  constexpr std::string_view kSpaces = "        ";
  size_t b = 0, e = s.size(), len = 0;
  for (;;) {
    while (e - b >= kSpaces.size() && s.substr(b, kSpaces.size()) == kSpaces) b += kSpaces.size();
    while (b < e && asciiBlank(s[b])) ++b;
    if (b < e && static_cast<unsigned char>(s[b]) >= 0x80 && isSpaceAt(b, false, len)) b += len;
    else break;
  }
  for (;;) {
    while (e - b >= kSpaces.size() && s.substr(e - kSpaces.size(), kSpaces.size()) == kSpaces) e -= kSpaces.size();
    while (e > b && asciiBlank(s[e - 1])) --e;
    if (e > b && static_cast<unsigned char>(s[e - 1]) >= 0x80 && isSpaceAt(e, true, len)) e -= len;
    else break;
  }
  return s.substr(b, e - b);
}

std::string trimSpace(std::string_view s) { return std::string(trimSpaceView(s)); }

std::string_view trimSQLSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace mivak
