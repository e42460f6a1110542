// A fresh folder for one benchmark run's files, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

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

// A file of pseudo-random bytes (its folders made): nothing for a compressor to find, cheap
// to make; other seeds give other bytes.
inline void WritePseudoRandom(const std::filesystem::path& p, std::uint64_t bytes, std::uint64_t seed = 0) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> block(8192);
  std::uint64_t x = 0x9E3779B97F4A7C15u + seed * 0xD1B54A32D192ED03u;
  for (std::uint64_t done = 0; done < bytes;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const std::uint64_t n = std::min<std::uint64_t>(bytes - done, block.size() * sizeof block[0]);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

}  // namespace bench
