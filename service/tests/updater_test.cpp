// The updater: version texts, the manifest signature, the check against a loopback fake
// update service over HTTPS with a test CA, and the download, its checks and the start.
#include <gtest/gtest.h>

#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "db/convert.h"
#include "remote/updater.h"
#include "system/update_status.h"
#include "support/accounts.h"
#include "support/fake_update_service.h"
#include "support/file_io.h"
#include "support/test_app.h"
#include "support/test_ca.h"
#include "system/util.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace mivak::testing {
namespace {

// Part of the signed text, so the signer and the app have to use the same one; under another
// marker a signature does not verify.
constexpr const char* kMarker = "MIVAKTEST-01";

TEST(UpdateVersions, NewerAndSafeVersionTexts) {
  // Parts compare as numbers, so 10 is above 7. A leading v is dropped, a part counts up to its
  // first non-digit ("3beta" is 3), and an empty part or "x" is 0, which makes "6.x.9" 6.0.9. Four
  // parts count: "6.2.7.0.9" equals 6.2.7.
  struct Newer {
    const char* remote;
    const char* local;
    bool newer;
  } newer[] = {
      {"6.2.10", "6.2.7", true}, {"v6.3", "6.2.7", true},      {"V6.2.8", "6.2.7", true},  {"6.2.7", "6.2.7", false},
      {"6.2.7-beta", "6.2.7", false}, {"6.2.6", "6.2.7", false}, {"7", "6.9.9.9", true},   {"6.2.7.1", "6.2.7", true},
      {"6.2.7.0.9", "6.2.7", false},  {"", "6.2.7", false},      {" 6.3 ", "6.2.7", true}, {"6.x.9", "6.2.7", false},
      {"6..9", "6.2.7", false},       {"6.3beta", "6.2.7", true},
  };
  for (const auto& c : newer) EXPECT_EQ(versionNewer(c.remote, c.local), c.newer) << c.remote << " vs " << c.local;
  EXPECT_EQ(semverParts("v6.3.1.2.5"), (std::array<std::int64_t, 4>{6, 3, 1, 2}));

  // A run of other characters becomes one underscore, while dots stay. With the slashes gone,
  // "../../x" turns into ".._.._x", a single file name that cannot climb out of its folder. An
  // empty version still needs a name and gets "latest".
  struct Safe {
    const char* in;
    const char* out;
  } safe[] = {{"6.3.0 beta/1", "6.3.0_beta_1"}, {"6.2.8", "6.2.8"}, {"", "latest"}, {"../../x", ".._.._x"},
              {"a  b", "a_b"},                  {"v1_2-3", "v1_2-3"}, {"\xd9\xa6.1", "_.1"}, {"///", "_"}};
  for (const auto& c : safe) EXPECT_EQ(safeUpdateVersion(c.in), c.out) << c.in;
}

UpdateInfo manifest(const std::string& origin) {
  UpdateInfo u;
  u.Version = "6.2.8";
  // The signed text carries this digest in upper case, with its inner spaces kept.
  u.SHA256 = "ab cd ef 01";
  u.Size = 1234;
  // The address is built on the origin passed in, so a case can move it to another host.
  u.DownloadURL = origin + "/setups/MIVAK_Setup_6.2.8";
  u.Mandatory = true;
  return u;
}

TEST(UpdateManifest, SignatureCoversTheFieldsAndTheOrigin) {
  SigningKey signer;
  const std::string origin = "https://downloads.test.example";
  UpdateKey key{signer.publicKeyBase64(), origin, kMarker};
  // The signature is set last, over all the other fields. A case that changes a field after this
  // call breaks the signature; one that changes it before gets a valid signature over the changed
  // value. That is how the table tells a bad signature from a bad address.
  auto signedOne = [&](UpdateInfo u) {
    u.Signature = signer.signBase64(updateSignedText(u, kMarker));
    return u;
  };
  // The fields are joined by bars in a fixed order, and the final 1 stands for the mandatory flag,
  // so dropping the flag changes the text.
  EXPECT_EQ(updateSignedText(manifest(origin), kMarker),
            std::string(kMarker) + "|6.2.8|AB CD EF 01|1234|" + origin + "/setups/MIVAK_Setup_6.2.8|1");

  // A signed manifest that points elsewhere is refused for its address, not its signature.
  const std::string kSignature = "update_signature_invalid", kOrigin = "update_download_origin_not_allowed";
  // Two addresses begin with the text of the allowed origin and still lead to another host: one
  // continues the host name, the other puts the origin before an @, where it is only user
  // information. Comparing the leading text alone would accept both. A key that is empty or has 31
  // bytes refuses the manifest as an invalid signature.
  struct Case {
    const char* what;
    std::function<UpdateInfo()> make;
    UpdateKey key;
    std::string refusal;
  } cases[] = {
      {"valid", [&] { return signedOne(manifest(origin)); }, key, ""},
      {"signature with spaces around", [&] { auto u = signedOne(manifest(origin)); u.Signature = "  " + u.Signature + " "; return u; }, key, ""},
      {"changed size", [&] { auto u = signedOne(manifest(origin)); u.Size = 1235; return u; }, key, kSignature},
      {"changed digest", [&] { auto u = signedOne(manifest(origin)); u.SHA256 = "ab cd ef 02"; return u; }, key, kSignature},
      {"mandatory dropped", [&] { auto u = signedOne(manifest(origin)); u.Mandatory = false; return u; }, key, kSignature},
      {"another origin", [&] { auto u = manifest("https://evil.example"); return signedOne(u); }, key, kOrigin},
      {"origin as a prefix of the host", [&] { return signedOne(manifest(origin + ".evil.example")); }, key, kOrigin},
      {"origin with user information", [&] { auto u = manifest(origin); u.DownloadURL = origin + "@evil.example/x/setup"; return signedOne(u); }, key, kOrigin},
      {"origin alone", [&] { auto u = manifest(origin); u.DownloadURL = origin + "/"; return signedOne(u); }, {key.publicKey, "https://d.example", kMarker}, kOrigin},
      {"bad base64", [&] { auto u = signedOne(manifest(origin)); u.Signature = "not*base64"; return u; }, key, kSignature},
      {"signature cut", [&] { auto u = signedOne(manifest(origin)); u.Signature = u.Signature.substr(4); return u; }, key, kSignature},
      {"key of 31 bytes", [&] { return signedOne(manifest(origin)); }, {base64Encode(std::string(31, 'k')), origin, kMarker}, kSignature},
      {"no key", [&] { return signedOne(manifest(origin)); }, {"", origin, kMarker}, kSignature},
      {"another marker", [&] { return signedOne(manifest(origin)); }, {key.publicKey, origin, "MIVAKTEST-02"}, kSignature},
      {"another key", [&] { return signedOne(manifest(origin)); }, {SigningKey().publicKeyBase64(), origin, kMarker}, kSignature},
  };
  for (const auto& c : cases) {
    UpdateInfo u = c.make();
    EXPECT_EQ(manifestRefusal(u, c.key), c.refusal) << c.what;
    // The yes-or-no check must agree with the refusal text: an empty text means accepted.
    EXPECT_EQ(verifyUpdateManifest(u, c.key), c.refusal.empty()) << c.what;
  }
}

// Runs a whole app whose outside world is replaced: it asks the fake service over HTTPS, trusts
// the test CA, checks with the test's key, and hands a finished setup to a recorder instead of
// starting it.
class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    // The options are filled in before the app is made, so it starts with the test's key, origin
    // and marker.
    srv_ = std::make_unique<TestServer>([this](AppOptions& o) {
      o.outside.updatePublicKey = signer_.publicKeyBase64();
      o.outside.updateDownloadOrigin = service_.origin();
      o.outside.updateKeyMarker = kMarker;
      // The service's certificate comes from the test CA; without this file the app would not
      // trust it and each check would fail.
      o.outside.caFile = ca_.caFile();
      o.outside.launchSetup = [this](const std::string& path) -> Status {
        std::lock_guard lk(mu_);
        // The bytes are read at the moment of the start, so a test compares what would really have
        // run. The empty status returned below reports a successful start.
        launched_.push_back({path, readAll(path)});
        return {};
      };
    });
    addUser(app(), {.username = "boss", .password = "Boss#2024", .role = "admin", .permissions = "*"});
    admin_ = srv_->login("boss", "Boss#2024");
    ASSERT_TRUE(app().setSettings({{"update_service_url", service_.origin() + "/api/v1/updates"}}));
  }
  // Reads in binary, so no byte is changed. A file that cannot be opened gives an empty text and
  // no error.
  static std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  App& app() { return srv_->app(); }

  // Publishes a signed manifest for `file`; `tweak` changes it after signing.
  void publish(const std::string& version, const std::string& file, std::function<void(json&)> tweak = nullptr) {
    service_.publish(signer_, kMarker, version, file, "Faster reports", tweak);
  }
  // Gives a copy made under the lock, since a setup may be recorded on another thread while the
  // test looks.
  std::vector<std::pair<std::string, std::string>> launched() {
    std::lock_guard lk(mu_);
    return launched_;
  }

  // The order of these members matters: ca_ needs the folder of dir_, and service_ needs the
  // certificate of ca_. srv_ has to wait for SetUp, where its options read the service's origin
  // and the key.
  TempDir dir_;
  TestCA ca_{dir_.path()};
  SigningKey signer_;
  FakeUpdateService service_{ca_};
  std::unique_ptr<TestServer> srv_;
  std::string admin_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> launched_;
};

