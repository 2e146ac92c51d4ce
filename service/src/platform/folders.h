// The system folders the service keeps its files in, on this platform.
#pragma once
#include <string>

namespace mivak::platform {

// The value of an environment variable; "" when it is unset.
std::string envValue(const char* name);

// The user's home folder: $HOME, or `fallback` when it is unset or empty (callers differ in
// where files of a user without a home should go).
std::string homeDir(const std::string& fallback);

// The folder that stands for "/" in the machine's fixed folders (/var/lib, /opt): "" unless
// MIVAK_SYSTEM_PREFIX names another one (tests lay out a whole machine in their own folder).
std::string systemPrefix();

// The data folder of the machine, the same for every user: $ProgramData when set, else
// /var/lib. What the installer records of an installation lies there.
std::string machineDataDir();

// The data folder of this process: $ProgramData when set; else /var/lib for root and
// $XDG_DATA_HOME (or ~/.local/share) for other users.
std::string programDataDir();

// The folder programs are installed into: $ProgramFiles when set; else /opt for root and
// ~/.local/opt for other users.
std::string programFilesDir();

// The temporary folder: $TMPDIR or /tmp.
std::string tempDir();

// The computer's name: $COMPUTERNAME when set, else the host name.
std::string computerName();

// The running program's own file, or "" when it cannot be told.
std::string selfExecutable();

// The folder that holds `file`: "." for a bare name, "/" for a file at the top.
std::string folderOf(const std::string& file);

// The canonical form of an existing path (links and "." and ".." resolved); "" when it
// cannot be resolved.
std::string canonicalPath(const std::string& path);

}  // namespace mivak::platform
