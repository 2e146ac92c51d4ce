/*
 * Keeps one 32-byte key per machine and turns texts into sealed strings and back with it.
 * loadMachineKey reads the key from the path it is given, usually one built by machineKeyPath, or
 * creates it; the caller then hands that key to sealSecret and openSecret, which keep no state
 * between calls. Those two share one byte layout, so a change to one needs the same change in the
 * other, and values already stored depend on it too.
 */
#include "system/secret_box.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "http/json.h"

namespace mivak {
namespace {

constexpr std::string_view kPrefix = "enc1:";
// An empty text still seals to 12 + 16 = 28 raw bytes, which is the least that openSecret accepts.
constexpr size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;

// Trailing slashes go first, so "/srv/data/" gives "/srv" and not "/srv/data". "/data" gives "/",
// and a bare "data" gives ".".
std::string parentOf(const std::string& p) {
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : s.substr(0, slash);
}

// Reads errno itself, so it has to run before another call can overwrite the value.
Status errnoFail(const std::string& what) { return fail(what + ": " + std::strerror(errno)); }

// Only this user or root may own the key and its folder; nobody else may write them, and
// only their group (the service's group of an installation) may read them.
bool trustedOwnerAndMode(const struct stat& st) {
  // The mask 027 covers group write and all bits of others: 0640 leaves 0 and passes, 0660 leaves
  // 020 and is refused.
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & 027) == 0;
}

Result<std::string> readKeyFile(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errnoFail(path).error());
  // Checked on the open descriptor, so the verdict holds for the very file that is read below,
  // even if the path is swapped meanwhile.
  if (!S_ISREG(st.st_mode) || !trustedOwnerAndMode(st)) return fail("machine_key_unsafe: " + path);
  std::string key(kKeyBytes, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  // A read error and a file that is too short end alike; a partial key is not padded with the
  // zeros of the buffer.
  if (n != static_cast<ssize_t>(kKeyBytes)) return fail("machine_key_invalid: " + path);
  return key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::string machineKeyPath(const AppPaths& paths) {
  return joinPath(joinPath(parentOf(paths.Root), "MIVAK_Machine"), "machine.key");
}

Result<std::string> loadMachineKey(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    auto key = readKeyFile(fd, path);
    ::close(fd);
    return key;
  }
  // A new key is made only when the file is missing. Going on after, say, a permission error would
  // risk a second key, under which values sealed earlier could not be opened.
  if (errno != ENOENT) return fail(errnoFail(path).error());
  std::string folder = parentOf(path);
  // An existing folder is fine here because the check below judges it, whoever made it. Just the
  // last level is created, so the parent must exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errnoFail(folder).error());
  struct stat st;
  // lstat does not follow a link, so a link in the folder's place fails the directory test.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !trustedOwnerAndMode(st)) {
    return fail("machine_key_unsafe: " + folder);
  }
  std::string key(kKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    return fail("random_failed");
  }
  // Written under a temporary name and linked into place, so a reader never sees half a key
  // and two first starts at once agree on one key.
  std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errnoFail(tmp).error());
  // Flushed before the link is made, so the final name does not appear ahead of the key's bytes on
  // disk.
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail("machine_key_write_failed: " + path);
  }
  // link fails when the name is taken, where rename would replace a key already in use.
  int linked = ::link(tmp.c_str(), path.c_str());
  // Saved at once, since the unlink that follows may change errno.
  int linkErr = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    if (linkErr != EEXIST) return fail("machine_key_write_failed: " + path);
    // Another process was first: its key passes the same checks and is returned, and the one
    // generated here is dropped.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(errnoFail(path).error());
    auto other = readKeyFile(fd, path);
    ::close(fd);
    return other;
  }
  return key;
}

bool isSealedSecret(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

Result<std::string> sealSecret(const std::string& key, std::string_view plain) {
  if (key.size() != kKeyBytes) return fail("machine_key_invalid");
  unsigned char nonce[kNonceBytes];
  // Drawn anew for each call, because GCM loses its protection when a nonce repeats under one key.
  // Sealing the same text twice therefore gives different results.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return fail("random_failed");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return fail("cipher_failed");
  // For a 5-byte text this is 33 bytes: nonce at 0, cipher text at 12, tag at 17.
  std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(o, nonce, kNonceBytes);
  int len = 0, fin = 0;
  // The cipher text is as long as the plain text, as GCM adds no padding. The tag can be fetched
  // only after the final step, so the order of the calls matters.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o + kNonceBytes, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + kNonceBytes + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, o + kNonceBytes + plain.size()) != 1) {
    return fail("cipher_failed");
  }
  return std::string(kPrefix) + base64Encode(out);
}

Result<std::string> openSecret(const std::string& key, std::string_view stored) {
  if (key.size() != kKeyBytes || !isSealedSecret(stored)) return fail("secret_unreadable");
  auto raw = base64Decode(stored.substr(kPrefix.size()));
  if (!raw || raw->size() < kNonceBytes + kTagBytes) return fail("secret_unreadable");
  // Cannot wrap below zero, thanks to the size check just above.
  size_t n = raw->size() - kNonceBytes - kTagBytes;
  auto* r = reinterpret_cast<unsigned char*>(raw->data());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return fail("cipher_failed");
  std::string plain(n, '\0');
  int len = 0, fin = 0;
  // The update step fills `plain` before anything is verified; the final step compares the tag, so
  // the text must not leave this function until that has succeeded.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), r) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, r + kNonceBytes,
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, r + kNonceBytes + n) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1) {
    return fail("secret_unreadable");
  }
  return plain;
}

}  // namespace mivak
