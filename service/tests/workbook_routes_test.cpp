// The workbook routes: export, import preview with its validation, import apply.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "http/json.h"
#include "http/request.h"
#include "http/routes.h"
#include "http/value_limits.h"
#include "records/workbook_format.h"
#include "records_fixture.h"
#include "support/workbook_files.h"

namespace mivak::testing {
namespace {

class Workbook : public RecordsTest {
 protected:
  Answer preview(const std::string& book, const std::string& tok = "") {
    return post("/api/employees/import-preview", {{"file_base64", base64Encode(book)}, {"filename", "x.xlsx"}}, tok);
  }
  Answer apply(const std::string& book) {
    return post("/api/employees/import-apply", {{"file_base64", base64Encode(book)}});
  }
  // The rows of the workbook that the export route answers in its base64 mode.
  records::ParsedWorkbook exported() {
    auto r = get("/api/employees/export?mode=base64");
    EXPECT_EQ(r.status, 200) << r.body.dump();
    auto bytes = base64Decode(r.body.value("file_base64", ""));
    EXPECT_TRUE(bytes);
    auto rows = records::parseEmployeesXLSX(bytes ? *bytes : "");
    EXPECT_TRUE(rows) << (rows ? "" : rows.error());
    return rows ? *rows : records::ParsedWorkbook{};
  }
  // One stored column of an employee; salaries with two decimals.
  std::string column(const std::string& code, const std::string& col) {
    std::string expr = col == "base_salary" ? "printf('%.2f', base_salary)" : col;
    return scalar("SELECT " + expr + " FROM employees WHERE employee_code=?", {code});
  }
};

TEST_F(Workbook, ExportModes) {
  exec("INSERT INTO shifts(name) VALUES('Day')");
  exec("INSERT INTO employees(employee_code,name_ar,base_salary,shift_id) VALUES('b2','ب',1500000,1)");
  exec("INSERT INTO employees(employee_code,name_ar,base_salary) VALUES('A1','أ',5000)");
  exec("INSERT INTO employees(employee_code,name_ar) VALUES('C3','ج')");

  auto r = get("/api/employees/export?mode=base64");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["filename"], "MIVAK_Employees.xlsx");
  EXPECT_EQ(r.body["mime"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(r.body["count"], 3);
  EXPECT_EQ(lastAudit(), "EXPORT_EMPLOYEES_EXCEL employee  count=3");

  auto rows = exported();
  ASSERT_EQ(rows.size(), 4u);
  // Ordered by code without regard to letter case.
  EXPECT_EQ(rows[1].at(0), "A1");
  EXPECT_EQ(rows[2].at(0), "b2");
  EXPECT_EQ(rows[3].at(0), "C3");
  EXPECT_EQ(rows[1].at(13), "5000");
  EXPECT_EQ(rows[2].at(13), "1.5e+06");
  EXPECT_EQ(rows[2].at(19), "Day");

  // Any other mode answers the file itself.
  for (std::string target : {"/api/employees/export", "/api/employees/export?mode=BASE64"}) {
    auto f = srv_.get(target, admin_);
    ASSERT_EQ(f.status, 200) << target;
    EXPECT_EQ(f.headers["content-type"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(f.headers["content-disposition"], "attachment; filename=\"MIVAK_Employees.xlsx\"");
    EXPECT_EQ(f.headers["cache-control"], "no-store");
    auto book = records::parseEmployeesXLSX(f.body);
    ASSERT_TRUE(book) << target;
    EXPECT_EQ(book->size(), 4u);
  }
}

TEST_F(Workbook, Guards) {
  std::string viewer = token("user", "employees.view");
  EXPECT_EQ(get("/api/employees/export?mode=base64", viewer).status, 200);
  auto r = preview(workbookOfRows({{"employee_code"}, {"E1"}}), viewer);
  EXPECT_EQ(r.status, 403);
  r = post("/api/employees/import-apply", {{"file_base64", "x"}}, viewer);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(get("/api/employees/export", token("user", "reports.view")).status, 403);
}

TEST_F(Workbook, RequestErrors) {
  struct Case {
    std::string name, field, error;
  } cases[] = {
      {"no file", "", "excel_file_required"},
      {"blank file", "   ", "excel_file_required"},
      {"not base64", "@@@@", "excel_file_invalid"},
      {"base64 without padding", "UEsDBA", "excel_file_invalid"},
      {"not a workbook", base64Encode("hello world"), "excel_file_invalid"},
      {"empty sheet", base64Encode(workbookWithSheet(sheetXML(""))), "excel_empty"},
      {"no code column", base64Encode(workbookOfRows({{"name_ar", "IBAN"}, {"x", "y"}})), "excel_headers_invalid"},
      {"title above the header", base64Encode(workbookOfRows({{"قائمة الموظفين"}, {"employee_code"}, {"E1"}})),
       "excel_headers_invalid"},
  };
  for (const auto& c : cases) {
    for (std::string path : {"/api/employees/import-preview", "/api/employees/import-apply"}) {
      auto r = post(path, {{"file_base64", c.field}});
      EXPECT_EQ(r.status, 400) << c.name << " " << path;
      EXPECT_EQ(r.body["error"], c.error) << c.name << " " << path;
    }
  }
  // Line breaks inside the base64 text are skipped.
  std::string b64 = base64Encode(workbookOfRows({{"employee_code"}, {"E1"}}));
  b64.insert(8, "\r\n");
  auto r = post("/api/employees/import-preview", {{"file_base64", b64}});
  EXPECT_EQ(r.status, 200) << r.body.dump();
}

// A workbook up to the reader's 20 MiB reaches it, although its form body is longer than
// other routes read; a body beyond the import's own limit is answered as too large, not as
// a missing file.
TEST_F(Workbook, UploadsUpToTheReadersLimit) {
  const std::string sheet =
      sheetXML(records::xlsxInlineRow(1, {"employee_code", "name_ar"}) + records::xlsxInlineRow(2, {"E1", "أ"}));
  const std::string book = zipBytes({{"xl/worksheets/sheet1.xml", sheet}, {"pad.bin", std::string(19u << 20, 'p'), true}});
  ASSERT_GT(base64Encode(book).size(), kMaxFormBody);
  for (std::string path : {"/api/employees/import-preview", "/api/employees/import-apply"}) {
    auto r = post(path, {{"file_base64", base64Encode(book)}});
    EXPECT_EQ(r.status, 200) << path << " " << r.body.dump().substr(0, 200);
    auto big = post(path, {{"file_base64", std::string(records::kWorkbookFormBodyMax, 'A')}});
    EXPECT_EQ(big.status, 413) << path;
    EXPECT_EQ(big.body["error"], "excel_file_too_large") << path;
  }
  EXPECT_EQ(column("E1", "employee_code"), "E1");
  // Other routes keep the ordinary limit: the same body reads as no fields there.
  auto other = post("/api/employees/save", {{"employee_code", "E2"}, {"notes", std::string(kMaxFormBody, 'n')}});
  EXPECT_NE(other.status, 200);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees WHERE employee_code='E2'"), "0");
}

// The workbooks that held a core for minutes or half a gigabyte per request: a shared
// string of one letter and 30 MiB of blanks referred to by every cell, and a tenth of a
// megabyte of a million rows.
TEST_F(Workbook, CostlyWorkbooks) {
  auto padded = preview(blankPaddedWorkbook(30u << 20, 400));
  ASSERT_EQ(padded.status, 200) << padded.body.dump().substr(0, 200);
  EXPECT_EQ(padded.body["total"], 400);
  EXPECT_EQ(padded.body["rows"][0]["employee_code"], "x");
  EXPECT_EQ(padded.body["errors"], 400) << "no row has a name, and every code after the first is a duplicate";
  auto million = preview(workbookOfEmptyRows(1000001));
  EXPECT_EQ(million.status, 400);
  EXPECT_EQ(million.body["error"], "excel_too_many_rows");
}

TEST_F(Workbook, HeaderOnlySheet) {
  auto book = workbookOfRows({{"كود الموظف", "الاسم"}});
  auto p = preview(book);
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.body["total"], 0);
  EXPECT_EQ(p.body["rows"], Json::array());
  EXPECT_EQ(p.body["no_deletions"], true);
  auto a = apply(book);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["added"], 0);
  EXPECT_EQ(a.body["updated"], 0);
  EXPECT_EQ(a.body["deleted"], 0);
}

TEST_F(Workbook, ValidationMessages) {
  exec("INSERT INTO employees(employee_code,biometric_user_id) VALUES('OLD-1','500')");
  // The save route stores a code that is not a number as the terminal id too.
  exec("INSERT INTO employees(employee_code,biometric_user_id) VALUES('OLD-2','OLD-2')");
  // Stored before terminal ids were bounded: read back unchanged it is no error.
  exec("INSERT INTO employees(employee_code,biometric_user_id) VALUES('OLD-3','99999999999999999999')");
  exec("INSERT INTO shifts(name,is_active) VALUES(' Day ',1),('Closed',0)");
  const std::vector<std::string> header = {"employee_code", "biometric_user_id", "name_ar",          "name_en",
                                           "hire_date",     "base_salary",       "fingerprint_count", "device_privilege",
                                           "is_active",     "shift_name"};
  struct Case {
    std::vector<std::string> cells;
    std::string action;
    std::vector<std::string> errors;
  } cases[] = {
      {{"A1", "12 34", "أحمد", "", "2024-02-29", "12,500", "10", "3", "لا", "day"}, "new", {}},
      {{"a1"}, "error", {"كود الموظف مكرر داخل الملف"}},
      {{""}, "", {}},  // a blank row: no record, but it keeps its place
      {{"old-1", "500"}, "update", {}},
      {{"OLD-2", "OLD-2"}, "update", {}},  // the stored id read back unchanged
      {{"B0", "OLD-2"}, "error", {"رقم جهاز البصمة يجب أن يكون رقمًا صحيحًا"}},
      {{"B1", "500"}, "error", {"رقم جهاز البصمة مستخدم لموظف آخر"}},
      {{"B2", "0"}, "error", {"رقم جهاز البصمة يجب أن يكون رقمًا صحيحًا"}},
      {{"B3", "AB"}, "error", {"رقم جهاز البصمة يجب أن يكون رقمًا صحيحًا"}},
      {{"B4", "0012", "", "Mona", "", "-0", "0", "0", "YES"}, "new", {}},
      {{"B5", "", "", "", "2024-02-30"}, "error", {"تاريخ التعيين يجب أن يكون YYYY-MM-DD"}},
      {{"B6", "", "", "", "2024-2-05"}, "error", {"تاريخ التعيين يجب أن يكون YYYY-MM-DD"}},
      {{"B7", "", "", "", "", "abc"}, "error", {"الراتب غير صحيح"}},
      {{"B8", "", "", "", "", "NaN"}, "error", {"الراتب غير صحيح"}},
      {{"B9", "", "", "", "", "", "11"}, "error", {"عدد البصمات يجب أن يكون من 0 إلى 10"}},
      {{"B10", "", "", "", "", "", "-1"}, "error", {"عدد البصمات يجب أن يكون من 0 إلى 10"}},
      {{"B11", "", "", "", "", "", "", "1"}, "error", {"صلاحية الجهاز يجب أن تكون 0 أو 3"}},
      {{"B12", "", "", "", "", "", "", "", "maybe"}, "error", {"قيمة نشط غير صحيحة"}},
      {{"B13", "", "", "", "", "", "", "", "", "Closed"}, "error", {"shift_not_found: Closed"}},
      {{"", "", "بلا كود"}, "error", {"كود الموظف مطلوب"}},
      {{"B4", "x", "", "", "1/1/2024", "1.2.3", "2.5", "03", "?", "Night"},
       "error",
       {"كود الموظف مكرر داخل الملف", "رقم جهاز البصمة يجب أن يكون رقمًا صحيحًا", "تاريخ التعيين يجب أن يكون YYYY-MM-DD",
        "الراتب غير صحيح", "عدد البصمات يجب أن يكون من 0 إلى 10", "صلاحية الجهاز يجب أن تكون 0 أو 3",
        "قيمة نشط غير صحيحة", "shift_not_found: Night"}},
      {{"B14", "12345678901"}, "error", {"invalid_biometric_user_id"}},  // more digits than terminals hold
      {{"B15", "9999999999"}, "new", {}},
      {{"OLD-3", "99999999999999999999"}, "update", {}},
  };
  std::vector<std::vector<std::string>> rows = {header};
  // Each row but the blank one has a name, so that it shows its own messages only.
  for (const auto& c : cases) {
    auto cells = c.cells;
    cells.resize(std::max<size_t>(cells.size(), 4));
    if (!c.action.empty() && cells[2].empty() && cells[3].empty()) cells[2] = "س";
    rows.push_back(cells);
  }
  auto r = preview(workbookOfRows(rows));
  ASSERT_EQ(r.status, 200) << r.body.dump();

  size_t k = 0, errors = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    if (c.action.empty()) continue;
    ASSERT_LT(k, r.body["rows"].size());
    const Json& rec = r.body["rows"][k++];
    EXPECT_EQ(rec["row"], static_cast<int>(i + 2)) << c.cells[0];
    EXPECT_EQ(rec["employee_code"], c.cells[0]);
    EXPECT_EQ(rec["action"], c.action) << c.cells[0];
    EXPECT_EQ(rec["errors"], Json(c.errors)) << c.cells[0];
    errors += c.action == "error";
  }
  EXPECT_EQ(r.body["total"], k);
  EXPECT_EQ(r.body["new"], 3);
  EXPECT_EQ(r.body["update"], 3);
  EXPECT_EQ(r.body["errors"], errors);
  EXPECT_EQ(r.body["truncated"], false);
  EXPECT_EQ(r.body["rows"][0]["name"], "أحمد");
  EXPECT_EQ(r.body["rows"][8]["name"], "Mona");

  // One error row anywhere: apply answers every record and writes nothing.
  auto before = scalar("SELECT COUNT(*) FROM employees");
  auto a = apply(workbookOfRows(rows));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"], "excel_has_validation_errors");
  EXPECT_EQ(a.body["rows"].size(), k);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees"), before);
}

TEST_F(Workbook, ApplyStoresTheReadValues) {
  std::int64_t day = exec("INSERT INTO shifts(name) VALUES('Day')");
  exec("INSERT INTO employees(employee_code,biometric_user_id,name_ar,device_sync_status,device_sync_error) "
       "VALUES('Emp-7','7','قديم','failed','ZK_SDK_TIMEOUT')");
  exec("INSERT INTO employees(employee_code,biometric_user_id) VALUES('A-9','A-9')");
  auto book = workbookOfRows({
      {"employee_code", "biometric_user_id", "name_ar", "base_salary", "is_active", "device_privilege",
       "fingerprint_count", "card_number", "shift_name", "branch", "department"},
      {"EMP-7", "7", "جديد", "12,500", "لا", "", "3", "0", "DAY", "Giza", "Sales"},
      {"N1", "12 34", "ن", "1.5e+06", "", "3", "", "4294967295", "", " Cairo ", ""},
      {"N2", "0012", "ن", "", "", "", "", "12 345", "", "", ""},
      {"33", "", "ن", "", "", "", "", "", "", "", ""},
      {"N-4", "", "ن", "", "", "", "", "", "", "", ""},
      {"a-9", "A-9", "ن", "", "", "", "", "", "", "", ""},
  });
  ASSERT_EQ(preview(book).body["update"], 2);
  auto r = apply(book);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["added"], 4);
  EXPECT_EQ(r.body["updated"], 2);
  EXPECT_EQ(r.body["deleted"], 0);
  EXPECT_EQ(r.body["no_deletions"], true);
  EXPECT_EQ(lastAudit(), "IMPORT_EMPLOYEES_EXCEL employee  added=4 updated=2 no_deletions=true");

