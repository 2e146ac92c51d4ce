// The data root holds password hashes and HR data: nothing in it is open to other
// accounts, whether a fresh start made it or an earlier version left it; and what killed
// terminal conversations left in the temporary folder is gone after a start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/tempfile.h"
#include "support/file_io.h"
#include "support/test_app.h"
#include "system/backup.h"

namespace mivak::testing {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Every entry under root (root included) that other accounts may read, write or enter.
std::vector<std::string> openToOthers(const fs::path& root) {
  std::vector<std::string> open;
  if (modeOf(root) & 0007) open.push_back(root.string());
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_symlink() && (modeOf(e.path()) & 0007)) open.push_back(e.path().string());
  }
  return open;
}

TEST(DataRoot, AFreshRootIsClosedToOtherAccounts) {
  TempDir dir;
  ::umask(0022);  // the usual mask of a login, which leaves files readable by everyone
  auto app = makeApp(dir.path());
  app->logger->Print("a line");
  ASSERT_TRUE(createBackup(*app, "MANUAL").has_value());
  const fs::path root = app->paths.Root;
  for (const auto& p : {app->paths.DBPath, app->paths.BackupDir, app->paths.LogDir, app->paths.AdapterDir})
    ASSERT_TRUE(fs::exists(p)) << p;
  EXPECT_EQ(openToOthers(root), std::vector<std::string>{});
  // The service's own user and group keep their access.
  EXPECT_EQ(modeOf(app->paths.DataDir) & 0770, 0770u);
  EXPECT_EQ(modeOf(app->paths.DBPath) & 0600, 0600u);
}

TEST(DataRoot, FilesOfAnEarlierVersionAreClosedAtStart) {
  TempDir dir;
  const fs::path root = fs::path(dir.path()) / "MIVAK";
  fs::create_directories(root / "Backups" / "old");
  fs::create_directories(root / "Logs");
  std::ofstream(root / "Backups" / "old" / "MIVAK_2025.zip") << "zip";
  std::ofstream(root / "Logs" / "MIVAK_20250101.log") << "log";
  ::chmod((root / "Backups" / "old" / "MIVAK_2025.zip").c_str(), 0666);
  ::chmod((root / "Logs" / "MIVAK_20250101.log").c_str(), 0644);
  ::chmod((root / "Backups" / "old").c_str(), 0777);
  ::chmod(root.c_str(), 0755);
  // A link inside the root to a file outside it: the file it names is not touched.
  const fs::path outside = fs::path(dir.path()) / "outside.txt";
  std::ofstream(outside) << "x";
  ::chmod(outside.c_str(), 0644);
  fs::create_symlink(outside, root / "Logs" / "link");

  auto app = makeApp(dir.path());
  EXPECT_EQ(openToOthers(root), std::vector<std::string>{});
  EXPECT_EQ(modeOf(root / "Backups" / "old" / "MIVAK_2025.zip"), 0660u);
  EXPECT_EQ(modeOf(root / "Logs" / "MIVAK_20250101.log"), 0640u);
  EXPECT_EQ(modeOf(root / "Backups" / "old"), 0770u);
  EXPECT_EQ(modeOf(outside), 0644u);
}

// The folders of the data root are writable by the group, and the service may run as root:
// a link that a member planted under a name the start writes is neither followed nor
// truncated, and the start still writes what it must.
TEST(DataRoot, LinksPlantedWhereTheStartWritesAreNotFollowed) {
  TempDir dir;
  const fs::path root = fs::path(dir.path()) / "MIVAK";
  const fs::path planted[] = {root / "Data" / ".mivak_write_test", root / "Adapters" / "zk_bridge.ps1.tmp",
                              root / "Adapters" / "zk_admin_bridge.ps1.tmp"};
  for (const auto& p : planted) {
    fs::create_directories(p.parent_path());
    const fs::path victim = fs::path(dir.path()) / ("victim-" + p.filename().string());
    std::ofstream(victim) << "keep";
    ::chmod(victim.c_str(), 0600);
    fs::create_symlink(victim, p);
  }
  auto app = makeApp(dir.path());
  for (const auto& p : planted) {
    const fs::path victim = fs::path(dir.path()) / ("victim-" + p.filename().string());
    EXPECT_TRUE(readFile(victim.string()) == "keep") << p << " was written through";
    EXPECT_EQ(modeOf(victim), 0600u) << p;
  }
  for (const char* name : {"zk_bridge.ps1", "zk_admin_bridge.ps1"}) {
    EXPECT_FALSE(fs::is_symlink(root / "Adapters" / name)) << name;
    EXPECT_EQ(modeOf(root / "Adapters" / name), 0660u) << name;
  }
  for (const auto& e : fs::directory_iterator(root / "Data"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".mivak_write_test.")) << "the probe is removed";
}

TEST(DataRoot, StaleTerminalFilesAreRemovedAtStart) {
  TempDir dir, tmp;
  ScopedEnv env("TMPDIR", tmp.path());
  const fs::path t = tmp.path();
  for (const char* name : {"mivak_zk_result_a1b2.json", "mivak_zk_c3d4.json", "mivak_zk_result_x.txt", "other.json",
                           "mivak_zk_result_held.json", "mivak_zk_result_new.json"}) {
    std::ofstream(t / name) << "{}";
    if (std::string(name) != "mivak_zk_result_new.json")
      fs::last_write_time(t / name, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  }
  // A conversation of another copy still holds this one.
  platform::TempFileGuard held((t / "mivak_zk_result_held.json").string());
  auto app = makeApp(dir.path());
  EXPECT_FALSE(fs::exists(t / "mivak_zk_result_a1b2.json"));
  EXPECT_FALSE(fs::exists(t / "mivak_zk_c3d4.json"));
  EXPECT_TRUE(fs::exists(t / "mivak_zk_result_held.json"));
  EXPECT_TRUE(fs::exists(t / "mivak_zk_result_new.json")) << "it may not be locked yet";
  EXPECT_TRUE(fs::exists(t / "mivak_zk_result_x.txt"));
  EXPECT_TRUE(fs::exists(t / "other.json"));
}

}  // namespace
}  // namespace mivak::testing
