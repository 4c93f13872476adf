// Where a profile file named the Windows way lies on Linux.
#pragma once

#include <string>

// The Linux path of `fileName`: "\" becomes "/", and a bare name (no "\", "/" or ":", so no
// folder part at all) lies in the per-user config folder ($XDG_CONFIG_HOME/tavclip, else
// ~/.config/tavclip), the counterpart of the folder where Windows keeps such files. A name with a
// folder part is taken as it stands, relative to the current folder unless it starts with "/":
// "t07:TAVCLIP.INI" is a file of that name in the current folder. Only a write (`forWrite`)
// creates the config folder, mode 0700. Empty when there is no such path; errno then says why
// when the user database, or the config folder, could not be had.
std::string ProfilePath(const char* fileName, bool forWrite);
