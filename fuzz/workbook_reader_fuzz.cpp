// The employee workbook reader: the input is split at its first NUL byte into a worksheet
// document and a shared-strings document, packed as a workbook; inputs starting with "PK"
// go in as they are, so damaged archives are tried too.
#include <cstdint>
#include <string_view>

#include "records/workbook_format.h"
#include "support/workbook_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with("PK")) {
    (void)mivak::records::parseEmployeesXLSX(bytes);
    return 0;
  }
  auto cut = bytes.find('\0');
  std::string sheet(bytes.substr(0, cut));
  std::string shared(cut == std::string_view::npos ? std::string_view{} : bytes.substr(cut + 1));
  auto book = mivak::records::parseEmployeesXLSX(mivak::testing::workbookWithSheet(sheet, shared));
  if (!book) return 0;
  for (const auto& row : *book) (void)row;
  return 0;
}
