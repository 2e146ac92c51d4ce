// The employee workbook format: writer, reader, bounds, header recognition, yes/no words.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "records/workbook_format.h"
#include "support/workbook_files.h"

namespace mivak::testing {
namespace {

using records::bool01;
using records::parseEmployeesXLSX;

// The texts of a read row, positions 0 .. length-1.
std::vector<std::string> texts(const records::SheetRow& row) {
  std::vector<std::string> out;
  // Going by length rather than by the stored cells makes gaps visible as empty strings, so a row
  // with C3 alone gives two empty texts before its own.
  for (int i = 0; i < row.length; ++i) out.emplace_back(row.at(i));
  return out;
}

std::string memberOf(const std::string& zip, const std::string& name) {
  for (auto& [n, data] : unzipBytes(zip)) {
    if (n == name) return data;
  }
  // A name that is not found gives a text that no search below matches, so the expectation fails
  // with a clear value instead of stopping the run.
  return "<missing>";
}

TEST(WorkbookFormat, ColumnLetters) {
  // Columns count from 1 and the letters have no zero digit: Z is 26, AA is 27, ZZ is 26 * 26 + 26
  // = 702, and AAA follows at 703. XFD is 24 * 676 + 6 * 26 + 4 = 16384.
  std::pair<int, std::string> cases[] = {{1, "A"},   {22, "V"},   {26, "Z"},    {27, "AA"},
                                         {52, "AZ"}, {53, "BA"},  {702, "ZZ"},  {703, "AAA"},
                                         {16384, "XFD"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(records::columnLetters(n), want) << n;
}

TEST(WorkbookFormat, Escaping) {
  // Tabs and line ends become numeric references so that they survive being read back. Each byte
  // that cannot start or complete a valid sequence turns into one U+FFFD, so the overlong slash
  // gives two and the surrogate three. U+FFFE is well-formed UTF-8 but not allowed in XML, so its
  // three bytes give a single one. The text with a zero byte needs its explicit length, or the
  // literal would end at that byte.
  std::pair<std::string, std::string> cases[] = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      {"\"'", "&#34;&#39;"},
      {"1\t2\n3\r", "1&#x9;2&#xA;3&#xD;"},
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},                                          // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                          // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // a surrogate
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                                  // U+FFFE
      {"أحمد 😀", "أحمد 😀"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(records::xmlEsc(in), want) << in;
}

// The rows hold text, doubles, an integer, a null and many absent keys, so the writer meets each
// kind of value. The 0012 is text whose leading zeros must survive the round trip.
db::Rows employeeRows() {
  db::Rows rows(3);
  rows[0]["employee_code"] = std::string("E1");
  rows[0]["name_ar"] = std::string("أحمد");
  rows[0]["base_salary"] = 1500000.0;
  rows[0]["notes"] = std::string("line one\nline two & <three>");
  rows[0]["fingerprint_count"] = std::int64_t{2};
  rows[0]["shift_name"] = std::string("صباحي");
  rows[1]["employee_code"] = std::string("E2");
  rows[1]["base_salary"] = 5000.0;
  rows[1]["biometric_user_id"] = std::string("0012");
  rows[2]["employee_code"] = std::string("E3");
  rows[2]["phone"] = std::monostate{};
  return rows;
}

TEST(WorkbookFormat, WrittenWorkbookReadsBack) {
  auto book = records::makeEmployeesXLSX(employeeRows());
  ASSERT_TRUE(book) << book.error();
  auto members = unzipBytes(*book);
  std::set<std::string> names;
  for (auto& m : members) names.insert(m.first);
  // The exact set shows that the writer makes no shared-strings member; its texts are written
  // inline in the sheet.
  EXPECT_EQ(names, (std::set<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                          "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml"}));
  std::string sheet = memberOf(*book, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find(R"(rightToLeft="1")"), std::string::npos);
  // The filter spans the header and the three employees, rows 1 to 4, over the 22 columns A to V.
  EXPECT_NE(sheet.find(R"(<autoFilter ref="A1:V4"/>)"), std::string::npos);
  EXPECT_NE(sheet.find("line one&#xA;line two &amp; &lt;three&gt;"), std::string::npos);
  // E3 has no value for the last column, yet the cell is written with an empty text, so the row
  // keeps its full width.
  EXPECT_NE(sheet.find(R"(<c r="V4" t="inlineStr"><is><t xml:space="preserve"></t></is></c>)"), std::string::npos);

  auto parsed = parseEmployeesXLSX(*book);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 4u);
  for (size_t i = 0; i < records::kEmployeeExcelColCount; ++i) {
    EXPECT_EQ((*parsed)[0].at(static_cast<int>(i)), records::employeeExcelCols[i].Label);
  }
  auto header = records::employeeHeaderMap((*parsed)[0]);
  // As many entries as columns means that each label the writer puts out is recognised again by
  // the reader; a label changed on one side alone would fail here.
  EXPECT_EQ(header.size(), records::kEmployeeExcelColCount);
  auto first = records::rowValue((*parsed)[1], header);
  // A double is written in its short general form, so 1500000 comes back as 1.5e+06 while 5000
  // stays plain. Code that takes the salary from a read row must accept the exponent.
  EXPECT_EQ(records::valueOf(first, "base_salary"), "1.5e+06");
  EXPECT_EQ(records::valueOf(first, "notes"), "line one\nline two & <three>");
  EXPECT_EQ(records::valueOf(first, "fingerprint_count"), "2");
  EXPECT_EQ(records::valueOf(first, "shift_name"), "صباحي");
  auto second = records::rowValue((*parsed)[2], header);
  EXPECT_EQ(records::valueOf(second, "base_salary"), "5000");
  EXPECT_EQ(records::valueOf(second, "biometric_user_id"), "0012");
  // A null phone and a blank one cannot be told apart after the round trip.
  EXPECT_EQ(records::valueOf(records::rowValue((*parsed)[3], header), "phone"), "");
}

TEST(WorkbookFormat, EmptyListGivesHeaderOnly) {
  auto book = records::makeEmployeesXLSX({});
  ASSERT_TRUE(book);
  // With no employees the filter still covers the header, so its range ends at row 1 and not at
  // row 0.
  EXPECT_NE(memberOf(*book, "xl/worksheets/sheet1.xml").find(R"(<autoFilter ref="A1:V1"/>)"), std::string::npos);
  auto parsed = parseEmployeesXLSX(*book);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 1u);
}

TEST(WorkbookFormat, HeaderRecognition) {
  records::SheetRow header;
  // The header mixes letter case, outer blanks and two spellings of the department. Position 6
  // names no known key and position 8 has no cell, so neither may appear in the map.
  header.cells = {{0, "EMPLOYEE_CODE"}, {1, "  الكود "}, {2, "IBAN"}, {3, "Name_En"}, {4, "الادارة"},
                  {5, "الإدارة"},      {6, "Unknown"},  {7, "الشفت"}, {9, "نشط"}};
  header.length = 10;
  auto map = records::employeeHeaderMap(header);
  // The copy into an ordered map lets the comparison ignore whatever order the returned pairs
  // have.
  std::map<int, std::string> got(map.begin(), map.end());
  EXPECT_EQ(got, (std::map<int, std::string>{{0, "employee_code"},
                                              {1, "employee_code"},
                                              {2, "iban"},
                                              {3, "name_en"},
                                              {4, "department"},
                                              {5, "department"},
                                              {7, "shift_name"},
                                              {9, "is_active"}}));
  // Of two columns naming one key the leftmost is read; a key beyond the row is absent.
  records::SheetRow row;
  row.cells = {{0, "A1"}, {1, "B1"}, {4, "Sales"}};
  // The length of 5 ends the row before positions 5 and 9. The department is therefore read from
  // position 4, and is_active, which the header has at 9, is absent rather than blank.
  row.length = 5;
  auto v = records::rowValue(row, map);
  EXPECT_EQ(records::valueOf(v, "employee_code"), "A1");
  EXPECT_EQ(records::valueOf(v, "department"), "Sales");
  EXPECT_TRUE(records::hasValue(v, "department"));
  EXPECT_FALSE(records::hasValue(v, "is_active"));
}

TEST(WorkbookFormat, CellsPlacedByReference) {
  // In want, one empty inner list is a row without positions, while a wholly empty list marks the
  // XFD case, which is checked apart.
  struct Case {
    std::string name, inner;
    std::vector<std::vector<std::string>> want;
  } cases[] = {
      {"rows numbered 1, 2, 5 close up",
       R"(<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>)"
       R"(<row r="2"><c r="A2" t="inlineStr"><is><t>a</t></is></c></row>)"
       R"(<row r="5"><c r="A5" t="inlineStr"><is><t>b</t></is></c></row>)",
       {{"h"}, {"a"}, {"b"}}},
      {"C3 alone lands at position 2", R"(<row><c r="C3" t="inlineStr"><is><t> x </t></is></c></row>)",
       {{"", "", "x"}}},
      {"a row without cells stays", R"(<row r="1"/><row><c r="B9"><v>7</v></c></row>)", {{}, {"", "7"}}},
      {"a later cell of the same column wins",
       R"(<row><c r="A1"><v>1</v></c><c r="A1"><v>2</v></c><c r="B1"><v>3</v></c><c r="b1"><v></v></c></row>)",
       {{"2", ""}}},
      {"a reference without letters is ignored", R"(<row><c r="12"><v>1</v></c><c><v>2</v></c></row>)", {{}}},
      {"formatted runs inside an inline string are not read",
       R"(<row><c r="A1" t="inlineStr"><is><r><t>bold</t></r></is></c></row>)", {{""}}},
      {"markup inside comments, CDATA and attribute values is no tag",
       R"(<!-- <row> --><row a="x/>y"><?pi </row>?><c r="A1"><v><![CDATA[a</row>b]]></v></c></row>)",
       {{"a</row>b"}}},
      {"column XFD is the last one taken", R"(<row><c r="XFD1048576"><v>z</v></c></row>)", {}},
  };
  // The letters of a reference choose the position and its row number does not place the row: B9
  // in the second row lands at position 1 of that row. Lower-case b1 is the same column as B1, and
  // its empty text replaces the earlier 3.
  for (const auto& c : cases) {
    auto parsed = parseEmployeesXLSX(workbookWithSheet(sheetXML(c.inner)));
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    if (c.want.empty()) {  // the XFD case: one row of 16384 positions
      // Writing out 16384 expected texts would be unwieldy, so the length and the last position
      // are checked instead.
      ASSERT_EQ(parsed->size(), 1u);
      EXPECT_EQ((*parsed)[0].length, 16384);
      EXPECT_EQ((*parsed)[0].at(16383), "z");
      continue;
    }
    ASSERT_EQ(parsed->size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(texts((*parsed)[i]), c.want[i]) << c.name << " row " << i;
  }
}

// Rows and shared strings of plain markup are read straight from the text, any other by the
// XML parser. Each one here reads as given and, with an empty comment after its start tag
// (which leaves it to the parser), reads the same; a row of markup that is not plain reads
// as the parser reads it.
TEST(WorkbookFormat, PlainMarkupReadsAsTheParserReadsIt) {
  // The list has the indexes 0 and 1, which makes 2 the first one past its end. The blanks around
  // s1 show that shared text is trimmed.
  const std::string shared = "<sst><si><t>s0</t></si><si><t> s1 </t></si></sst>";
  struct Case {
    std::string name, row;
    std::vector<std::string> want;  // "missing" ends a row whose shared string is missing
  } cases[] = {
      {"inline, value and shared cells",
       R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve"> a b </t></is></c>)"
       R"(<c r='B1' t='s'><v>1</v></c><c r="C1"><v>7</v></c></row>)",
       {"a b", "s1", "7"}},
      {"the first of two like attributes counts", R"(<row><c r="B1" r="A1" t="s" t="inlineStr"><v>0</v></c></row>)",
       {"", "s0"}},
      {"the first <v>, <is> and <t> count",
       R"(<row><c r="A1"><v>1</v><v>2</v></c><c r="B1" t="inlineStr"><is/><is><t>x</t></is></c>)"
       R"(<c r="C1" t="inlineStr"><is><r><t>run</t></r><t>y</t><t>z</t></is></c></row>)",
       {"1", "", "y"}},
      {"blanks between tags are no text", R"(<row> <c r="A1"> <v> <b/>a<i/>  </v> </c> <c r="B1"><v>  </v></c></row>)",
       {"a", ""}},
      {"text of a nested element is not the cell's",
       R"(<row><c r="A1"><w><v>1</v></w></c><c r="B1" t="inlineStr"><is><t><b>x</b></t></is></c></row>)", {"", ""}},
      {"cells only directly in the row", R"(<row><g><c r="A1"><v>1</v></c></g><c r="B1"><c r="C1"><v>2</v></c></c></row>)",
       {"", ""}},
      {"prefixed names, tabs and bytes that are not UTF-8 kept",
       "<x:row xmlns:x=\"m\"><x:c r=\"A1\"><x:v>a\tb\xFF</x:v></x:c><x:c r=\"B1\"/></x:row>", {"a\tb\xFF", ""}},
      {"cells out of order, replaced and removed",
       R"(<row><c r="C1"><v>3</v></c><c r="A1"><v>1</v></c><c r="C1"><v>4</v></c><c r="A1"/><c r="b1"><v>2</v></c></row>)",
       {"", "2", "4"}},
      {"an index past the shared strings", R"(<row><c r="A1" t="s"><v>2</v></c><c r="B1"><v>b</v></c></row>)",
       {"", "b", "missing"}},
  };
  // Failures come back as a one-element list, so a refused sheet or a wrong row count shows up in
  // the comparison with its reason. The word missing is added last, so that the flag of the row is
  // compared along with its texts.
  auto read = [&](const std::string& row) {
    std::vector<std::string> got;
    auto book = parseEmployeesXLSX(workbookWithSheet(sheetXML(row), shared));
    if (!book) return std::vector<std::string>{"error " + book.error()};
    if (book->size() != 1) return std::vector<std::string>{"rows " + std::to_string(book->size())};
    got = texts(book->front());
    if (book->front().missingSharedString) got.push_back("missing");
    return got;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.row), c.want) << c.name;
    std::string parsed = c.row;
    // The first closing bracket ends the start tag of the row, as no attribute here holds one. The
    // comment inserted there adds no text and changes nothing but which of the two readers takes
    // the row.
    parsed.insert(parsed.find('>') + 1, "<!---->");
    EXPECT_EQ(read(parsed), c.want) << c.name << " (parser)";
  }

