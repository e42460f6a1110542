/*
 * Builds the diagnostic window and runs its menu actions. Showing a dump goes through UpdateTree,
 * which builds the node tree from the collection, gives it to the tree manager and clears the
 * panes; a selection in the tree then comes back through selectNode, which fills them. The
 * analysis and the defragmentation share one thread object, and a worker counts as running until
 * it is joined, not merely until its function returns. Both end by posting a step to the window
 * thread that first asks closeAfterWorker whether a close is pending, then joins and enables the
 * menu items again. runGUI starts the toolkit, and StartMainFrame creates the frame before the run
 * parameters are completed.
 */
#include "zyndiag/window/zyndiag_gui.h"

#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/image.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

#include "platform/Host.h"
#include "support/archive/ZynZIP.h"
#include "support/host/FileUtil.h"
#include "support/wx/ZynWX.h"
#include "zyndiag/lib/ftp/ZynFTP.h"
#include "support/diag/diagUtils.h"
#include "zyndiag/lib/report/zyndiag_controller.h"
#include "zyndiag/window/zyndiag_gui_helper.h"
#include "support/wx/WxText.h"

namespace zyn::diag {

namespace fs = std::filesystem;

namespace {

using wxtext::W;

// The local file of a name in a folder of the host; a folder the host layer cannot map (a
// drive the host lacks) leaves the name below it as text, which then names nothing.
std::string InFolder(const std::string& folder, const std::string& name) {
  try {
    return (LocalPath(folder) / name).string();
  } catch (const std::exception&) {
    return PathJoin(folder, name);
  }
}

// The table's heading and its rows are windows of their own. Scrolled sideways by the
// mouse wheel, the heading is painted before the new position is set and stays where the
// rows were: out of line, or blank. Whenever one of them paints at another position than
// the other last did, the other is painted anew.
void KeepHeadingInLine(wxListCtrl* list) {
  // The paint handlers share this map and keep it alive after the function returns. A part enters
  // it at its first paint, so nothing is compared until two parts have painted.
  auto painted = std::make_shared<std::map<wxWindow*, int>>();
  for (wxWindow* part : list->GetChildren()) {
    part->Bind(wxEVT_PAINT, [list, part, painted](wxPaintEvent& e) {
      // Skip passes the event on to the control's own painting; without it the part would stay
      // undrawn.
      e.Skip();
      int x = 0;
      list->GetViewStart(&x, nullptr);
      (*painted)[part] = x;
      // The refreshing settles by itself. If the heading last painted at 0 and the rows now paint
      // at 5, the heading is refreshed, paints at 5 and finds the rows at 5 too, so no further
      // refresh follows.
      for (const auto& [other, at] : *painted)
        if (other != part && at != x) other->Refresh();
    });
  }
}

// A node of the dump tree as the tree manager sees it; children are made when an item
// first opens.
class DiagTreeNode : public ZynWX::TreeNode {
 public:
  explicit DiagTreeNode(diag::NodePtr node) : node_(std::move(node)) {}
  std::string getTreeLabel() const override { return node_->getTreeLabel(); }
  bool hasTreeChildren() const override { return node_->hasTreeChildren(); }
  // Wraps one level only, and makes new wrappers at each call. The wrappers share the dump nodes
  // beneath them, so node() leads to the same dump node whichever wrapper is asked.
  std::vector<std::shared_ptr<ZynWX::TreeNode>> getTreeChildren() override {
    std::vector<std::shared_ptr<ZynWX::TreeNode>> out;
    for (const auto& c : node_->getTreeChildren()) out.push_back(std::make_shared<DiagTreeNode>(c));
    return out;
  }
  std::string getTreeIcon() const override { return node_->getTreeIcon(); }
  const diag::NodePtr& node() const { return node_; }

 private:
  diag::NodePtr node_;
};

}  // namespace

// Turns a selection in the tree control into a call with the dump node behind it. It stands
// outside the unnamed namespace because the header declares it for the frame's unique_ptr.
class DiagTreeMgr : public ZynWX::TreeCtrlMgr {
 public:
  DiagTreeMgr(wxWindow* parent, wxTreeCtrl* tree, std::string bitmaps, std::function<void(const diag::NodePtr&)> select)
      : TreeCtrlMgr(parent, tree, std::move(bitmaps)), select_(std::move(select)) {}

