// The employee workbook format: columns, writer, zip member reader, worksheet reader,
// header recognition and the yes/no words.
#include "records/workbook_format.h"

#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <pugixml.hpp>

#include "db/convert.h"
#include "records/workbook_plain_markup.h"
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

// Walks the markup of an XML part and hands each element found at `path` (local names
// below the root element: {"si"} for the shared strings, {"sheetData", "row"} for the
// rows) to `fn` as its own text, to be parsed on its own. A document tree of the whole part
// would cost ten times its size and more (a node for every tag), so a part of many small
// tags is never held as one. False when the tags do not nest, when the part holds a
// document type declaration (a workbook part never has one, and no entity it could declare
// is ever expanded) or when `fn` gives up.
// Before that, `take` is offered the text from each such element's start to the part's
// end: it may read the element itself and answer the length of its text, which is then
// skipped (an element it can read is one whose tags this walk would find nested), 0 to
// leave the element to this walk and `fn`, or a negative number to give up.
template <class Take, class Fn>
bool eachElementAt(std::string_view x, std::initializer_list<std::string_view> path, Take&& take, Fn&& fn) {
  auto local = [](std::string_view name) {
    size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
  };
  auto skipTo = [&](size_t from, std::string_view end, size_t* at) {
    size_t e = x.find(end, from);
    if (e == std::string_view::npos) return false;
    *at = e + end.size();
    return true;
  };
  std::vector<std::string_view> open;  // the qualified names of the open elements
  size_t itemStart = std::string_view::npos, itemDepth = 0;
  bool rootSeen = false;
  size_t i = 0;
  while ((i = x.find('<', i)) != std::string_view::npos) {
    std::string_view rest = x.substr(i);
    // Most tags open or close an element: the rarer forms are told apart only after "<!"
    // or "<?".
    const char second = rest.size() > 1 ? rest[1] : '\0';
    if (second == '!') {
      if (rest.starts_with("<!--")) {
        if (!skipTo(i + 4, "-->", &i)) return false;
        continue;
      }
      if (rest.starts_with("<![CDATA[")) {
        if (open.empty() || !skipTo(i + 9, "]]>", &i)) return false;
        continue;
      }
      return false;
    }
    if (second == '?') {
      if (!skipTo(i + 2, "?>", &i)) return false;
      continue;
    }
    const bool closing = second == '/';
    size_t nameStart = i + (closing ? 2 : 1), nameEnd = nameStart;
    auto endsName = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; };
    while (nameEnd < x.size() && !endsName(x[nameEnd])) ++nameEnd;
    std::string_view name = x.substr(nameStart, nameEnd - nameStart);
    if (name.empty()) return false;
    // The tag ends at the first ">" outside a quoted attribute value.
    size_t k = nameEnd;
    for (char quote = 0; k < x.size(); ++k) {
      char c = x[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      } else if (c == '<') {
        return false;
      }
    }
    if (k >= x.size()) return false;
    const size_t tagEnd = k + 1;
    if (closing) {
      if (open.empty() || open.back() != name) return false;
      open.pop_back();
      if (itemStart != std::string_view::npos && open.size() == itemDepth) {
        if (!fn(x.substr(itemStart, tagEnd - itemStart))) return false;
        itemStart = std::string_view::npos;
      }
    } else {
      if (open.empty() && rootSeen) return false;  // a second root element
      rootSeen = true;
      bool item = itemStart == std::string_view::npos && open.size() == path.size() && local(name) == *(path.end() - 1);
      for (size_t d = 0; item && d + 1 < path.size(); ++d) item = local(open[d + 1]) == path.begin()[d];
      if (item) {
        const std::ptrdiff_t taken = take(x.substr(i));
        if (taken < 0) return false;
        if (taken > 0) {
          i += static_cast<size_t>(taken);
          continue;
        }
      }
      if (x[k - 1] == '/') {
        if (item && !fn(x.substr(i, tagEnd - i))) return false;
      } else {
        if (item) {
          itemStart = i;
          itemDepth = open.size();
        }
        open.push_back(name);
      }
    }
    i = tagEnd;
  }
  return rootSeen && open.empty();
}

// One element's text (from eachElementAt) as a document of its own.
bool parseFragment(pugi::xml_document& doc, std::string_view text) {
  return doc.load_buffer(text.data(), text.size(), pugi::parse_default) && doc.document_element();
}

