// The employee workbook format: columns, writer, zip member reader, worksheet reader,
// header recognition and the yes/no words.
#include "records/workbook_format.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <pugixml.hpp>

#include "db/convert.h"
#include "system/util.h"

namespace mivak::records {

const std::array<EmployeeExcelCol, kEmployeeExcelColCount> employeeExcelCols = {{
    {"employee_code", "كود الموظف"},
    {"biometric_user_id", "رقم جهاز البصمة"},
    {"name_ar", "الاسم بالعربي"},
    {"name_en", "الاسم بالإنجليزي"},
    {"job_title", "المسمى الوظيفي"},
    {"department", "القسم"},
    {"branch", "الفرع"},
    {"phone", "الهاتف"},
    {"nationality", "الجنسية"},
    {"hire_date", "تاريخ التعيين"},
    {"card_number", "رقم الكارت"},
    {"fingerprint_count", "عدد البصمات"},
    {"device_privilege", "صلاحية الجهاز"},
    {"base_salary", "الراتب الأساسي"},
    {"payment_method", "طريقة الدفع"},
    {"bank_name", "البنك"},
    {"iban", "IBAN"},
    {"wallet_number", "رقم المحفظة"},
    {"archive_number", "رقم الأرشيف"},
    {"shift_name", "الشيفت"},
    {"notes", "ملاحظات"},
    {"is_active", "نشط"},
}};

namespace {

// Header texts recognised besides the Keys and Labels.
constexpr std::pair<std::string_view, std::string_view> kHeaderAliases[] = {
    {"الكود", "employee_code"},
    {"رقم الموظف", "employee_code"},
    {"البصمة", "biometric_user_id"},
    {"رقم البصمة", "biometric_user_id"},
    {"الاسم", "name_ar"},
    {"الوظيفة", "job_title"},
    {"الادارة", "department"},
    {"الإدارة", "department"},
    {"رقم الهاتف", "phone"},
    {"تاريخ التعيين", "hire_date"},
    {"الكارت", "card_number"},
    {"الراتب", "base_salary"},
    {"الشفت", "shift_name"},
    {"الحالة", "is_active"},
};

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One UTF-8 sequence at s[i]: its code point and length, or -1 for a byte that does not
// begin a valid (shortest, non-surrogate) sequence.
std::pair<long, size_t> decodeUTF8(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return {-1, 1};
  long cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, n};
}

bool xmlChar(long cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

constexpr std::string_view kXMLDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                      "\n";
constexpr std::string_view kMainNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kPackageRelsNS = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kDocRelsNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string contentTypesXML() {
  return std::string(kXMLDecl) +
         R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)"
         R"(<Override PartName="/xl/workbook.xml" )"
         R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
         R"(<Override PartName="/xl/worksheets/sheet1.xml" )"
         R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
         "</Types>";
}

std::string relationshipsXML(std::string_view type, std::string_view target) {
  return std::string(kXMLDecl) + "<Relationships xmlns=\"" + std::string(kPackageRelsNS) +
         "\"><Relationship Id=\"rId1\" Type=\"" + std::string(kDocRelsNS) + "/" + std::string(type) +
         "\" Target=\"" + std::string(target) + "\"/></Relationships>";
}

std::string workbookXML() {
  return std::string(kXMLDecl) + "<workbook xmlns=\"" + std::string(kMainNS) + "\" xmlns:r=\"" +
         std::string(kDocRelsNS) + "\"><sheets><sheet name=\"الموظفون\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

std::string worksheetXML(const db::Rows& rows) {
  std::string out;
  out.reserve(256 + (rows.size() + 1) * kEmployeeExcelColCount * 64);
  out += kXMLDecl;
  out += "<worksheet xmlns=\"";
  out += kMainNS;
  out += "\"><sheetViews><sheetView workbookViewId=\"0\" rightToLeft=\"1\"/></sheetViews><sheetData>";
  std::vector<std::string> texts;
  texts.reserve(kEmployeeExcelColCount);
  for (const auto& col : employeeExcelCols) texts.emplace_back(col.Label);
  out += xlsxInlineRow(1, texts);
  for (size_t i = 0; i < rows.size(); ++i) {
    texts.clear();
    for (const auto& col : employeeExcelCols) texts.push_back(db::asString(db::field(rows[i], col.Key)));
    out += xlsxInlineRow(static_cast<int>(i + 2), texts);
  }
  out += "</sheetData><autoFilter ref=\"A1:";
  out += kEmployeeExcelColCount == 0 ? std::string("A") : columnLetters(static_cast<int>(kEmployeeExcelColCount));
  out += std::to_string(rows.size() + 1);
  out += "\"/></worksheet>";
  return out;
}

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ZipSourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// Adds one Deflate member without a modification time.
Status addMember(zip_t* za, const char* name, const std::string& data) {
  zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
  if (!src) return fail(std::string("zip: ") + zip_strerror(za));
  zip_int64_t idx = zip_file_add(za, name, src, ZIP_FL_OVERWRITE);
  if (idx < 0) {
    zip_source_free(src);
    return fail(std::string("zip: ") + zip_strerror(za));
  }
  auto i = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 0) != 0 || zip_file_set_dostime(za, i, 0, 0, 0) != 0) {
    return fail(std::string("zip: ") + zip_strerror(za));
  }
  return {};
}