 protected:
  void handleSelectionChanged(const wxTreeItemId&, const ZynWX::NodePtr& node) override {
    auto d = std::dynamic_pointer_cast<DiagTreeNode>(node);
    // No node, or a node of another type, is reported as null, which selectNode takes as "hide all
    // panes".
    select_(d ? d->node() : nullptr);
  }

 private:
  std::function<void(const diag::NodePtr&)> select_;
};

// params and collection are kept by reference and must outlive the frame, while options is copied.
// A null env is replaced by a default one, so env_ can be used without a check. The order in the
// body matters: the tree manager, the list managers and the menus must exist before UpdateTree
// uses them.
MyFrame_ZynDiag::MyFrame_ZynDiag(std::shared_ptr<Logger> logger, const Options& options, RunParams& params,
                                 ServerDumpDataCollection& collection, std::shared_ptr<WindowEnv> env)
    : MyFrame_ZynDiagBase(nullptr, wxID_ANY, W("ZynDiag " + shortVersion(programVersion))),
      logger_(std::move(logger)),
      options_(options),
      params_(params),
      collection_(collection),
      env_(env ? std::move(env) : std::make_shared<WindowEnv>()),
      localHost_(params.text(kLocalHost)),
      localAppDir_(params.text(kLocalAppDir)),
      resourceDir_(params.text(kExtractedAppDir)) {
  // Status lines may come from a worker: the text is set on the window thread.
  // Once the window waits to close, the status bar keeps saying so.
  status_ = std::make_shared<StatusLogger>(logger_, [this](const std::string& text) {
    // closeWhenDone_ is a plain bool, so it is read on the window thread only: at once here, or
    // inside the posted call below. The posted call therefore also sees a close requested after
    // the worker sent its line.
    if (wxThread::IsMain()) {
      if (!closeWhenDone_) SetStatusText(W(text));
    } else {
      CallAfter([this, text] {
        if (!closeWhenDone_) SetStatusText(W(text));
      });
    }
  });
  // The frame's icon: zyndiag.ico of the current folder; failures are ignored (the
  // application sets its own icon next).
  {
    // While this object lives, the toolkit's own log messages, such as those of a failed icon
    // load, are suppressed.
    wxLogNull quiet;
    const std::string ico = InFolder(env_->workDir, "zyndiag.ico");
    if (fs::exists(ico)) {
      wxIcon icon;
      if (icon.LoadFile(W(ico), wxBITMAP_TYPE_ICO)) SetIcon(icon);
    }
  }
  prefs_ = std::make_unique<Preferences>(logger_, PathJoin(localAppDir_, kPrefsFileName));
  const std::string bitmaps = InFolder(resourceDir_, "bitmaps");
  treeMgr_ = std::make_unique<DiagTreeMgr>(this, tree_ctrl_1, bitmaps, [this](const diag::NodePtr& n) { selectNode(n); });
  items_ = std::make_unique<ZynWX::ListManager>(this, list_ctrl_1, std::vector<std::string>{});
  problems_ = std::make_unique<ZynWX::ListManager>(this, list_ctrl_2, std::vector<std::string>{"Status", "Message", "Solution"});
  KeepHeadingInLine(list_ctrl_1);
  KeepHeadingInLine(list_ctrl_2);
  buildMenus();
  // Waiting for a worker here would freeze the window for as long as the worker runs: the
  // close is put off until the worker's end reaches the window thread.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    // A close that cannot be vetoed, like the Close(true) of closeAfterWorker, passes this test
    // and goes on to the join. There a worker that still runs is waited for.
    if (workerRunning() && e.CanVeto()) {
      e.Veto();
      closeWhenDone_ = true;
      SetStatusText(W(workerClosingText_));
      return;
    }
    joinWorker();
    // Skip hands the event to the default handler, which destroys the frame.
    e.Skip();
  });
  UpdateTree();
}

