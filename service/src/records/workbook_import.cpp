// Workbook import: decoding, row validation and the all-or-nothing write.
#include "records/workbook_import.h"
#include "http/json.h"

#include <sqlite3.h>

#include <array>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "db/convert.h"
#include "http/request.h"
#include "http/value_limits.h"
#include "system/utf8.h"
#include "system/util.h"
#include "terminals/zk_text.h"

namespace mivak::records {
namespace {

// The text of a column of the current row; "" for NULL.
std::string_view columnText(sqlite3_stmt* h, int i) {
  const unsigned char* p = sqlite3_column_text(h, i);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(h, i)))
           : std::string_view();
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Exactly YYYY-MM-DD and a day that exists in that month.
bool validISODate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!allDigits(s.substr(0, 4)) || !allDigits(s.substr(5, 2)) || !allDigits(s.substr(8, 2))) return false;
  int y = std::stoi(std::string(s.substr(0, 4)));
  int m = std::stoi(std::string(s.substr(5, 2)));
  int d = std::stoi(std::string(s.substr(8, 2)));
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// A salary as people type it: thousands commas allowed, decimal notation, finite.
bool readSalary(std::string_view text, double* out) {
  std::string s;
  for (char c : text) {
    if (c != ',') s += c;
  }
  return tryParseDecimalText(s, out);
}

// An optional sign and decimal digits; the value when it lies in [lo, hi].
bool intInRange(std::string_view s, long lo, long hi, long* out) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!allDigits(digits)) return false;
  size_t nz = digits.find_first_not_of('0');
  digits = nz == std::string_view::npos ? std::string_view("0") : digits.substr(nz);
  if (digits.size() > 9) return false;
  long v = std::stol(std::string(digits));
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The active shifts by trimmed, lower-cased name; of two with one name the older wins.
Result<std::map<std::string, std::int64_t>> activeShiftsByName(const db::SQLiteDB& db) {
  auto rows = db.Query("SELECT id, name FROM shifts WHERE is_active<>0 ORDER BY id");
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, std::int64_t> out;
  for (const auto& r : *rows) out.emplace(asciiLower(trimSpace(db::str(r, "name"))), db::i64(r, "id"));
  return out;
}

// The shift of a row's shift_name text: its id, or nullopt for an empty text or an
// unknown name.
std::optional<std::int64_t> shiftOf(const std::map<std::string, std::int64_t>& shifts, std::string_view text) {
  std::string key = asciiLower(trimSpace(text));
  if (key.empty()) return std::nullopt;
  auto it = shifts.find(key);
  if (it == shifts.end()) return std::nullopt;
  return it->second;
}

// The columns written from a row, besides the code, in table order; each is the workbook
// key it is read from.
constexpr std::string_view kImportColumns[] = {
    "biometric_user_id", "name_ar",   "name_en",       "job_title",      "department",       "branch",
    "phone",             "nationality", "hire_date",   "card_number",    "fingerprint_count", "device_privilege",
    "base_salary",       "payment_method", "bank_name", "iban",          "wallet_number",    "archive_number",
    "shift_id",          "notes",     "is_active"};

std::string_view keyOfColumn(std::string_view column) { return column == "shift_id" ? "shift_name" : column; }

// The stored value of one column as the row gives it.
db::Arg columnValue(std::string_view col, const ValueRow& v, const std::map<std::string, std::int64_t>& shifts) {
  std::string_view text = valueOf(v, keyOfColumn(col));
  if (col == "biometric_user_id") {
    // A text that is no terminal id passed the validation only as the employee's stored
    // one (an export read back): it stays as it is.
    if (!trimSpace(text).empty() && cleanZKID(text).empty()) return trimSpace(text);
    std::string id = cleanZKID(text);
    return id.empty() ? cleanZKID(valueOf(v, "employee_code")) : id;
  }
  if (col == "fingerprint_count") {
    long n = 0;
    (void)intInRange(text, 0, 10, &n);
    return n;
  }
  if (col == "device_privilege") return text == "3" ? 3 : 0;
  if (col == "base_salary") {
    double d = 0;
    if (!readSalary(text, &d)) d = 0;
    return d;
  }
  if (col == "is_active") return bool01(text).value == "0" ? 0 : 1;
  if (col == "card_number") return cleanCard(text);
  if (col == "shift_id") {
    auto id = shiftOf(shifts, text);
    if (id) return *id;
    return nullptr;
  }
  return std::string(text);
}

