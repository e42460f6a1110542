// A host's state as text, for comparing it before and after a clean-up: the registry,
// the files on its drives, services, shares, processes and scheduled tasks, one line per
// item, in a fixed order; and the lines two snapshots differ in.
#pragma once

#include <string>

#include "platform/Host.h"

namespace zyn::platform {

// Sections "[registry]", "[files]", "[services]", "[shares]", "[processes]", "[tasks]".
// Registry lines: the key ("HKEY_LOCAL_MACHINE\SOFTWARE\Tarn"), and per value the key, a
// blank and the value's line as a .reg file writes it ("Folder"="C:\\Tarn", one line).
// Files: "C:\Tarn\x.txt (12 bytes)", folders "C:\Tarn\"; services "Name State" with the
// Win32_Service state text; shares "NAME PATH"; processes "pid image"; tasks by name.
std::string HostSnapshot(Host& host);

// The lines of `before` that `after` lacks ("- line") and those it adds ("+ line"), each
// under its section's heading, sections in order; "" when they hold the same lines.
std::string DiffSnapshots(const std::string& before, const std::string& after);

}  // namespace zyn::platform
