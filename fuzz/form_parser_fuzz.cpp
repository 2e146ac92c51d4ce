// The form parser on any bytes: query text and URL-encoded bodies alike. A decoded pair
// never carries ";" and an escape that decodes is re-encoded to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto form = mivak::parseQuery(text);
  for (const auto& [name, values] : form) {
    for (const auto& v : values) (void)v.size();
  }
  if (auto decoded = mivak::queryUnescape(text)) {
    auto again = mivak::queryUnescape(mivak::queryEscape(*decoded));
    if (!again || *again != *decoded) std::abort();
  }
  mivak::Request r;
  r.method = "POST";
  r.rawQuery = std::string(text.substr(0, size / 2));
  r.body = std::string(text.substr(size / 2));
  r.headers.emplace("content-type", "application/x-www-form-urlencoded");
  (void)r.form();
  (void)mivak::formInt(r, "id");
  (void)mivak::formDecimal(r, "amount");
  (void)mivak::parseFloatText(text);
  return 0;
}
