// The diagnostics window under a virtual display, on a fixture installation, its dialogs
// answered through the dialog seam. Each case saves a screenshot beside the test.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Host.h"
#include "support/core/Logger.h"
#include "support/db/ZynDBUtil.h"
#include "support/sql/ADO2.h"
#include "support/tests/wx_test_env.h"
#include "support/tests/wx_test_render.h"
#include "support/wx/ZynWX.h"
#include "zyndiag/lib/report/serverDump.h"
#include "zyndiag/window/zyndiag_gui.h"
#include "zyndiag/window/zyndiag_gui_helper.h"
#include "zyndiag/tests/common/Files.h"

namespace fs = std::filesystem;

namespace zyn::diag {
namespace {

using test::WriteFile;

// Valid only while a test is running, since gtest has no current test otherwise. The name goes
// into the test's output folder and its screenshots, which keeps the cases apart.
std::string Name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Answers every dialog of the window and records what was shown.
class Seam : public ZynWX::DialogSeam {
 public:
  std::vector<std::string> boxes;  // "caption|message"
  std::deque<int> boxAnswers;      // default wxOK
  std::vector<std::string> modal;  // the dialogs' kinds in order
  // Works the analysis dialog; default: Close.
  std::function<void(AnalyzeDialog&)> onAnalyze;
  // Runs when the shortcuts dialog is shown; unset, that dialog is just cancelled.
  std::function<void(ShortcutDialog&)> onShortcuts;
  // Returned for every file dialog, open or save, until a test replaces it. Unlike boxAnswers and
  // texts it is not used up.
  std::vector<std::string> fileAnswer;
  // The file name proposed by the last file dialog, kept so that a test can check it.
  std::string fileDefault;
  // Answers to text entry dialogs, taken from the front. Once it is empty, nullopt is returned, as
  // if the user had cancelled.
  std::deque<std::optional<std::string>> texts;

