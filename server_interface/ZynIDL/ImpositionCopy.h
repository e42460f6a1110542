// Copying a tree of imposition files into a server folder: what exists there is kept, and
// nothing is written outside the folder. No ORB here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Confined.h"

namespace zyn {
class Logger;
}

namespace ZynIDL::PRImport {

struct ImpositionCounts {
  int found = 0, imported = 0;
};

// The parts of a file's path relative to the copied folder as they may be written below
// the server folder; nothing for a part that is empty, "." or "..", or holds a separator,
// a drive colon or a control character.
std::optional<std::vector<std::string>> SafeRelativeParts(const std::vector<std::string>& parts);

// Copies every file below `source` (as WalkFiles lists them) to the same relative path
// below `target`, creating the missing folders: an existing entry is skipped ("Skipping
// "rel""), a new file copied ("Copying  "rel"") and counted as imported. A path that would
// leave `target` (an unsafe part, a link whose target lies outside it, a file where a
// folder is needed) is refused with an error line and not counted as imported. Relative
// paths are shown with "\" between their parts. Both folders are held open: every folder
// and file below is reached from them, a link below `target` is followed only by walking its
// target again from `target` while it stays below, and files are created exclusively, so
// that nothing swapped in during the copy leads out of either folder.
ImpositionCounts CopyImpositionTree(const zyn::platform::Root& source, const zyn::platform::Root& target,
                                    zyn::Logger& logger);
// The same for two folders of this machine, each opened once (`target` must exist).
ImpositionCounts CopyImpositionTree(const std::string& source, const std::string& target, zyn::Logger& logger);

}  // namespace ZynIDL::PRImport
