/*
 * Keeps each key as a JSON array of name, type and data objects in a .key file, with its subkeys
 * in a folder of the same name beside it. Every operation on a key first passes its path through
 * placeOf, which rejects parts that could lead out of the store. A write then creates the folders,
 * reads the whole array, changes or appends one entry and replaces the file. Nothing is cached
 * between calls, so the files are the only state.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/file_tree.h"
#include "platform/folders.h"

namespace mivak::platform {
namespace {

// The parts of a key path; fails on an empty part or one that could leave the store.
Result<std::vector<std::string>> keyParts(const std::string& key) {
  std::vector<std::string> parts;
  std::string cur;
  // Ends the current part, at each backslash and once more after the last character. A leading,
  // trailing or doubled backslash therefore leaves an empty part and fails the whole key.
  auto take = [&]() -> Status {
    if (cur.empty() || cur == "." || cur == ".." || cur.find('/') != std::string::npos ||
        cur.find('\0') != std::string::npos) {
      return fail("bad_key: " + key);
    }
    parts.push_back(cur);
    cur.clear();
    return {};
  };
  for (char c : key) {
    if (c == '\\') {
      if (auto s = take(); !s) return fail(s.error());
    } else {
      cur += c;
    }
  }
  if (auto s = take(); !s) return fail(s.error());
  return parts;
}

// The key's file and the folder that holds its subkeys.
struct KeyPlace {
  std::string folder;   // where the file lies
  std::string file;     // <folder>/<last>.key
  std::string subkeys;  // <folder>/<last>
};

// For "HKLM\Software\X" the folder is <registryDir>/HKLM/Software, the file X.key in it and the
// subkeys' folder X beside that file.
Result<KeyPlace> placeOf(const std::string& key) {
  auto parts = keyParts(key);
  if (!parts) return fail(parts.error());
  std::string folder = registryDir();
  for (size_t i = 0; i + 1 < parts->size(); ++i) folder += "/" + (*parts)[i];
  return KeyPlace{folder, folder + "/" + parts->back() + ".key", folder + "/" + parts->back()};
}

Status makeFolders(const std::string& path) {
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    i = j + 1;
    if (cur.empty()) continue;
    struct stat st;
    // lstat does not follow links, so a symbolic link at any level counts as no folder and stops
    // the write.
    if (::lstat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail("not a folder: " + cur);
      continue;
    }
    // EEXIST is accepted because another process may create the folder between the lstat and this
    // call.
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return fail(cur + ": " + std::strerror(errno));
  }
  return {};
}

// With exceptions off, a malformed text parses to a discarded value, which is no array; it reads
// as an empty list, just as a file that cannot be opened does.
nlohmann::ordered_json readValues(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::ordered_json::array();
  auto j = nlohmann::ordered_json::parse(in, nullptr, false);
  return j.is_array() ? j : nlohmann::ordered_json::array();
}

}  // namespace

std::string registryDir() { return machineDataDir() + "/MIVAK_Registry"; }

Status regSetValue(const std::string& key, const RegValue& value) {
  auto place = placeOf(key);
  if (!place) return fail(place.error());
  if (auto s = makeFolders(place->folder); !s) return s;
  auto values = readValues(place->file);
  bool replaced = false;
  for (auto& v : values) {
    if (v.value("name", "") == value.name) {
      v = {{"name", value.name}, {"type", value.type}, {"data", value.data}};
      replaced = true;
    }
  }
  if (!replaced) values.push_back({{"name", value.name}, {"type", value.type}, {"data", value.data}});
  return writeFileAtomic(place->file, values.dump(1) + "\n", 0644);
}

Result<std::vector<RegValue>> regReadKey(const std::string& key) {
  auto place = placeOf(key);
  if (!place) return fail(place.error());
  struct stat st;
  // A key that exists only as a folder of subkeys has no file of its own and is also "not_found".
  if (::lstat(place->file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("not_found");
  std::vector<RegValue> out;
  for (const auto& v : readValues(place->file)) {
    out.push_back({v.value("name", ""), v.value("type", ""), v.value("data", "")});
  }
  return out;
}

Status regDeleteKey(const std::string& key) {
  auto place = placeOf(key);
  if (!place) return fail(place.error());
  // A missing file does not end the deletion, since the key may still have subkeys.
  if (::unlink(place->file.c_str()) != 0 && errno != ENOENT) return fail(place->file + ": " + std::strerror(errno));
  return removeTree(place->subkeys);
}

}  // namespace mivak::platform
