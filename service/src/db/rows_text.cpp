#include "db/rows_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "http/json.h"

namespace mivak::db {
namespace {

// The columns a row map would keep (of two with one name, the later), in key order.
std::vector<std::pair<std::string, int>> keyOrder(sqlite3_stmt* h) {
  std::vector<std::pair<std::string, int>> cols;
  int n = sqlite3_column_count(h);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(h, i);
    std::string key = name ? name : "";
    auto it = std::find_if(cols.begin(), cols.end(), [&](const auto& c) { return c.first == key; });
    if (it != cols.end()) it->second = i;
    else cols.emplace_back(std::move(key), i);
  }
  std::sort(cols.begin(), cols.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return cols;
}

// Appends one column of the current row as the binding reads it and the encoder writes it.
bool appendColumn(std::string& out, sqlite3_stmt* h, int i) {
  switch (sqlite3_column_type(h, i)) {
    case SQLITE_INTEGER: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(sqlite3_column_int64(h, i)));
      out.append(buf, r.ptr);
      return true;
    }
    case SQLITE_FLOAT: {
      // Read through the engine's text form, as the binding does.
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(h, i));
      double d = (t && *t) ? std::strtod(t, nullptr) : 0;
      if (!std::isfinite(d)) return false;
      out += formatJSONFloat(d);
      return true;
    }
    case SQLITE_TEXT: {
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(h, i));
      int len = sqlite3_column_bytes(h, i);
      appendJSONString(out, t ? std::string_view(t, static_cast<size_t>(len)) : std::string_view());
      return true;
    }
    case SQLITE_BLOB: {
      const char* b = static_cast<const char*>(sqlite3_column_blob(h, i));
      int len = sqlite3_column_bytes(h, i);
      out += '"';
      out += base64Encode(b ? std::string_view(b, static_cast<size_t>(len)) : std::string_view());
      out += '"';
      return true;
    }
    default:
      out += "null";
      return true;
  }
}

}  // namespace

Result<std::size_t> appendRowsText(const SQLiteDB& db, std::string& out, std::string_view sql, const Args& args,
                                   std::size_t expectedRows) {
  constexpr std::size_t kSample = 256;
  std::size_t count = 0;
  const std::size_t start = out.size();
  Status st = db.withConn([&](SQLiteConn& c) -> Status {
    auto stmt = c.Prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->Bind(args); !b) return b;
    sqlite3_stmt* h = stmt->handle();
    std::vector<std::pair<std::string, int>> cols;
    // Each key is encoded once, with its quotes and colon.
    std::vector<std::string> keys;
    out += '[';
    for (;;) {
      auto rc = stmt->Step();
      if (!rc) return std::unexpected(rc.error());
      if (*rc == SQLITE_DONE) break;
      if (count == 0) {
        cols = keyOrder(h);
        for (const auto& [name, idx] : cols) {
          std::string k;
          appendJSONString(k, name);
          keys.push_back(k + ":");
        }
      }
      if (count == kSample && expectedRows > kSample) {
        // A quarter more than the sample promises; pages never written cost no memory.
        std::size_t perRow = (out.size() - start) / kSample + 1;
        out.reserve(out.size() + perRow * (expectedRows - kSample) / 4 * 5 + 64);
      }
      if (count++) out += ',';
      out += '{';
      for (size_t k = 0; k < cols.size(); ++k) {
        if (k) out += ',';
        out += keys[k];
        if (!appendColumn(out, h, cols[k].second)) return fail("json_unsupported_value");
      }
      out += '}';
    }
    out += ']';
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return count;
}

Result<RowsText> queryRowsText(const SQLiteDB& db, std::string_view sql, const Args& args) {
  RowsText out;
  auto n = appendRowsText(db, out.json, sql, args);
  if (!n) return std::unexpected(n.error());
  out.count = *n;
  return out;
}

Status writeRowsAnswer(Response& w, const SQLiteDB& db, std::string_view sql, const Args& args) {
  constexpr std::string_view kOpen = "{\"count\":", kRest = ",\"ok\":true,\"rows\":";
  constexpr std::size_t kRoom = kOpen.size() + 20 + kRest.size();  // 20: the digits of any count
  std::string body(kRoom, ' ');
  auto n = appendRowsText(db, body, sql, args);
  if (!n) return std::unexpected(n.error());
  std::string head = std::string(kOpen) + std::to_string(*n) + std::string(kRest);
  std::size_t start = kRoom - head.size();
  body.replace(start, head.size(), head);
  // Moved within its own buffer; the room left over holds the closing brace and newline.
  body.erase(0, start);
  body += '}';
  writeJSONText(w, 200, std::move(body));
  return {};
}

}  // namespace mivak::db