TEST_F(Updates, CheckAsksTheServiceAndKeepsTheAddressItUsed) {
  // Carries everything that has to be cut off: outer spaces, the final "latest" with its slash,
  // and a query.
  std::string stored = " " + service_.origin() + "/api/v1/updates/latest/?x=1 ";
  // Put into the address unescaped, this channel would end at the & and add a parameter x of its
  // own.
  ASSERT_TRUE(app().setSettings({{"update_service_url", stored}, {"update_channel", "beta&x=1"}}));
  publish("6.2.8", "setup bytes");
  auto r = srv_->get("/api/updates/check", admin_);
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["current_version"], "6.2.7");
  EXPECT_EQ(j["update"]["available"], true);
  EXPECT_EQ(j["update"]["version"], "6.2.8");
  // The manifest's fields in their declared order.
  EXPECT_EQ(r.body.find("\"update\":{\"available\":true,\"version\":\"6.2.8\",\"title\":\"\",\"notes\":"), r.body.find("\"update\""));
  EXPECT_EQ(app().getSettings()["update_service_url"], service_.origin() + "/api/v1/updates")
      << "the normalised address is written back";

  // Taken before the cases below send requests of their own, so exactly one is expected.
  auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The stored address already ended in "latest"; it must not appear twice.
  EXPECT_EQ(seen[0].path, "/api/v1/updates/latest");
  EXPECT_EQ(seen[0].get_param_value("channel"), "beta&x=1") << "the channel is escaped";
  // An x could come from the stored query or from the channel, and neither may reach the service.
  EXPECT_FALSE(seen[0].has_param("x"));
  EXPECT_EQ(seen[0].get_param_value("product"), "MIVAK");
  EXPECT_EQ(seen[0].get_param_value("current_version"), "6.2.7");
  EXPECT_EQ(seen[0].get_header_value("X-MIVAK-Version"), "6.2.7");
  EXPECT_EQ(seen[0].get_header_value("X-MIVAK-Machine"), getMachineID());

  // The outcomes show the order of the checks. An empty version ends as "not available" before its
  // wrong signature matters. A size that is text fails as an invalid response, although it breaks
  // the signature as well.
  struct Case {
    const char* what;
    std::string version;
    std::function<void(json&)> tweak;
    int status;
    // Has two uses: with status 200 it is the "available" value as text, otherwise the expected
    // detail.
    const char* availableOrDetail;
  } cases[] = {
      {"same version", "6.2.7", nullptr, 200, "false"},
      {"empty version needs no signature", "", [](json& m) { m["signature"] = "x"; }, 200, "false"},
      {"signed over another size", "6.2.8", [](json& m) { m["size"] = 99; }, 502, "update_signature_invalid"},
      {"not a manifest", "6.2.8", [](json& m) { m["size"] = "big"; }, 502, "update_invalid_response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The change is made after signing, so a size of 99 no longer matches the signed text.
    publish(c.version, "setup bytes", c.tweak);
    auto res = srv_->get("/api/updates/check", admin_);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (c.status == 200) {
      EXPECT_EQ(res.json()["update"]["available"].dump(), c.availableOrDetail);
    } else {
      EXPECT_EQ(res.json()["error"], "update_check_failed");
      EXPECT_EQ(res.json()["detail"], c.availableOrDetail);
    }
  }
}

