// The key of a login name.
#pragma once

#include <string>
#include <string_view>

namespace mivak {

// A login name as the users table compares it (its NOCASE collation folds ASCII letters
// only): the key under which its failed logins are counted.
std::string loginNameKey(std::string_view name);

}  // namespace mivak