  struct Want {
    std::string code, col, value;
  } wants[] = {
      // The code in another case updated the stored employee and kept its spelling.
      {"Emp-7", "employee_code", "Emp-7"},
      {"Emp-7", "name_ar", "جديد"},
      {"Emp-7", "base_salary", "12500.00"},
      {"Emp-7", "is_active", "0"},
      {"Emp-7", "device_privilege", "0"},
      {"Emp-7", "fingerprint_count", "3"},
      {"Emp-7", "card_number", ""},
      {"Emp-7", "shift_id", std::to_string(day)},
      {"Emp-7", "device_sync_status", "pending"},
      {"Emp-7", "device_sync_error", ""},
      {"N1", "biometric_user_id", "1234"},
      {"N1", "base_salary", "1500000.00"},
      {"N1", "is_active", "1"},
      {"N1", "device_privilege", "3"},
      {"N1", "card_number", ""},
      {"N1", "shift_id", "NULL"},
      {"N1", "branch", "Cairo"},
      {"N2", "biometric_user_id", "0012"},
      {"N2", "card_number", "12345"},
      {"N2", "device_sync_status", "pending"},
      // Without a terminal id a numeric code stands in for it; another code leaves it empty.
      {"33", "biometric_user_id", "33"},
      {"N-4", "biometric_user_id", ""},
      {"A-9", "biometric_user_id", "A-9"},
  };
  for (const auto& w : wants) EXPECT_EQ(column(w.code, w.col), w.value) << w.code << " " << w.col;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM branches WHERE name IN ('Cairo','Giza')"), "2");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM departments WHERE name='Sales'"), "1");
}

