// The layers of the service's sources: no file includes a header of a layer above its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layer of a file or header named from src/, lowest first (-1: outside the layers, as
// the generated build_config.h). platform holds the operating-system stand-ins; the
// foundation (system, db and the HTTP values) knows no App and no feature; the service
// layer (sessions, the router, the subsystems) receives the App record; app/ is start-up,
// the App and the gathering of the tables.
int layerOf(const std::string& path) {
  auto in = [&](const char* prefix) { return path.starts_with(prefix); };
  if (path == "system/result.h") return 0;  // the error vocabulary, header only
  if (in("platform/")) return 0;
  if (in("system/") || in("db/") || in("http/json.") || in("http/json_fwd.") || in("http/request.") || in("http/response.")) return 1;
  if (path == "app/app.h") return 2;  // the App record that every handler receives
  if (in("http/") || in("auth/") || in("records/") || in("terminals/") || in("attendance/") || in("portal/") ||
      in("remote/"))
    return 2;
  if (in("app/")) return 3;
  return -1;
}

struct Include {
  std::string file, header;
};

// The includes of `file` that reach above its layer.
std::vector<Include> upwardIncludes(const std::string& file, const std::vector<std::string>& headers) {
  std::vector<Include> out;
  int own = layerOf(file);
  for (const auto& h : headers) {
    int theirs = layerOf(h);
    if (own >= 0 && theirs > own) out.push_back({file, h});
  }
  return out;
}

TEST(Layers, TheRuleRefusesIncludesFromBelow) {
  struct Case {
    const char* file;
    const char* header;
    bool refused;
  } cases[] = {
      {"db/schema.cpp", "app/app.h", true},
      {"db/schema_v62.cpp", "attendance/calendar.h", true},
      {"system/backup.cpp", "auth/audit.h", true},
      {"platform/file_dialog.cpp", "system/util.h", true},
      {"http/json.cpp", "http/routes.h", true},
      {"records/users.cpp", "app/routes.h", true},
      {"system/backup.cpp", "db/store.h", false},
      {"db/row_json.h", "http/json.h", false},
      {"platform/process.h", "system/result.h", false},
      {"records/users.cpp", "app/app.h", false},
      {"app/routes.cpp", "records/users_meta.h", false},
      {"db/schema.cpp", "build_config.h", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(upwardIncludes(c.file, {c.header}).empty(), !c.refused) << c.file << " -> " << c.header;
}

TEST(Layers, NoSourceIncludesAHigherLayer) {
  const fs::path src = fs::path(MIVAK_SOURCE_DIR) / "service" / "src";
  const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> found;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    auto ext = e.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    std::string name = fs::relative(e.path(), src).generic_string();
    std::ifstream in(e.path());
    std::vector<std::string> headers;
    std::smatch m;
    for (std::string line; std::getline(in, line);)
      if (std::regex_search(line, m, include)) headers.push_back(m[1]);
    for (auto& i : upwardIncludes(name, headers)) found.push_back(std::move(i));
    ++files;
  }
  EXPECT_GT(files, 50u) << "the source tree was not found at " << src;
  for (const auto& i : found) ADD_FAILURE() << i.file << " includes " << i.header << " from a higher layer";
}

}  // namespace