TEST_F(Updates, ServiceUnreachableOrUntrustedFailsTheCheck) {
  publish("6.2.8", "x");
  // Another authority's certificate is not trusted.
  app().outside.caFile = "/etc/ssl/certs/ca-certificates.crt";
  auto r = srv_->get("/api/updates/check", admin_);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.json()["error"], "update_check_failed");
  // Trust is put back, so the next failure comes from the connection and not from the certificate.
  app().outside.caFile = ca_.caFile();
  ASSERT_TRUE(app().setSettings({{"update_service_url", "https://127.0.0.1:1/api/v1/updates"}}));
  EXPECT_EQ(srv_->get("/api/updates/check", admin_).status, 502);
}

TEST_F(Updates, TheStoredAddressIsNormalisedOnlyWhenItDiffers) {
  publish("6.2.7", "x");
  const std::string base = service_.origin() + "/api/v1/updates";
  // A final slash, a fragment and a trailing "latest" are all cut back to the same base address.
  struct Case {
    std::string stored;
    std::string kept;
  } cases[] = {
      {base, base},
      {base + "/", base},
      {base + "#frag", base},
      {base + "/latest", base},
      {"   ", build::kUpdateServiceURL},  // blank: the built-in endpoint, now named
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(app().setSettings({{"update_service_url", c.stored}}));
    EXPECT_EQ(app().updater->baseURL(), c.kept);
    // Read after the updater was asked for its address: the setting and the address in use must
    // agree.
    EXPECT_EQ(app().getSettings()["update_service_url"], c.kept);
  }
}