  // Records the box before choosing its answer, so a box shows up in boxes even when no answer was
  // queued. A queued answer serves one box: with {wxNO}, the first box gets wxNO and the next
  // wxOK.
  int messageBox(wxWindow*, const std::string& message, const std::string& caption, long) override {
    boxes.push_back(caption + "|" + message);
    if (boxAnswers.empty()) return wxOK;
    const int a = boxAnswers.front();
    boxAnswers.pop_front();
    return a;
  }
  // Opens nothing on the screen: the handler works the dialog object directly and the call returns
  // when the handler does. The kind is recorded first, so the order in modal stays right when one
  // dialog opens another from within its handler.
  int showModal(wxDialog& d) override {
    if (auto* a = dynamic_cast<AnalyzeDialog*>(&d)) {
      modal.push_back("analyze");
      if (onAnalyze)
        onAnalyze(*a);
      else
        a->close();
    } else if (auto* s = dynamic_cast<ShortcutDialog*>(&d)) {
      modal.push_back("shortcuts");
      if (onShortcuts) onShortcuts(*s);
      // Ends the dialog whatever the handler did, so the window gets wxID_CANCEL from a shortcuts
      // dialog. An onAnalyze handler, by contrast, has to end its dialog itself through close or
      // analyze.
      s->finish(wxID_CANCEL);
    } else {
      modal.push_back("other");
      return wxID_CANCEL;
    }
    return d.GetReturnCode();
  }
  std::vector<std::string> fileDialog(wxWindow*, const std::string&, const std::string&, long, const std::string& defaultFile,
                                      const std::string&) override {
    fileDefault = defaultFile;
    return fileAnswer;
  }
  std::optional<std::string> textEntryDialog(wxWindow*, const std::string&, const std::string&,
                                             const std::string&) override {
    if (texts.empty()) return std::nullopt;
    auto t = texts.front();
    texts.pop_front();
    return t;
  }
};

// The analysis's only category: one row, and a failed check when asked.
DiagResultSet NetworkRows(const std::shared_ptr<Logger>&, RunParams&) {
  DiagResultSet set;
  set.addResult(DiagResult("MAIN", "NetworkInfo", "Adapter", "eth0", "Speed", Value(1000), std::nullopt));
  return set;
}

// An analysis that lasts until the test lets it end (a minute at the most).
std::atomic<bool> slowEntered{false}, slowRelease{false};
// Sets slowEntered before waiting, so a test can tell that the analysis is really under way. 6000
// rounds of 10 ms bound the wait to about a minute, so a test that fails before setting
// slowRelease does not hang. Both flags are atomic because the analysis and the test run on
// different threads.
DiagResultSet SlowNetworkRows(const std::shared_ptr<Logger>& logger, RunParams& params) {
  slowEntered = true;
  for (int i = 0; i < 6000 && !slowRelease; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return NetworkRows(logger, params);
}

// Builds a dump of three rows plus a report text, which OpenAndSaveDumpFiles reads back after a
// save. With failedCheck the network row carries a failed check and a crash dump is attached;
// without it the dump has neither.
std::shared_ptr<ServerDumpData> DumpRowsOf(const std::string& machine, bool failedCheck) {
  DiagResultSet set;
  set.addResult(DiagResult(machine, "ZynDiag", "ZynDiag", "", "Version", Value("1.78.0.304"), std::nullopt));
  set.addResult(DiagResult(machine, "ZynDiag", "ZynDiag", "", "Extended Analysis", Value("True"), std::nullopt));
  set.addResult(DiagResult(machine, "NetworkInfo", "Adapter", "eth0", "Speed", Value(1000),
                           failedCheck ? std::optional<DiagCheck>(DiagCheck(false, "Link is slow", "Check the cable", 0))
                                       : std::nullopt));
  auto d = std::make_shared<ServerDumpData>();
  d->setDiagResults(set);
  d->setExtendedReport("the server's report");
  if (failedCheck) d->setServerCrashDumps("zynserver.dmp", "MDMP");  // a warning on its node
  return d;
}

// A SQL Server whose master database lists one data file of the item store.
class DataFileConnection : public SQLConnection {
 public:
  explicit DataFileConnection(std::string file) : SQLConnection(nullptr), file_(std::move(file)) {}
  const char* dbtype() const override { return "SQLServer"; }
  const zyn::SQLQueryBuilder& builder() const override { return builder_; }
  int TableExists(const std::string&) override { return 0; }
  void Commit() override {}
  void Close() override {}

 protected:
  void runStatement(const std::string&, const List*) override {}
  // Every query gets the same column heading, but only one that names sys.master_files gets a row.
  // Other queries therefore see an empty result rather than an error.
  ResultRows runSelect(const std::string& q, const List*, bool) override {
    ResultRows r;
    r.columns = {"current_file_location"};
    if (q.find("sys.master_files") != std::string::npos) r.rows.push_back(List{Value(file_)});
    return r;
  }
  bool commitsHelperWrites() const override { return false; }
  bool mapRowsMustBePairs() const override { return false; }

 private:
  std::string file_;
  ADO2::SQLQueryBuilder builder_;
};

// Stands in for a found database server: each openDatabase call makes a new connection, owned by
// the caller, that knows the one data file. The database name asked for makes no difference.
class DataFileFinder : public ZynDBUtil::ConnectionFinder_Base {
 public:
  explicit DataFileFinder(std::string file)
      : ConnectionFinder_Base("MAIN", "sa", nullptr, std::nullopt, ZynDBUtil::FinderOptions()), file_(std::move(file)) {
    version_ = "15.0";
  }
  const char* dbtype() const override { return "SQLServer"; }
  std::unique_ptr<SQLConnection> openDatabase(const std::string&, int) const override {
    return std::make_unique<DataFileConnection>(file_);
  }
  void dropDatabases(const std::shared_ptr<Logger>&) override {}

 private:
  std::string file_;
};

// Common ground of the window tests. SetUp prepares the folders, the seam and the parameters; a
// test then calls Fixture, sets its dialog handlers, and calls Start, in that order, because Start
// already runs the first analysis dialog.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(ZYN_TEST_OUTPUT_DIR) / ("window_gui_" + Name());
    // Empties what an earlier run left, so that a check for a written file cannot pass on an old
    // one.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "localapp");
    log_ = std::make_shared<MemoryTextStream>();
    logger_ = std::make_shared<BaseFileLogger>(log_);
    // Must be in place before the window starts, as the first dialog comes up during Start.
    ZynWX::SetDialogSeam(&seam_);
    env_ = std::make_shared<WindowEnv>();
    env_->workDir = (dir_ / "work").string();
    // Analyses collect just this one category, with no database finder and no pauses, which keeps
    // them short. A test that needs a slow analysis replaces the list before Start.
    env_->collection.categories = {{"NetworkInfo", &NetworkRows}};
    env_->collection.makeFinder = [](const std::shared_ptr<Logger>&, const std::string&) { return nullptr; };
    env_->collection.sleep = [](int) {};
    // No connection is ever made; OpenAndSaveDumpFiles relies on this for its firewall message.
    env_->openFTP = [](const std::shared_ptr<Logger>&, const RunParams&) { return nullptr; };
    params_.values.set(kLocalSystem, "MAIN");
    params_.values.set(kLocalHost, "MAIN");
    params_.values.set(kLocalAppDir, (dir_ / "localapp").string());
    params_.values.set(kExtractedAppDir, std::string(ZYN_BINARY_DIR) + "/zyndiag");
  }
  void TearDown() override {
    if (frame_) {
      // Destroy on a frame only marks it for deletion; pumping lets wx carry it out while the seam
      // and the fixture host are still set. A test whose window has closed by itself sets frame_
      // to nullptr first, or this would destroy it twice.
      frame_->Destroy();
      Pump();
    }
    ZynWX::SetDialogSeam(nullptr);
    platform::SetCurrent(nullptr);
  }
  // One fixture host MAIN with the given Windows version, whose registry answers.
  void Fixture(const std::string& version, const std::string& programs = "[]") {
    // Writes the installation as files and then makes it the current platform. The version decides
    // where an analysis runs: with 10.0.17763 in a worker, with 5.2.3790 on the window's own
    // thread. The programs argument is a JSON array pasted in as it is, so it has to be valid
    // JSON.
    const fs::path root = dir_ / "installation";
    WriteFile(root / "installation.json",
              R"({"domain": "TARN", "local": "MAIN", "hosts": [{"name": "MAIN", "address": "10.40.0.1", "folder": "main"}]})");
    WriteFile(root / "main" / "host.json",
              R"({"os": {"bits": 64}, "user": "TARN\\zynadmin", "programs": )" + programs +
                  R"(, "wmi": {"root\\cimv2": {"Win32_OperatingSystem": [)"
                  R"({"Caption": "Microsoft Windows Server", "Version": ")" + version + R"("}]}}})");
    WriteFile(root / "main" / "registry" / "10-name.reg",
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName]\r\n"
              "\"ComputerName\"=\"MAIN\"\r\n");
    // Comes last, since the installation is loaded from the files written above.
    platform::SetCurrent(platform::LoadInstallation(root));
  }
  // Returns once the first dialog has been answered. Handlers and dumps meant for the start must
  // be set before; anything set afterwards meets a window that is already running.
  void Start() {
    frame_ = StartMainFrame(logger_, options_, params_, collection_, env_);
    ASSERT_NE(frame_, nullptr);
    Until([&] { return !seam_.modal.empty(); });
  }
  // A SQL Server data folder on D: and a contig that takes a second; the window started.
  void StartWithADataFolderAndASlowContig() {
    // The program path has to match the application folder set on the next line, because the
    // window looks for contig.exe there. The one second delay keeps the worker busy long enough
    // for a test to catch it running.
    Fixture("10.0.17763", R"([{"path": "C:\\zyndiag\\contig.exe", "delay_seconds": 1}])");
    params_.values.set(kExtractedAppDir, "C:\\zyndiag");
    // This folder is D:\SQLData on the fixture host, the folder of the data file named below.
    fs::create_directories(dir_ / "installation" / "main" / "drives" / "d" / "SQLData");
    Start();
    // Set after Start, so the first analysis dialog still ran without a database.
    params_.cfDB = std::make_shared<DataFileFinder>("D:\\SQLData\\FW_main.mdf");
  }
  void Pump() { wxtest::Pump(); }
  // Keeps the window alive while waiting: each round handles pending events, then sleeps 10 ms,
  // for 60 seconds at the most. The condition may be called many times and once more at the end,
  // so it must bear repetition. A timeout marks the test as failed but leaves only this function;
  // the caller goes on.
  void Until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done());
  }
  std::string Status() const { return frame_->GetStatusBar()->GetStatusText().utf8_string(); }
  // refresh: the whole frame painted anew first; without, the picture shows what the
  // window itself painted.
  void Screenshot(const std::string& suffix = "", bool refresh = true) {
    // A full repaint would hide a part that the window failed to repaint by itself, which is why
    // the scrolling test passes false.
    if (refresh) frame_->Refresh();
    // About 400 ms of handling events, so that pending paints reach the screen before the picture
    // is taken.
    for (int i = 0; i < 20; ++i) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Gives for example window_OpenAndSaveDumpFiles.png, or
    // window_TableHeadingsFollowSidewaysScrolling_back.png with the suffix "back".
    wxtest::SaveShot(frame_, fs::path(ZYN_TEST_OUTPUT_DIR) /
                                 ("window_" + Name() + (suffix.empty() ? "" : "_" + suffix) + ".png"));
  }
  // Lets the window paint all it has to, idle passes included.
  void Settle() {
    for (int i = 0; i < 10; ++i) {
      // Pumping alone need not run idle handlers, and wx puts off some layout and painting until
      // then.
      wxTheApp->ProcessIdle();
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Every item of the tree, opened as it goes.
  std::vector<wxTreeItemId> AllItems() {
    // Walks the tree with a stack instead of recursion. Children are pushed in order and popped
    // from the end, so the last sibling comes first; callers must not rely on display order. An
    // empty tree gives an empty list, and a loop over it checks nothing.
    std::vector<wxTreeItemId> out;
    wxTreeCtrl* t = frame_->tree();
    if (!t->GetRootItem().IsOk()) return out;
    std::vector<wxTreeItemId> pending{t->GetRootItem()};
    while (!pending.empty()) {
      const wxTreeItemId item = pending.back();
      pending.pop_back();
      out.push_back(item);
      // Expanded before its children are read, so children added on expansion would be found too.
      t->Expand(item);
      wxTreeItemIdValue cookie;
      for (auto c = t->GetFirstChild(item, cookie); c.IsOk(); c = t->GetNextChild(item, cookie)) pending.push_back(c);
    }
    return out;
  }

  fs::path dir_;
  std::shared_ptr<MemoryTextStream> log_;
  std::shared_ptr<Logger> logger_;
  // Lives as long as the fixture, which outlasts the window; ZynWX holds just its address, and
  // TearDown takes that back.
  Seam seam_;
  std::shared_ptr<WindowEnv> env_;
  Options options_;
  RunParams params_;
  // Shared with the window: tests put dumps in before Start and read the result of an analysis
  // from it afterwards.
  ServerDumpDataCollection collection_;
  // Owned by wx, not by the fixture. It dangles once the window has closed by itself, so such
  // tests reset it.
  MyFrame_ZynDiag* frame_ = nullptr;
};

TEST_F(WindowTest, StartOpensTheAnalysisDialogAndClosingLeavesAnEmptyTree) {
  Fixture("10.0.17763");
  std::vector<std::string> modes, hosts;
  // Runs inside Start, so what it collects can be checked as soon as Start returns.
  seam_.onAnalyze = [&](AnalyzeDialog& d) {
    EXPECT_EQ(d.GetTitle().utf8_string(), "");
    for (unsigned i = 0; i < d.modeChoice->GetCount(); ++i) modes.push_back(d.modeChoice->GetString(i).utf8_string());
    EXPECT_EQ(d.modeChoice->GetSelection(), 0);
    hosts = d.result().hosts;
    d.close();
  };
  Start();
  EXPECT_EQ(seam_.modal, std::vector<std::string>{"analyze"});
  EXPECT_EQ(modes, kAnalysisModes);
  EXPECT_EQ(hosts, std::vector<std::string>{"MAIN"});
  EXPECT_EQ(Status(), "Initializing...");
  // With no dump there is no root item, and both save items are disabled because there is nothing
  // to save.
  EXPECT_FALSE(frame_->tree()->GetRootItem().IsOk());
  EXPECT_FALSE(frame_->saveItem()->IsEnabled());
  EXPECT_FALSE(frame_->saveFtpItem()->IsEnabled());
  EXPECT_FALSE(frame_->textPane()->IsShown());
  EXPECT_FALSE(frame_->itemTable()->IsShown());
  EXPECT_FALSE(frame_->problemTable()->IsShown());
  EXPECT_EQ(frame_->GetTitle().utf8_string(), "ZynDiag 1.78.304");

  // The menus with their help texts, separators and accelerator.
  wxMenuBar* bar = frame_->GetMenuBar();
  ASSERT_EQ(bar->GetMenuCount(), 3u);
  std::vector<std::string> menus, items;
  // Flattens all menus into one list, with "-" for a separator and "label|help" for the rest, so a
  // single comparison covers texts and order. The labels keep their "&" and the tab before the
  // accelerator.
  for (size_t m = 0; m < bar->GetMenuCount(); ++m) {
    menus.push_back(bar->GetMenuLabel(m).utf8_string());
    for (const auto* item : bar->GetMenu(m)->GetMenuItems())
      items.push_back(item->IsSeparator() ? "-" : item->GetItemLabel().utf8_string() + "|" + item->GetHelp().utf8_string());
  }
  EXPECT_EQ(menus, (std::vector<std::string>{"&File", "&Tools", "&Help"}));
  EXPECT_EQ(items, (std::vector<std::string>{
                       "&Analyze System|Collect and analyze system information", "-", "Open|Open a dump",
                       "Save as\tCtrl+S|Save a dump", "-", "Open from KV-FTP|Open a dump from the KV-FTP server",
                       "Save to KV-FTP|Save a dump to the KV-FTP server", "-", "E&xit|Terminate the program",
                       "&Shortcuts|Open the shortcuts dialog", "&Defragment Database Files|Defragment database files",
                       "Readme|Open the ZynDiagReadme.pdf"}));
  Screenshot();
}

TEST_F(WindowTest, AGivenDumpIsShownWithItsPanes) {
  Fixture("10.0.17763");
  // Put in before Start, so the tree is already filled when the window comes up.
  collection_.setServerDumpData("main", DumpRowsOf("MAIN", true));
  Start();
  ASSERT_TRUE(frame_->tree()->GetRootItem().IsOk());
  EXPECT_TRUE(frame_->saveItem()->IsEnabled());
  EXPECT_TRUE(frame_->saveFtpItem()->IsEnabled());
  // A pane is shown for some items and hidden for others. The flags collect over the whole tree,
  // so each pane has to appear for at least one item.
  bool sawText = false, sawTable = false, sawProblem = false;
  for (const auto& item : AllItems()) {
    frame_->tree()->SelectItem(item);
    Pump();
    sawText = sawText || frame_->textPane()->IsShown();
    if (frame_->itemTable()->IsShown()) {
      sawTable = true;
      EXPECT_GT(frame_->itemTable()->GetColumnCount(), 0);
    }
    if (frame_->problemTable()->IsShown()) {
      sawProblem = true;
      wxListCtrl* p = frame_->problemTable();
      ASSERT_EQ(p->GetColumnCount(), 3);
      wxListItem col;
      // Asks GetColumn for the heading text.
      col.SetMask(wxLIST_MASK_TEXT);
      p->GetColumn(0, col);
      EXPECT_EQ(col.GetText().utf8_string(), "Status");
      // Guards the reads of row 0 below; an empty table would make them invalid.
      ASSERT_GE(p->GetItemCount(), 1);
      EXPECT_EQ(p->GetItemText(0, 0).utf8_string(), "Warning");
      EXPECT_EQ(p->GetItemText(0, 2).utf8_string(),
                "Server crash dumps provide important information to resolve crash problems.");
    }
  }
  EXPECT_TRUE(sawText);
  EXPECT_TRUE(sawTable);
  EXPECT_TRUE(sawProblem);
  Screenshot();
}

TEST_F(WindowTest, ATreeThatCannotBeBuiltSaysSo) {
  Fixture("10.0.17763");
  // A rows table without the columns the tree reads.
  auto broken = std::make_shared<ServerDumpData>();
  // The single column Machine leaves the tree builder without the others, so building fails at
  // Start rather than while reading the file.
  broken->setDiagResults(TSV("DiagResult", {"Machine"}, {{Value("MAIN")}}));
  collection_.setServerDumpData("main", broken);
  Start();
  EXPECT_EQ(seam_.boxes, std::vector<std::string>{"Info|Error building tree view. See log for more info."});
  EXPECT_EQ(seam_.modal, std::vector<std::string>{"analyze"});  // the window keeps running
}

TEST_F(WindowTest, AnAnalysisInAWorkerFillsTheTreeAndAFailedOneKeepsIt) {
  Fixture("10.0.17763");
  bool workerSeen = false;
  seam_.texts = {std::string("GHOST")};
  // addComputer asks for a name through the text entry dialog, and the seam answers GHOST. An
  // ASSERT in here leaves just the handler, so a mismatch would skip analyze and the dialog would
  // stay unanswered.
  seam_.onAnalyze = [&](AnalyzeDialog& d) {
    d.addComputer();
    ASSERT_EQ(d.result().hosts, (std::vector<std::string>{"MAIN", "GHOST"}));
    d.analyze();  // GHOST has no registry to reach: its box, and the analysis still runs
  };
  Start();
  EXPECT_EQ(seam_.boxes, std::vector<std::string>{
                             "Error|Registry for host GHOST cannot be accessed. Check if remote registry service is "
                             "running."});
  // The worker cannot reach GHOST either; that costs it only time.
  workerSeen = frame_->workerRunning();
  if (workerSeen) {
    EXPECT_FALSE(frame_->analyzeItem()->IsEnabled());
    EXPECT_FALSE(frame_->defragItem()->IsEnabled());
  }
  // Waits for both: the end of the worker and the final status line need not become visible in the
  // same round.
  Until([&] { return !frame_->workerRunning() && Status() == "Done"; });
  ASSERT_TRUE(frame_->tree()->GetRootItem().IsOk());
  EXPECT_TRUE(frame_->saveItem()->IsEnabled());
  EXPECT_TRUE(frame_->analyzeItem()->IsEnabled());
  EXPECT_TRUE(fs::is_regular_file(dir_ / "work" / kServerDumpFile));
  ASSERT_NE(collection_.getMainServerDumpData(), nullptr);
  // Kept to compare pointers later: the failed analysis must leave this very object in place, not
  // an equal copy.
  const auto shown = collection_.getMainServerDumpData();
  Screenshot();

  // The next analysis cannot save its dump: the view stays, the status bar says so.
  fs::remove(dir_ / "work" / kServerDumpFile);
  // A folder now holds the name of the dump file, and its subfolder keeps it from being removed as
  // an empty one, so the dump cannot be written.
  fs::create_directories(dir_ / "work" / kServerDumpFile / "in the way");
  seam_.onAnalyze = [&](AnalyzeDialog& d) {
    // The new dialog still lists the hosts of the last analysis, MAIN at 0 and GHOST at 1.
    // Removing entry 1 leaves MAIN alone and spares this run the unreachable host.
    d.hostList->SetSelection(1);
    d.removeComputers();
    ASSERT_EQ(d.result().hosts, std::vector<std::string>{"MAIN"});
    d.analyze();
  };
  frame_->EventCollect();
  // Waits for a status that is none of the progress texts instead of for the expected one, so a
  // wrong final message fails at the comparison below and not by a timeout.
  Until([&] { return !frame_->workerRunning() && Status() != "Initializing..." && Status() != "Updating Tree" &&
                     Status().rfind("Collecting", 0) != 0; });
  EXPECT_EQ(Status(), "The analysis failed; the dump shown is unchanged. See log for more info.");
  EXPECT_EQ(collection_.getMainServerDumpData(), shown);
  EXPECT_TRUE(frame_->tree()->GetRootItem().IsOk());
}

// File > Exit during an analysis: the window keeps painting and says it closes once the
// analysis has ended, then closes by itself.
TEST_F(WindowTest, ClosingDuringAnAnalysisWaitsWithoutFreezingTheWindow) {
  Fixture("10.0.17763");
  // The flags outlive a single test, so they are reset before the analysis can start.
  slowEntered = false;
  slowRelease = false;
  env_->collection.categories = {{"NetworkInfo", &SlowNetworkRows}};
  seam_.onAnalyze = [&](AnalyzeDialog& d) { d.analyze(); };
  Start();
  // Without this the close could come before the category runs, and the wait for the analysis
  // would not be tested.
  Until([&] { return slowEntered.load(); });
  ASSERT_TRUE(frame_->workerRunning());

  // Turns null when wx deletes the frame. The plain pointer would not show that, and reading it
  // afterwards would be invalid.
  wxWeakRef<wxFrame> alive(frame_);
  int paints = 0;
  frame_->GetStatusBar()->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
    ++paints;
    // Skip passes the event on, so the status bar still paints itself after being counted.
    e.Skip();
  });
  EXPECT_FALSE(frame_->Close());  // returns at once: the close is put off
  EXPECT_TRUE(frame_->IsShown());
  EXPECT_EQ(Status(), kClosesAfterAnalysisText);
  frame_->GetStatusBar()->Refresh();
  Until([&] { return paints > 0; });
  Screenshot();
  // Status lines of the worker do not hide that the window is closing.
  frame_->statusLogger()->info("Collecting NetworkInfo");
  Pump();
  EXPECT_EQ(Status(), kClosesAfterAnalysisText);
  EXPECT_TRUE(frame_->workerRunning());
  EXPECT_FALSE(frame_->Close());  // asked twice: still waiting

  slowRelease = true;
  Until([&] {
    // wx deletes closed top-level windows in idle time, so the frame would not go away without
    // idle passes.
    wxTheApp->ProcessIdle();
    return !alive;
  });
  // The window is gone already; TearDown must not destroy it again.
  frame_ = nullptr;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "work" / kServerDumpFile));  // the analysis still ended properly
}

