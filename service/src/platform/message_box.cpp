#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace mivak::platform {
namespace {

std::string lowerTrim(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

int answerCode(const std::string& word) {
  if (word == "yes" || word == "y") return kAnswerYes;
  if (word == "no" || word == "n") return kAnswerNo;
  if (word == "cancel" || word == "c") return kAnswerCancel;
  if (word == "ok" || word == "o") return kAnswerOK;
  return 0;
}

const char* answerWord(int a) {
  switch (a) {
    case kAnswerYes: return "yes";
    case kAnswerNo: return "no";
    case kAnswerCancel: return "cancel";
    default: return "ok";
  }
}

// Whether the box's buttons include this answer.
bool offered(unsigned buttons, int a) {
  switch (buttons) {
    case kBoxYesNoCancel: return a == kAnswerYes || a == kAnswerNo || a == kAnswerCancel;
    case kBoxYesNo: return a == kAnswerYes || a == kAnswerNo;
    default: return a == kAnswerOK;
  }
}

int safeChoice(unsigned buttons) {
  if (buttons == kBoxYesNoCancel) return kAnswerCancel;
  if (buttons == kBoxYesNo) return kAnswerNo;
  return kAnswerOK;
}

std::mutex gMu;
size_t gNextScripted = 0;

// The next scripted answer, or 0 when the script is absent or used up.
int nextScripted() {
  const char* v = std::getenv("MIVAK_MSGBOX_ANSWERS");
  if (!v) return 0;
  std::vector<std::string> words;
  std::string cur;
  for (const char* p = v;; ++p) {
    if (*p == ',' || *p == '\0') {
      words.push_back(lowerTrim(cur));
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur += *p;
    }
  }
  if (gNextScripted >= words.size()) return 0;
  return answerCode(words[gNextScripted++]);
}

// Asks on the terminal when one is attached; 0 when none is or the input ends.
int askTerminal(unsigned buttons) {
  if (!::isatty(0)) return 0;
  const char* choices = buttons == kBoxYesNoCancel ? "[yes/no/cancel]" : buttons == kBoxYesNo ? "[yes/no]" : "[ok]";
  for (;;) {
    std::fprintf(stderr, "%s ", choices);
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line)) return 0;
    int a = answerCode(lowerTrim(line));
    if (buttons == kBoxOK && lowerTrim(line).empty()) return kAnswerOK;
    if (a && offered(buttons, a)) return a;
  }
}

void record(const std::string& title, const std::string& text, unsigned flags, int answer) {
  const char* path = std::getenv("MIVAK_MSGBOX_LOG");
  if (!path || !*path) return;
  nlohmann::json j = {{"title", title}, {"flags", flags}, {"text", text}, {"answer", answerWord(answer)}};
  std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ssize_t w = ::write(fd, line.data(), line.size());
  (void)w;
  ::close(fd);
}

}  // namespace

int askBox(const std::string& title, const std::string& text, unsigned flags) {
  std::lock_guard lk(gMu);
  unsigned buttons = flags & 0x0f;
  std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  int answer = nextScripted();
  // A scripted answer the box does not offer counts as closing it: the safe choice.
  if (answer && !offered(buttons, answer)) answer = safeChoice(buttons);
  if (!answer) answer = askTerminal(buttons);
  if (!answer) answer = safeChoice(buttons);
  record(title, text, flags, answer);
  return answer;
}

}  // namespace mivak::platform
