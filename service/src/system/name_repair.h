// Repair of Arabic employee names garbled on the way in: Windows-1256 bytes that were
// read as Windows-1252 ("ãÍãÏ" for "محمد").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mivak {

namespace db {
class SQLiteDB;
}
struct DataStore;

// The byte (0x80..0xFF) that a character of the upper half of Windows-1252 stands for,
// as browsers decode that code page; -1 when the character is not one of them.
int cp1252ByteOf(char32_t c);

// The character a Windows-1256 byte stands for.
char32_t cp1256Char(unsigned char b);

// True when the text holds no Arabic letter, nothing outside ASCII, white space and the
// upper half of Windows-1252, and at least two characters of that upper half.
bool looksLikeArabicMojibake(std::string_view s);

// The repaired Arabic text, trimmed; the input unchanged when it is not mojibake.
std::string fixArabicName(std::string_view s);

// One employee name to repair: the name as read, and what it becomes.
struct NameRepair {
  std::int64_t id = 0;
  std::string stored;
  std::string fixed;
};

// Reads every employee's name_ar and returns the ones that fixArabicName changes.
// A read failure gives an empty list.
std::vector<NameRepair> findMojibakeNames(db::SQLiteDB& db);

// Writes each repair, one row at a time, only where the stored name is still the one that
// was read (a name saved in the meantime wins). Returns the number of rows changed.
int applyNameRepairs(db::SQLiteDB& db, const std::vector<NameRepair>& repairs);

// Both steps over the store's database; the number of names repaired.
int repairMojibakeNames(const DataStore& st);

}  // namespace mivak
