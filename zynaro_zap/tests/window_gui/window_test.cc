// The clean-up window on a display: its states, the colours of its pane, the worker's
// lines, the reboot and a failing start; screenshots go to the test output folder.
#include <chrono>
#include <fstream>
#include <cstdlib>
#include <regex>
#include <thread>

#include "support/tests/wx_test_env.h"
#include "support/tests/wx_test_render.h"
#include "support/wx/ZynWX.h"
#include "zynaro_zap/tests/sequence/Harness.h"
#include "zynaro_zap/window/zynaro_zap_WXG.h"

namespace zyn::zap::test {
namespace {

// Holds the two parent keys without the RebootPending or RebootRequired subkey, so the reboot test
// answers no. Leaving the keys out altogether is a different case: the window then fails to start,
// as the last test shows.
const char* const kNoReboot =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing]\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update]\r\n";

// Takes the place of the real message boxes, so no modal box blocks a test, and keeps the text,
// caption and style of each for checking.
struct RecordingDialogs : ZynWX::DialogSeam {
  struct Box {
    std::string message, caption;
    long style;
  };
  std::vector<Box> boxes;
  int messageBox(wxWindow*, const std::string& message, const std::string& caption, long style) override {
    boxes.push_back({message, caption, style});
    return wxOK;
  }
};

