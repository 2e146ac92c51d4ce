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
    w.body = "{\"error\":\"" + text.error() + "\",\"ok\":false}\n";
    return;
  }
  w.status = status;
  w.body = std::move(*text);
  w.body += '\n';
}

void writeJSONText(Response& w, int status, std::string encoded) {
  w.set("Content-Type", "application/json; charset=utf-8");
  w.set("Cache-Control", "no-store");
  w.status = status;
  w.body = std::move(encoded);
  w.body += '\n';
}

void writeError(Response& w, int status, const std::string& code, const std::string& detail) {
  Json j = {{"ok", false}, {"error", code}};
  if (!detail.empty()) j["detail"] = detail;
  writeJSON(w, status, j);
}

void writeOK(Response& w) { writeOK(w, Json::object()); }

void writeOK(Response& w, Json fields) {
  if (!fields.is_object()) fields = Json::object();
  fields["ok"] = true;
  writeJSON(w, 200, fields);
}

}  // namespace mivak
