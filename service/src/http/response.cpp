#include "http/response.h"

#include <strings.h>

#include "http/json.h"

namespace mivak {

void Response::set(const std::string& name, const std::string& value) {
  for (auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::string Response::get(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

void writeJSON(Response& w, int status, const Json& value) {
  w.set("Content-Type", "application/json; charset=utf-8");
  w.set("Cache-Control", "no-store");
  auto text = encodeJSON(value);
  if (!text) {
    w.status = 500;
    w.stream = nullptr;
    w.body = "{\"error\":\"" + text.error() + "\",\"ok\":false}\n";
    return;
  }
  w.status = status;
  w.stream = nullptr;
  w.body = std::move(*text);
  w.body += '\n';
}

void writeJSONText(Response& w, int status, std::string encoded) {
  w.set("Content-Type", "application/json; charset=utf-8");
  w.set("Cache-Control", "no-store");
  w.status = status;
  w.stream = nullptr;
  w.body = std::move(encoded);
  w.body += '\n';
}

void writeJSONStream(Response& w, int status, std::string head, BodyPieces pieces, std::string tail) {
  w.set("Content-Type", "application/json; charset=utf-8");
  w.set("Cache-Control", "no-store");
  w.status = status;
  w.body.clear();
  tail += '\n';
  // The head goes with the first piece, the tail with the last.
  w.stream = [head = std::move(head), pieces = std::move(pieces), tail = std::move(tail),
              started = false](std::string& out) mutable -> Result<bool> {
    if (!started) {
      started = true;
      out += head;
    }
    auto more = pieces(out);
    if (!more) return more;
    if (!*more) out += tail;
    return *more;
  };
}

Status collectBody(Response& w) {
  if (!w.stream) return {};
  BodyPieces pieces = std::move(w.stream);
  w.stream = nullptr;
  for (;;) {
    auto more = pieces(w.body);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

namespace {

bool isCodeChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A code as the client's labels know them: letters and digits joined by single "_", or
// such a code followed by ": " and a detail (which the client reads as the code alone).
bool isErrorCode(std::string_view s) {
  if (size_t colon = s.find(": "); colon != std::string_view::npos) s = s.substr(0, colon);
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (isCodeChar(s[i])) continue;
    if (s[i] != '_' || i + 1 == s.size() || !isCodeChar(s[i + 1])) return false;
  }
  return true;
}

}  // namespace

void writeError(Response& w, int status, const std::string& code, const std::string& detail) {
  // A text of the system's own (SQLite's report, a path, a library's message) is no code:
  // the client is given one, and the text goes with it only as the detail; so does the
  // detail of a "code: detail" error.
  Json j = {{"ok", false}};
  putError(j, detail.empty() ? code : code + ": " + detail, status >= 500 ? "internal_error" : "bad_request");
  writeJSON(w, status, j);
}

void putError(Json& into, std::string_view error, std::string_view fallback) {
  size_t colon = error.find(": ");
  std::string_view code = error.substr(0, colon);
  if (isErrorCode(code)) {
    into["error"] = std::string(code);
    if (colon != std::string_view::npos) into["detail"] = std::string(error.substr(colon + 2));
    return;
  }
  into["error"] = std::string(fallback);
  if (!error.empty()) into["detail"] = std::string(error);
}

void writeOK(Response& w) { writeOK(w, Json::object()); }

void writeOK(Response& w, Json fields) {
  if (!fields.is_object()) fields = Json::object();
  fields["ok"] = true;
  writeJSON(w, 200, fields);
}

}  // namespace mivak
