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
#include "platform/process.h"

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

// The dialog program of a graphical desktop: zenity, else xmessage; "" when there is none
// or no desktop to show it on.
std::string dialogProgram() {
  if (!onGraphicalDesktop()) return "";
  for (const char* p : {"zenity", "xmessage"}) {
    std::string full = findOnPath(p);
    if (!full.empty()) return full;
  }
  return "";
}

// A person answers a dialog in their own time; an abandoned one ends within the day.
constexpr std::chrono::hours kDialogLimit{8};

// Asks through the desktop's dialog program; 0 when there is none or it could not ask.
int askGraphical(const std::string& title, const std::string& text, unsigned flags) {
  std::string prog = dialogProgram();
  if (prog.empty()) return 0;
  unsigned buttons = flags & 0x0f, icon = flags & 0xf0;
  ProcessSpec job;
  job.program = prog;
  job.deadline = kDialogLimit;
  if (prog.size() >= 7 && prog.compare(prog.size() - 7, 7, "xmessage") == 0) {
    // xmessage exits with the value of the button pressed.
    const char* list = buttons == kBoxYesNoCancel ? "Yes:6,No:7,Cancel:2" : buttons == kBoxYesNo ? "Yes:6,No:7" : "OK:1";
    job.args = {"-title", title, "-center", "-buttons", list, "-default", buttons == kBoxOK ? "OK" : "Yes", text};
    auto r = runProcess(job);
    if (!r || r->signal != 0 || r->timedOut) return 0;
    int a = r->exitCode;
    return offered(buttons, a) ? a : 0;
  }
  std::string kind = buttons != kBoxOK ? "--question"
                     : icon == kIconError ? "--error"
                     : icon == kIconWarning ? "--warning"
                                            : "--info";
  job.args = {kind, "--no-markup", "--title=" + title, "--text=" + text};
  if (buttons == kBoxOK) {
    job.args.push_back("--ok-label=OK");
  } else {
    job.args.insert(job.args.end(), {"--ok-label=Yes", "--cancel-label=No"});
    if (buttons == kBoxYesNoCancel) job.args.push_back("--extra-button=Cancel");
  }
  auto r = runProcess(job);
  if (!r || r->signal != 0 || r->timedOut) return 0;
  if (buttons == kBoxOK) return r->exitCode == 0 ? kAnswerOK : 0;
  if (r->exitCode == 0) return kAnswerYes;
  // The extra button answers 1 and prints its label; 1 alone is the No button. Closing the
  // window (also 1 with nothing printed in some versions) cannot be told from No, which is
  // the safe choice of a yes/no box; a Yes/No/Cancel box treats it as Cancel.
  if (r->exitCode == 1) {
    if (buttons == kBoxYesNoCancel && r->output.find("Cancel") != std::string::npos) return kAnswerCancel;
    return kAnswerNo;
  }
  return 0;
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

bool onGraphicalDesktop() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* d = std::getenv(v);
    if (d && *d) return true;
  }
  return false;
}

int askBox(const std::string& title, const std::string& text, unsigned flags) {
  std::lock_guard lk(gMu);
  unsigned buttons = flags & 0x0f;
  std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  int answer = nextScripted();
  // A scripted answer the box does not offer counts as closing it: the safe choice.
  if (answer && !offered(buttons, answer)) answer = safeChoice(buttons);
  if (!answer) answer = askTerminal(buttons);
  if (!answer) answer = askGraphical(title, text, flags);
  if (!answer) answer = safeChoice(buttons);
  record(title, text, flags, answer);
  return answer;
}

int answeredBox(const std::string& title, const std::string& text, unsigned flags, int answer) {
  std::lock_guard lk(gMu);
  std::fprintf(stderr, "[%s] %s\n-> %s\n", title.c_str(), text.c_str(), answerWord(answer));
  std::fflush(stderr);
  record(title, text, flags, answer);
  return answer;
}

bool boxesCanBeAnswered(bool onThisDesktop) {
  const char* scripted = std::getenv("MIVAK_MSGBOX_ANSWERS");
  return (scripted && *scripted) || ::isatty(0) || (onThisDesktop && !dialogProgram().empty());
}

bool desktopNotice(const std::string& title, const std::string& text) {
  if (!onGraphicalDesktop()) return false;
  ProcessSpec job;
  job.deadline = kDialogLimit;
  if (std::string p = findOnPath("notify-send"); !p.empty()) {
    // A notification stays on the screen without holding this program.
    job.program = p;
    job.deadline = std::chrono::seconds(10);
    job.args = {"--urgency=critical", "--", title, text};
  } else if (std::string z = dialogProgram(); !z.empty()) {
    job.program = z;
    job.args = z.size() >= 6 && z.compare(z.size() - 6, 6, "zenity") == 0
                   ? std::vector<std::string>{"--error", "--no-markup", "--title=" + title, "--text=" + text}
                   : std::vector<std::string>{"-title", title, "-center", text};
  } else {
    return false;
  }
  auto r = runProcess(job);
  return r && r->exitCode == 0;
}

}  // namespace mivak::platform
