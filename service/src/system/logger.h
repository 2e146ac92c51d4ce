// The day log: one file named from the product and the start date, one line per message.
#pragma once
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace mivak {

// The most bytes of one message a line keeps. A message is the writer's own sentence with
// a code or a count in it; anything longer carries data that has no place in the log (an
// answer, a body a parser quoted), and one huge line would make the file unreadable.
inline constexpr size_t kLogMessageMaxBytes = 2000;

// The message as its line holds it: line breaks and other control characters become
// spaces, so one message is one line; past kLogMessageMaxBytes it is cut at a character's
// start and ends with the size it had ("... [cut, N bytes]").
std::string logLineText(std::string_view message);

class AppLogger {
 public:
  // The file is MIVAK_YYYYMMDD.log in `dir`, dated when the logger is made.
  explicit AppLogger(std::string dir);

  // Appends "YYYY-MM-DD hh:mm:ss <message>\r\n" (the message bounded by logLineText); the
  // file is opened and closed per line. A failure loses the line silently.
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