TEST_F(Updates, ABuildWithoutASigningKeySaysUpdatesAreDisabled) {
  publish("6.2.8", "x");
  // Each case takes away one of the three values. The published manifest is newer and properly
  // signed, so a check that went on regardless would offer it.
  struct Case {
    const char* what;
    UpdateKey key;
  } cases[] = {{"no key", {"", service_.origin(), kMarker}},
               {"no marker", {signer_.publicKeyBase64(), service_.origin(), ""}},
               {"no origin", {signer_.publicKeyBase64(), "", kMarker}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app().outside.updatePublicKey = c.key.publicKey;
    app().outside.updateKeyMarker = c.key.marker;
    app().outside.updateDownloadOrigin = c.key.origin;
    // Requests are compared with this count, since the service's list keeps growing through the
    // test.
    size_t asked = service_.seen().size();
    auto check = srv_->get("/api/updates/check", admin_);
    EXPECT_EQ(check.status, 503);
    EXPECT_EQ(check.json()["error"], "updates_disabled");
    auto down = srv_->post("/api/updates/download", {}, admin_);
    EXPECT_EQ(down.json()["error"], "updates_disabled");
    EXPECT_EQ(service_.seen().size(), asked) << "the update service is not asked";
    // Without a session too, the page can learn that there is nothing to ask for.
    EXPECT_EQ(srv_->get("/api/updates/status", "").json()["updates_enabled"], false);
  }
  EXPECT_TRUE(launched().empty());
}

TEST_F(Updates, AVerifiedSetupIsStartedOnceFromTheUpdatesFolder) {
  std::string file(300 * 1024, 'S');
  // The space and the slash cannot stay in the file name, which uses 6.3.0_beta_1. The answer, the
  // status and the audit row keep the text as published.
  publish("6.3.0 beta/1", file);
  // What an earlier attempt left under the version's name (another account's, when this
  // test runs as root) is not in the way of this one, and stays as it was.
  const std::string leftover = app().paths.Root + "/Updates/MIVAK_Setup_6.3.0_beta_1";
  // The folder already exists with default rights here, so the mode found later must have been set
  // by the download.
  fs::create_directories(app().paths.Root + "/Updates");
  for (const auto& f : {leftover, leftover + ".part"}) {
    writeFile(f, "earlier attempt");
    ::chmod(f.c_str(), 0700);
    // Only root can give a file to another account; otherwise the leftovers stay the test's own.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(f.c_str(), 4321, 4321), 0);
    }
  }
  auto r = srv_->post("/api/updates/download", {}, admin_);
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  // A missing path becomes an empty text, which fails the pattern below instead of throwing.
  std::string target = j.value("path", "");
  // The dots of the path are escaped so that they match only dots. The twelve hex digits at the
  // end set this attempt apart from the leftover of the same version.
  EXPECT_TRUE(std::regex_match(target, std::regex(std::regex_replace(leftover, std::regex("\\."), "\\.") +
                                                  "-[0-9a-f]{12}")))
      << "a name of this attempt's own: " << target;
  // The whole answer is compared, so an added or missing field fails as well.
  EXPECT_EQ(j, json({{"ok", true}, {"available", true}, {"downloaded", true}, {"launched", true},
                     {"version", "6.3.0 beta/1"}, {"path", target}, {"notes", "Faster reports"}}));
  for (const auto& f : {leftover, leftover + ".part"}) EXPECT_EQ(readFile(f), "earlier attempt") << f;
  auto runs = launched();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, target);
  EXPECT_EQ(runs[0].second, file);
  struct stat st;
  // The folder is the data root's group's, like the others; its sticky bit keeps each
  // member's setups from the others, and the setup itself is its downloader's alone.
  ASSERT_EQ(::lstat((app().paths.Root + "/Updates").c_str(), &st), 0);
  // 03770 is 02000, which gives new files the folder's group, plus 01000, the sticky bit, plus
  // 0770 for owner and group. Others get nothing.
  EXPECT_EQ(st.st_mode & 07777, 03770u);
  struct stat root;
  ASSERT_EQ(::stat(app().paths.Root.c_str(), &root), 0);
  EXPECT_EQ(st.st_gid, root.st_gid);
  // lstat does not follow links, so a link in place of the setup would show its own mode.
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(target + ".part"));
  // The page follows the update through the status route, which needs no session.
  auto status = srv_->get("/api/updates/status", "");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(status.json()["current_version"], "6.2.7");
  EXPECT_EQ(status.json()["updates_enabled"], true);
  EXPECT_EQ(status.json()["update"]["state"], "started");
  EXPECT_EQ(status.json()["update"]["version"], "6.3.0 beta/1");
  auto rows = app().db->Query("SELECT entity, entity_id, details FROM audit_logs WHERE action='DOWNLOAD_UPDATE'").value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(db::asString(rows[0].at("entity_id")), "6.3.0 beta/1");
  EXPECT_EQ(db::asString(rows[0].at("details")), target);

  // No newer version: nothing downloaded, nothing started.
  publish("6.2.7", file);
  auto none = srv_->post("/api/updates/download", {}, admin_).json();
  // The answer ends after the version: no path and no "launched" when there is nothing to install.
  EXPECT_EQ(none, json({{"ok", true}, {"available", false}, {"version", "6.2.7"}}));
  EXPECT_EQ(launched().size(), 1u);
}

