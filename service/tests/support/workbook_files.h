// Building small workbooks in memory for the workbook suites.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mivak::testing {

struct ZipMember {
  std::string name;
  std::string data;
  bool stored = false;  // without compression, so that tests can alter the bytes in place
};

// A zip archive of the members, in order.
std::string zipBytes(const std::vector<ZipMember>& members);

// A worksheet document around the given sheetData content.
std::string sheetXML(const std::string& sheetDataInner);

// A workbook whose only member that the reader looks at is the worksheet (plus shared
// strings when given).
std::string workbookWithSheet(const std::string& sheetDocument, const std::string& sharedStrings = "");

// A workbook of inline-string rows: the first row is the header.
std::string workbookOfRows(const std::vector<std::vector<std::string>>& rows);

// A workbook whose one shared string is "x" followed by `blanks` blanks, with a header row
// of "employee_code" and `rows` rows whose code cell refers to that string: a few tens of
// kilobytes of zip that every referring cell reads as "x".
std::string blankPaddedWorkbook(size_t blanks, int rows);

// A workbook of `rows` rows: an "employee_code" header and empty rows after it.
std::string workbookOfEmptyRows(size_t rows);

// The members of a zip archive given as bytes: (name, content).
std::vector<std::pair<std::string, std::string>> unzipBytes(const std::string& bytes);

}  // namespace mivak::testing
