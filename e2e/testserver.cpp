// mivak-testserver: the service for the browser tests. Builds the App on a temporary data
// root and serves it on an ephemeral loopback port (never the service's fixed port), then
// prints "PORT <n>" on standard output. Ends when standard input closes or on SIGTERM.
//
//   mivak-testserver [--root DIR] [--user NAME:PASSWORD:ROLE:PERMISSIONS]...
//                    [--update-key BASE64 --update-origin URL --update-marker TEXT]
//                    [--launch-record FILE] [--keep-default-password]
//                    [--first-hold-seconds N]
//
// Without --root the data root follows the ProgramData environment variable. --user adds
// a staff account (role "user" or "admin"; permissions comma-separated, "-" for none).
// The --update options replace the update publisher's key, download origin and marker
// with a test pair; --launch-record makes a verified setup be recorded (its path appended
// to FILE) instead of started. The seeded administrator "admin" gets a password of this
// run in place of the build's published default, which keeps remote access shut; a test of
// that refusal passes --keep-default-password.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/stop_signals.h"
#include "auth/password.h"
#include "system/util.h"

using namespace mivak;

namespace {

struct SeedUser {
  std::string name, password, role, permissions;
};

bool parseUser(const std::string& arg, SeedUser* u) {
  std::vector<std::string> parts;
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    size_t j = arg.find(':', i);
    if (j == std::string::npos) return false;
    parts.push_back(arg.substr(i, j - i));
    i = j + 1;
  }
  parts.push_back(arg.substr(i));
  *u = {parts[0], parts[1], parts[2], parts[3] == "-" ? "" : parts[3]};
  return !u->name.empty();
}

Status seedUser(App& app, const SeedUser& u) {
  PasswordHash h = hashPassword(u.password);
  auto r = app.db->Exec(
      "INSERT INTO users(username, display_name, role, permissions, password_hash, password_salt, is_active) "
      "VALUES(?, ?, ?, ?, ?, ?, 1)",
      {u.name, u.name, u.role, u.permissions, h.hash, h.salt});
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  std::vector<SeedUser> users;
  AppOptions opts;
  std::string launchRecord;
  bool keepDefaultPassword = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (a == "--update-key" && i + 1 < argc) {
      opts.outside.updatePublicKey = argv[++i];
    } else if (a == "--update-origin" && i + 1 < argc) {
      opts.outside.updateDownloadOrigin = argv[++i];
    } else if (a == "--update-marker" && i + 1 < argc) {
      opts.outside.updateKeyMarker = argv[++i];
    } else if (a == "--launch-record" && i + 1 < argc) {
      launchRecord = argv[++i];
    } else if (a == "--first-hold-seconds" && i + 1 < argc) {
      // A hold on guessing long enough to outlast a page load.
      opts.loginHold.firstWait = std::chrono::seconds(std::atoi(argv[++i]));
    } else if (a == "--keep-default-password") {
      keepDefaultPassword = true;
    } else if (a == "--user" && i + 1 < argc) {
      SeedUser u;
      if (!parseUser(argv[++i], &u)) {
        std::fprintf(stderr, "bad --user value: %s\n", argv[i]);
        return 2;
      }
      users.push_back(u);
    } else {
      std::fprintf(stderr, "usage: %s [--root DIR] [--user NAME:PASSWORD:ROLE:PERMISSIONS]...\n", argv[0]);
      return 2;
    }
  }

  sigset_t sigs = blockStopSignals();

  if (!launchRecord.empty()) {
    opts.outside.launchSetup = [launchRecord](const std::string& path) -> Status {
      std::ofstream(launchRecord, std::ios::app) << path << "\n";
      return {};
    };
  }
  opts.paths = root.empty() ? makePaths() : pathsUnder(root + "/MIVAK");
  auto made = newApp(std::move(opts));
  if (!made) {
    std::fprintf(stderr, "could not build the App: %s\n", made.error().c_str());
    return 1;
  }
  App& app = **made;
  if (!keepDefaultPassword) {
    PasswordHash h = hashPassword(randomToken(16));
    if (auto r = app.db->Exec("UPDATE users SET password_hash=?, password_salt=? WHERE username='admin'", {h.hash, h.salt});
        !r) {
      std::fprintf(stderr, "could not replace the default password: %s\n", r.error().c_str());
      return 1;
    }
  }
  for (const auto& u : users) {
    if (auto s = seedUser(app, u); !s) {
      std::fprintf(stderr, "could not add user %s: %s\n", u.name.c_str(), s.error().c_str());
      return 1;
    }
  }

  cancelOnStopSignal(app, sigs);
  // The test runner closes our standard input when it is done (or dies).
  std::thread([&app] {
    char buf[256];
    while (read(0, buf, sizeof buf) > 0) {
    }
    app.cancel();
  }).detach();

  auto served = runServer(app, false, "127.0.0.1", 0, [](int port) {
    std::printf("PORT %d\n", port);
    std::fflush(stdout);
  });
  if (!served) {
    std::fprintf(stderr, "server stopped: %s\n", served.error().c_str());
    std::_Exit(1);
  }
  std::_Exit(0);
}