MyFrame_ZynDiag::~MyFrame_ZynDiag() {
  // The worker uses members of the frame, and destroying a std::thread that is still joinable ends
  // the program, so the join comes before anything is torn down.
  joinWorker();
  // The managers unbind from the controls, which go with the frame.
  items_.reset();
  problems_.reset();
  treeMgr_.reset();
}

void MyFrame_ZynDiag::buildMenus() {
  auto* bar = new wxMenuBar;
  auto bind = [this](wxMenu* menu, const std::string& label, const std::string& help, std::function<void()> action) {
    return ZynWX::AppendAndBindMenu(menu, 0, label, help, this, [action = std::move(action)](wxCommandEvent&) { action(); });
  };
  auto* file = new wxMenu;
  analyzeItem_ = bind(file, "&Analyze System", "Collect and analyze system information", [this] { EventCollect(); });
  file->AppendSeparator();
  bind(file, "Open", "Open a dump", [this] { EventOpenFileDump(); });
  saveItem_ = bind(file, "Save as\tCtrl+S", "Save a dump", [this] { EventSaveDump(); });
  file->AppendSeparator();
  bind(file, "Open from KV-FTP", "Open a dump from the KV-FTP server", [this] { EventOpenFTP(); });
  saveFtpItem_ = bind(file, "Save to KV-FTP", "Save a dump to the KV-FTP server", [this] { EventSaveFTP(); });
  file->AppendSeparator();
  // Exit takes the same way as the window's close button, so a running worker puts it off too.
  bind(file, "E&xit", "Terminate the program", [this] { Close(); });
  bar->Append(file, "&File");
  auto* tools = new wxMenu;
  shortcutsItem_ = bind(tools, "&Shortcuts", "Open the shortcuts dialog", [this] { EventShortcuts(this); });
  defragItem_ = bind(tools, "&Defragment Database Files", "Defragment database files", [this] { EventDefrag(); });
  bar->Append(tools, "&Tools");
  auto* help = new wxMenu;
  bind(help, "Readme", "Open the ZynDiagReadme.pdf", [this] { EventReadme(); });
  bar->Append(help, "&Help");
  SetMenuBar(bar);
}

void MyFrame_ZynDiag::UpdateTree() {
  std::vector<std::string> failed;
  diag::NodePtr root;
  try {
    // Parts that fail are named in failed while a root may still be returned: the user then gets
    // one message and the tree of what could be built. An exception leaves root null, and the tree
    // is emptied.
    root = buildTreeNodes(status_, params_.values, collection_, &failed);
  } catch (const std::exception&) {
    logger_->exception("Building the tree failed", 0, true);
    failed.push_back("main");
  }
  if (!failed.empty()) ZynWX::Dialogs().messageBox(this, kTreeErrorText, kTreeErrorCaption, wxOK | wxICON_ERROR);
  treeMgr_->SetRoot(root ? std::make_shared<DiagTreeNode>(root) : nullptr);
  if (root) tree_ctrl_1->Expand(tree_ctrl_1->GetRootItem());
  // The panes may still show a node of the tree just replaced, so they are hidden until something
  // is selected.
  selectNode(nullptr);
  const auto main = collection_.getMainServerDumpData();
  const bool hasData = main && !main->getDataKeys().empty();
  saveItem_->Enable(hasData);
  saveFtpItem_->Enable(hasData);
}