// Scrolled sideways by the mouse wheel and back, a table's headings stay above their
// columns: in the picture, the text of a heading starts where the text of its column does.
TEST_F(WindowTest, TableHeadingsFollowSidewaysScrolling) {
  Fixture("10.0.17763");
  DiagResultSet set;
  set.addResult(DiagResult("MAIN", "ZynDiag", "ZynDiag", "", "Version", Value("1.78.0.304"), std::nullopt));
  for (int i = 0; i < 5; ++i) {
    const std::string host = "HOST" + std::to_string(i);
    set.addResult(DiagResult("MAIN", "NetworkInfo", "Network Info", host, "IP Address",
                             Value("10.0.0." + std::to_string(i)), std::nullopt));
    // A name of 51 characters (5 + 1 + 40 + 5) makes the table wider than its pane; otherwise
    // there would be nothing to scroll.
    set.addResult(DiagResult("MAIN", "NetworkInfo", "Network Info", host, "FQN",
                             Value(host + "." + std::string(40, 'w') + ".tarn"), std::nullopt));
    set.addResult(DiagResult("MAIN", "NetworkInfo", "Network Info", host, "Ping Status", Value("ok"), std::nullopt));
    set.addResult(DiagResult("MAIN", "NetworkInfo", "Network Info", host, "Ping Delay", Value(1.5), std::nullopt));
    set.addResult(DiagResult("MAIN", "NetworkInfo", "Network Info", host, "Ping Min Delay", Value(1), std::nullopt));
  }
  auto d = std::make_shared<ServerDumpData>();
  d->setDiagResults(set);
  collection_.setServerDumpData("main", d);
  Start();
  wxListCtrl* table = nullptr;
  // Looks for the item whose table has one row per host, five in all; the attributes of a host
  // share its row.
  for (const auto& item : AllItems()) {
    frame_->tree()->SelectItem(item);
    Pump();
    if (frame_->itemTable()->IsShown() && frame_->itemTable()->GetItemCount() == 5) {
      table = frame_->itemTable();
      break;
    }
  }
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->GetColumnCount(), 8);
  // The heading and the rows: two windows in the table.
  wxWindow *heading = nullptr, *rows = nullptr;
  // The heading is the child at the top edge, y = 0; the other child holds the rows.
  for (wxWindow* c : table->GetChildren()) (c->GetPosition().y == 0 ? heading : rows) = c;
  ASSERT_NE(heading, nullptr);
  ASSERT_NE(rows, nullptr);

  // The wheel as the toolkit takes it: each turn moves the table's scroll bar, which then
  // tells the table.
  auto wheel = [&](int clicks) {
    using SetValue = void (*)(GtkRange*, double);
    using GetValue = double (*)(GtkRange*);
    // Looks the GTK functions up in the libraries the process has already loaded, so the test
    // needs neither GTK's headers nor a link to it.
    static const auto setValue = reinterpret_cast<SetValue>(dlsym(RTLD_DEFAULT, "gtk_range_set_value"));
    static const auto getValue = reinterpret_cast<GetValue>(dlsym(RTLD_DEFAULT, "gtk_range_get_value"));
    ASSERT_NE(setValue, nullptr);
    GtkRange* bar = table->m_scrollBar[wxWindow::ScrollDir_Horz];
    ASSERT_NE(bar, nullptr);
    for (int i = 0; i < std::abs(clicks); ++i) {
      // One click moves the bar by 3 units, not below 0. Ten clicks from 0 reach at most 30, so
      // ten clicks back end at 0 again. Pumping after each lets the table react before the next
      // one.
      setValue(bar, std::max(0.0, getValue(bar) + (clicks > 0 ? 3 : -3)));
      Pump();
    }
    Settle();
  };
  // The heading is in line with the rows when it was last painted at the position the
  // rows show (it paints its columns shifted by the position it finds then). Measured on
  // the paints rather than on the screen, which other windows may cover.
  auto paintedAt = std::make_shared<std::map<wxWindow*, int>>();
  for (wxWindow* part : {heading, rows})
    part->Bind(wxEVT_PAINT, [table, part, paintedAt](wxPaintEvent& e) {
      // Stores the horizontal position in scroll units at the moment of the paint; a later paint
      // overwrites it.
      table->GetViewStart(&(*paintedAt)[part], nullptr);
      e.Skip();
    });
  auto expectInLine = [&](const std::string& when) {
    int x = 0;
    table->GetViewStart(&x, nullptr);
    // Rows first: if they were not repainted at the current position, the comparison of the
    // heading alone would say little.
    EXPECT_EQ((*paintedAt)[rows], x) << when;
    EXPECT_EQ((*paintedAt)[heading], x) << when << ": the heading shows the columns at " << (*paintedAt)[heading]
                                        << ", the rows at " << x;
    Screenshot(when, false);
  };

  // Forces one paint of both parts, so the map has an entry for each before the first comparison.
  heading->Refresh();
  rows->Refresh();
  Settle();
  ASSERT_EQ(paintedAt->size(), 2u);
  expectInLine("before");
  wheel(10);
  // Makes sure the table really moved; otherwise "scrolled" would pass without testing anything.
  ASSERT_GT(table->GetScrollPos(wxHORIZONTAL), 0);
  expectInLine("scrolled");
  wheel(-10);
  ASSERT_EQ(table->GetScrollPos(wxHORIZONTAL), 0);
  expectInLine("back");
}

