// Things shown on the computer's own desktop: message boxes, the browser, the file manager.
#pragma once
#include <functional>
#include <string>

#include "system/result.h"

namespace mivak::platform {

// Shows a message to the person at the computer. Here: the title and text on standard
// error and, when `alsoLog` is given, as one line through it (the service passes its day
// log); nothing blocks. Returns 1, the answer of a box with one OK button.
int messageBox(const std::string& title, const std::string& text,
               const std::function<void(const std::string&)>& alsoLog = nullptr);

// Message-box flags and answers, with the values the installer's boxes are specified in.
inline constexpr unsigned kBoxOK = 0, kBoxYesNoCancel = 3, kBoxYesNo = 4;
inline constexpr unsigned kIconError = 16, kIconQuestion = 32, kIconWarning = 48, kIconInfo = 64;
inline constexpr int kAnswerOK = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7;

// A message box that asks: `flags` is the buttons (low nibble) plus the icon. The answer is
// taken, in this order, from the scripted answers in MIVAK_MSGBOX_ANSWERS (a comma list of
// yes, no, cancel, ok, consumed one per box by this process), from the person at a terminal
// on standard input, from the person at a graphical desktop (DISPLAY or WAYLAND_DISPLAY set)
// through zenity or xmessage, else the safe choice: Cancel when the box has it, else No,
// else OK. When MIVAK_MSGBOX_LOG names a file, each box is appended to it as one JSON line
// ({"title","flags","text","answer"}), so a run without a desktop can be followed.
int askBox(const std::string& title, const std::string& text, unsigned flags);

// A box whose answer was decided beforehand (a run that must not stop to ask): shown on
// standard error with its answer and recorded like askBox; returns `answer`.
int answeredBox(const std::string& title, const std::string& text, unsigned flags, int answer);

// Whether askBox can reach anyone: scripted answers, a terminal on standard input, or (when
// `onThisDesktop`) a dialog program on a graphical desktop. When not, every box takes its
// safe choice.
bool boxesCanBeAnswered(bool onThisDesktop = true);

// Whether this process runs on a graphical desktop (DISPLAY or WAYLAND_DISPLAY set).
bool onGraphicalDesktop();

// A notice on the graphical desktop for a program that cannot ask there (notify-send, else
// the dialog program); false when nothing can show it.
bool desktopNotice(const std::string& title, const std::string& text);

// Opens a URL in an application window: chromium --app when present, else xdg-open.
// Absence is reported, never fatal. When the environment variable MIVAK_OPEN_WITH names a
// program, that program is run with the URL instead (and awaited): the hook that lets a
// session without a desktop observe the window being opened.
Status openURL(const std::string& url);

// Opens a folder in the file manager (xdg-open, or MIVAK_OPEN_WITH as above).
Status openFolder(const std::string& path);

// The machine's own identity: /etc/machine-id, then /var/lib/dbus/machine-id; "" when none.
std::string machineGuid();

}  // namespace mivak::platform
