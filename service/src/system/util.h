// Small shared helpers: random tokens, digests, the machine identifier, the local probe.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "system/result.h"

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

// GET url (plain http) within `limit` for the whole exchange; true when an answer with a
// status from 200 to 499 came back in time.
bool serviceReachable(const std::string& url,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(600));

class AppLogger;

// Opens the URL in a browser window (platform::openURL); a failure is logged when a logger
// is given, never reported to the caller.
void openBrowser(const std::string& url, AppLogger* log = nullptr);

// Opens a folder in the file manager; the start failure is returned.
Status openExplorer(const std::string& path);

// The interpreter that runs the terminal adapter scripts: on this platform the adapter host
// "zk-host" beside the running program, else "zk-host" as found on PATH.
std::string powershell32();

// White space trimmed from both ends (ASCII and the Unicode spaces Go's TrimSpace knows).
// The one trim of the service: every handler, reader and guard trims through it.
std::string trimSpace(std::string_view s);
// The same, as a view into `s`.
std::string_view trimSpaceView(std::string_view s);
// Spaces alone (U+0020) trimmed, as SQLite's trim(X) trims: a text compared in C++ with a
// column that the SQL compares trimmed must be trimmed alike, or the two would disagree on
// a stored "x\t".
std::string_view trimSQLSpaces(std::string_view s);

// ASCII letters folded to lower (or upper) case; every other byte, UTF-8 included, as it is.
// Codes, header names, schemes and hex digits are compared this way, never by the locale.
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);
// Equal when folded to one ASCII case.
bool asciiEqualFold(std::string_view a, std::string_view b);

}  // namespace mivak