// Fixture that holds the current window by a raw pointer. A test that destroys the window itself
// must set the pointer to null or to a new window, or TearDown would destroy it a second time.
class ZapWindow : public ZapHost {
 protected:
  void SetUp() override { ZynWX::SetDialogSeam(&dialogs); }
  void TearDown() override {
    // Destroy only schedules a frame's deletion; the pump that follows carries it out. This has to
    // come before the dialogs and the host go, because the frame's destructor joins a worker that
    // may still be using the host.
    if (frame) frame->Destroy();
    wxtest::Pump();
    ZynWX::SetDialogSeam(nullptr);
    ZapHost::TearDown();
  }
  void Open(const std::string& host, const std::string& reg) {
    LoadWith(host, reg);
    frame = OpenZapWindow(getLocalDownloadFolder());
    ASSERT_NE(frame, nullptr);
    wxtest::Pump();
  }
  // Presses "Go!" and waits until the worker's end has reached the window.
  void Go() {
    // Counting ended runs, rather than looking at lastEnd, lets a second run with the same result
    // be noticed. The count is taken before the press so that this run's end cannot be missed.
    const int ended = frame->runsEnded();
    wxCommandEvent press(wxEVT_BUTTON, frame->goButton()->GetId());
    press.SetEventObject(frame->goButton());
    frame->goButton()->GetEventHandler()->ProcessEvent(press);
    // The pump delivers the worker's queued calls, among them the one that raises runsEnded. 600
    // rounds of 10 ms give the run at least 6 seconds before the assertion below fails.
    for (int i = 0; i < 600 && frame->runsEnded() == ended; ++i) {
      wxtest::Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(frame->runsEnded(), ended + 1);
    // The run's end is queued on the frame but the pane's lines on the application, so one more
    // pump takes lines that may still be waiting.
    wxtest::Pump();
  }
  std::string Pane() const { return frame->logControl()->GetValue().utf8_string(); }
  // The colour of the pane's text at a byte of its text.
  wxColour ColourAt(std::size_t at) const {
    wxTextAttr attr;
    // GetStyle counts characters while the offset counts UTF-8 bytes, so the text before it is
    // decoded and measured: after "é: " byte 4 is position 3. The offset must fall on the start of
    // a character, since FromUTF8 gives an empty string for a cut one.
    const long pos = static_cast<long>(wxString::FromUTF8(Pane().substr(0, at)).length());
    EXPECT_TRUE(frame->logControl()->GetStyle(pos, attr));
    return attr.HasTextColour() ? attr.GetTextColour() : frame->logControl()->GetForegroundColour();
  }
  // The colour where the text first occurs.
  wxColour ColourOf(const std::string& text) const {
    const auto at = Pane().find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return ColourAt(at == std::string::npos ? 0 : at);
  }
  void Screenshot(const std::string& name) {
    wxtest::SaveShot(frame, std::filesystem::path(ZYN_TEST_OUTPUT_DIR) / "zynaro_zap_screenshots" / (name + ".png"));
  }

  RecordingDialogs dialogs;
  ZynaroZapFrame* frame = nullptr;
};

const std::regex kStamp("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]");

// Replaces each stamp, so "[2024-01-05 10:20:30] x" becomes "[T] x" and whole lines can be
// compared whatever the time of the run.
std::string Unstamped(const std::string& text) { return std::regex_replace(text, kStamp, "[T]"); }

TEST_F(ZapWindow, ReadyTitleSizeAndTheFirstLine) {
  Open("empty", kNoReboot);
  EXPECT_EQ(frame->GetTitle().utf8_string(), "Cleanup Tool 1.81.0.5");
  EXPECT_EQ(frame->GetSize(), wxSize(944, 747));
  EXPECT_TRUE(frame->goButton()->IsEnabled());
  EXPECT_TRUE(frame->rebootButton()->IsShown());
  EXPECT_FALSE(frame->rebootButton()->IsEnabled());
  // No download folder: the box is hidden.
  EXPECT_FALSE(frame->downloadCheckBox()->IsShown());
  const wxFont font = frame->logControl()->GetFont();
  EXPECT_EQ(font.GetPointSize(), 8);
  EXPECT_EQ(font.GetFaceName().utf8_string(), "MS Shell Dlg 2");
  EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_NORMAL);
  EXPECT_TRUE(frame->logControl()->IsMultiLine());
  EXPECT_FALSE(frame->logControl()->IsEditable());
  // The label is still the one from the base constructor, as only an existing download folder
  // replaces it.
  EXPECT_EQ(frame->downloadCheckBox()->GetLabel().utf8_string(), "Remove local download location");
  EXPECT_EQ(frame->goButton()->GetToolTipText().utf8_string(), "Start system cleanup");
  EXPECT_EQ(frame->rebootButton()->GetToolTipText().utf8_string(), "Reboot system");
  EXPECT_EQ(Unstamped(Pane()), "[T] *** Click the GO-button to start the cleanup of your system! ***\n");
  EXPECT_EQ(ColourOf("***"), frame->logControl()->GetForegroundColour());
  // The file part of the line went through the module's file logger, stamped alike.
  EXPECT_EQ(Unstamped(Log()), "[T] *** Click the GO-button to start the cleanup of your system! ***\n");
  Screenshot("ready");
}

TEST_F(ZapWindow, TheShippedIconFromTheProgramsFiles) {
  // Without the file the toolkit's own icon stays, and nothing asks the user about it.
  Open("cancel", kNoReboot);
  EXPECT_EQ(ZapIconPath(), "C:\\Zap\\zap.ico");
  EXPECT_FALSE(frame->GetIcon().IsOk());
  EXPECT_TRUE(dialogs.boxes.empty());
  // The icon is read in the constructor, so a second window is needed once the file is in place.
  // The pump lets the first one go before the pointer is reused.
  frame->Destroy();
  wxtest::Pump();
  std::filesystem::copy_file(std::filesystem::path(ZYN_SOURCE_DIR) / "zynaro_zap/data/zap.ico",
                             folder_ / "drives/C/Zap/zap.ico");
  frame = OpenZapWindow("");
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(frame->GetIcon().IsOk());
  EXPECT_EQ(frame->GetIcon().GetWidth(), 32);
}