Status runStep(db::SQLiteStmt& st, const db::Args& args) {
  if (auto b = st.Bind(args); !b) return b;
  auto done = st.StepDone();
  st.Reset();
  return done;
}

}  // namespace

Json previewJSON(const EmployeeImportPreview& p) {
  Json errors = Json::array();
  for (const auto& e : p.errors) errors.push_back(e);
  return Json{{"row", p.row}, {"employee_code", p.employee_code}, {"name", p.name}, {"action", p.action},
              {"errors", std::move(errors)}};
}

Result<ParsedWorkbook> decodeEmployeeExcel(std::string_view fileBase64) {
  // Line breaks are taken out; a text without them (as the client sends it) is read as it is.
  std::string_view trimmed = trimSpaceView(fileBase64);
  std::string text;
  if (trimmed.find('\r') != std::string_view::npos || trimmed.find('\n') != std::string_view::npos) {
    text.reserve(trimmed.size());
    for (char c : trimmed) {
      if (c != '\r' && c != '\n') text += c;
    }
    trimmed = text;
  }
  if (trimmed.empty()) return fail("excel_file_required");
  auto bytes = base64Decode(trimmed);
  if (!bytes) return fail("excel_file_invalid");
  text.clear();
  text.shrink_to_fit();
  return parseEmployeesXLSX(*bytes);
}

