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

// The folder set under the platform's data folder; creates nothing.
AppPaths makePaths();
// The folder set under a given root (tests, the installer).
AppPaths pathsUnder(const std::string& root);

// Creates the folders and checks that the data folder can be written.
Status ensurePaths(const AppPaths& p);

// Joins two path pieces with one "/".
std::string joinPath(const std::string& a, const std::string& b);

}  // namespace mivak
