/*
 * Builds the set of paths an installation uses. Both public functions feed placesIn, so a new and
 * a recorded installation get the same file names and differ only in where their folders come
 * from.
 */
#include "places.h"

#include "platform/folders.h"
#include "system/paths.h"

namespace mivak::setup {

namespace {

InstallPlaces placesIn(const std::string& programData, const std::string& dataRoot, const std::string& programFolder) {
  InstallPlaces p;
  p.programData = programData;
  p.dataRoot = dataRoot;
  p.programFolder = programFolder;
  p.program = joinPath(p.programFolder, "MIVAK");
  p.uninstaller = joinPath(p.programFolder, "MIVAK_Uninstall");
  p.icon = joinPath(p.programFolder, "mivak.png");
  p.adapterHost = joinPath(p.programFolder, "zk-host");
  return p;
}

}  // namespace

InstallPlaces installPlaces() {
  std::string programData = platform::programDataDir();
  return placesIn(programData, joinPath(programData, "MIVAK"), joinPath(platform::programFilesDir(), "MIVAK"));
}

InstallPlaces placesOf(const platform::InstallRecord& r) {
  // programData is derived from the recorded data root, not asked of the platform again.
  return placesIn(platform::folderOf(r.dataRoot), r.dataRoot, r.programFolder);
}

}  // namespace mivak::setup
