// Arabic names garbled as Windows-1252: recognising them, repairing them, and the repair
// of stored employee names that must not overwrite a name saved in the meantime.
#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>

#include "db/convert.h"
#include "support/test_app.h"
#include "system/name_repair.h"

namespace mivak {
namespace {

using testing::TempDir;

// One byte decoded by the C library's converter, as UTF-8 ("" when it refuses).
std::string iconvByte(const char* from, unsigned char b) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  char in[1] = {static_cast<char>(b)};
  char out[8] = {};
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  return rc == static_cast<size_t>(-1) ? "" : std::string(out, op - out);
}

std::string utf8(char32_t c) {
  if (c < 0x80) return std::string(1, char(c));
  if (c < 0x800) return {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
  return {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
}

// Windows-1256 bytes read as Windows-1252: what a terminal hands over.
std::string garble(const std::string& cp1256Bytes) {
  std::string out;
  for (unsigned char b : cp1256Bytes) {
    if (b < 0x80) {
      out += char(b);
      continue;
    }
    std::string c = iconvByte("CP1252", b);
    out += c.empty() ? utf8(b) : c;  // the five undefined bytes stand for U+0081 etc.
  }
  return out;
}

TEST(NameRepair, CodePageTablesMatchTheSystemConverter) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    EXPECT_EQ(utf8(cp1256Char(static_cast<unsigned char>(b))), iconvByte("CP1256", b)) << std::hex << b;
  }
  // Every upper-half character of Windows-1252 maps back to its byte; the five bytes the
  // code page leaves undefined are keyed by the control character of the same number.
  for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
    int b = cp1252ByteOf(c);
    if (b < 0) continue;
    std::string w = iconvByte("CP1252", static_cast<unsigned char>(b));
    EXPECT_EQ(w.empty() ? utf8(static_cast<char32_t>(b)) : w, utf8(c)) << std::hex << b;
  }
  int keys = 0;
  for (char32_t c = 0x80; c <= 0xFFFF; ++c) keys += cp1252ByteOf(c) >= 0;
  EXPECT_EQ(keys, 128);
  for (char32_t c : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(cp1252ByteOf(c), static_cast<int>(c));
}

TEST(NameRepair, FixesOnlyWhatLooksLikeGarbledArabic) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ãÍãÏ", "محمد"},
      {"ÃÍãÏ Úáí", "أحمد علي"},
      {"  ãÍãÏ  ", "محمد"},            // repaired text is trimmed
      {"  John  ", "  John  "},        // other text keeps its spaces
      {"José", "José"},                // one accented letter is not enough
      {"محمد", "محمد"},                // already Arabic
      {"ãÍãÏ محمد", "ãÍãÏ محمد"},      // any Arabic letter: left alone
      {"ãÍ Жã", "ãÍ Жã"},              // a Cyrillic letter is outside the code page
      {"ãÍ\xC3", "ãÍ\xC3"},            // invalid UTF-8
      {"", ""},
      {"ABC 123", "ABC 123"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixArabicName(c.in), c.out) << c.in;

  // Every Arabic letter of the code page survives the round trip through the misreading.
  for (int b = 0xC1; b <= 0xFE; ++b) {
    char32_t c = cp1256Char(static_cast<unsigned char>(b));
    if (c < 0x0600 || c > 0x06FF) continue;
    std::string bytes = {char(0xE3), char(b), char(0xCF)};
    EXPECT_EQ(fixArabicName(garble(bytes)), utf8(0x0645) + utf8(c) + utf8(0x062F)) << std::hex << b;
  }
}

// A small employees table of its own, so the repair is seen apart from the rest.
struct NameTable {
  TempDir dir;
  db::SQLiteDB db{dir.path() + "/names.db"};
  NameTable() { EXPECT_TRUE(db.Exec("CREATE TABLE employees(id INTEGER PRIMARY KEY, name_ar TEXT, updated_at TEXT)")); }
  void add(int id, const std::string& name) {
    EXPECT_TRUE(db.Exec("INSERT INTO employees(id,name_ar) VALUES(?,?)", {id, name}));
  }
  std::string name(int id) {
    auto rows = db.Query("SELECT name_ar FROM employees WHERE id=?", {id});
    return rows && !rows->empty() ? db::str((*rows)[0], "name_ar") : "?";
  }
};

TEST(NameRepair, StoredNamesAreRepairedUnlessSavedInTheMeantime) {
  NameTable t;
  t.add(1, "ãÍãÏ");
  t.add(2, "Úáí");
  t.add(3, "José");
  t.add(4, "سارة");
  auto found = findMojibakeNames(t.db);
  ASSERT_EQ(found.size(), 2u);

  // A user saves employee 2 between the read and the write: that name wins.
  ASSERT_TRUE(t.db.Exec("UPDATE employees SET name_ar='علي حسن' WHERE id=2"));
  EXPECT_EQ(applyNameRepairs(t.db, found), 1);
  EXPECT_EQ(t.name(1), "محمد");
  EXPECT_EQ(t.name(2), "علي حسن");
  EXPECT_EQ(t.name(3), "José");
  EXPECT_EQ(t.name(4), "سارة");
  auto stamp = t.db.Query("SELECT updated_at FROM employees WHERE id=1");
  EXPECT_FALSE(db::str((*stamp)[0], "updated_at").empty());

  // Nothing left to do on the next run.
  EXPECT_TRUE(findMojibakeNames(t.db).empty());
}

TEST(NameRepair, StartUpTaskRepairsAndLogsOnlyWhenItDidSomething) {
  TempDir dir;
  std::string logPath;
  {
    auto app = testing::makeApp(dir.path());
    logPath = app->logger->path();
    ASSERT_TRUE(app->db->Exec("INSERT INTO employees(employee_code,name_ar) VALUES('E1','ãÍãÏ'),('E2','Úáí')"));
  }
  // Two more starts; the App waits for its start-up tasks when it goes away.
  testing::makeApp(dir.path()).reset();
  testing::makeApp(dir.path()).reset();

  db::SQLiteDB d(pathsUnder(dir.path() + "/MIVAK").DBPath);
  auto rows = d.Query("SELECT name_ar FROM employees ORDER BY id");
  ASSERT_TRUE(rows && rows->size() == 2);
  EXPECT_EQ(db::str((*rows)[0], "name_ar"), "محمد");
  EXPECT_EQ(db::str((*rows)[1], "name_ar"), "علي");
  std::ifstream f(logPath);
  std::string log(std::istreambuf_iterator<char>(f), {});
  size_t at = log.find("Repaired 2 Arabic employee names (cp1256)");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("Repaired ", at + 1), std::string::npos) << "the second start found nothing: " << log;
}

}  // namespace
}  // namespace mivak