TEST_F(ZapWindow, APendingRebootByEitherKey) {
  const std::string cbs = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing";
  const std::string au =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update";
  // The first registry has no Auto Update key, so RebootPending must be enough by itself. The
  // second has the servicing key without that subkey, so the answer must come from RebootRequired.
  for (const std::string& reg : {cbs + "\\RebootPending]\r\n", cbs + "]\r\n" + au + "\\RebootRequired]\r\n"}) {
    SCOPED_TRACE(reg);
    // Open overwrites the pointer, so the window of the previous pass has to go first; TearDown
    // would reach only the last one.
    if (frame) frame->Destroy();
    wxtest::Pump();
    Open("empty", reg);
    EXPECT_FALSE(frame->goButton()->IsEnabled());
    EXPECT_TRUE(frame->rebootButton()->IsEnabled());
    EXPECT_EQ(Unstamped(Pane()),
              "WARNING: [T] *** A Reboot is pending. Please reboot your system by clicking on the Reboot button! "
              "Restart the tool afterwards ***\n");
    EXPECT_EQ(ColourOf("WARNING"), *wxBLUE);
  }
  Screenshot("reboot_pending");
}

TEST_F(ZapWindow, TheDownloadFolderNamesTheCheckBox) {
  Open("edge", kNoReboot);
  EXPECT_TRUE(frame->downloadCheckBox()->IsShown());
  EXPECT_TRUE(frame->downloadCheckBox()->IsEnabled());
  EXPECT_EQ(frame->downloadCheckBox()->GetLabel().utf8_string(), "Clean TARN DVD folder(D:\\Tarn_DVD)");
}

TEST_F(ZapWindow, ACompletedRunLeavesOnlyTheReboot) {
  Open("sqlserver", kNoReboot);
  Go();
  EXPECT_EQ(frame->lastEnd(), SequenceEnd::Finished);
  EXPECT_FALSE(frame->goButton()->IsEnabled());
  EXPECT_TRUE(frame->rebootButton()->IsEnabled());
  EXPECT_FALSE(frame->downloadCheckBox()->IsEnabled());
  const std::string pane = Pane();
  EXPECT_EQ(pane.find("DEBUG"), std::string::npos);
  EXPECT_NE(Unstamped(pane).find("\t[T]   Uninstall Microsoft SQL Server 2016\n"), std::string::npos) << pane;
  // An error is red, a warning blue, and the line after each in the default colour.
  EXPECT_EQ(ColourOf("ERROR: ["), *wxRED);
  EXPECT_EQ(ColourOf("WARNING: ["), *wxBLUE);
  const auto error = pane.rfind("ERROR: [");
  ASSERT_NE(error, std::string::npos);
  EXPECT_EQ(ColourAt(error), *wxRED);
  // The first character after the last error's line break must be back in the default colour,
  // which fails if drain leaves red as the control's default style.
  EXPECT_EQ(ColourAt(pane.find('\n', error) + 1), frame->logControl()->GetForegroundColour());
  EXPECT_EQ(ColourOf("*** Cleanup of your system has FINISHED! ***"), frame->logControl()->GetForegroundColour());
  Screenshot("finished");
  // The log file holds the debug lines the pane leaves out.
  EXPECT_NE(Log().find("\tDEBUG: SQLTELEMETRY$SQLEXPRESS not found\n"), std::string::npos);
}

TEST_F(ZapWindow, RebootIsJournaledAndNothingRuns) {
  Open("empty",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based "
       "Servicing\\RebootPending]\r\n");
  ASSERT_TRUE(frame->rebootButton()->IsEnabled());
  wxCommandEvent press(wxEVT_BUTTON, frame->rebootButton()->GetId());
  press.SetEventObject(frame->rebootButton());
  frame->rebootButton()->GetEventHandler()->ProcessEvent(press);
  wxtest::Pump();
  // Comparing the whole list shows both that the command ran, ending with 0, and that nothing else
  // was started.
  EXPECT_EQ(Execs(), std::vector<std::string>{"shutdown /r /t 0 /d p:4:2 => 0"});
  EXPECT_NE(Unstamped(Pane()).find("[T] Reboot button clicked by user...\n"), std::string::npos);
}

