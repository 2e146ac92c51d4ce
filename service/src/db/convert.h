// Reading loosely typed row values as text, numbers and switches; the program's own
// time stamps. None of these fail: unreadable input gives the zero value.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <chrono>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace mivak::db {

// The value of a column, or null when the row has no such column.
const Value& field(const Row& row, std::string_view name);

std::string asString(const Value& v);
std::int64_t asInt64(const Value& v);
inline int asInt(const Value& v) { return static_cast<int>(asInt64(v)); }
double asFloat(const Value& v);
bool asBool(const Value& v);

// Shorthands reading one column of a row.
inline std::string str(const Row& r, std::string_view col) { return asString(field(r, col)); }
inline std::int64_t i64(const Row& r, std::string_view col) { return asInt64(field(r, col)); }
inline double f64(const Row& r, std::string_view col) { return asFloat(field(r, col)); }

// A float in the default text form: shortest digits, exponent form below 1e-4 or from 1e6.
std::string floatText(double d);

}  // namespace mivak::db

namespace mivak {

// The computer's local date and time at `now` (the App's clock), "YYYY-MM-DD hh:mm:ss".
std::string nowSQL(std::chrono::system_clock::time_point now);
// The computer's local date now, "YYYY-MM-DD".
std::string todaySQL();

// The first text that is not blank, trimmed; "" when all are blank.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

}  // namespace mivak
