// The employee workbook: an Office Open XML spreadsheet with one worksheet of 22 fixed
// columns. The writer turns employee rows into the zip package; the reader turns an
// uploaded package into rows of trimmed texts. Nothing here touches the database.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "system/result.h"

typedef struct zip zip_t;

namespace mivak::records {

struct EmployeeExcelCol {
  std::string_view Key;    // the employees column, or "shift_name"
  std::string_view Label;  // the Arabic header of row 1
};

inline constexpr size_t kEmployeeExcelColCount = 22;
extern const std::array<EmployeeExcelCol, kEmployeeExcelColCount> employeeExcelCols;

// Upload bounds of a workbook, and the most of one member that is ever decompressed.
inline constexpr size_t kWorkbookMinBytes = 4;
inline constexpr size_t kWorkbookMaxBytes = 20 * 1024 * 1024;
inline constexpr size_t kWorkbookMemberMaxBytes = 32 * 1024 * 1024;
// The form body that carries the largest workbook: base64 makes 4 characters of 3 bytes
// (27.96 MB for 20 MiB) and URL encoding writes "+", "/" and "=" as three characters each
// (about one character in 32 of base64), which stays well below 32 MiB.
inline constexpr size_t kWorkbookFormBodyMax = 32 * 1024 * 1024;
// A worksheet never has more columns (XFD) or rows than these.
inline constexpr int kSheetMaxColumns = 16384;
inline constexpr int kSheetMaxRows = 1048576;
// The rows (the header row, blank rows and 50,000 employees) and shared strings (one for
// every cell of them) read of an employee workbook: a few kilobytes of zip can hold a
// million rows, and each row read costs memory until the request ends.
inline constexpr size_t kWorkbookMaxRows = 50001;
inline constexpr size_t kWorkbookMaxSharedStrings = kWorkbookMaxRows * kEmployeeExcelColCount;

// One row of a read worksheet. Cells are kept sparse, by column position (0 = column A),
// so that a cell far to the right costs no more memory than one in column A.
struct SheetRow {
  std::vector<std::pair<int, std::string>> cells;  // ascending positions, texts not empty
  int length = 0;                                  // the largest column number of the row's cells
  // A cell of the row names a shared string the workbook does not have: its text is
  // unknown, and the row must not be taken as if the cell held its index number.
  bool missingSharedString = false;

  // The trimmed text at a position; "" for a position without a cell.
  std::string_view at(int pos) const;
};
using ParsedWorkbook = std::vector<SheetRow>;

// Column position (0-based) of the header row to a Key. The map is ordered, so when two
// header cells name one Key the leftmost is met first.
using HeaderMap = std::map<int, std::string_view>;
// Key to trimmed text of one data row: one slot per column of employeeExcelCols, in its
// order, so that a row of thousands costs no tree of keys and a Key is found by position.
struct ValueRow {
  std::array<std::string, kEmployeeExcelColCount> texts;  // "" for a Key the row has not
  std::bitset<kEmployeeExcelColCount> present;             // the Keys the row has
};

// The position of a Key in employeeExcelCols, or -1.
int employeeExcelColIndex(std::string_view key);

// Letters of a 1-based column number, bijective base 26: 1 A, 26 Z, 27 AA.
std::string columnLetters(int n);

// Text escaped for an XML element; bytes that are not valid UTF-8 and characters outside
// the XML range become U+FFFD.
std::string xmlEsc(std::string_view text);

// One <row> of inline-string cells, one cell per text (empty ones included).
std::string xlsxInlineRow(int rowNumber, const std::vector<std::string>& texts);

// The workbook of the given employee rows (each also carrying "shift_name"): the Labels in
// row 1, one employee per following row.
Result<std::string> makeEmployeesXLSX(const db::Rows& rows);

// The member whose name equals `member` byte for byte, decompressed; at most 32 MiB are
// read and the rest is cut off. "xlsx_sheet_missing" when there is no such member, else
// the zip reader's own error text.
Result<std::string> readZipFile(zip_t* archive, std::string_view member);

// The worksheet "xl/worksheets/sheet1.xml" of an uploaded workbook as rows in document
// order. Errors: "excel_file_invalid_or_too_large", "excel_file_invalid",
// "xlsx_sheet_missing", "excel_sheet_invalid", "excel_too_many_rows" (more rows than
// kWorkbookMaxRows), "excel_too_many_shared_strings" (more than kWorkbookMaxSharedStrings)
// or the zip reader's text.
Result<ParsedWorkbook> parseEmployeesXLSX(std::string_view bytes);

// Header cells recognised as Keys, Labels or aliases; unrecognised ones are left out.
HeaderMap employeeHeaderMap(const SheetRow& header);

// The row's text under each Key of the header map (the leftmost column of a Key wins). The
// texts are moved out of the row: a workbook of thousands of rows is read once.
ValueRow rowValue(SheetRow row, const HeaderMap& header);

// The text of a Key in a value row, "" when the row has none.
std::string_view valueOf(const ValueRow& row, std::string_view key);
// Whether the row has the Key (its header names it and the row reaches its column).
bool hasValue(const ValueRow& row, std::string_view key);

struct Bool01 {
  std::string value;  // "1", "0", or "" when invalid
  bool valid = false;
};
// The yes/no words of the "active" column; an empty text means yes.
Bool01 bool01(std::string_view text);

}  // namespace mivak::records
