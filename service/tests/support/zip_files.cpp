/*
 * Reads a zip file into memory entry by entry and writes one from name and content pairs, throwing
 * when libzip reports a failure on opening, reading, adding or closing. Names pass through as raw
 * bytes in both directions, so unusual spellings survive.
 */
#include "support/zip_files.h"

#include <zip.h>

#include <stdexcept>

namespace mivak::testing {

std::vector<ZipEntry> readZip(const std::string& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) throw std::runtime_error("zip_open " + path);
  std::vector<ZipEntry> out;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st);
    ZipEntry e;
    e.name = zip_get_name(za, i, ZIP_FL_ENC_RAW);
    e.method = st.comp_method;
    // The buffer takes the uncompressed size, and the read below must fill it exactly.
    e.data.resize(st.size);
    zip_file_t* f = zip_fopen_index(za, i, 0);
    if (!f || zip_fread(f, e.data.data(), e.data.size()) != static_cast<zip_int64_t>(e.data.size())) {
      if (f) zip_fclose(f);
      zip_discard(za);
      throw std::runtime_error("zip read " + e.name);
    }
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_discard(za);
  return out;
}

void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open " + path);
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    // Raw names, as another program may write them (backslashes included).
    if (!src || zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW) < 0) throw std::runtime_error("zip add " + name);
  }
  // Contents are borrowed until this point: zip_close reads them and writes the file, so entries
  // must outlive it.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close " + path);
}

}  // namespace mivak::testing
