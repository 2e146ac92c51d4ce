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