// A sheet of codes and names changes those and leaves salaries, bank data, shift, notes
// and the active switch as stored; a column that is there but empty is written.
TEST_F(Workbook, AbsentColumnsKeepStoredValues) {
  std::int64_t day = exec("INSERT INTO shifts(name) VALUES('Day')");
  exec("INSERT INTO employees(employee_code,biometric_user_id,name_ar,base_salary,bank_name,iban,notes,is_active,"
       "shift_id,fingerprint_count,device_privilege,device_sync_status) "
       "VALUES('E1','41','old',9000,'NBE','EG12','keep',0,?,4,3,'synced')",
       {day});
  auto r = apply(workbookOfRows({{"الكود", "الاسم"}, {"e1", "new"}}));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  struct Want {
    std::string col, value;
  } kept[] = {{"name_ar", "new"},       {"base_salary", "9000.00"}, {"bank_name", "NBE"},
              {"iban", "EG12"},         {"notes", "keep"},       {"is_active", "0"},
              {"shift_id", std::to_string(day)}, {"fingerprint_count", "4"}, {"device_privilege", "3"},
              {"biometric_user_id", "41"}, {"device_sync_status", "pending"}};
  for (const auto& w : kept) EXPECT_EQ(column("E1", w.col), w.value) << w.col;

  r = apply(workbookOfRows({{"employee_code", "shift_name", "notes"}, {"E1", "", ""}}));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(column("E1", "shift_id"), "NULL");
  EXPECT_EQ(column("E1", "notes"), "");
  EXPECT_EQ(column("E1", "base_salary"), "9000.00");
}