// The concatenated character data directly inside an element.
std::string ownText(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

std::string_view localName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first child element with the given local name.
pugi::xml_node child(const pugi::xml_node& n, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c) == local) return c;
  }
  return {};
}

template <class Fn>
void eachChild(const pugi::xml_node& n, std::string_view local, Fn&& fn) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c) == local) fn(c);
  }
}

// Parses an XML part. A document type declaration is refused: a workbook part never has
// one, and no entity it could declare is ever expanded.
bool parseXML(pugi::xml_document& doc, const std::string& text) {
  // parse_doctype keeps the declaration as a node so that it can be seen and refused.
  pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype);
  if (!r) return false;
  for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_doctype) return false;
  }
  return doc.document_element();
}

std::vector<std::string> readSharedStrings(zip_t* za) {
  std::vector<std::string> out;
  auto text = readZipFile(za, "xl/sharedStrings.xml");
  if (!text) return out;
  pugi::xml_document doc;
  if (!parseXML(doc, *text)) return out;
  eachChild(doc.document_element(), "si", [&](const pugi::xml_node& si) {
    std::string s;
    if (pugi::xml_node t = child(si, "t")) s = ownText(t);
    eachChild(si, "r", [&](const pugi::xml_node& r) {
      if (pugi::xml_node t = child(r, "t")) s += ownText(t);
    });
    out.push_back(std::move(s));
  });
  return out;
}

// The column (1-based) of a cell reference's leading letters; 0 when it has none, -1 when
// the reference lies beyond the last column or the last row a worksheet can have.
int referenceColumn(std::string_view ref) {
  long col = 0;
  size_t i = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + (c - 'A' + 1);
    if (col > kSheetMaxColumns) return -1;
  }
  if (col == 0) return 0;
  long row = 0;
  for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i) {
    row = row * 10 + (ref[i] - '0');
    if (row > kSheetMaxRows) return -1;
  }
  return static_cast<int>(col);
}

// The text of a cell before trimming.
std::string cellText(const pugi::xml_node& c, const std::vector<std::string>& shared) {
  std::string_view type = c.attribute("t").value();
  if (type == "inlineStr") {
    pugi::xml_node is = child(c, "is");
    pugi::xml_node t = is ? child(is, "t") : pugi::xml_node();
    return t ? ownText(t) : std::string();
  }
  pugi::xml_node v = child(c, "v");
  std::string text = v ? ownText(v) : std::string();
  if (type == "s") {
    // The index: a decimal integer with an optional sign, 0 when the text is none; a
    // negative or too large one lies outside the list and leaves the text of v.
    std::string idx = trimSpace(text);
    std::string_view digits = idx;
    bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    bool number = !digits.empty();
    for (char ch : digits) number = number && ch >= '0' && ch <= '9';
    size_t k = 0;
    if (number) {
      size_t nz = digits.find_first_not_of('0');
      digits = nz == std::string_view::npos ? std::string_view() : digits.substr(nz);
      if (negative && !digits.empty()) return text;
      if (digits.size() > 9) return text;
      k = digits.empty() ? 0 : std::stoul(std::string(digits));
    }
    if (k < shared.size()) return shared[k];
  }
  return text;
}

}  // namespace

