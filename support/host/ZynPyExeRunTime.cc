#include "support/host/ZynPyExeRunTime.h"

#include <filesystem>

#include "platform/Host.h"
#include "support/core/Value.h"

namespace zyn {

std::string GetAppPath() {
  // A host may say where the program's files are (a program started on a fixture host).
  if (auto folder = platform::Current().local().programFolder()) return *folder;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw OSError("cannot find the running executable: " + ec.message());
  return exe.parent_path().string();
}

std::string GetExtractedPath() { return GetAppPath(); }

}  // namespace zyn