TEST_F(Workbook, LargeSheetPreviewIsCut) {
  std::vector<std::vector<std::string>> rows = {{"employee_code", "name_ar"}};
  for (int i = 1; i <= 450; ++i) rows.push_back({"W" + std::to_string(i), "موظف"});
  auto book = workbookOfRows(rows);
  auto p = preview(book);
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.body["total"], 450);
  EXPECT_EQ(p.body["new"], 450);
  EXPECT_EQ(p.body["rows"].size(), 300u);
  EXPECT_EQ(p.body["truncated"], true);
  auto a = apply(book);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["added"], 450);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees"), "450");
}

// Conflicts the validation cannot see undo the whole import.
// Two rows of one file that would store one terminal id are row errors of the preview, in
// the row's language; the apply then writes nothing.
TEST_F(Workbook, ATerminalIDRepeatedInTheFileIsARowError) {
  exec("INSERT INTO employees(employee_code,biometric_user_id) VALUES('X','')");
  const std::string book = workbookOfRows({{"employee_code", "biometric_user_id", "name_ar"},
                                           {"X", "", "changed"},
                                           {"N1", "900", "n1"},
                                           {"N2", "0900", "n2"},
                                           {"901", "", "n3"},  // the code stands in as the id
                                           {"N4", "901", "n4"}});
  auto p = preview(book);
  ASSERT_EQ(p.status, 200) << p.body.dump();
  EXPECT_EQ(p.body["errors"], 2);
  EXPECT_EQ(p.body["rows"][2]["errors"], Json({"رقم جهاز البصمة مكرر داخل الملف"}));
  EXPECT_EQ(p.body["rows"][4]["errors"], Json({"رقم جهاز البصمة مكرر داخل الملف"}));
  auto a = apply(book);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"], "excel_has_validation_errors");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees"), "1");
}