// Fills and shows the panes for which the node has content and hides the others; a null node hides
// all three. A hidden pane keeps its old content, which is replaced before it is shown again.
void MyFrame_ZynDiag::selectNode(const diag::NodePtr& node) {
  const std::string* text = node ? node->getText() : nullptr;
  if (text) text_ctrl_1->ChangeValue(W(*text));
  text_ctrl_1->Show(text != nullptr);

  const Columns* columns = node ? node->getColumns() : nullptr;
  if (columns) {
    items_->setColumns(*columns, false);
    // A node with columns but no list data gives an empty list, so the table appears with its
    // headings and without the rows of the node before.
    std::vector<ZynWX::Row> rows;
    if (const Table* data = node->getListData())
      for (const auto& r : *data) {
        ZynWX::Row row;
        // Values that are not text are turned into their text form, so the table receives text
        // cells only.
        for (const auto& v : r) row.emplace_back(v.isText() ? v : Value(v.str()));
        rows.push_back(std::move(row));
      }
    items_->setList(std::move(rows));
  }
  list_ctrl_1->Show(columns != nullptr);

  const bool problems = node && node->getMessageBoard().getStatus() != kStatusOK;
  if (problems) {
    std::vector<ZynWX::Row> rows;
    for (const auto& [message, solution] : node->getMessageBoard().errors())
      rows.push_back({Value("Error"), Value(message), Value(solution)});
    for (const auto& [message, solution] : node->getMessageBoard().warnings())
      rows.push_back({Value("Warning"), Value(message), Value(solution)});
    problems_->setList(std::move(rows));
  }
  list_ctrl_2->Show(problems);
  // Showing or hiding a control does not move its neighbours; the layout must be redone for the
  // visible panes to share the space.
  window_1_pane_2->Layout();
}

// Calls with true and false must come in pairs, because the toolkit counts nested busy cursors.
// The wxIsBusy test keeps an extra false from ending a cursor that was never begun.
void MyFrame_ZynDiag::setWorkerRunning(bool running) {
  analyzeItem_->Enable(!running);
  defragItem_->Enable(!running);
  // The shortcuts read the run parameters, which an analysis changes.
  shortcutsItem_->Enable(!running);
  if (running)
    wxBeginBusyCursor();
  else if (wxIsBusy())
    wxEndBusyCursor();
}

void MyFrame_ZynDiag::joinWorker() {
  // After the join the thread is no longer joinable, and this is what makes workerRunning() false.
  // Without it a finished worker would block the next analysis or defragmentation.
  if (worker_.joinable()) worker_.join();
}

// The join must precede Close, so that the close handler finds no worker. Callers must return at
// once on true, since the window is on its way out.
bool MyFrame_ZynDiag::closeAfterWorker() {
  if (!closeWhenDone_) return false;
  joinWorker();
  setWorkerRunning(false);
  Close(true);
  return true;
}

void MyFrame_ZynDiag::EventCollect() {
  if (workerRunning()) return;
  status_->info("Initializing...");
  const auto chosen = RunAnalyzeDialog(this, logger_, params_.texts(kHosts), [this](wxWindow* p) { EventShortcuts(p); });
  if (!chosen) return;
  // The parameters are changed here on the window thread, before the worker that reads them
  // exists.
  prepareAnalysis(logger_, options_, params_, chosen->mode, chosen->hosts);
  // The old tree goes away for the time of the analysis. The collection itself is not touched, so
  // UpdateTree can bring the old dump back if the analysis fails.
  treeMgr_->SetRoot(nullptr);
  selectNode(nullptr);
  const std::string dumpFile = InFolder(env_->workDir, kServerDumpFile);
  // The producer: a new collection, saved completely before its end is told.
  auto produce = [this, dumpFile]() -> bool {
    // An exception that left a thread's function would end the program, so a failure is logged
    // here and passed on as false.
    try {
      auto dump = collectServerDump(status_, logger_, options_, params_, env_->collection);
      dump->save(dumpFile);
      return true;
    } catch (const std::exception&) {
      logger_->exception("The analysis failed", 0, true);
      return false;
    }
  };
  if (analysisInWorker()) {
    setWorkerRunning(true);
    workerClosingText_ = kClosesAfterAnalysisText;
    // produce is copied into the thread, since the local one is gone when EventCollect returns.
    // The status text for a delayed close is set before the start, ready for a close at any moment
    // of the run.
    worker_ = std::thread([this, produce] {
      const bool produced = produce();
      CallAfter([this, produced] { consumeCollect(produced); });
    });
  } else {
    // Without a worker the same two steps run one after the other on the window thread; the join
    // in consumeCollect then finds nothing to wait for.
    setWorkerRunning(true);
    consumeCollect(produce());
  }
}

