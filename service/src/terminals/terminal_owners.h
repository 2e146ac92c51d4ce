// Employees by the terminal user id they hold, for matching the ids a terminal reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "terminals/zk_text.h"

namespace mivak {

// A reported id is found as stored, else as the terminal keeps it: a numeric id is written
// to the terminal as its number, so the terminal reports an employee stored as "0012" as
// 12. An exact match always wins.
class TerminalOwners {
 public:
  struct Owner {
    std::int64_t employee = 0;
    std::string stored;  // the employee's id, cleaned, as stored
  };

  // Adds the cleaned `storedID` of `employee` (nothing for an id that is not one); an id
  // already present keeps its owner unless `replace`.
  void add(std::string_view storedID, std::int64_t employee, bool replace = false) {
    std::string id = cleanZKID(storedID);
    if (id.empty()) return;
    Owner o{employee, id};
    put(exact_, id, o, replace);
    put(byKey_, terminalKey(id), o, replace);
  }
  // The owner of a reported id, or nullptr.
  const Owner* find(std::string_view reportedID) const {
    std::string id = cleanZKID(reportedID);
    if (auto it = exact_.find(id); it != exact_.end()) return &it->second;
    if (auto it = byKey_.find(terminalKey(id)); it != byKey_.end()) return &it->second;
    return nullptr;
  }

 private:
  static void put(std::unordered_map<std::string, Owner>& m, const std::string& k, const Owner& o, bool replace) {
    if (replace) m[k] = o;
    else m.emplace(k, o);
  }
  std::unordered_map<std::string, Owner> exact_, byKey_;
};

}  // namespace mivak