// A row the table still refuses at the apply (written by someone else meanwhile) undoes the
// whole import, and is named by its code rather than by the database's words.
TEST_F(Workbook, ConflictUndoesEverything) {
  exec("INSERT INTO employees(employee_code,biometric_user_id) VALUES('X','')");
  exec("CREATE TRIGGER taken BEFORE INSERT ON employees WHEN NEW.employee_code = 'N2' "
       "BEGIN SELECT RAISE(ABORT, 'UNIQUE constraint failed: employees.biometric_user_id'); END");
  auto r = apply(workbookOfRows({{"employee_code", "biometric_user_id", "name_ar"},
                                 {"X", "", "changed"},
                                 {"N1", "900", "n1"},
                                 {"N2", "902", "n2"}}));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["ok"], false);
  EXPECT_EQ(r.body["error"], "device_user_id_taken") << r.body.dump();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM employees"), "1");
  EXPECT_EQ(column("X", "name_ar"), "");
}

// A cell that names a shared string past the end of the list has no known text: its row is
// an error, never an employee named after the index.
TEST_F(Workbook, ASharedStringPastTheListIsARowError) {
  const std::string shared = R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                             R"(<si><t>employee_code</t></si><si><t>name_ar</t></si></sst>)";
  const std::string sheet = sheetXML(R"(<row><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)"
                                     R"(<row><c r="A2" t="inlineStr"><is><t>S1</t></is></c><c r="B2" t="s"><v>99</v></c></row>)"
                                     R"(<row><c r="A3" t="s"><v>-1</v></c></row>)");
  auto r = preview(workbookWithSheet(sheet, shared));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  ASSERT_EQ(r.body["rows"].size(), 2u);
  const Json& named = r.body["rows"][0];
  EXPECT_EQ(named["action"], "error");
  EXPECT_EQ(named["name"], "");
  EXPECT_NE(std::find(named["errors"].begin(), named["errors"].end(), "خلية في الصف تشير إلى نص غير موجود في الملف"),
            named["errors"].end())
      << named.dump();
  // A row of nothing but such cells is not taken as a blank one.
  EXPECT_EQ(r.body["rows"][1]["action"], "error");
  EXPECT_EQ(r.body["rows"][1]["row"], 3);
}

