// The data root and its folders.
#pragma once
#include <string>

#include "system/result.h"

namespace mivak {

struct AppPaths {
  std::string Root;        // <ProgramData>/MIVAK
  std::string DataDir;     // Root/Data
  std::string DBPath;      // Root/Data/mivak.db
  std::string BackupDir;   // Root/Backups
  std::string LogDir;      // Root/Logs
  std::string AdapterDir;  // Root/Adapters
  std::string AttachDir;   // Root/Attachments
};

// Where this program keeps its data: the data root that its installation recorded when
// this is the installed program, whoever runs it; else <the platform's data folder>/MIVAK
// (a build run from its own folder keeps each user's own).
struct DataRootPlace {
  std::string root;
  bool installed = false;
};
DataRootPlace locateDataRoot();

// The folder set of locateDataRoot(); creates nothing.
AppPaths makePaths();

// The installed program's check before it touches its data root: a user who may not use
// it (not in the service's group, or in it only since this login) is told which folder and
// which group; such a start never falls back on a data root of the user's own.
Status checkInstalledDataRoot(const std::string& root);

// What a user outside the service's group is told (checkInstalledDataRoot's refusal).
std::string notMemberText(const std::string& root);
// The folder set under a given root (tests, the installer).
AppPaths pathsUnder(const std::string& root);

// Creates the folders and checks that the data folder can be written.
Status ensurePaths(const AppPaths& p);

// Joins two path pieces with one "/".
std::string joinPath(const std::string& a, const std::string& b);

}  // namespace mivak
