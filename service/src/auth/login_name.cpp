/*
 * Lowercases A to Z only, leaving the bytes of non-ASCII letters untouched.
 */
#include "auth/login_name.h"

namespace mivak {

std::string loginNameKey(std::string_view name) {
  std::string s(name);
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace mivak
