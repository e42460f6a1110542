// The desktop window of zyndiag: a server dump as a tree with a text pane, an item table and
// a problem table; a new analysis in a worker thread; dumps opened and saved as files and
// exchanged over FTP; shortcuts; defragmentation of the database files in a worker thread.
//
// The window thread owns the controls, the collection and the tree. A worker never touches
// them: its status lines and its end are posted to the window thread, and an analysis hands
// its dump over as the file serverdump.zip, read only once the worker saved it completely.
#pragma once

#include <wx/wx.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/core/Logger.h"
#include "zyndiag/Options.h"
#include "zyndiag/collectZynDiag.h"
#include "zyndiag/guiModel.h"
#include "zyndiag/lib/ftp/ZynFTP.h"
#include "zyndiag/lib/report/treeNodes.h"
#include "zyndiag/window/zyndiag_guiWXG.h"

namespace zyn::ZynWX {
class ListManager;
}

namespace zyn::diag {

class DiagTreeMgr;

// What the window reaches beyond its dump; the defaults are the real facilities.
struct WindowEnv {
  CollectionEnv collection;
  std::string workDir = ".";  // the current folder: serverdump.zip, tmp.zip, downloads
  // A connection to the dump exchange server; default: the settings file's.
  std::function<std::unique_ptr<FTP>(const std::shared_ptr<Logger>&, const RunParams&)> openFTP;
};

class MyFrame_ZynDiag : public MyFrame_ZynDiagBase {
 public:
  MyFrame_ZynDiag(std::shared_ptr<Logger> logger, const Options& options, RunParams& params,
                  ServerDumpDataCollection& collection, std::shared_ptr<WindowEnv> env);
  ~MyFrame_ZynDiag() override;

  // The menu actions.
  void EventCollect();
  void EventOpenFileDump();
  void EventSaveDump();
  void EventOpenFTP();
  void EventSaveFTP();
  void EventShortcuts(wxWindow* parent);
  void EventDefrag();
  void EventReadme();

  void UpdateTree();
  // Whether a worker (analysis or defragmentation) runs.
  bool workerRunning() const { return worker_.joinable(); }

  // For tests: the controls and menu items.
  wxTreeCtrl* tree() const { return tree_ctrl_1; }
  wxTextCtrl* textPane() const { return text_ctrl_1; }
  wxListCtrl* itemTable() const { return list_ctrl_1; }
  wxListCtrl* problemTable() const { return list_ctrl_2; }
  wxMenuItem* analyzeItem() const { return analyzeItem_; }
  wxMenuItem* saveItem() const { return saveItem_; }
  wxMenuItem* saveFtpItem() const { return saveFtpItem_; }
  wxMenuItem* defragItem() const { return defragItem_; }
  const std::shared_ptr<StatusLogger>& statusLogger() const { return status_; }
  Preferences& preferences() { return *prefs_; }
  CollectionEnv& collectionEnv() { return env_->collection; }

 private:
  void buildMenus();
  void selectNode(const NodePtr& node);
  void setWorkerRunning(bool running);
  void joinWorker();
  // After a close put off while a worker ran: closes the window, true.
  bool closeAfterWorker();
  void consumeCollect(bool produced);
  ExchangeEnv exchangeEnv();

  std::shared_ptr<Logger> logger_;
  std::shared_ptr<StatusLogger> status_;
  Options options_;
  RunParams& params_;
  ServerDumpDataCollection& collection_;
  std::shared_ptr<WindowEnv> env_;
  std::unique_ptr<Preferences> prefs_;
  std::unique_ptr<DiagTreeMgr> treeMgr_;
  std::unique_ptr<ZynWX::ListManager> items_, problems_;
  wxMenuItem* analyzeItem_ = nullptr;
  wxMenuItem* saveItem_ = nullptr;
  wxMenuItem* saveFtpItem_ = nullptr;
  wxMenuItem* defragItem_ = nullptr;
  wxMenuItem* shortcutsItem_ = nullptr;
  // Read once: a running analysis changes the run parameters.
  std::string localHost_, localAppDir_, resourceDir_;
  std::thread worker_;
  // A close asked for while the worker ran: done when the worker has ended.
  bool closeWhenDone_ = false;
  std::string workerClosingText_;
};

// The status line while a close waits for a worker.
inline constexpr const char* kClosesAfterAnalysisText = "The window closes when the analysis has ended.";
inline constexpr const char* kClosesAfterDefragText = "The window closes when the defragmentation has ended.";

// The frame as the application starts it: created, its icons set, shown, the run parameters
// completed, and the analysis dialog posted to open once the event loop runs.
MyFrame_ZynDiag* StartMainFrame(const std::shared_ptr<Logger>& logger, const Options& options, RunParams& params,
                                ServerDumpDataCollection& collection, std::shared_ptr<WindowEnv> env);

// The window's run (the driver's runGUI): returns when the window closes, true; false at
// once when the window toolkit cannot start (no display).
bool runGUI(const std::shared_ptr<Logger>& logger, const Options& options, RunParams& params,
            ServerDumpDataCollection& collection);

}  // namespace zyn::diag
