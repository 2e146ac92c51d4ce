/*
 * Enters an installation in the desktop, the menu and the uninstall list, and gets the terminal
 * vendor's COM class working where it can. Single failures do not stop the remaining steps: the
 * shortcuts answer the first one, the other steps print theirs to standard error.
 * ensureTerminalSdk runs the adapter host, so that program must be in place before the call.
 */
#include "install_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "build_config.h"
#include "payload.h"
#include "platform/com_server.h"
#include "platform/desktop_entry.h"
#include "platform/installation.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "system/paths.h"

namespace mivak::setup {
namespace {

// The adapter host run as the interpreter with the one-line probe; exit status 0 means the
// vendor's class can be created.
bool probeSdk(const InstallPlaces& p) {
  platform::ProcessSpec job;
  job.program = p.adapterHost;
  job.args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
              "try{$z=New-Object -ComObject zkemkeeper.CZKEM; if($null -ne $z){exit 0}}catch{};exit 2"};
  job.deadline = std::chrono::seconds(30);
  auto r = platform::runProcess(job);
  // A host that could not be run counts the same as a class that cannot be created.
  return r && r->exitCode == 0;
}

}  // namespace

Status writeShortcuts(const InstallPlaces& p) {
  platform::Shortcut s{"MIVAK", p.program, {"--open"}, p.programFolder, p.icon, "MIVAK Time Attendance"};
  // A default Status is a success, so "if (first)" below means that no failure has been kept yet;
  // later ones do not replace it.
  Status first;
  std::vector<platform::RecordedShortcut> written;
  for (const auto& place : {platform::desktopPlace(), platform::menuPlace()}) {
    auto w = platform::writeShortcutAt(place, kShortcutFile, s);
    if (!w) {
      if (first) first = fail(place.folder() + ": " + w.error());
      continue;
    }
    written.push_back({place.base, w->file, w->madeFolders});
  }
  // The record is written even when a place failed, and lists just the shortcuts that exist, with
  // the folders made for them.
  if (auto r = platform::writeShortcutRecord(written); !r && first) first = r;
  return first;
}

void writeUninstallEntry(const InstallPlaces& p) {
  const platform::RegValue values[] = {
      {"DisplayName", "REG_SZ", "MIVAK Time Attendance"},
      {"DisplayVersion", "REG_SZ", build::kVersion},
      {"Publisher", "REG_SZ", "MIVAK"},
      {"InstallLocation", "REG_SZ", p.programFolder},
      {"DisplayIcon", "REG_SZ", p.icon},
      {"UninstallString", "REG_SZ", p.uninstaller},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
  };
  for (const auto& v : values) {
    if (auto s = platform::regSetValue(kUninstallKey, v); !s) {
      std::fprintf(stderr, "uninstall entry %s: %s\n", v.name.c_str(), s.error().c_str());
    }
  }
}

// The first line must keep its form: isProductionData looks for "MIVAK V", and putBackPrevious
// compares the start of the text with the running version and "\r\n".
std::string installInfoText(const std::string& version, const std::string& installedAt, const InstallPlaces& p) {
  return "MIVAK V" + version + "\r\nInstalled: " + installedAt + "\r\nProgram: " + p.programFolder +
         "\r\nData: " + p.dataRoot + "\r\n";
}

bool ensureTerminalSdk(const InstallPlaces& p) {
  if (::access(p.adapterHost.c_str(), X_OK) != 0) return false;
  if (probeSdk(p)) return true;
  auto files = payloadFolder("zksdk");
  if (files.empty()) return false;
  std::string sys = platform::systemFolder32();
  for (const auto& f : files) {
    std::string dest = joinPath(sys, f);
    struct stat st;
    // lstat also sees a link whose target is gone, so that name counts as taken and nothing is
    // written there.
    if (::lstat(dest.c_str(), &st) == 0) continue;
    if (auto w = writeEmbedded("zksdk/" + f, dest); !w) std::fprintf(stderr, "SDK file %s: %s\n", f.c_str(), w.error().c_str());
  }
  if (auto r = platform::registerComServer(joinPath(sys, "zkemkeeper.dll")); !r) {
    std::fprintf(stderr, "SDK registration: %s\n", r.error().c_str());
  }
  return probeSdk(p);
}

}  // namespace mivak::setup
