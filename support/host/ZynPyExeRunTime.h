// Where the running program's own files are.
#pragma once

#include <string>

namespace zyn {

// The folder holding the program's data files (bitmaps, icons, helper programs). The
// programs are not unpacked at start here, so this is the folder of the executable.
std::string GetExtractedPath();
// The folder of the running executable, or the program folder its host names.
std::string GetAppPath();

}  // namespace zyn