TEST_F(Updates, AFileThatFailsItsChecksIsRemovedAndNothingStarts) {
  // Each case spoils one thing in a manifest that otherwise describes the served bytes correctly.
  struct Case {
    const char* what;
    std::function<void(json&)> tweak;  // applied to the manifest, then re-signed
    std::string served;
    const char* detail;
  } cases[] = {
      {"size differs", [](json& m) { m["size"] = 5; }, "abcdef", "update_size_mismatch"},
      {"digest differs", [](json& m) { m["sha256"] = sha256Hex("other"); }, "abcdef", "update_sha256_mismatch"},
      {"file missing", [](json& m) { m["download_url"] = m["download_url"].get<std::string>() + "-gone"; }, "abcdef",
       "update_download_http_404"},
      // Redirects are not followed, and a redirect is no refusal of the server.
      {"redirected on the same origin", [this](json& m) { m["download_url"] = service_.origin() + "/files/moved"; },
       "abcdef", "update_download_redirected"},
      {"no digest", [](json& m) { m["sha256"] = " "; }, "abcdef", "update_file_metadata_missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateInfo u;
    json m = {{"version", "6.2.9"}, {"sha256", sha256Hex(c.served)}, {"size", static_cast<int>(c.served.size())},
              {"download_url", service_.origin() + "/files/setup"}, {"mandatory", false}};
    // The change comes before signing here, unlike in publish. The signature is therefore valid,
    // and the refusal has to come from the metadata, the transfer or the checks on the file.
    c.tweak(m);
    // The signed text is made from an UpdateInfo, so the changed values are copied back into one
    // first.
    u.Version = m["version"];
    u.SHA256 = m["sha256"];
    u.Size = m["size"];
    u.DownloadURL = m["download_url"];
    m["signature"] = signer_.signBase64(updateSignedText(u, kMarker));
    service_.set(m.dump(), c.served);
    auto r = srv_->post("/api/updates/download", {}, admin_);
    EXPECT_EQ(r.status, 502);
    // The page names the cause, not "try again".
    EXPECT_EQ(r.json()["error"], c.detail);
    EXPECT_EQ(r.json()["detail"], c.detail);
    std::error_code ec;
    // With an error code, a folder that does not exist gives an empty loop instead of an
    // exception; a case may fail before anything creates it.
    for (const auto& e : fs::directory_iterator(app().paths.Root + "/Updates", ec)) {
      // rfind at position 0 returns 0 only for a name that begins with the prefix, so a leftover
      // ".part" file would be caught too.
      EXPECT_NE(e.path().filename().string().rfind("MIVAK_Setup_", 0), 0u) << e.path();
    }
  }
  EXPECT_TRUE(launched().empty());
}

TEST_F(Updates, DownloadsRunOneAtATime) {
  publish("6.2.8", std::string(4096, 'x'));
  // Each transfer takes long enough for the three threads to overlap if nothing held them apart.
  service_.fileDelayMs = 300;
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i) {
    ts.emplace_back([&] {
      // Calls the updater directly, so any queueing seen here is its own and not the web server's.
      if (app().updater->DownloadAndInstall()) ++ok;
    });
  }
  for (auto& t : ts) t.join();
  // The later callers wait for their turn and succeed; none is turned away as busy.
  EXPECT_EQ(ok, 3);
  EXPECT_EQ(service_.maxInFlight, 1);
  for (const auto& [path, bytes] : launched()) EXPECT_EQ(bytes, std::string(4096, 'x'));
}