  // Not plain, so read by the parser: references, line ends, CDATA, blanks in a tag.
  std::pair<std::string, std::vector<std::string>> parserRows[] = {
      {"<row><c r=\"A1\"><v>&#65;&amp;&lt;&bogus;&#0;x</v></c></row>", {"A&<&bogus;"}},
      {"<row><c r=\"A1\"><v>a\r\nb\rc</v></c></row>", {"a\nb\nc"}},
      {"<row><c r=\"A1\"><v>a<![CDATA[ <b> ]]>c</v></c></row>", {"a <b> c"}},
      {"<row><c\tr = \"B1\" ><v>x</v></c ></row>", {"", "x"}},
      {"<row><c r=\"&#65;1\"><v>y</v></c></row>", {"y"}},
  };
  // An unknown reference such as &bogus; stays as written, and the text ends at &#0;, so the x
  // after it is not read. Line ends of either kind become a single newline. A reference is
  // resolved inside an attribute too: &#65;1 is A1.
  for (const auto& [row, want] : parserRows) EXPECT_EQ(read(row), want) << row;

  // Shared strings likewise: each string is the text of its first <t>, then that of the
  // first <t> of each run.
  std::pair<std::string, std::string> strings[] = {
      {"<si><t xml:space=\"preserve\"> a b </t></si>", "a b"},
      {"<si><r><t>1</t></r><t>0</t><r><rPr><b/></rPr><t>2</t><t>x</t></r><t>y</t></si>", "012"},
      {"<si><t>a<b/> <b/>b<b>z</b>c</t></si>", "abc"},
      {"<x:si><x:t/><x:t>n</x:t><x:r><x:t>r</x:t></x:r></x:si>", "r"},
      {"<si><rPh><t>p</t></rPh><phoneticPr fontId='1'/><t>\xFF</t></si>", "\xFF"},
  };
  // In the second string the direct 0 comes first although a run stands before it in the markup,
  // then the runs add 1 and 2, giving 012. In the fourth the first direct element is empty and
  // still counts as the first, so n is passed over. Text under rPh is not part of the string.
  for (const auto& [si, want] : strings) {
    for (bool parser : {false, true}) {
      std::string markup = si;
      if (parser) markup.insert(markup.find('>') + 1, "<!---->");
      auto book = parseEmployeesXLSX(
          workbookWithSheet(sheetXML(R"(<row><c r="A1" t="s"><v>0</v></c></row>)"), "<sst>" + markup + "</sst>"));
      ASSERT_TRUE(book) << si;
      EXPECT_EQ(book->front().at(0), want) << si << (parser ? " (parser)" : "");
    }
  }