TEST_F(WindowTest, OnAnOlderWindowsTheAnalysisRunsOnTheWindowThread) {
  Fixture("5.2.3790");
  seam_.onAnalyze = [&](AnalyzeDialog& d) {
    // Entry 2 of the mode list; the dialog's result has to carry the same index.
    d.modeChoice->SetSelection(2);
    EXPECT_EQ(d.result().mode, 2);
    d.analyze();
  };
  Start();
  // Done before the dialog's call returned: no worker ran.
  EXPECT_FALSE(frame_->workerRunning());
  EXPECT_EQ(Status(), "Done");
  EXPECT_TRUE(frame_->tree()->GetRootItem().IsOk());
}

TEST_F(WindowTest, OpenAndSaveDumpFiles) {
  Fixture("10.0.17763");
  Start();
  // A file that is no zip: the box and the log line, the view unchanged.
  WriteFile(dir_ / "bad.zip", "not a zip");
  // Stands for the user's choice in the file dialog that the next call opens.
  seam_.fileAnswer = {(dir_ / "bad.zip").string()};
  frame_->EventOpenFileDump();
  ASSERT_EQ(seam_.boxes.size(), 1u);
  EXPECT_EQ(seam_.boxes[0], "Error reading zip file|Error reading " + (dir_ / "bad.zip").string() +
                                ". Make sure this is a valid zip file.");
  EXPECT_NE(log_->text().find("Error reading zip file file " + (dir_ / "bad.zip").string()), std::string::npos);
  EXPECT_FALSE(frame_->tree()->GetRootItem().IsOk());

  // Saved by the same class the window loads with, so the file has the layout that opening
  // expects.
  ServerDumpDataCollection good;
  good.setServerDumpData("main", DumpRowsOf("MAIN", false));
  good.save((dir_ / "good.zip").string());
  seam_.fileAnswer = {(dir_ / "good.zip").string()};
  frame_->EventOpenFileDump();
  EXPECT_TRUE(frame_->tree()->GetRootItem().IsOk());
  EXPECT_TRUE(frame_->saveItem()->IsEnabled());

  seam_.fileAnswer = {(dir_ / "saved.zip").string()};
  frame_->EventSaveDump();
  EXPECT_TRUE(fs::is_regular_file(dir_ / "saved.zip"));
  // "%Y%m%d_%H%M%S_<host>.zip"
  EXPECT_EQ(seam_.fileDefault.size(), std::string("20240101_120000_MAIN.zip").size()) << seam_.fileDefault;
  // The time varies from run to run, so only the length and the ending are checked. The stamp
  // "20240101_120000" has 15 characters, and "_MAIN.zip" follows from position 15.
  EXPECT_EQ(seam_.fileDefault.substr(15), "_MAIN.zip");
  // Reading the saved file back proves the contents, not just that a file exists.
  ServerDumpDataCollection back;
  back.load((dir_ / "saved.zip").string());
  EXPECT_EQ(back.getMainServerDumpData()->getExtendedReport(), "the server's report");

  // Without a connection the exchange says so and changes nothing.
  frame_->EventOpenFTP();
  EXPECT_EQ(seam_.boxes.back(), "FTP Server Error|Unable to connect to FTP server. You are most likely behind a firewall.");
  Screenshot();
}

