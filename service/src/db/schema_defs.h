// The shape of the database: tables, the columns that migrations add, indexes and the
// seeded default settings. Data only; schema.cpp and schema_v62.cpp apply it.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace mivak::db {

struct TableDef {
  std::string_view name;
  std::string_view createSQL;  // CREATE TABLE IF NOT EXISTS ...
};

struct ColumnDef {
  std::string_view name;
  std::string_view decl;  // the declaration after the name, as ALTER TABLE ADD COLUMN takes it
};

// Columns a table gains when they are missing, appended in this order.
struct AddedColumns {
  std::string_view table;
  std::span<const ColumnDef> columns;
  // Whether the error text names the table ("migrate attendance.x") or only the column
  // ("migrate device_privilege").
  bool errorNamesTable;
};

struct IndexDef {
  std::string_view name;
  std::string_view createSQL;
};

struct SettingDef {
  std::string_view key;
  std::string_view value;
};

// The tables made by initDatabase, in creation order.
std::span<const TableDef> coreTables();
// The column migrations of initDatabase, in the order they run.
std::span<const AddedColumns> coreAddedColumns();
// The indexes made by initDatabase, in creation order.
std::span<const IndexDef> coreIndexes();
// The default settings, inserted where their key is missing.
std::span<const SettingDef> defaultSettings();

// The version-6.2 tables, their indexes and their added columns.
std::span<const TableDef> v62Tables();
std::span<const IndexDef> v62Indexes();
std::span<const AddedColumns> v62AddedColumns();

// The device keys of relayed sign-ins and their index.
std::span<const TableDef> deviceKeyTables();
std::span<const IndexDef> deviceKeyIndexes();

// Lower-cased column names of a table ("PRAGMA table_info").
Result<std::set<std::string>> columnNames(SQLiteConn& c, std::string_view table);

}  // namespace mivak::db