  // A row refused either way.
  for (std::string row : {R"(<row><c r="XFE1"><v>1</v></c></row>)", R"(<row><!----><c r="XFE1"><v>1</v></c></row>)",
                          R"(<row><c r="A1"><v>1</v></c r="A1"></row>)"}) {
    // The first row breaks the column limit in plain markup and the second does so behind a
    // comment, so both readers must enforce it with the same error. The third has an attribute on
    // a closing tag.
    EXPECT_EQ(read(row), std::vector<std::string>{"error excel_sheet_invalid"}) << row;
  }
}

TEST(WorkbookFormat, SharedStringsAndLocalNames) {
  // The x: prefix shows that elements are matched by local name. E1 has no t attribute, so its
  // 45292 is a value and not an index.
  const std::string sheet =
      R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
      R"(<x:row><x:c r="A1" t="s"><x:v>0</x:v></x:c><x:c r="B1" t="s"><x:v> 1 </x:v></x:c>)"
      R"(<x:c r="C1" t="s"><x:v>7</x:v></x:c><x:c r="D1" t="s"><x:v>abc</x:v></x:c><x:c r="E1"><x:v>45292</x:v></x:c>)"
      R"(<x:c r="F1" t="s"><x:v>-1</x:v></x:c><x:c r="G1" t="s"><x:v>00000000001</x:v></x:c><x:c r="H1" t="s"><x:v>4294967296</x:v></x:c></x:row>)"
      "</x:sheetData></x:worksheet>";
  const std::string shared =
      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<si><t>plain</t></si><si><r><t>Ah</t></r><r><rPr><b/></rPr><t xml:space="preserve">med </t></r><r><t>Ali</t></r></si>)"
      "</sst>";
  auto parsed = parseEmployeesXLSX(workbookWithSheet(sheet, shared));
  ASSERT_TRUE(parsed) << parsed.error();
  // An index outside the list (negative or too large) names no text: the cell reads as
  // empty and the row says so; one that does not read counts as 0.
  EXPECT_EQ(texts((*parsed)[0]),
            (std::vector<std::string>{"plain", "Ahmed Ali", "", "plain", "45292", "", "Ahmed Ali", ""}));
  EXPECT_TRUE((*parsed)[0].missingSharedString);

  // Without a shared-strings member (or with one that does not parse) the index stays.
  for (const std::string& sst : {std::string(), std::string("<sst><si>")}) {
    auto bare = parseEmployeesXLSX(workbookWithSheet(sheet, sst));
    ASSERT_TRUE(bare) << bare.error();
    // The cells now show the index text itself: blanks around it are trimmed, but the leading
    // zeros stay because no number is made of it.
    EXPECT_EQ(texts((*bare)[0]),
              (std::vector<std::string>{"0", "1", "7", "abc", "45292", "-1", "00000000001", "4294967296"}));
    // With no list to look in, no string can be missing, so the flag stays off.
    EXPECT_FALSE((*bare)[0].missingSharedString);
  }
}

