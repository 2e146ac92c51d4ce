/*
 * Builds spreadsheet archives wholly in memory and reads archives back from bytes. The workbook
 * builders compose sheet XML as text, wrap it with sheetXML and pass it through workbookWithSheet
 * to zipBytes, which does the compression. The packages hold just the worksheet and, when given,
 * the shared strings, so they suit a reader that needs no other parts.
 */
#include "support/workbook_files.h"

#include <zip.h>

#include <stdexcept>

#include "records/workbook_format.h"

namespace mivak::testing {

std::string zipBytes(const std::vector<ZipMember>& members) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = out ? zip_open_from_source(out, ZIP_TRUNCATE, &err) : nullptr;
  zip_error_fini(&err);
  if (!za) throw std::runtime_error("zip open in memory");
  // The archive takes over the source and drops its reference on close. The extra reference keeps
  // the finished bytes readable afterwards, and zip_source_free below gives it back.
  zip_source_keep(out);
  for (const auto& m : members) {
    // The zero means libzip borrows the member's data without copying it. It is read during
    // zip_close, so members must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
    zip_int64_t idx = src ? zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_RAW) : -1;
    if (idx < 0) throw std::runtime_error("zip add " + m.name);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip close");
  zip_stat_t st;
  zip_stat_init(&st);
  // The size is known only after zip_close has written the archive into the source.
  zip_source_stat(out, &st);
  zip_source_open(out);
  std::string bytes(static_cast<size_t>(st.size), '\0');
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

std::string sheetXML(const std::string& inner) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
         inner + "</sheetData></worksheet>";
}

std::string workbookWithSheet(const std::string& sheetDocument, const std::string& sharedStrings) {
  std::vector<ZipMember> m = {{"xl/worksheets/sheet1.xml", sheetDocument}};
  if (!sharedStrings.empty()) m.push_back({"xl/sharedStrings.xml", sharedStrings});
  return zipBytes(m);
}

std::string workbookOfRows(const std::vector<std::vector<std::string>>& rows) {
  std::string inner;
  // Sheet rows count from 1, so rows[0] becomes row 1.
  for (size_t i = 0; i < rows.size(); ++i) inner += records::xlsxInlineRow(static_cast<int>(i + 1), rows[i]);
  return workbookWithSheet(sheetXML(inner));
}

std::string blankPaddedWorkbook(size_t blanks, int rows) {
  std::string shared = R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                       R"(<si><t>employee_code</t></si><si><t xml:space="preserve">x)" +
                       std::string(blanks, ' ') + "</t></si></sst>";
  // Cells of type "s" hold an index into the shared strings: 0 is the header text, 1 the padded
  // "x".
  std::string inner = R"(<row><c r="A1" t="s"><v>0</v></c></row>)";
  for (int i = 0; i < rows; ++i) inner += R"(<row><c r="A1" t="s"><v>1</v></c></row>)";
  return workbookWithSheet(sheetXML(inner), shared);
}

std::string workbookOfEmptyRows(size_t rows) {
  std::string inner = R"(<row><c r="A1" t="inlineStr"><is><t>employee_code</t></is></c></row>)";
  // Six is the length of "<row/>", so the loop appends without growing the string again.
  inner.reserve(inner.size() + rows * 6);
  // Counting starts at 1 because the header is the first row: 3 gives the header and two empty
  // rows. Zero still gives the header.
  for (size_t i = 1; i < rows; ++i) inner += "<row/>";
  return workbookWithSheet(sheetXML(inner));
}

std::vector<std::pair<std::string, std::string>> unzipBytes(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  zip_error_fini(&err);
  if (!za) throw std::runtime_error("zip open");
  std::vector<std::pair<std::string, std::string>> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(static_cast<size_t>(st.size), '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    // A short read counts as a failure, so a returned member has its full declared length.
    if (!f || zip_fread(f, data.data(), data.size()) != static_cast<zip_int64_t>(data.size())) {
      throw std::runtime_error("zip read");
    }
    zip_fclose(f);
    out.emplace_back(st.name, std::move(data));
  }
  zip_discard(za);
  return out;
}

}  // namespace mivak::testing
