// The window's dialogs: the analysis dialog, the shortcut dialog, the single choice, and the
// dump exchange's dialogs. Every modal dialog goes through the dialog seam (support/wx), so
// that tests answer them.
#pragma once

#include <wx/wx.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/core/Logger.h"
#include "zyndiag/guiModel.h"
#include "zyndiag/lib/ftp/ZynFTP.h"

namespace zyn::diag {

// A dialog ended by its buttons whether it runs modally or is driven by a test.
class SeamDialog : public wxDialog {
 public:
  using wxDialog::wxDialog;
  // Shows it through the dialog seam; the button's id that ended it.
  int run();
  void finish(int code);
};

struct AnalyzeResult {
  int mode = 0;
  std::vector<std::string> hosts;  // every name of the list, selected or not
};

class AnalyzeDialog : public SeamDialog {
 public:
  AnalyzeDialog(wxWindow* parent, std::shared_ptr<Logger> logger, const std::vector<std::string>& hosts,
                std::function<void(wxWindow*)> openShortcuts);
  // The buttons.
  void addComputer();
  void removeComputers();
  void shortcuts();
  void analyze();  // shows the registry box per host that cannot be reached, then ends with OK
  void close();
  AnalyzeResult result() const;

  wxChoice* modeChoice;
  wxListBox* hostList;

 private:
  std::shared_ptr<Logger> logger_;
  std::function<void(wxWindow*)> openShortcuts_;
};

// Shows the analysis dialog; none when it was closed without "&Analyze".
std::optional<AnalyzeResult> RunAnalyzeDialog(wxWindow* parent, const std::shared_ptr<Logger>& logger,
                                              const std::vector<std::string>& hosts,
                                              std::function<void(wxWindow*)> openShortcuts);

class ShortcutDialog : public SeamDialog {
 public:
  ShortcutDialog(wxWindow* parent, std::shared_ptr<Logger> logger, std::vector<ShortcutEntry> entries);
  // The double click on a listed entry.
  void activate(int index);
  const std::vector<ShortcutEntry>& listed() const { return listed_; }

  wxListBox* list;

 private:
  std::shared_ptr<Logger> logger_;
  std::vector<ShortcutEntry> listed_;
};

// The chosen text, none when cancelled.
std::optional<std::string> GetChoice(wxWindow* parent, const std::string& text, const std::string& caption,
                                     const std::vector<std::string>& choices);

// The dump exchange's dialogs as the window shows them.
class WxExchangeUI : public ExchangeUI {
 public:
  WxExchangeUI(wxWindow* parent, std::function<void()> changed) : parent_(parent), changed_(std::move(changed)) {}
  void errorBox(const std::string& text, const std::string& caption) override;
  void infoBox(const std::string& text, const std::string& caption) override;
  bool confirm(const std::string& text, const std::string& caption) override;
  std::optional<std::string> choose(const std::string& text, const std::string& caption,
                                    const std::vector<std::string>& choices) override;
  std::optional<std::string> enterText(const std::string& text, const std::string& caption,
                                       const std::string& proposed) override;
  void busy(bool on) override;
  void collectionChanged() override;

 private:
  wxWindow* parent_;
  std::function<void()> changed_;
};

}  // namespace zyn::diag
