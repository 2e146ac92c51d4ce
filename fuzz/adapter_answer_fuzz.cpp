// The reading of an adapter's standard output: any bytes give one JSON object or an error,
// and the answer helpers read any value without throwing.
#include <cstdint>
#include <string_view>

#include "terminals/answer_values.h"
#include "terminals/device_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view out(reinterpret_cast<const char*>(data), size);
  auto answer = mivak::parseBridgeJSON(out);
  if (!answer) return 0;
  for (const char* key : {"ok", "error", "serial_no", "rows", "users", "duration_ms"}) {
    (void)mivak::answerText(*answer, key);
    (void)mivak::answerInt(*answer, key);
    for (const auto& row : mivak::answerList(*answer, key)) {
      (void)mivak::answerText(row, "device_user_id");
      (void)mivak::answerInt(row, "verify_mode");
    }
  }
  return 0;
}