// The shared strings, each trimmed once as read: a cell that refers to one costs a copy of
// the trimmed text, never a trim of its own (a text of one letter and 30 MiB of blanks,
// referred to by every cell, would otherwise be trimmed again for each of them). Missing
// or unreadable: none. More of them than the cap is refused with
// "excel_too_many_shared_strings": read as none, their cells would read as index numbers.
Result<std::vector<std::string>> readSharedStrings(zip_t* za) {
  std::vector<std::string> out;
  auto text = readZipFile(za, "xl/sharedStrings.xml");
  if (!text) return out;
  pugi::xml_document doc;
  bool tooMany = false;
  // Strings of plain markup are read straight from the text, and only their trimmed text
  // is copied; the parser takes the rest. One past the cap is left to the walk.
  std::vector<std::string_view> pieces;
  std::string joined;
  auto readPlain = [&](std::string_view rest) -> std::ptrdiff_t {
    if (out.size() >= kWorkbookMaxSharedStrings) return 0;
    const size_t length = readPlainSharedString(rest, pieces);
    if (length == 0) return 0;
    if (pieces.size() == 1) {
      out.emplace_back(trimSpaceView(pieces[0]));
    } else {
      joined.clear();
      for (std::string_view p : pieces) joined += p;
      out.emplace_back(trimSpaceView(joined));
    }
    return static_cast<std::ptrdiff_t>(length);
  };
  bool ok = eachElementAt(*text, {"si"}, readPlain, [&](std::string_view fragment) {
    if (out.size() >= kWorkbookMaxSharedStrings) {
      tooMany = true;
      return false;
    }
    if (!parseFragment(doc, fragment)) return false;
    pugi::xml_node si = doc.document_element();
    std::string s;
    if (pugi::xml_node t = child(si, "t")) s = ownText(t);
    eachChild(si, "r", [&](const pugi::xml_node& r) {
      if (pugi::xml_node t = child(r, "t")) s += ownText(t);
    });
    out.push_back(trimSpace(s));
    return true;
  });
  if (tooMany) return fail("excel_too_many_shared_strings");
  if (!ok) out.clear();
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

// The text of a cell of the given type whose own text (of its <v>, or of its inline
// string) is `own`: that text (before trimming) or a shared string (already trimmed). A
// shared-string cell whose index lies outside the workbook's list sets `missing` and reads
// as empty.
std::string_view cellText(std::string_view type, std::string_view own, const std::vector<std::string>& shared,
                          bool* missing) {
  if (type != "s") return own;
  // The index: a decimal integer with an optional sign, 0 when the text is none; a negative
  // or too large one lies outside the list.
  std::string_view digits = trimSpaceView(own);
  bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  bool number = !digits.empty();
  for (char ch : digits) number = number && ch >= '0' && ch <= '9';
  size_t k = 0;
  bool outside = false;
  if (number) {
    size_t nz = digits.find_first_not_of('0');
    digits = nz == std::string_view::npos ? std::string_view() : digits.substr(nz);
    outside = (negative && !digits.empty()) || digits.size() > 9;
    if (!outside) {
      for (char ch : digits) k = k * 10 + static_cast<size_t>(ch - '0');
    }
  }
  if (!outside && k < shared.size()) return shared[k];
  // Without a list (none in the file, or one that does not parse) the index is the text;
  // past the end of a list it names a text the file does not have.
  if (!shared.empty()) {
    *missing = true;
    return {};
  }
  return own;
}

// One row being read: its cells in ascending positions, as a SheetRow keeps them.
class RowBuilder {
 public:
  // Every text a cell reads is counted in `readBytes`, kept or not.
  RowBuilder(const std::vector<std::string>& shared, size_t* readBytes) : shared_(shared), readBytes_(readBytes) {}

  void reserve(size_t cells) { row_.cells.reserve(cells); }

  // Adds a cell of reference `ref`, type `type` and own text `own`. False when the sheet
  // must be refused: a reference beyond the sheet's bounds, or more text read than a member
  // may hold.
  bool add(std::string_view ref, std::string_view type, std::string_view own) {
    int col = referenceColumn(ref);
    if (col < 0) return false;
    if (col == 0) return true;
    row_.length = std::max(row_.length, col);
    std::string_view raw = cellText(type, own, shared_, &row_.missingSharedString);
    *readBytes_ += raw.size();
    if (*readBytes_ > kWorkbookMemberMaxBytes) return false;
    std::string_view text = trimSpaceView(raw);
    const int pos = col - 1;
    auto& cells = row_.cells;
    // Cells come in column order. One that does not is put in its place; a later cell of a
    // column replaces the earlier one, and an empty one removes it.
    if (cells.empty() || cells.back().first < pos) {
      if (!text.empty()) cells.emplace_back(pos, std::string(text));
      return true;
    }
    auto at = std::lower_bound(cells.begin(), cells.end(), pos,
                               [](const std::pair<int, std::string>& c, int p) { return c.first < p; });
    if (at != cells.end() && at->first == pos) {
      if (text.empty()) cells.erase(at);
      else at->second = std::string(text);
    } else if (!text.empty()) {
      cells.emplace(at, pos, std::string(text));
    }
    return true;
  }

  SheetRow take() { return std::move(row_); }

 private:
  const std::vector<std::string>& shared_;
  size_t* readBytes_;
  SheetRow row_;
};

// The cells of a row read by the XML parser, for rows whose markup is not plain.
bool addParsedCells(const pugi::xml_node& rowNode, RowBuilder& row) {
  bool ok = true;
  std::string own;
  eachChild(rowNode, "c", [&](const pugi::xml_node& c) {
    if (!ok) return;
    std::string_view type = c.attribute("t").value();
    if (type == "inlineStr") {
      pugi::xml_node is = child(c, "is");
      pugi::xml_node t = is ? child(is, "t") : pugi::xml_node();
      own = t ? ownText(t) : std::string();
    } else {
      pugi::xml_node v = child(c, "v");
      own = v ? ownText(v) : std::string();
    }
    ok = row.add(c.attribute("r").value(), type, own);
  });
  return ok;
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
  // The member's own size claim is not trusted: it is read in pieces up to the cap. It only
  // sizes the buffer (one byte more, to meet the member's end), so that a member of
  // megabytes is neither copied as the buffer grows nor cleared before it is written.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, static_cast<zip_uint64_t>(idx), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
    out.reserve(static_cast<size_t>(std::min<zip_uint64_t>(st.size, kWorkbookMemberMaxBytes)) + 1);
  }
  constexpr size_t kPiece = 1 << 20;
  while (out.size() < kWorkbookMemberMaxBytes) {
    const size_t at = out.size();
    size_t want = std::min(kPiece, kWorkbookMemberMaxBytes - at);
    if (out.capacity() > at) want = std::min(want, out.capacity() - at);
    zip_int64_t n = 0;
    out.resize_and_overwrite(at + want, [&](char* p, size_t) {
      n = zip_fread(f.get(), p + at, want);
      return at + (n > 0 ? static_cast<size_t>(n) : 0);
    });
    if (n < 0) return fail(zip_file_strerror(f.get()));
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

  auto sharedRead = readSharedStrings(za.get());
  if (!sharedRead) return std::unexpected(sharedRead.error());
  std::vector<std::string> shared = std::move(*sharedRead);
  auto sheetText = readZipFile(za.get(), "xl/worksheets/sheet1.xml");
  if (!sheetText) return std::unexpected(sheetText.error());

  // Every text a cell reads is counted, kept or not: cells that refer to one long shared
  // string cost a copy each, and their sum is bounded by the same cap as a member, far
  // beyond any real employee list.
  size_t readBytes = 0;
  ParsedWorkbook rows;
  std::string refusal = "excel_sheet_invalid";
  pugi::xml_document doc;
  std::vector<PlainCell> plain;
  // Nearly every row is plain markup, read straight from the text; the parser takes the
  // rest. A row past the limit is left to the walk, which refuses it where it ends.
  auto readPlain = [&](std::string_view rest) -> std::ptrdiff_t {
    if (rows.size() >= kWorkbookMaxRows) return 0;
    const size_t length = readPlainRow(rest, plain);
    if (length == 0) return 0;
    RowBuilder row(shared, &readBytes);
    row.reserve(plain.size());
    for (const auto& c : plain) {
      if (!row.add(c.ref, c.type, c.type == "inlineStr" ? c.inlineText : c.value)) return -1;
    }
    rows.push_back(row.take());
    return static_cast<std::ptrdiff_t>(length);
  };
  bool ok = eachElementAt(*sheetText, {"sheetData", "row"}, readPlain, [&](std::string_view fragment) {
    if (rows.size() >= kWorkbookMaxRows) {
      refusal = "excel_too_many_rows";
      return false;
    }
    RowBuilder row(shared, &readBytes);
    if (!parseFragment(doc, fragment) || !addParsedCells(doc.document_element(), row)) return false;
    rows.push_back(row.take());
    return true;
  });
  if (!ok) return fail(refusal);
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

int employeeExcelColIndex(std::string_view key) {
  // Looked up for every Key of every row: the first letter tells most Keys apart.
  for (size_t i = 0; i < employeeExcelCols.size(); ++i) {
    const std::string_view k = employeeExcelCols[i].Key;
    if (k.size() == key.size() && !k.empty() && k[0] == key[0] && k == key) return static_cast<int>(i);
  }
  return -1;
}

ValueRow rowValue(SheetRow row, const HeaderMap& header) {
  ValueRow out;
  // The header and the cells both ascend by position: one walk over the two.
  auto cell = row.cells.begin();
  for (const auto& [pos, key] : header) {
    if (pos >= row.length) break;
    int i = employeeExcelColIndex(key);
    // The leftmost column of a Key is met first and wins.
    if (i < 0 || out.present[static_cast<size_t>(i)]) continue;
    out.present.set(static_cast<size_t>(i));
    while (cell != row.cells.end() && cell->first < pos) ++cell;
    if (cell != row.cells.end() && cell->first == pos) out.texts[static_cast<size_t>(i)] = std::move(cell->second);
  }
  return out;
}

std::string_view valueOf(const ValueRow& row, std::string_view key) {
  int i = employeeExcelColIndex(key);
  return i < 0 ? std::string_view() : std::string_view(row.texts[static_cast<size_t>(i)]);
}

bool hasValue(const ValueRow& row, std::string_view key) {
  int i = employeeExcelColIndex(key);
  return i >= 0 && row.present[static_cast<size_t>(i)];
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
