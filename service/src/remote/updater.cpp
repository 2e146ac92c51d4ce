#include "remote/updater.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "build_config.h"
#include "db/settings.h"
#include "http/request.h"
#include "platform/process.h"
#include "system/http_exchange.h"
#include "system/paths.h"
#include "system/service_url.h"
#include "system/update_status.h"
#include "system/util.h"

namespace mivak {
namespace {

using namespace std::chrono_literals;
using Wire = nlohmann::json;

std::string withoutSpaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

// The platform whose setups this build installs.
constexpr const char* kPlatform = "linux-x64";
constexpr std::int64_t kDownloadCap = 2147483648LL;

// When the started setup ends while the status still says "started", it never took the
// update over: its elevation was refused or it could not run. The page is told so; the
// callback holds only the data root, never the App, which may be gone by then. The
// download `name` goes in every case (the setup removes it itself when it gets so far).
void reportSetupEnd(const std::string& dataRoot, const std::string& version, const std::string& name,
                    const platform::ProcessResult& r) {
  if (auto dir = openUpdatesFolder(dataRoot)) ::unlinkat(dir->get(), name.c_str(), 0);
  auto now = readUpdateStatus(dataRoot);
  if (!now || now->state != "started" || now->version != version) return;
  UpdateStatus st = *now;
  st.state = "failed";
  st.reason = "update_setup_exited";
  st.detail = "setup: " + (platform::exitText(r).empty() ? std::string("exit status 0") : platform::exitText(r));
  st.running = build::kVersion;
  (void)writeUpdateStatus(dataRoot, st);
}

}  // namespace

Json updateInfoJSON(const UpdateInfo& u) {
  Json j = record();
  j["available"] = u.Available;
  j["version"] = u.Version;
  j["title"] = u.Title;
  j["notes"] = u.Notes;
  j["published_at"] = u.PublishedAt;
  j["size"] = u.Size;
  j["sha256"] = u.SHA256;
  j["download_url"] = u.DownloadURL;
  j["mandatory"] = u.Mandatory;
  j["channel"] = u.Channel;
  j["platform"] = u.Platform;
  j["signature"] = u.Signature;
  return j;
}

Result<UpdateInfo> parseUpdateInfo(std::string_view text) {
  UpdateInfo u;
  try {
    Wire j = Wire::parse(text);
    if (!j.is_object()) return fail("update_invalid_response");
    auto str = [&](const char* k, std::string& out) {
      if (j.contains(k) && !j[k].is_null()) out = j.at(k).get<std::string>();
    };
    auto flag = [&](const char* k, bool& out) {
      if (j.contains(k) && !j[k].is_null()) out = j.at(k).get<bool>();
    };
    str("version", u.Version);
    str("title", u.Title);
    str("notes", u.Notes);
    str("published_at", u.PublishedAt);
    if (j.contains("size") && !j["size"].is_null()) {
      if (!j["size"].is_number_integer()) return fail("update_invalid_response");
      u.Size = j["size"].get<std::int64_t>();
    }
    str("sha256", u.SHA256);
    str("download_url", u.DownloadURL);
    flag("mandatory", u.Mandatory);
    str("channel", u.Channel);
    str("platform", u.Platform);
    str("signature", u.Signature);
  } catch (const std::exception&) {
    return fail("update_invalid_response");
  }
  u.Available = false;  // decided by this program, never taken from the service
  return u;
}

std::array<std::int64_t, 4> semverParts(std::string_view v) {
  std::string s = asciiLower(v);
  if (!s.empty() && s[0] == 'v') s.erase(0, 1);
  s = trimSpace(s);
  size_t cut = 0;
  while (cut < s.size() && (std::isdigit(static_cast<unsigned char>(s[cut])) || s[cut] == '.')) ++cut;
  s.resize(cut);
  std::array<std::int64_t, 4> out{0, 0, 0, 0};
  size_t part = 0, start = 0;
  while (part < 4 && start <= s.size()) {
    size_t dot = s.find('.', start);
    std::string piece = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    std::int64_t n = 0;
    bool ok = !piece.empty() && piece.size() <= 18;
    for (char c : piece) n = n * 10 + (c - '0');
    out[part++] = ok ? n : 0;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

bool versionNewer(std::string_view remote, std::string_view local) {
  auto r = semverParts(remote), l = semverParts(local);
  for (size_t i = 0; i < 4; ++i) {
    if (r[i] != l[i]) return r[i] > l[i];
  }
  return false;
}

std::string safeUpdateVersion(std::string_view v) {
  std::string out;
  bool inRun = false;
  for (char c : v) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    if (ok && static_cast<unsigned char>(c) < 0x80) {
      out += c;
      inRun = false;
    } else if (!inRun) {
      out += '_';
      inRun = true;
    }
  }
  return out.empty() ? "latest" : out;
}

std::string updateSignedText(const UpdateInfo& u, std::string_view marker) {
  return std::string(marker) + "|" + u.Version + "|" + asciiUpper(trimSpace(u.SHA256)) + "|" + std::to_string(u.Size) +
         "|" + u.DownloadURL + "|" + (u.Mandatory ? "1" : "0");
}

bool updateKeyUsable(const UpdateKey& key) {
  auto pub = base64Decode(trimSpace(key.publicKey));
  return pub && pub->size() == 32 && key.marker.size() == 12 && !key.origin.empty();
}

namespace {

bool signatureValid(const UpdateInfo& u, const UpdateKey& key) {
  if (!updateKeyUsable(key)) return false;
  auto pub = base64Decode(trimSpace(key.publicKey));
  auto sig = base64Decode(trimSpace(u.Signature));
  if (!sig) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pub->data()), 32),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  std::string text = updateSignedText(u, key.marker);
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

}  // namespace

std::string manifestRefusal(const UpdateInfo& u, const UpdateKey& key) {
  // The signature first: an unsigned manifest's address is not worth naming.
  if (!signatureValid(u, key)) return "update_signature_invalid";
  if (u.DownloadURL.size() <= 20 || u.DownloadURL.rfind(key.origin + "/", 0) != 0)
    return "update_download_origin_not_allowed";
  return {};
}

bool verifyUpdateManifest(const UpdateInfo& u, const UpdateKey& key) { return manifestRefusal(u, key).empty(); }

UpdateManager::UpdateManager(App& app) : app_(app) {
  if (!enabled() && app_.logger) {
    app_.logger->Print(
        "Updates are disabled in this build: it has no update signing key (build settings MIVAK_UPDATE_PUBLIC_KEY "
        "and MIVAK_UPDATE_KEY_MARKER)");
  }
}

UpdateKey UpdateManager::key() const {
  return {app_.outside.updatePublicKey, app_.outside.updateDownloadOrigin, app_.outside.updateKeyMarker};
}

std::string UpdateManager::baseURL() {
  const std::string stored = trimSpace(settingOr(app_.getSettings(), "update_service_url"));
  std::string b = stored;
  size_t cut = b.find_first_of("?#");
  if (cut != std::string::npos) b = trimSpace(b.substr(0, cut));
  auto dropSlashes = [&] {
    while (!b.empty() && b.back() == '/') b.pop_back();
  };
  dropSlashes();
  const std::string latest = "/latest";
  if (b.size() >= latest.size() && b.compare(b.size() - latest.size(), latest.size(), latest) == 0) {
    b.resize(b.size() - latest.size());
    dropSlashes();
  }
  if (b.empty()) b = build::kUpdateServiceURL;
  // The normalised form is kept, so the settings page shows the address that is used; a
  // failed write changes nothing of the check.
  if (b != stored) (void)app_.setSettings({{"update_service_url", b}});
  return b;
}

Result<UpdateInfo> UpdateManager::Check() {
  std::string channel = trimSpace(settingOr(app_.getSettings(), "update_channel"));
  if (channel.empty()) channel = "stable";
  if (!enabled()) return fail("updates_disabled");
  std::string base = baseURL();
  if (!isSafeServiceURL(base)) return fail("update_url_not_allowed");
  HttpExchange job;
  job.url = base + "/latest?product=MIVAK&platform=" + kPlatform + "&channel=" + queryEscape(channel) +
            "&current_version=" + build::kVersion;
  job.headers = {std::string("X-MIVAK-Version: ") + build::kVersion, "X-MIVAK-Machine: " + getMachineID()};
  job.limit = 20s;
  job.maxBytes = 2 * 1024 * 1024;
  job.caFile = app_.outside.caFile;
  job.cancelled = [this] { return app_.ctx.cancelled(); };
  auto r = httpExchange(job);
  if (!r) return fail(r.error());
  if (r->status < 200 || r->status > 299) return fail("update_http_" + std::to_string(r->status));
  auto info = parseUpdateInfo(r->body);
  if (!info) return info;
  if (trimSpace(info->Version).empty()) return info;
  if (std::string refused = manifestRefusal(*info, key()); !refused.empty()) return fail(refused);
  info->Available = versionNewer(info->Version, build::kVersion);
  return info;
}

Result<Json> UpdateManager::DownloadAndInstall() {
  // Downloads write one file name per version: one at a time.
  std::lock_guard serial(downloadMu_);
  auto info = Check();
  if (!info) return fail(info.error());
  if (!info->Available) {
    Json j = record();
    j["ok"] = true;
    j["available"] = false;
    j["version"] = info->Version;
    return j;
  }
  if (trimSpace(info->DownloadURL).empty() || trimSpace(info->SHA256).empty()) return fail("update_file_metadata_missing");
  auto folder = openUpdatesFolder(app_.paths.Root);
  if (!folder) return fail(folder.error());
  const int dirfd = folder->get();
  // A name of this attempt's own: whatever an earlier attempt (of this account or another
  // member's, whose files the folder's sticky bit keeps) left there is never in the way,
  // and the setup removes this one when it ends.
  const std::string name = downloadedSetupName(safeUpdateVersion(info->Version)) + "-" + randomToken(6);
  const std::string partName = name + ".part";
  const std::string target = joinPath(joinPath(app_.paths.Root, "Updates"), name);
  const std::string part = target + ".part";
  auto notSaved = [](const std::string& what) { return "update_download_not_saved: " + what + ": " + std::strerror(errno); };

  // Every step names its file inside the checked folder, never by a path that another
  // account could redirect by swapping the folder.
  int fd = ::openat(dirfd, partName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return fail(notSaved(part));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  std::string writeError;
  HttpExchange job;
  job.url = info->DownloadURL;
  job.limit = std::chrono::minutes(15);
  job.maxBytes = static_cast<size_t>(kDownloadCap);
  job.caFile = app_.outside.caFile;
  job.cancelled = [this] { return app_.ctx.cancelled(); };
  long status = 0;
  job.sink = [&](const char* data, size_t n) {
    // Nothing but a successful answer's body goes into the file.
    if (status == 0) status = -1;
    EVP_DigestUpdate(sha.get(), data, n);
    while (n > 0) {
      ssize_t w = ::write(fd, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        writeError = std::strerror(errno);
        return false;
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  };
  auto r = httpExchange(job);
  bool closed = ::close(fd) == 0;
  auto discard = [&](const std::string& err) -> Result<Json> {
    ::unlinkat(dirfd, partName.c_str(), 0);
    return fail(err);
  };
  if (!r) {
    return discard(r.error() == "sink_failed" ? "update_download_not_saved: write " + part + ": " + writeError : r.error());
  }
  // Redirects are not followed (the file must come from the signed address itself): a
  // redirect is named as such, not as a refusal of the server.
  if (r->status >= 300 && r->status <= 399) return discard("update_download_redirected");
  if (r->status < 200 || r->status > 299) return discard("update_download_http_" + std::to_string(r->status));
  if (!closed) return discard(notSaved("close " + part));
  if (info->Size >= 1 && static_cast<std::int64_t>(r->bytes) != info->Size) return discard("update_size_mismatch");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &len);
  std::string hex = asciiUpper(hexLower(std::string_view(reinterpret_cast<char*>(digest), len)));
  if (hex != asciiUpper(withoutSpaces(info->SHA256))) return discard("update_sha256_mismatch");

  if (::renameat2(dirfd, partName.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) != 0) {
    return discard(notSaved("rename " + target));
  }
  // The page follows the update through this file from here on; the setup takes it over.
  UpdateStatus progress;
  progress.state = "started";
  progress.version = info->Version;
  if (auto w = writeUpdateStatus(app_.paths.Root, progress); !w) {
    app_.logger->Printf("Update status not written: {}", w.error());
  }
  Status started;
  if (app_.outside.launchSetup) {
    started = app_.outside.launchSetup(target);
  } else {
    // The setup is started through the folder this process checked and holds open, so the
    // file run is the one verified, whatever was renamed in the data root meanwhile.
    std::string viaFolder = "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
    std::string root = app_.paths.Root, version = info->Version;
    started = platform::startDetached(viaFolder, {kSetupUpdateArgument}, [root, version, name](const platform::ProcessResult& end) {
      reportSetupEnd(root, version, name, end);
    });
  }
  if (!started) {
    if (auto dir = openUpdatesFolder(app_.paths.Root)) ::unlinkat(dir->get(), name.c_str(), 0);
    progress.state = "failed";
    progress.reason = "update_setup_not_started";
    progress.detail = started.error();
    progress.running = build::kVersion;
    (void)writeUpdateStatus(app_.paths.Root, progress);
    return fail(started.error());
  }
  app_.logger->Printf("Update {} downloaded and verified; setup started: {}", info->Version, target);

  Json j = record();
  j["ok"] = true;
  j["available"] = true;
  j["downloaded"] = true;
  j["launched"] = true;
  j["version"] = info->Version;
  j["path"] = target;
  j["notes"] = info->Notes;
  return j;
}

}  // namespace mivak
