// A fresh folder for one benchmark run's files, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

class ScratchFolder {
 public:
  // A new folder "<name>.XXXXXX" below base, as an absolute path (the outside programs run
  // in folders of their own); ok() is false when it cannot be made.
  ScratchFolder(const std::filesystem::path& base, const std::string& name) {
    std::error_code ec;
    std::string folder = (std::filesystem::absolute(base, ec) / (name + ".XXXXXX")).string();
    if (::mkdtemp(folder.data()) != nullptr) path_ = folder;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace bench