// A workbook exported here, opened and saved again by LibreOffice Calc (7.4, "Calc MS
// Excel 2007 XML" filter): shared strings, styles, document properties, no inline strings.
// The employees it holds were made through the save route with these values:
//   E-001: bio 0012, أحمد علي / Ahmed Ali, المبيعات, القاهرة, hire 2024-02-29, 2 fingers,
//          privilege 3, salary 1500000, an IBAN, shift صباحي, notes with a line break, active
//   e-002: bio 77, منى حسن, محاسبة, phone 01012345678, card 0004567890, salary 5000,
//          payment bank, inactive
TEST_F(Workbook, WorkbookSavedByCalcImports) {
  std::ifstream in(std::filesystem::path(MIVAK_SOURCE_DIR) / "service/tests/data/employees_saved_by_calc.xlsx",
                   std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string book = ss.str();
  exec("INSERT INTO shifts(name) VALUES('صباحي')");

  auto p = preview(book);
  ASSERT_EQ(p.status, 200) << p.body.dump();
  EXPECT_EQ(p.body["total"], 2);
  EXPECT_EQ(p.body["new"], 2);
  EXPECT_EQ(p.body["errors"], 0) << p.body.dump();
  auto a = apply(book);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["added"], 2);

  struct Want {
    std::string code, col, value;
  } wants[] = {
      {"E-001", "biometric_user_id", "0012"},
      {"E-001", "name_ar", "أحمد علي"},
      {"E-001", "name_en", "Ahmed Ali"},
      {"E-001", "department", "المبيعات"},
      {"E-001", "hire_date", "2024-02-29"},
      {"E-001", "base_salary", "1500000.00"},
      {"E-001", "device_privilege", "3"},
      {"E-001", "fingerprint_count", "2"},
      {"E-001", "iban", "EG380019000500000000263180002"},
      {"E-001", "shift_id", "1"},
      {"E-001", "notes", "سطر أول\nسطر \"ثان\" & <آخر>"},
      {"E-001", "is_active", "1"},
      {"e-002", "biometric_user_id", "77"},
      {"e-002", "phone", "01012345678"},
      {"e-002", "card_number", "0004567890"},
      {"e-002", "base_salary", "5000.00"},
      {"e-002", "payment_method", "bank"},
      {"e-002", "is_active", "0"},
  };
  for (const auto& w : wants) EXPECT_EQ(column(w.code, w.col), w.value) << w.code << " " << w.col;

  // Exported again, the same texts come out; imported again, both are updates.
  auto again = exported();
  auto calc = records::parseEmployeesXLSX(book);
  ASSERT_TRUE(calc);
  ASSERT_EQ(again.size(), calc->size());
  for (size_t i = 0; i < again.size(); ++i) {
    for (int c = 0; c < static_cast<int>(records::kEmployeeExcelColCount); ++c) {
      EXPECT_EQ(again[i].at(c), (*calc)[i].at(c)) << "row " << i << " column " << c;
    }
  }
  EXPECT_EQ(preview(book).body["update"], 2);
}

