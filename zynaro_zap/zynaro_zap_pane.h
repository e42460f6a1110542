// The clean-up window's log pane without the window: the line the window logger writes,
// the colour each line carries to the pane, and the log file the tool opens at start.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "support/core/Logger.h"

namespace zyn::zap {

enum class PaneColour { Default, Blue, Red };

// The log pane: text with the colour it is shown in. Any thread may append; the pane
// keeps the order of the appends.
class PaneControl : public TextControl {
 public:
  virtual void AppendColoured(std::string_view text, PaneColour colour) = 0;
  void AppendText(std::string_view text) override { AppendColoured(text, PaneColour::Default); }
};

// The window logger, chained in front of the file logger: information, warning and error
// lines get "[%Y-%m-%d %H:%M:%S]", two blanks per indentation level and one blank before
// their text, in the file and in the pane; warnings are blue in the pane, errors red.
// Its own level is information: debug lines reach only the file.
class MyTextLogger : public MultiLineTextControlLogger {
 public:
  MyTextLogger(std::shared_ptr<PaneControl> pane, std::shared_ptr<Logger> file);
  void info(std::string_view text, int extraIndent = 0) override;
  void warning(std::string_view text, int extraIndent = 0) override;
  void error(std::string_view text, int extraIndent = 0) override;
  void _write(std::string_view text) override;

 private:
  std::string compose(std::string_view text, int extraIndent) const;
  void inColour(PaneColour colour, const std::function<void()>& write);
  std::shared_ptr<PaneControl> pane_;
  PaneColour colour_ = PaneColour::Default;  // of the line being written; under the lock
};

// "Tarn_CleanupTool_20240105_081500.log"
std::string CleanupLogFileName(const std::tm& localTime);
// Temp below the current host's Windows folder (a fixture host without WINDIR has its
// C:\Windows; one whose WINDIR is no path on its drives is refused, WinError 13); a host
// without a Windows folder (this machine) gives its temporary folder.
std::string CleanupLogFolder();
// The module-wide logger on the tool's log file, opened through SetupConsoleLogger, made
// the module's logger and returned. The file is made anew (never written through or over a
// name already there: a taken name gets "_2", "_3" ... before ".log") and gets every line
// at once.
std::shared_ptr<Logger> OpenCleanupLog(const std::tm& localTime);
// What the program does before its window: the module loaded from the installation, then
// its log opened. False, with the reason on err, when either fails: there is nothing to log
// into and no window yet.
bool StartCleanup(const std::tm& localTime, std::ostream& err);

}  // namespace zyn::zap