void MyFrame_ZynDiag::consumeCollect(bool produced) {
  if (closeAfterWorker()) return;
  joinWorker();
  status_->info("Updating Tree");
  if (produced) {
    try {
      collection_.loadOrKeep(InFolder(env_->workDir, kServerDumpFile));
    } catch (const std::exception&) {
      Print("ERROR ConsumeCollect\n");
      logger_->exception("Loading the analysis failed", 0, true);
      // From here a dump that cannot be loaded counts as a failed analysis, which selects the last
      // status text.
      produced = false;
    }
  }
  // Needed after a failure as well, because EventCollect emptied the tree.
  UpdateTree();
  setWorkerRunning(false);
  // A failed analysis leaves the dump shown before it.
  status_->info(produced ? "Done" : "The analysis failed; the dump shown is unchanged. See log for more info.");
}

void MyFrame_ZynDiag::EventOpenFileDump() {
  const auto chosen = ZynWX::OpenFileDialog(this, "Select a Server Dump", "*.zip");
  if (!chosen) return;
  const std::string path = chosen->asText();
  bool loaded = true;
  {
    // The block ends the busy cursor before the error message below waits for the user.
    wxBusyCursor busy;
    try {
      collection_.loadOrKeep(path);
    } catch (const std::exception&) {
      logger_->error("Error reading zip file file " + path);
      loaded = false;
    }
    if (loaded) UpdateTree();
  }
  if (!loaded)
    ZynWX::Dialogs().messageBox(this, "Error reading " + path + ". Make sure this is a valid zip file.",
                                "Error reading zip file", wxOK | wxICON_ERROR);
}

void MyFrame_ZynDiag::EventSaveDump() {
  const auto chosen = ZynWX::OpenFileDialog(this, "Select a Server Dump", "*.zip", true,
                                            proposedDumpName(localHost_, std::time(nullptr)));
  if (!chosen) return;
  try {
    collection_.save(chosen->asText());
  } catch (const std::exception&) {
    logger_->exception("Saving " + chosen->asText() + " failed", 0, true);
  }
}

ExchangeEnv MyFrame_ZynDiag::exchangeEnv() {
  ExchangeEnv e;
  e.logger = status_;
  e.localDir = env_->workDir;
  auto open = env_->openFTP;
  const std::string localAppDir = localAppDir_, resources = resourceDir_;
  auto logger = logger_;
  // The function captures the frame for params_, so it must not be called after the frame is gone.
  // An opener given in the environment takes precedence over the settings file; settings that
  // cannot be read are logged and give a null connection.
  e.open = [open, logger, localAppDir, resources, this]() -> std::unique_ptr<FTP> {
    if (open) return open(logger, params_);
    try {
      const FtpSettings settings = readFtpSettings(localAppDir, InFolder(resources, kFtpSettingsFileName));
      return OpenFTP(logger, settings);
    } catch (const std::exception& ex) {
      logger->error(std::string("The FTP settings cannot be read: ") + ex.what());
      return nullptr;
    }
  };
  return e;
}

void MyFrame_ZynDiag::EventOpenFTP() {
  // A dump opened from the server changes the collection, so this exchange gets a callback that
  // rebuilds the tree. Saving leaves the collection's content as shown and passes an empty one.
  WxExchangeUI ui(this, [this] { UpdateTree(); });
  openFromFTP(ui, exchangeEnv(), collection_);
}

void MyFrame_ZynDiag::EventSaveFTP() {
  WxExchangeUI ui(this, {});
  saveToFTP(ui, exchangeEnv(), collection_, proposedDumpName(localHost_, std::time(nullptr)));
}

void MyFrame_ZynDiag::EventShortcuts(wxWindow* parent) {
  ShortcutDialog dlg(parent, logger_, shortcutEntries(logger_, params_));
  dlg.run();
  dlg.Destroy();
}

