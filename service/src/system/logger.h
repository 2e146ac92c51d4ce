// The day log: one file named from the product and the start date, one line per message.
#pragma once
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace mivak {

class AppLogger {
 public:
  // The file is MIVAK_YYYYMMDD.log in `dir`, dated when the logger is made.
  explicit AppLogger(std::string dir);

  // Appends "YYYY-MM-DD hh:mm:ss <message>\r\n"; the file is opened and closed per line.
  // A failure loses the line silently.
  void Print(const std::string& message);

  template <class... A>
  void Printf(fmt::format_string<A...> f, A&&... a) {
    Print(fmt::format(f, std::forward<A>(a)...));
  }

  const std::string& path() const { return path_; }

 private:
  std::mutex mu_;
  std::string dir_;
  std::string path_;
};

}  // namespace mivak
