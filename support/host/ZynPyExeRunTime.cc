#include "support/host/ZynPyExeRunTime.h"

#include <filesystem>

#include "support/core/Value.h"

namespace zyn {

std::string GetAppPath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw OSError("cannot find the running executable: " + ec.message());
  return exe.parent_path().string();
}

std::string GetExtractedPath() { return GetAppPath(); }

}  // namespace zyn