// On a real host the reboot ends the process at once: the log file must hold every line
// by then, the reboot's own last, though nothing has closed it.
TEST_F(ZapWindow, TheLogFileIsCompleteRightAfterReboot) {
  // Open cannot be used here: the log file has to be opened between loading the host and building
  // the window, because the window's logger wraps whichever logger is current when it is
  // constructed.
  LoadWith("empty",
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based "
           "Servicing\\RebootPending]\r\n");
  std::filesystem::create_directories(folder_ / "drives/C/Windows/Temp");
  platform::test::ScopedEnv frozen("ZYN_FROZEN", "1");
  std::tm t{};
  // tm_year counts from 1900 and the zeroed tm_mon means January, so this is midnight on 5 January
  // 2024 and the file name carries 20240105_000000.
  t.tm_year = 2024 - 1900;
  t.tm_mday = 5;
  OpenCleanupLog(t);
  frame = OpenZapWindow(getLocalDownloadFolder());
  ASSERT_NE(frame, nullptr);
  wxtest::Pump();
  wxCommandEvent press(wxEVT_BUTTON, frame->rebootButton()->GetId());
  press.SetEventObject(frame->rebootButton());
  frame->rebootButton()->GetEventHandler()->ProcessEvent(press);
  wxtest::Pump();
  const std::string text =
      Unstamped(platform::test::Slurp(folder_ / "drives/C/Windows/Temp/Tarn_CleanupTool_20240105_000000.log"));
  EXPECT_EQ(text.rfind("DEBUG: Redirecting StdIO to logger\r\n", 0), 0u) << text;
  const std::string tail =
      "[T] Reboot button clicked by user...\r\n"
      "DEBUG: shutdown /r /t 0 /d p:4:2\r\n";
  const auto at = text.find(tail);
  ASSERT_NE(at, std::string::npos) << text;
  // After the run's time, its last line: the program's end, whole.
  const std::string last = "DEBUG: Process ended with exit code 0: shutdown /r /t 0 /d p:4:2\r\n";
  // Guards the subtraction below, which is unsigned and would wrap round on a text shorter than
  // the expected line.
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
}

TEST_F(ZapWindow, ACancelBringsGoBackAndASecondRunStartsAgain) {
  // The .reg text doubles its backslashes, so the value read is C:\Zap. The box is shown only if
  // that folder exists on the host.
  Open("cancel", std::string(kNoReboot) +
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup]\r\n\"LocalDownloadLocation\"=\"C:\\\\Zap\"\r\n");
  ASSERT_TRUE(frame->downloadCheckBox()->IsShown());
  frame->downloadCheckBox()->SetValue(true);
  Go();
  EXPECT_EQ(frame->lastEnd(), SequenceEnd::Cancelled);
  EXPECT_TRUE(frame->goButton()->IsEnabled());
  EXPECT_FALSE(frame->rebootButton()->IsEnabled());
  // enableGo brings back only the Go button. The box stays locked, and the second run uses the
  // choice it still holds.
  EXPECT_FALSE(frame->downloadCheckBox()->IsEnabled());
  Go();
  EXPECT_EQ(frame->lastEnd(), SequenceEnd::Cancelled);
  const std::string pane = Unstamped(Pane());
  const auto first = pane.find("[T] Retrieving installation paths\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(pane.find("[T] Retrieving installation paths\n", first + 1), std::string::npos);
  EXPECT_FALSE(frame->downloadCheckBox()->IsEnabled());
  EXPECT_TRUE(frame->downloadCheckBox()->GetValue());
}