TEST_F(WindowTest, ShortcutsFromTheAnalysisDialog) {
  Fixture("10.0.17763");
  const fs::path windows = dir_ / "installation" / "main" / "drives" / "c" / "Windows";
  // On the fixture host this is C:\Windows\Temp, the path named in the box below.
  fs::create_directories(windows / "Temp");
  std::vector<std::string> listed;
  seam_.onShortcuts = [&](ShortcutDialog& s) {
    EXPECT_EQ(s.GetTitle().utf8_string(), "Shortcuts");
    for (unsigned i = 0; i < s.list->GetCount(); ++i) listed.push_back(s.list->GetString(i).utf8_string());
    // Removed after the list was filled, so entry 0 is still offered but its target no longer
    // exists when it is activated.
    fs::remove_all(windows / "Temp");
    s.activate(0);  // gone meanwhile
  };
  seam_.onAnalyze = [&](AnalyzeDialog& d) {
    // Opens the second dialog from inside the first; the seam answers it before this call returns,
    // and then the analysis dialog is closed.
    d.shortcuts();
    d.close();
  };
  Start();
  EXPECT_EQ(seam_.modal, (std::vector<std::string>{"analyze", "shortcuts"}));
  // No database here: no SQL data folder.
  EXPECT_EQ(listed, (std::vector<std::string>{"Zynaro Installer Log Files", "Resource Monitor"}));
  EXPECT_EQ(seam_.boxes, std::vector<std::string>{"Path Error|Unable to open path C:\\Windows\\Temp"});
  // The entry left out of the list is still logged, with an empty target and False.
  EXPECT_NE(log_->text().find("SQL Data Folder, , 1, False"), std::string::npos);
}

