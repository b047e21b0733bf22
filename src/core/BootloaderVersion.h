#pragma once

#include <string>

// The bootloader's version as the window prints it: "MAJOR:MINOR" in lower-case hex,
// so 1.10 is "1:a". Every face (the window, the upgrade's lines and events, the scan,
// the fleet's table) shows it this one way.
std::string VersionText(unsigned major, unsigned minor);