std::string_view SheetRow::at(int pos) const {
  auto it = std::lower_bound(cells.begin(), cells.end(), pos,
                             [](const std::pair<int, std::string>& c, int p) { return c.first < p; });
  return it != cells.end() && it->first == pos ? std::string_view(it->second) : std::string_view();
}

std::string columnLetters(int n) {
  std::string out;
  while (n > 0) {
    int d = (n - 1) / 26;
    out.insert(out.begin(), static_cast<char>(n - 26 * d + 64));
    n = d;
  }
  return out;
}

std::string xmlEsc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = decodeUTF8(s, i);
    if (cp < 0 || !xmlChar(cp)) {
      out += "\xEF\xBF\xBD";
      i += len;
      continue;
    }
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string xlsxInlineRow(int rowNumber, const std::vector<std::string>& texts) {
  std::string num = std::to_string(rowNumber);
  std::string out = "<row r=\"" + num + "\">";
  for (size_t i = 0; i < texts.size(); ++i) {
    out += "<c r=\"";
    out += columnLetters(static_cast<int>(i + 1));
    out += num;
    out += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
    out += xmlEsc(texts[i]);
    out += "</t></is></c>";
  }
  out += "</row>";
  return out;
}

Result<std::string> makeEmployeesXLSX(const db::Rows& rows) {
  // The member texts must outlive zip_close, which reads them.
  const std::string members[][2] = {
      {"[Content_Types].xml", contentTypesXML()},
      {"_rels/.rels", relationshipsXML("officeDocument", "xl/workbook.xml")},
      {"xl/workbook.xml", workbookXML()},
      {"xl/_rels/workbook.xml.rels", relationshipsXML("worksheet", "worksheets/sheet1.xml")},
      {"xl/worksheets/sheet1.xml", worksheetXML(rows)},
  };
  zip_error_t zerr;
  zip_error_init(&zerr);
  std::unique_ptr<zip_source_t, ZipSourceFree> out(zip_source_buffer_create(nullptr, 0, 0, &zerr));
  if (!out) {
    std::string e = std::string("zip: ") + zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return fail(e);
  }
  zip_t* za = zip_open_from_source(out.get(), ZIP_TRUNCATE, &zerr);
  if (!za) {
    std::string e = std::string("zip: ") + zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return fail(e);
  }
  zip_error_fini(&zerr);
  // The archive takes a reference of its source and drops it on close; keep ours to read
  // the written bytes afterwards.
  zip_source_keep(out.get());
  for (const auto& m : members) {
    if (auto st = addMember(za, m[0].c_str(), m[1]); !st) {
      zip_discard(za);
      return std::unexpected(st.error());
    }
  }
  if (zip_close(za) != 0) {
    std::string e = std::string("zip: ") + zip_strerror(za);
    zip_discard(za);
    return fail(e);
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(out.get(), &st) != 0 || zip_source_open(out.get()) != 0) {
    return fail(std::string("zip: ") + zip_error_strerror(zip_source_error(out.get())));
  }
  std::string bytes(static_cast<size_t>(st.size), '\0');
  zip_int64_t n = zip_source_read(out.get(), bytes.data(), bytes.size());
  zip_source_close(out.get());
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return fail("zip: short read of the written archive");
  return bytes;
}

