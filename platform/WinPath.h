// Windows path texts as the programs write them, taken apart for mapping onto a host.
//   C:\x\y             drive path          \\?\C:\x           the same, long-name form
//   \\HOST\C$\x        administrative share \\HOST\share\x    a named share
//   \\?\UNC\HOST\s\x   long-name UNC form   /x/y, x\y          paths of this machine
// Both separators are accepted. "." parts are dropped and ".." takes back one part; a ".."
// that would climb above the drive or share root is refused (WinError 5), as are device
// paths (\\.\) and names with characters Windows forbids (WinError 123).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zyn::platform {

struct WinPath {
  enum class Kind {
    Drive,     // drive letter and parts
    Unc,       // server, share and parts
    Native,    // an absolute path of this machine ("/..."), kept as it is
    Relative,  // relative to the process's working folder, kept as it is
  };
  Kind kind = Kind::Relative;
  char drive = 0;  // upper-case letter for Drive
  std::string server, share;
  std::vector<std::string> parts;
  std::string native;  // for Native and Relative: the text with '/' separators

  // The Windows form: "C:\a\b", "\\HOST\share\a".
  std::string str() const;
};

WinPath ParseWinPath(std::string_view text);

}  // namespace zyn::platform