TEST_F(ZapWindow, AThousandLinesFromAnotherThreadArriveInOrder) {
  Open("empty", kNoReboot);
  std::thread worker([] {
    for (int i = 0; i < 1000; ++i) logger()->info("line " + std::to_string(i));
  });
  // Joining before the pump keeps the main thread from draining while the lines come in: the first
  // line schedules one drain, the others only join the queue, and that single drain must write all
  // 1000 in order.
  worker.join();
  wxtest::Pump();
  std::string expected = "[T] *** Click the GO-button to start the cleanup of your system! ***\n";
  for (int i = 0; i < 1000; ++i) expected += "[T] line " + std::to_string(i) + "\n";
  EXPECT_EQ(Unstamped(Pane()), expected);
}

TEST_F(ZapWindow, AnEscapedFailureLeavesBothButtonsDisabled) {
  // The host's own name reaches no host: the share list of step 18 cannot be read.
  namespace fs = std::filesystem;
  const fs::path folder = platform::test::CopyInstallation("zap-escaped", "zap_hosts/edge");
  std::string json = platform::test::Slurp(folder / "host.json");
  // The first brace becomes a brace, the new member and a comma: {"a":1} turns into
  // {"environment": {...},"a":1}. The comma is valid only while the file's object has other
  // members.
  json.replace(json.find('{'), 1, "{\"environment\": {\"COMPUTERNAME\": \"ZYNGONE\"},");
  // The unnamed stream is closed at the end of the statement, so the file is complete before
  // LoadFolder reads it.
  std::ofstream(folder / "host.json", std::ios::binary) << json;
  std::ofstream(folder / "registry" / "90-test.reg", std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n" << kNoReboot;
  LoadFolder(folder);
  frame = OpenZapWindow(getLocalDownloadFolder());
  ASSERT_NE(frame, nullptr);
  frame->downloadCheckBox()->SetValue(true);
  Go();
  EXPECT_EQ(frame->lastEnd(), SequenceEnd::Failed);
  EXPECT_FALSE(frame->goButton()->IsEnabled());
  EXPECT_FALSE(frame->rebootButton()->IsEnabled());
  EXPECT_FALSE(frame->downloadCheckBox()->IsEnabled());
  const std::string pane = Unstamped(Pane());
  EXPECT_EQ(pane.find("FINISHED"), std::string::npos);
  // The failure is the sequence's, after the folders and before the registry.
  const auto folders = pane.find("\n[T] Cleanup SQL Folder Leftovers\n");
  ASSERT_NE(folders, std::string::npos) << pane;
  EXPECT_NE(pane.find("\nERROR: [T] Exception caught\n", folders), std::string::npos) << pane;
  EXPECT_EQ(pane.find("Cleanup registry keys"), std::string::npos) << pane;
}

TEST_F(ZapWindow, ClosingDuringARunWaitsForTheWorkerAndTheFileKeepsItsLines) {
  Open("sqlserver", kNoReboot);
  wxCommandEvent press(wxEVT_BUTTON, frame->goButton()->GetId());
  // The handler is called directly because Go would wait for the run's end, and the window has to
  // close while the worker may still be running.
  frame->OnClickStart(press);
  frame->Destroy();
  frame = nullptr;
  // The deletion happens in this pump and the destructor joins the worker, so the log can be read
  // right after it.
  wxtest::Pump();
  const std::string log = Log();
  EXPECT_NE(log.find("*** Cleanup of your system has FINISHED! ***\n"), std::string::npos) << log;
  // What the worker queued for the window went with it.
  wxtest::Pump();
}

TEST_F(ZapWindow, AFailingStartShowsCleanupError) {
  // No key for the reboot test.
  LoadWith("empty", "");
  // Open asserts that a window came up, so the call is made directly. The frame pointer stays null
  // and TearDown has nothing to destroy.
  EXPECT_EQ(OpenZapWindow(""), nullptr);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].caption, "Cleanup Error");
  EXPECT_EQ(dialogs.boxes[0].style, wxOK | wxICON_ERROR);
  EXPECT_NE(dialogs.boxes[0].message.find("WinError 2"), std::string::npos) << dialogs.boxes[0].message;
}

}  // namespace
}  // namespace zyn::zap::test