Result<std::string> readZipFile(zip_t* za, std::string_view member) {
  std::string name(member);
  zip_int64_t idx = zip_name_locate(za, name.c_str(), ZIP_FL_ENC_RAW);
  if (idx < 0) return fail("xlsx_sheet_missing");
  std::unique_ptr<zip_file_t, ZipFileClose> f(zip_fopen_index(za, static_cast<zip_uint64_t>(idx), 0));
  if (!f) return fail(zip_strerror(za));
  std::string out;
  // The member's own size claim is not trusted: it is read in pieces up to the cap.
  constexpr size_t kPiece = 1 << 20;
  while (out.size() < kWorkbookMemberMaxBytes) {
    size_t want = std::min(kPiece, kWorkbookMemberMaxBytes - out.size());
    size_t at = out.size();
    out.resize(at + want);
    zip_int64_t n = zip_fread(f.get(), out.data() + at, want);
    if (n < 0) return fail(zip_file_strerror(f.get()));
    out.resize(at + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return out;
}

Result<ParsedWorkbook> parseEmployeesXLSX(std::string_view bytes) {
  if (bytes.size() < kWorkbookMinBytes || bytes.size() > kWorkbookMaxBytes) {
    return fail("excel_file_invalid_or_too_large");
  }
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
  zip_t* raw = src ? zip_open_from_source(src, ZIP_RDONLY, &zerr) : nullptr;
  zip_error_fini(&zerr);
  if (!raw) {
    if (src) zip_source_free(src);
    return fail("excel_file_invalid");
  }
  std::unique_ptr<zip_t, ZipDiscard> za(raw);

  std::vector<std::string> shared = readSharedStrings(za.get());
  auto sheetText = readZipFile(za.get(), "xl/worksheets/sheet1.xml");
  if (!sheetText) return std::unexpected(sheetText.error());
  pugi::xml_document doc;
  if (!parseXML(doc, *sheetText)) return fail("excel_sheet_invalid");
  sheetText->clear();
  sheetText->shrink_to_fit();

  // Shared strings can repeat one long text in every cell; the texts kept are bounded by
  // the same cap as a member, far beyond any real employee list.
  size_t keptBytes = 0;
  ParsedWorkbook rows;
  bool refused = false;
  eachChild(doc.document_element(), "sheetData", [&](const pugi::xml_node& data) {
    eachChild(data, "row", [&](const pugi::xml_node& rowNode) {
      if (refused) return;
      if (rows.size() >= static_cast<size_t>(kSheetMaxRows)) {
        refused = true;
        return;
      }
      std::map<int, std::string> cells;
      int length = 0;
      eachChild(rowNode, "c", [&](const pugi::xml_node& c) {
        if (refused) return;
        int col = referenceColumn(c.attribute("r").value());
        if (col < 0) {
          refused = true;
          return;
        }
        if (col == 0) return;
        length = std::max(length, col);
        std::string text = trimSpace(cellText(c, shared));
        if (text.empty()) {
          cells.erase(col - 1);
          return;
        }
        keptBytes += text.size();
        if (keptBytes > kWorkbookMemberMaxBytes) {
          refused = true;
          return;
        }
        cells[col - 1] = std::move(text);
      });
      SheetRow row;
      row.length = length;
      row.cells.reserve(cells.size());
      for (auto& [pos, text] : cells) row.cells.emplace_back(pos, std::move(text));
      rows.push_back(std::move(row));
    });
  });
  if (refused) return fail("excel_sheet_invalid");
  return rows;
}

HeaderMap employeeHeaderMap(const SheetRow& header) {
  // Keys in lower case, Labels and aliases as written.
  static const std::map<std::string, std::string_view, std::less<>> lookup = [] {
    std::map<std::string, std::string_view, std::less<>> m;
    for (const auto& col : employeeExcelCols) {
      m.emplace(asciiLower(col.Key), col.Key);
      m.emplace(trimSpace(col.Label), col.Key);
    }
    for (const auto& [text, key] : kHeaderAliases) m.emplace(std::string(text), key);
    return m;
  }();
  HeaderMap out;
  for (const auto& [pos, raw] : header.cells) {
    std::string text = trimSpace(raw);
    auto it = lookup.find(asciiLower(text));
    if (it == lookup.end()) it = lookup.find(text);
    if (it != lookup.end()) out.emplace(pos, it->second);
  }
  return out;
}

ValueRow rowValue(const SheetRow& row, const HeaderMap& header) {
  ValueRow out;
  for (const auto& [pos, key] : header) {
    if (pos >= row.length) continue;
    out.emplace(std::string(key), std::string(row.at(pos)));
  }
  return out;
}

std::string_view valueOf(const ValueRow& row, std::string_view key) {
  auto it = row.find(key);
  return it == row.end() ? std::string_view() : std::string_view(it->second);
}

Bool01 bool01(std::string_view text) {
  std::string t = asciiLower(trimSpace(text));
  static constexpr std::string_view kYes[] = {"", "1", "yes", "true", "active", "نشط", "نعم"};
  static constexpr std::string_view kNo[] = {"0", "no", "false", "inactive", "لا", "غير نشط"};
  for (auto w : kYes) {
    if (t == w) return {"1", true};
  }
  for (auto w : kNo) {
    if (t == w) return {"0", true};
  }
  return {"", false};
}

}  // namespace mivak::records