Result<ValidatedWorkbook> validateEmployeeExcel(const db::SQLiteDB& db, ParsedWorkbook rows) {
  if (rows.empty()) return fail("excel_empty");
  ValidatedWorkbook out;
  out.header = employeeHeaderMap(rows.front());
  bool hasCode = false;
  for (const auto& [pos, key] : out.header) hasCode = hasCode || key == "employee_code";
  if (!hasCode) return fail("excel_headers_invalid");
  bool hasShift = false, hasNameAr = false, hasNameEn = false;
  for (const auto& [pos, key] : out.header) {
    hasShift = hasShift || key == "shift_name";
    hasNameAr = hasNameAr || key == "name_ar";
    hasNameEn = hasNameEn || key == "name_en";
  }

  // Existing employees by code and by terminal id; a failed read leaves both empty.
  // Stored terminal id text by code, so that an exported id reads back unchanged. Hashed:
  // each of thousands of rows looks its code up in them.
  std::unordered_map<std::string, std::string> byCode;
  std::unordered_map<std::string, std::string> codeByTerminalID;
  // The codes of the stored employees that have a name, Arabic or English: an update that
  // leaves the name columns out keeps it.
  std::unordered_set<std::string> namedAr, namedEn;
  // Sized for a sheet that names every stored employee, as an export read back does.
  byCode.reserve(rows.size());
  codeByTerminalID.reserve(rows.size());
  // Read column by column as stepped: a row map per employee would cost more than the rest.
  Status read = db.withConn([&](db::SQLiteConn& c) -> Status {
    auto st = c.Prepare("SELECT employee_code, biometric_user_id, "
                        "TRIM(COALESCE(name_ar, '')) <> '' AS has_ar, "
                        "TRIM(COALESCE(name_en, '')) <> '' AS has_en FROM employees");
    if (!st) return std::unexpected(st.error());
    sqlite3_stmt* h = st->handle();
    for (;;) {
      auto rc = st->Step();
      if (!rc) return std::unexpected(rc.error());
      if (*rc != SQLITE_ROW) return {};
      std::string code = asciiLower(trimSpace(columnText(h, 0)));
      std::string_view bio = columnText(h, 1);
      byCode.emplace(code, trimSpace(bio));
      // A name column the sheet has decides by itself.
      if (!hasNameAr && sqlite3_column_int64(h, 2)) namedAr.insert(code);
      if (!hasNameEn && sqlite3_column_int64(h, 3)) namedEn.insert(code);
      std::string id = cleanZKID(bio);
      if (!id.empty()) codeByTerminalID.emplace(std::move(id), std::move(code));
    }
  });
  if (!read) {
    byCode.clear();
    codeByTerminalID.clear();
    namedAr.clear();
    namedEn.clear();
  }
  std::map<std::string, std::int64_t> shifts;
  if (hasShift) {
    if (auto s = activeShiftsByName(db)) shifts = std::move(*s);
  }

  // The bound of each column, looked up once for all rows.
  std::array<size_t, kEmployeeExcelColCount> bounds{};
  for (size_t i = 0; i < kEmployeeExcelColCount; ++i) {
    const auto& key = employeeExcelCols[i].Key;
    bounds[i] = key == "shift_name" ? kMaxShortText : textFieldBound(key);
  }

  out.records.reserve(rows.size() - 1);
  out.values.reserve(rows.size() - 1);
  std::unordered_set<std::string> seen;
  seen.reserve(rows.size());
  // The terminal ids the file's rows would store, each with the row's code: two employees
  // of one file cannot share one (the table refuses the second).
  std::unordered_map<std::string, std::string> fileTerminalIDs;
  fileTerminalIDs.reserve(rows.size());
  for (size_t p = 0; p + 1 < rows.size(); ++p) {
    const bool missingSharedString = rows[p + 1].missingSharedString;
    ValueRow v = rowValue(std::move(rows[p + 1]), out.header);
    bool blank = !missingSharedString;
    for (const auto& text : v.texts) blank = blank && text.empty();
    if (blank) continue;

    EmployeeImportPreview rec;
    rec.row = static_cast<std::int64_t>(p + 2);
    rec.employee_code = std::string(valueOf(v, "employee_code"));
    rec.name = firstNonEmpty({valueOf(v, "name_ar"), valueOf(v, "name_en")});
    rec.action = "new";
    auto& errs = rec.errors;

    std::string codeKey = asciiLower(trimSpace(rec.employee_code));
    const auto stored = byCode.find(codeKey);
    if (codeKey.empty()) {
      errs.emplace_back("كود الموظف مطلوب");
    } else {
      if (!seen.insert(codeKey).second) errs.emplace_back("كود الموظف مكرر داخل الملف");
      if (stored != byCode.end()) rec.action = "update";
    }

    // The employee form asks for a name; a row may give the English one instead of the
    // Arabic one. The name the employee would have after the import is what counts: a
    // column the sheet lacks keeps the stored name of an employee it updates.
    {
      bool ar = hasNameAr ? !trimSpace(valueOf(v, "name_ar")).empty() : namedAr.count(codeKey) > 0;
      bool en = hasNameEn ? !trimSpace(valueOf(v, "name_en")).empty() : namedEn.count(codeKey) > 0;
      if (!ar && !en) errs.emplace_back("الاسم بالعربي أو بالإنجليزي مطلوب");
    }
    // The texts are bounded as the employee form bounds them; the column is named by its
    // header.
    bool shiftNameSound = true;
    for (size_t i = 0; i < kEmployeeExcelColCount; ++i) {
      const auto& col = employeeExcelCols[i];
      std::string_view text = v.texts[i];
      auto chars = utf8::validLength(text);
      const size_t most = bounds[i];
      const char* refusal = !chars ? "invalid_utf8: " : most > 0 && *chars > most ? "text_too_long: " : nullptr;
      if (!refusal) continue;
      errs.push_back(refusal + std::string(col.Label));
      if (col.Key == "shift_name") shiftNameSound = false;
    }

    std::string_view bio = valueOf(v, "biometric_user_id");
    std::string cleanBio = cleanZKID(bio);
    // The save route stores a code that is not a number as the terminal id too; such a
    // stored id, read back unchanged from an export, is no error.
    bool unchanged = stored != byCode.end() && !bio.empty() && trimSpace(bio) == stored->second;
    const size_t beforeBio = errs.size();
    if (!bio.empty() && cleanBio.empty() && !unchanged) {
      errs.emplace_back("رقم جهاز البصمة يجب أن يكون رقمًا صحيحًا");
    } else if (terminalIDTooLong(cleanBio) && !unchanged) {
      errs.emplace_back("invalid_biometric_user_id");
    } else if (!cleanBio.empty()) {
      auto it = codeByTerminalID.find(cleanBio);
      if (it != codeByTerminalID.end() && it->second != codeKey) errs.emplace_back("رقم جهاز البصمة مستخدم لموظف آخر");
    }
    const bool idRefused = errs.size() != beforeBio;

    if (auto d = valueOf(v, "hire_date"); !d.empty() && !validISODate(d)) {
      errs.emplace_back("تاريخ التعيين يجب أن يكون YYYY-MM-DD");
    }
    double salary = 0;
    if (auto s = valueOf(v, "base_salary"); !s.empty() && !readSalary(s, &salary)) errs.emplace_back("الراتب غير صحيح");
    long fingers = 0;
    if (auto f = valueOf(v, "fingerprint_count"); !f.empty() && !intInRange(f, 0, 10, &fingers)) {
      errs.emplace_back("عدد البصمات يجب أن يكون من 0 إلى 10");
    }
    if (auto d = valueOf(v, "device_privilege"); !d.empty() && d != "0" && d != "3") {
      errs.emplace_back("صلاحية الجهاز يجب أن تكون 0 أو 3");
    }
    if (!bool01(valueOf(v, "is_active")).valid) errs.emplace_back("قيمة نشط غير صحيحة");
    // A name that matches no active shift would otherwise clear the employee's shift.
    if (auto s = valueOf(v, "shift_name"); shiftNameSound && !trimSpace(s).empty() && !shiftOf(shifts, s)) {
      errs.push_back("shift_not_found: " + trimSpace(s));
    }
    // The id the row stores: its own, else its code (as the apply writes it); compared as
    // the terminal reads it, so 0900 and 900 are one user there. A row already refused for
    // its id is not named twice.
    if (std::string id = cleanBio.empty() && trimSpace(bio).empty() ? cleanZKID(rec.employee_code) : cleanBio;
        !id.empty() && !codeKey.empty() && !idRefused) {
      auto [at, added] = fileTerminalIDs.emplace(terminalKey(id), codeKey);
      if (!added && at->second != codeKey) errs.emplace_back("رقم جهاز البصمة مكرر داخل الملف");
    }
    if (missingSharedString) errs.emplace_back("خلية في الصف تشير إلى نص غير موجود في الملف");
    if (!errs.empty()) rec.action = "error";

    out.records.push_back(std::move(rec));
    out.values.push_back(std::move(v));
  }
  return out;
}

