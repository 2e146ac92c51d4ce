// Things shown on the computer's own desktop: message boxes, the browser, the file manager.
#pragma once
#include <string>

#include "system/result.h"

namespace mivak::platform {

// Shows a message to the person at the computer. Here: the title and text on standard
// error (nothing blocks). Returns 1, the answer of a box with one OK button.
int messageBox(const std::string& title, const std::string& text);

// Opens a URL in an application window: chromium --app when present, else xdg-open.
// Absence is reported, never fatal.
Status openURL(const std::string& url);

// Opens a folder in the file manager.
Status openFolder(const std::string& path);

// The machine's own identity: /etc/machine-id, then /var/lib/dbus/machine-id; "" when none.
std::string machineGuid();

}  // namespace mivak::platform
