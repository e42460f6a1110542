// What lies below a folder, for tests that check nothing outside a root changed.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace zyn::test {

// Path, kind, mode and content of everything below a folder held open (so that a folder
// exchanged under its name is still the one listed).
inline std::map<std::string, std::string> TreeListing(int folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  const fs::path base = "/proc/self/fd/" + std::to_string(folder);
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string what = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      what += ":" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    out[fs::relative(it->path(), base).string()] = what;
  }
  return out;
}

}  // namespace zyn::test