Result<ImportCounts> applyEmployeeExcel(db::SQLiteDB& db, const ValidatedWorkbook& book) {
  std::set<std::string_view> present;
  for (const auto& [pos, key] : book.header) present.insert(key);
  std::map<std::string, std::int64_t> shifts;
  if (present.count("shift_name")) {
    auto s = activeShiftsByName(db);
    if (!s) return std::unexpected(s.error());
    shifts = std::move(*s);
  }

  // An update writes only the columns the workbook has: a sheet of codes and names must
  // not zero salaries, blank bank data or reactivate people.
  std::vector<std::string_view> updateCols;
  std::string sets;
  for (std::string_view col : kImportColumns) {
    if (!present.count(keyOfColumn(col))) continue;
    updateCols.push_back(col);
    sets += std::string(col) + "=?,";
  }
  const std::string updateSQL = "UPDATE employees SET " + sets +
                                "device_sync_status='pending', device_sync_error='', updated_at=CURRENT_TIMESTAMP "
                                "WHERE id=?";
  std::string cols = "employee_code", marks = "?";
  for (std::string_view col : kImportColumns) {
    cols += "," + std::string(col);
    marks += ",?";
  }
  const std::string insertSQL = "INSERT INTO employees(" + cols + ") VALUES(" + marks + ")";

  ImportCounts counts;
  Status st = db.Transaction([&](db::SQLiteConn& c) -> Status {
    // The code column compares without regard to ASCII letter case.
    auto find = c.Prepare("SELECT id FROM employees WHERE employee_code=?");
    if (!find) return std::unexpected(find.error());
    auto update = c.Prepare(updateSQL);
    if (!update) return std::unexpected(update.error());
    auto insert = c.Prepare(insertSQL);
    if (!insert) return std::unexpected(insert.error());

    db::Args args;
    for (const auto& v : book.values) {
      std::string code = trimSpace(valueOf(v, "employee_code"));
      if (code.empty()) continue;
      if (auto b = find->Bind({code}); !b) return b;
      auto step = find->Step();
      if (!step) return std::unexpected(step.error());
      std::int64_t id = *step == 100 ? db::i64(find->ReadRow(), "id") : 0;
      find->Reset();

      args.clear();
      if (id > 0) {
        for (std::string_view col : updateCols) args.push_back(columnValue(col, v, shifts));
        args.emplace_back(id);
        if (auto r = runStep(*update, args); !r) return r;
        ++counts.updated;
      } else {
        args.emplace_back(code);
        for (std::string_view col : kImportColumns) args.push_back(columnValue(col, v, shifts));
        if (auto r = runStep(*insert, args); !r) return r;
        ++counts.added;
      }
    }
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return counts;
}

}  // namespace mivak::records
