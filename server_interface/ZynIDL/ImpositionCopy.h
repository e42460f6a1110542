// Copying a tree of imposition files into a server folder: what exists there is kept, and
// nothing is written outside the folder. No ORB here.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// Copies every file below `source` (WalkFiles) to the same relative path below `target`
// (both folders of this machine; `target` must exist), creating the missing folders: an
// existing entry is skipped ("Skipping "rel""), a new file copied ("Copying  "rel"") and
// counted as imported. A path that would leave `target` (an unsafe part, a link whose target
// lies outside it, a file where a folder is needed) is refused with an error line and not
// counted as imported. Relative paths are shown with "\" between their parts.
ImpositionCounts CopyImpositionTree(const std::string& source, const std::string& target, zyn::Logger& logger);

}  // namespace ZynIDL::PRImport