void MyFrame_ZynDiag::EventDefrag() {
  if (workerRunning()) return;
  if (ZynWX::Dialogs().messageBox(this, "Are you sure to defragment the database files. This process can take minutes.",
                                  "", wxYES_NO) != wxYES)
    return;
  setWorkerRunning(true);
  workerClosingText_ = kClosesAfterDefragText;
  const std::string contig = PathJoin(resourceDir_, "contig.exe");
  // Copied on the window thread, so that the worker does not reach into the run parameters.
  auto finder = params_.cfDB;
  worker_ = std::thread([this, contig, finder] {
    try {
      const std::string folder = getSqlDataPath(finder.get());
      if (!folder.empty()) defragDirectory(logger_, contig, folder);
    } catch (const std::exception&) {
      logger_->exception("The defragmentation failed", 0, true);
    }
    CallAfter([this] {
      if (closeAfterWorker()) return;
      // The join comes before the message box: the box handles events while it is open, and by
      // then the worker must no longer count as running.
      joinWorker();
      setWorkerRunning(false);
      ZynWX::Dialogs().messageBox(this, "Defragmentation of the database files is finished", "Defrag Finished",
                                  wxOK | wxICON_INFORMATION);
    });
  });
}

void MyFrame_ZynDiag::EventReadme() { openWithAssociatedProgram(logger_, PathJoin(resourceDir_, kReadmeFile)); }

// ---- the application ----

MyFrame_ZynDiag* StartMainFrame(const std::shared_ptr<Logger>& logger, const Options& options, RunParams& params,
                                ServerDumpDataCollection& collection, std::shared_ptr<WindowEnv> env) {
  // The frame is made with new because the toolkit deletes it after its close. Its constructor
  // reads the local host, the application folder and the resource folder, so these parameters must
  // be set before initializeParams runs below.
  auto* frame = new MyFrame_ZynDiag(logger, options, params, collection, env);
  {
    wxLogNull quiet;
    // The PNG handler has to be registered before the icon is loaded; the lookup avoids adding a
    // second one when the function runs again.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxIcon icon;
    if (icon.LoadFile(W(InFolder(params.text(kExtractedAppDir), "zyndiag.png")), wxBITMAP_TYPE_PNG)) frame->SetIcon(icon);
  }
  frame->Show();
  try {
    initializeParams(logger, options, params, frame->collectionEnv());
  } catch (const std::exception&) {
    logger->exception("Completing the run parameters failed", 0, true);
  }
  frame->CallAfter([frame] { frame->EventCollect(); });
  return frame;
}

namespace {

// Keeps references to the arguments of runGUI, which stay valid because the event loop runs inside
// that call.
class ZynDiagApp : public wxApp {
 public:
  ZynDiagApp(std::shared_ptr<Logger> logger, const Options& options, RunParams& params,
             ServerDumpDataCollection& collection)
      : logger_(std::move(logger)), options_(options), params_(params), collection_(collection) {}
  bool OnInit() override {
    StartMainFrame(logger_, options_, params_, collection_, nullptr);
    return true;
  }

 private:
  std::shared_ptr<Logger> logger_;
  const Options& options_;
  RunParams& params_;
  ServerDumpDataCollection& collection_;
};

}  // namespace

bool runGUI(const std::shared_ptr<Logger>& logger, const Options& options, RunParams& params,
            ServerDumpDataCollection& collection) {
  try {
    // The identifier, by which Windows groups taskbar buttons, is set before the first window
    // exists. A failure is ignored, as the window works without it.
    platform::Current().local().setAppUserModelId(kAppUserModelId);
  } catch (const std::exception&) {
  }
  // The toolkit's own locale set-up is skipped: the process locale stays as it is.
  wxApp::SetInstance(new ZynDiagApp(logger, options, params, collection));
  // The toolkit takes argc by reference and argv as writable strings, hence the static variables
  // and the char array instead of a literal.
  static int argc = 1;
  static char name[] = "zyndiag";
  static char* argv[] = {name, nullptr};
  // Without a display the toolkit does not start; nothing of the window may run then.
  if (!wxEntryStart(argc, argv)) return false;
  // OnRun holds the event loop and returns when the window has closed. The cleanup below follows
  // in either case and also deletes the application object.
  if (wxTheApp->CallOnInit()) {
    wxTheApp->OnRun();
    wxTheApp->OnExit();
  }
  wxEntryCleanup();
  return true;
}

}  // namespace zyn::diag