// A row must leave its employee with a name, Arabic or English, as the employee form does;
// its texts are bounded and UTF-8 as the form's are; an unknown shift is named.
TEST_F(Workbook, RowsNeedANameAndSoundTexts) {
  exec("INSERT INTO employees(employee_code,name_ar) VALUES('K1','قديم')");
  exec("INSERT INTO employees(employee_code,name_en) VALUES('K2','Old')");
  exec("INSERT INTO employees(employee_code) VALUES('K3')");
  const std::string longName(kMaxShortText + 1, 'n'), longNotes(kMaxLongText + 1, 'x');
  std::string arabicName;  // at the bound, counted in characters of two bytes
  for (size_t i = 0; i < kMaxShortText; ++i) arabicName += "س";
  struct Case {
    std::vector<std::string> header;
    std::vector<std::string> row;
    std::vector<std::string> errors;
  } cases[] = {
      {{"employee_code", "name_ar", "name_en"}, {"N1", "", ""}, {"الاسم بالعربي أو بالإنجليزي مطلوب"}},
      {{"employee_code", "name_ar", "name_en"}, {"N2", "", "Only English"}, {}},
      {{"employee_code"}, {"N3"}, {"الاسم بالعربي أو بالإنجليزي مطلوب"}},
      // An update without name columns keeps the stored name; one that blanks it does not.
      {{"employee_code", "branch"}, {"k1", "Giza"}, {}},
      {{"employee_code", "name_ar"}, {"K1", ""}, {"الاسم بالعربي أو بالإنجليزي مطلوب"}},
      {{"employee_code", "name_ar"}, {"K2", ""}, {}},  // the English name stays
      {{"employee_code", "branch"}, {"K3", "Giza"}, {"الاسم بالعربي أو بالإنجليزي مطلوب"}},
      {{"employee_code", "name_ar", "notes"}, {"N4", arabicName, std::string(kMaxLongText, 'x')}, {}},
      {{"employee_code", "name_ar", "branch"}, {"N5", longName, longName}, {"text_too_long: الاسم بالعربي", "text_too_long: الفرع"}},
      {{"employee_code", "name_ar", "notes"}, {"N6", "س", longNotes}, {"text_too_long: ملاحظات"}},
      {{"employee_code", "name_ar", "shift_name"}, {"N8", "س", " Night "}, {"shift_not_found: Night"}},
      {{"employee_code", "name_ar", "shift_name"}, {"N9", "س", longName}, {"text_too_long: الشيفت"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row[0]);
    auto r = preview(workbookOfRows({c.header, c.row}));
    ASSERT_EQ(r.status, 200) << r.body.dump().substr(0, 300);
    ASSERT_EQ(r.body["rows"].size(), 1u);
    EXPECT_EQ(r.body["rows"][0]["errors"], Json(c.errors));
    EXPECT_EQ(r.body["rows"][0]["action"] == "error", !c.errors.empty());
  }
  // Bytes that are not UTF-8 (the writer above would replace them, so the sheet is
  // written by hand).
  auto raw = preview(workbookWithSheet(sheetXML(
      records::xlsxInlineRow(1, {"employee_code", "name_ar", "job_title"}) +
      R"(<row><c r="A2" t="inlineStr"><is><t>N7</t></is></c><c r="B2" t="inlineStr"><is><t>س</t></is></c>)"
      "<c r=\"C2\" t=\"inlineStr\"><is><t>\xff\xfe</t></is></c></row>")));
  ASSERT_EQ(raw.status, 200) << raw.body.dump();
  EXPECT_EQ(raw.body["rows"][0]["errors"], Json({"invalid_utf8: المسمى الوظيفي"}));

  // The name the row was refused for is not stored.
  auto a = apply(workbookOfRows({{"employee_code", "name_ar"}, {"K1", ""}}));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(column("K1", "name_ar"), "قديم");
}

// More shared strings than any employee list has is refused, not read as index numbers.
TEST_F(Workbook, TooManySharedStringsAreRefused) {
  auto sharedOf = [](size_t n) {
    std::string x = R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    x.reserve(x.size() + n * 16);
    for (size_t i = 0; i < n; ++i) x += "<si><t>s</t></si>";
    return x + "</sst>";
  };
  const std::string sheet = sheetXML(R"(<row><c r="A1" t="inlineStr"><is><t>employee_code</t></is></c>)"
                                     R"(<c r="B1" t="inlineStr"><is><t>name_ar</t></is></c></row>)"
                                     R"(<row><c r="A2" t="s"><v>0</v></c><c r="B2" t="s"><v>1</v></c></row>)");
  struct Case {
    size_t strings;
    int status;
    std::string error;
  } cases[] = {
      {records::kWorkbookMaxSharedStrings, 200, ""},
      {records::kWorkbookMaxSharedStrings + 1, 400, "excel_too_many_shared_strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strings);
    auto r = preview(workbookWithSheet(sheet, sharedOf(c.strings)));
    EXPECT_EQ(r.status, c.status) << r.body.dump().substr(0, 200);
    if (c.status == 200) EXPECT_EQ(r.body["rows"][0]["employee_code"], "s");
    else EXPECT_EQ(r.body["error"], c.error);
  }
}

// The import's larger body is kept only for a session its guard lets in: any other caller,
// a portal employee's included, gets the ordinary buffer, and its refusal.
TEST_F(Workbook, TheLargerBodyNeedsTheImportRight) {
  db::Row portal{{"id", std::int64_t{9100}}, {"employee_id", std::int64_t{1}}, {"username", "e"},
                 {"display_name", "E"},      {"role", "employee"},          {"permissions", ""}};
  struct Case {
    std::string who, token;
    size_t limit;
  } cases[] = {
      {"admin", admin_, records::kWorkbookFormBodyMax},
      {"importer", token("user", "employees.manage"), records::kWorkbookFormBodyMax},
      {"viewer", token("user", "employees.view"), kMaxFormBody},
      {"portal employee", app().sessions->New(portal).Token, kMaxFormBody},
      {"no session", "", kMaxFormBody},
      {"unknown token", "nope", kMaxFormBody},
  };
  for (const auto& c : cases) {
    for (std::string path : {"/api/employees/import-preview", "/api/employees/import-apply"}) {
      EXPECT_EQ(routeBodyLimit(app(), path, c.token), c.limit) << c.who << " " << path;
    }
    EXPECT_EQ(routeBodyLimit(app(), "/api/employees/save", c.token), kMaxFormBody) << c.who;
  }
  // Through the port: the viewer's long body is refused by the right, not read.
  auto r = post("/api/employees/import-preview", {{"file_base64", std::string(kMaxFormBody + 10, 'A')}},
                token("user", "employees.view"));
  EXPECT_EQ(r.status, 403);
}

}  // namespace
}  // namespace mivak::testing