TEST(WorkbookFormat, ReaderErrors) {
  const std::string good = workbookOfRows({{"employee_code"}, {"E1"}});
  // One byte over the bound, so the size alone decides, before the content matters.
  std::string zero(20 * 1024 * 1024 + 1, '\0');
  // A stored member whose bytes are altered after the checksum was taken.
  std::string badCRC = zipBytes({{"xl/worksheets/sheet1.xml", sheetXML(R"(<row><c r="A1"><v>Ahmed</v></c></row>)"), true}});
  // The new word has the same length, so sizes and offsets in the archive still hold and the
  // checksum is the one thing that no longer fits. The member must be stored, not deflated, for
  // the word to be found in the bytes.
  badCRC.replace(badCRC.find("Ahmed"), 5, "Ahmad");
  // Forty MiB of blanks after an open element deflate to a few tens of KiB.
  std::string bomb = sheetXML("<row><c r=\"A1\"><v>1</v></c></row>");
  // The offset 11 is the length of the tag, which puts the blanks just inside the element. Blanks
  // are valid there, so the size is the one reason to refuse the sheet.
  bomb.insert(bomb.find("<sheetData>") + 11, std::string(40u << 20, ' '));
  const std::string bombZip = zipBytes({{"xl/worksheets/sheet1.xml", bomb}});
  // The archive stays far below the 20 MiB upload bound, so the refusal has to come from the limit
  // on the inflated member.
  ASSERT_LT(bombZip.size(), 1u << 20);
  const std::string doctype =
      R"(<?xml version="1.0"?><!DOCTYPE worksheet [<!ENTITY e SYSTEM "file:///etc/hostname">]>)"
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
      R"(<row><c r="A1" t="inlineStr"><is><t>&e;</t></is></c></row></sheetData></worksheet>)";

  // The errors tell the stages apart: size of the upload, archive, name of the sheet member,
  // checksum, then content. Member names match by exact case, so Sheet1.xml is missing. Eight
  // letters Z make column 217180147158, which does not fit in 32 bits and must not wrap round to a
  // valid column.
  struct Case {
    std::string name, bytes, error;
  } cases[] = {
      {"3 bytes", "PK\x03", "excel_file_invalid_or_too_large"},
      {"over 20 MiB", zero, "excel_file_invalid_or_too_large"},
      {"not a zip", "hello world", "excel_file_invalid"},
      {"sheet under another name", zipBytes({{"xl/worksheets/Sheet1.xml", sheetXML("")}}), "xlsx_sheet_missing"},
      {"sheet not XML", workbookWithSheet("<worksheet><sheetData>"), "excel_sheet_invalid"},
      {"bad checksum", badCRC, "CRC error"},
      {"member inflating past 32 MiB", bombZip, "excel_sheet_invalid"},
      {"document type declaration", workbookWithSheet(doctype), "excel_sheet_invalid"},
      {"column past XFD", workbookWithSheet(sheetXML(R"(<row><c r="XFE1"><v>1</v></c></row>)")), "excel_sheet_invalid"},
      {"billions of columns", workbookWithSheet(sheetXML(R"(<row><c r="ZZZZZZZZ1"><v>1</v></c></row>)")),
       "excel_sheet_invalid"},
      {"row past the last", workbookWithSheet(sheetXML(R"(<row><c r="A1048577"><v>1</v></c></row>)")),
       "excel_sheet_invalid"},
      {"tags that do not nest", workbookWithSheet(sheetXML(R"(<row><c r="A1"><v>1</c></v></row>)")),
       "excel_sheet_invalid"},
      {"a second root element", workbookWithSheet(sheetXML("") + "<worksheet/>"), "excel_sheet_invalid"},
  };
  for (const auto& c : cases) {
    auto r = parseEmployeesXLSX(c.bytes);
    // The failure is asserted before the error is read, since a successful result has none to
    // give.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // A well-formed workbook still parses, so the refusals above are not the answer to everything.
  EXPECT_TRUE(parseEmployeesXLSX(good));
}

// A shared string of one letter and 30 MiB of blanks, referred to by every cell, is
// trimmed once, and each cell reads its one letter. What cells read counts against the cap
// of a member: a MiB of text read by 33 cells is more than a sheet may read.
TEST(WorkbookFormat, SharedStringsAreReadOnceAndCountedPerCell) {
  // The string stays under the 32 MiB cap of a member. The 401 rows are the header and 400 others;
  // a copy of the untrimmed text for each would need about 12 GiB.
  const std::string padded = blankPaddedWorkbook(30u << 20, 400);
  ASSERT_LT(padded.size(), 100u * 1024);
  auto book = parseEmployeesXLSX(padded);
  ASSERT_TRUE(book) << book.error();
  ASSERT_EQ(book->size(), 401u);
  EXPECT_EQ(book->front().at(0), "employee_code");
  EXPECT_EQ(book->back().at(0), "x");

  const std::string shared = "<sst><si><t>" + std::string(1 << 20, 'y') + "</t></si></sst>";
  // The counts lie on either side of 32 MiB: 31 cells read 31 MiB and pass, 33 read 33 MiB and are
  // refused, although the string is stored once in the file.
  for (auto [cells, ok] : {std::pair{31, true}, std::pair{33, false}}) {
    std::string inner;
    for (int i = 0; i < cells; ++i) inner += R"(<row><c r="A1" t="s"><v>0</v></c></row>)";
    auto r = parseEmployeesXLSX(workbookWithSheet(sheetXML(inner), shared));
    EXPECT_EQ(bool(r), ok) << cells;
    EXPECT_EQ(r ? "" : r.error(), ok ? "" : "excel_sheet_invalid") << cells;
  }
}

// A tenth of a megabyte of zip can hold a million rows; rows beyond the limit are refused
// as they are met, before the rest is read.
TEST(WorkbookFormat, RowsBeyondTheLimitAreRefused) {
  const std::string million = workbookOfEmptyRows(1000001);
  // The archive is small, so the upload bound plays no part and the row limit must do the
  // refusing.
  ASSERT_LT(million.size(), 200u * 1024);
  EXPECT_EQ(parseEmployeesXLSX(million).error(), "excel_too_many_rows");
  auto atLimit = parseEmployeesXLSX(workbookOfEmptyRows(records::kWorkbookMaxRows));
  ASSERT_TRUE(atLimit) << atLimit.error();
  // The limit is inclusive: exactly that many rows are read, and one more is refused.
  EXPECT_EQ(atLimit->size(), records::kWorkbookMaxRows);
  EXPECT_EQ(parseEmployeesXLSX(workbookOfEmptyRows(records::kWorkbookMaxRows + 1)).error(), "excel_too_many_rows");
}

// The upload bound is on the bytes as sent: exactly 20 MiB of zip are read.
TEST(WorkbookFormat, TwentyMiBAccepted) {
  std::string filler(20 * 1024 * 1024, 'x');
  std::vector<ZipMember> m = {{"xl/worksheets/sheet1.xml", sheetXML(R"(<row><c r="A1"><v>ok</v></c></row>)")},
                              {"pad.bin", "", true}};
  // The probe measures the archive with an empty pad.bin. What it lacks to 20 MiB becomes the data
  // of that member, which is stored, so each byte of padding adds one byte to the file.
  std::string probe = zipBytes(m);
  m[1].data = filler.substr(0, filler.size() - probe.size() - 0);
  std::string book = zipBytes(m);
  // Stored members: the archive grows by exactly the padding.
  ASSERT_EQ(book.size(), 20u * 1024 * 1024);
  // The padding member is no part of the workbook, and the reader passes over it to the sheet.
  auto r = parseEmployeesXLSX(book);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0].at(0), "ok");
}

// An empty text counts as yes, so a blank cell makes an active employee. Words are compared whole,
// after trimming and without regard to case: the Arabic for not active contains the word for
// active and still gives 0. An unknown word gives an empty value with valid off, so callers must
// look at valid before using the value.
TEST(WorkbookFormat, YesNoWords) {
  struct Case {
    std::string text, value;
    bool valid;
  } cases[] = {
      {"", "1", true},      {" YES ", "1", true},  {"true", "1", true},    {"Active", "1", true},
      {"نشط", "1", true},   {"نعم", "1", true},    {"1", "1", true},       {"0", "0", true},
      {"No", "0", true},    {"FALSE", "0", true},  {"inactive", "0", true}, {"لا", "0", true},
      {"غير نشط", "0", true}, {"maybe", "", false}, {"2", "", false},
  };
  for (const auto& c : cases) {
    auto b = bool01(c.text);
    EXPECT_EQ(b.value, c.value) << c.text;
    EXPECT_EQ(b.valid, c.valid) << c.text;
  }
}

}  // namespace
}  // namespace mivak::testing