TEST_F(Updates, AnUpdatesFolderThatIsNotPrivateIsRefused) {
  publish("6.2.8", "abc");
  fs::create_directories(dir_.path() + "/elsewhere");
  // A link stands where the folder belongs, so whatever is written to it would land elsewhere.
  fs::create_directory_symlink(dir_.path() + "/elsewhere", app().paths.Root + "/Updates");
  auto r = srv_->post("/api/updates/download", {}, admin_);
  EXPECT_EQ(r.status, 502);
  // Only the beginning is compared, as more text may follow the code.
  EXPECT_EQ(r.json()["detail"].get<std::string>().rfind("updates_folder_unsafe", 0), 0u) << r.body;
  // The refusal comes before any write: nothing went through the link.
  EXPECT_TRUE(fs::is_empty(dir_.path() + "/elsewhere"));
  EXPECT_TRUE(launched().empty());
}


// A setup that ends before it takes the update over (a refused prompt it could not report,
// a file that is no setup) is a real program that exits: the page learns of it from the
// status, with the version still running, instead of waiting for the new one.
TEST_F(Updates, ASetupThatEndsWithoutTakingTheUpdateOverIsReportedAsFailed) {
  app().outside.launchSetup = nullptr;  // the downloaded file is started for real
  // A program that is no setup: it ends at once with a failure.
  publish("6.2.8", readAll("/bin/false"));
  // The request succeeds because the program did start; that it ended at once is known only
  // afterwards, through the status.
  auto r = srv_->post("/api/updates/download", {}, admin_);
  ASSERT_EQ(r.status, 200) << r.body;
  // Asks the route anew on each call, which lets the wait below see the state change.
  auto state = [&] { return srv_->get("/api/updates/status", "").json()["update"]; };
  ASSERT_TRUE(waitFor([&] { return state().value("state", "") == "failed"; })) << state().dump();
  EXPECT_EQ(state()["reason"], "update_setup_exited");
  EXPECT_EQ(state()["version"], "6.2.8");
  // The version still running is reported next to the one that failed, so the page can tell them
  // apart.
  EXPECT_EQ(state()["running"], "6.2.7");
  // The detail is read from the status kept under the data root. The program's exit status, 1, is
  // part of it.
  EXPECT_EQ(readUpdateStatus(app().paths.Root)->detail, "setup: exit status 1");
}

}  // namespace
}  // namespace mivak::testing
