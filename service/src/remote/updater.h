// The updater: asks the update service for a newer version, checks the manifest's
// signature, downloads and verifies the new setup and starts it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "http/json.h"
#include "system/result.h"

namespace mivak {

class App;

// The update manifest.
struct UpdateInfo {
  bool Available = false;
  std::string Version;
  std::string Title;
  std::string Notes;
  std::string PublishedAt;
  std::int64_t Size = 0;
  std::string SHA256;
  std::string DownloadURL;
  bool Mandatory = false;
  std::string Channel;
  std::string Platform;
  std::string Signature;
};

// The manifest as a JSON record, fields in their declared order.
Json updateInfoJSON(const UpdateInfo& u);
// Reads a manifest; fails with "update_invalid_response" on anything but an object whose
// known keys have their types.
Result<UpdateInfo> parseUpdateInfo(std::string_view text);

// The publisher's key: the Ed25519 public key (standard base64 of 32 bytes), the download
// origin every setup must come from, and the 12-character marker of the signed text.
struct UpdateKey {
  std::string publicKey;
  std::string origin;
  std::string marker;
};

std::array<std::int64_t, 4> semverParts(std::string_view v);
bool versionNewer(std::string_view remote, std::string_view local);
std::string safeUpdateVersion(std::string_view v);
// The text the publisher signs: marker|version|SHA256|size|download_url|mandatory.
std::string updateSignedText(const UpdateInfo& u, std::string_view marker);
// Why a manifest is refused: "update_signature_invalid" (the signature does not verify with
// the key), "update_download_origin_not_allowed" (signed, but the setup's address is not on
// the download origin), or empty when it is accepted.
std::string manifestRefusal(const UpdateInfo& u, const UpdateKey& key);
bool verifyUpdateManifest(const UpdateInfo& u, const UpdateKey& key);

// Whether a key can verify manifests at all: 32 bytes of public key, a 12-character marker
// and a download origin. A build without them accepts no update.
bool updateKeyUsable(const UpdateKey& key);

// The argument the updater starts a downloaded setup with: the update that the
// administrator confirmed in the browser runs through without asking again.
inline constexpr const char* kSetupUpdateArgument = "--update";

class UpdateManager {
 public:
  // Logs once when this build accepts no update (no signing key among its build settings).
  explicit UpdateManager(App& app);

  // The update service base from update_service_url: trimmed, cut before "?" or "#",
  // trailing "/" and a final "/latest" removed; empty means the built-in endpoint. A
  // result that differs from the stored value is written back to the setting.
  std::string baseURL();
  // Fails with "updates_disabled" before asking anyone when the key is not usable.
  Result<UpdateInfo> Check();
  // Downloads, verifies and starts the offered setup; one download at a time. The started
  // setup is told it runs a confirmed update, and the update's status file says so.
  Result<Json> DownloadAndInstall();
  bool enabled() const { return updateKeyUsable(key()); }

 private:
  UpdateKey key() const;
  App& app_;
  std::mutex downloadMu_;
};

}  // namespace mivak
