#include "places.h"

#include "platform/folders.h"
#include "system/paths.h"

namespace mivak::setup {

InstallPlaces installPlaces() {
  InstallPlaces p;
  p.programData = platform::programDataDir();
  p.dataRoot = joinPath(p.programData, "MIVAK");
  p.programFolder = joinPath(platform::programFilesDir(), "MIVAK");
  p.program = joinPath(p.programFolder, "MIVAK");
  p.uninstaller = joinPath(p.programFolder, "MIVAK_Uninstall");
  p.icon = joinPath(p.programFolder, "mivak.png");
  p.adapterHost = joinPath(p.programFolder, "zk-host");
  return p;
}

}  // namespace mivak::setup
