#include "zynaro_zap/zynaro_zap_pane.h"

#include <filesystem>

#include "platform/Confined.h"
#include "platform/Host.h"
#include "support/host/FileUtil.h"
#include "support/host/W32Registry.h"
#include "zynaro_zap/zynaro_zap.h"

namespace zyn::zap {

MyTextLogger::MyTextLogger(std::shared_ptr<PaneControl> pane, std::shared_ptr<Logger> file)
    : MultiLineTextControlLogger(pane, std::move(file)), pane_(std::move(pane)) {}

std::string MyTextLogger::compose(std::string_view text, int extraIndent) const {
  const int levels = indent() + extraIndent;
  std::string line = "[" + timeStamp() + "]";
  if (levels > 0) line.append(static_cast<std::size_t>(2 * levels), ' ');
  line += ' ';
  line += text;
  return line;
}

void MyTextLogger::info(std::string_view text, int extraIndent) {
  MultiLineTextControlLogger::info(compose(text, extraIndent));
}

void MyTextLogger::inColour(PaneColour colour, const std::function<void()>& write) {
  // The colour belongs to this line alone: no other thread's line may come between.
  std::lock_guard lock(mutex());
  colour_ = colour;
  try {
    write();
  } catch (...) {
    colour_ = PaneColour::Default;
    throw;
  }
  colour_ = PaneColour::Default;
}

void MyTextLogger::warning(std::string_view text, int extraIndent) {
  const std::string line = compose(text, extraIndent);
  inColour(PaneColour::Blue, [&] { MultiLineTextControlLogger::warning(line); });
}

void MyTextLogger::error(std::string_view text, int extraIndent) {
  const std::string line = compose(text, extraIndent);
  inColour(PaneColour::Red, [&] { MultiLineTextControlLogger::error(line); });
}

void MyTextLogger::_write(std::string_view text) {
  try {
    if (pane_) pane_->AppendColoured(text, colour_);
  } catch (...) {
    // The pane may be gone while the worker still logs; the file has the line.
  }
}

std::string CleanupLogFileName(const std::tm& localTime) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &localTime);
  return std::string("Tarn_CleanupTool_") + stamp + ".log";
}

std::string CleanupLogFolder() {
  // A host without a Windows folder (this machine) keeps it in its temporary folder.
  const std::optional<std::string> windows = platform::Current().local().shellFolder(platform::ShellFolder::Windows);
  if (!windows || windows->empty()) return std::filesystem::temp_directory_path().string();
  return *windows + "\\Temp";
}

std::shared_ptr<Logger> OpenCleanupLog(const std::tm& localTime) {
  const std::string folder = CleanupLogFolder();
  const std::string sep = folder.find('\\') == std::string::npos ? "/" : "\\";
  // Made where no file bears the name, so that nothing planted there is written through and
  // no other run's log (one started in the same second) is replaced: a name taken gets a
  // counter. The logger opens this very name in the folder held meanwhile.
  const std::string name = CleanupLogFileName(localTime);
  const std::string stem = name.substr(0, name.size() - 4);
  platform::OpenedEntry entry = WinCall([&] {
    platform::OpenedEntry e = platform::Current().openEntry(folder + sep + name);
    for (int n = 2; n <= 1001; ++n) {
      if (platform::CreateExclusive(e).get() >= 0) return e;
      e.name = stem + "_" + std::to_string(n) + ".log";
    }
    e.name.clear();
    return e;
  });
  if (entry.name.empty())
    throw OSError("cannot write " + folder + sep + name + ": every name is taken");
  std::shared_ptr<Logger> log =
      SetupConsoleLogger(platform::FdPath(entry.folder.get()) + "/" + entry.name, true);
  setLogger(log);
  return log;
}

bool StartCleanup(const std::tm& localTime, std::ostream& err) {
  try {
    LoadModule();
  } catch (const std::exception& e) {
    err << "The installation cannot be read: " << e.what() << "\n";
    return false;
  }
  try {
    OpenCleanupLog(localTime);
  } catch (const std::exception& e) {
    err << "The log file cannot be opened: " << e.what() << "\n";
    return false;
  }
  return true;
}

}  // namespace zyn::zap