TEST_F(WindowTest, DefragmentationAsksAndSaysWhenItHasEnded) {
  Fixture("10.0.17763");
  Start();
  // Answering no must end it at the question: one box, and no worker.
  seam_.boxAnswers = {wxNO};
  frame_->EventDefrag();
  EXPECT_EQ(seam_.boxes, std::vector<std::string>{
                             "|Are you sure to defragment the database files. This process can take minutes."});
  EXPECT_FALSE(frame_->workerRunning());
  seam_.boxAnswers = {wxYES};
  frame_->EventDefrag();
  // With no database there is no folder to work on, and the worker may be done before this line;
  // the menu is checked only while it still runs.
  if (frame_->workerRunning()) {
    EXPECT_FALSE(frame_->defragItem()->IsEnabled());
    EXPECT_FALSE(frame_->analyzeItem()->IsEnabled());
  }
  // The three boxes are the refused question, the accepted question and the final message.
  Until([&] { return seam_.boxes.size() == 3; });
  EXPECT_FALSE(frame_->workerRunning());
  EXPECT_EQ(seam_.boxes[2], "Defrag Finished|Defragmentation of the database files is finished");
  EXPECT_TRUE(frame_->defragItem()->IsEnabled());
}

TEST_F(WindowTest, DefragmentationRunsContigOnTheDataFolderBeforeItSaysSo) {
  StartWithADataFolderAndASlowContig();

  // With a data folder the shortcuts list it.
  const auto entries = shortcutEntries(logger_, params_);
  EXPECT_EQ(entries[10].text, "SQL Data Folder");
  EXPECT_EQ(entries[10].target, "D:\\SQLData");
  EXPECT_TRUE(entries[10].listed);

  std::vector<platform::HostAction> ranBeforeTheBox;
  seam_.boxAnswers = {wxYES};
  const auto started = std::chrono::steady_clock::now();
  frame_->EventDefrag();
  EXPECT_TRUE(frame_->workerRunning());
  EXPECT_FALSE(frame_->defragItem()->IsEnabled());
  Until([&] {
    // Copies the host's journal in the first round that sees the final box. A journal read later
    // could not show that contig had run before the box appeared.
    if (seam_.boxes.size() == 2 && ranBeforeTheBox.empty()) ranBeforeTheBox = platform::Current().local().journal();
    return seam_.boxes.size() == 2;
  });
  // Contig takes one second, so an earlier finish would mean that the box did not wait for it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(seam_.boxes[1], "Defrag Finished|Defragmentation of the database files is finished");
  // The whole command has to match: the program from the application folder, all files of the data
  // folder, and the switch.
  const platform::HostAction contig{"run", {"C:\\zyndiag\\contig.exe", "D:\\SQLData\\*.*", "/accepteula"}};
  EXPECT_NE(std::find(ranBeforeTheBox.begin(), ranBeforeTheBox.end(), contig), ranBeforeTheBox.end());
  EXPECT_TRUE(frame_->defragItem()->IsEnabled());
}

// Closed while contig runs, the window says so and closes once it has ended, without the
// box that would tell of the end.
TEST_F(WindowTest, ClosingDuringADefragmentationWaitsForIt) {
  StartWithADataFolderAndASlowContig();
  seam_.boxAnswers = {wxYES};
  frame_->EventDefrag();
  // The delay of contig keeps the worker busy here; without it the close below would not have to
  // wait.
  ASSERT_TRUE(frame_->workerRunning());
  wxWeakRef<wxFrame> alive(frame_);
  // False means that the window has put the close off, and the status bar gives the reason.
  EXPECT_FALSE(frame_->Close());
  EXPECT_EQ(Status(), kClosesAfterDefragText);
  Screenshot();
  Until([&] {
    wxTheApp->ProcessIdle();
    return !alive;
  });
  // Deleted by its own close, so TearDown has nothing left to destroy.
  frame_ = nullptr;
  EXPECT_EQ(seam_.boxes.size(), 1u);  // the question only
}

}  // namespace
}  // namespace zyn::diag
