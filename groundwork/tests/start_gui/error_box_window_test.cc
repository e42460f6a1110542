// The wizard's error box as a window: at once on the window thread; from a worker, the lines
// first and the box when the window thread next handles events.
#include "groundwork/window/ErrorBoxWindow.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "support/tests/wx_test_env.h"
#include "support/wx/ZynWX.h"

namespace groundwork {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct RecordingDialogs : zyn::ZynWX::DialogSeam {
  struct Box {
    std::string message, caption;
    long style;
    std::thread::id thread;
    std::string logAtBox;  // the log file while the box is shown
  };
  std::vector<Box> boxes;
  bool fail = false;
  fs::path log;
  int messageBox(wxWindow*, const std::string& message, const std::string& caption, long style) override {
    boxes.push_back({message, caption, style, std::this_thread::get_id(), ReadFile(log)});
    if (fail) throw std::runtime_error("no box today");
    return wxOK;
  }
};

class ErrorBoxWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = fs::temp_directory_path() / ("gwk_box_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
    dialogs_.log = file_;
    zyn::ZynWX::SetDialogSeam(&dialogs_);
    set_error_box(std::make_shared<ErrorBoxWindow>());
    logger_ = std::make_shared<GWKLogger>(file_.string(), nullptr, true, false);
  }
  void TearDown() override {
    wxtest::Pump();
    set_error_box(nullptr);
    zyn::ZynWX::SetDialogSeam(nullptr);
    logger_.reset();
    fs::remove(file_);
  }
  void report(const std::string& text) {
    try {
      throw std::runtime_error("the cause");
    } catch (...) {
      logger_->exceptionError(text);
    }
  }

  fs::path file_;
  RecordingDialogs dialogs_;
  std::shared_ptr<GWKLogger> logger_;
};

TEST_F(ErrorBoxWindowTest, OnTheWindowThreadTheBoxComesFirst) {
  report("Reading the drives failed");
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  const auto& b = dialogs_.boxes[0];
  EXPECT_EQ(b.caption, "Unexpected Error");
  EXPECT_EQ(b.message, "Unexpected Error occurred (Reading the drives failed).\nCheck the log file for details.");
  EXPECT_EQ(b.style, wxOK | wxICON_ERROR | wxSTAY_ON_TOP);
  EXPECT_EQ(b.logAtBox.find("Reading the drives failed"), std::string::npos) << b.logAtBox;
  EXPECT_NE(ReadFile(file_).find("ERROR: Reading the drives failed"), std::string::npos);
}

TEST_F(ErrorBoxWindowTest, AFailingBoxStillLeavesTheLines) {
  dialogs_.fail = true;
  report("Writing the report failed");
  EXPECT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_NE(ReadFile(file_).find("ERROR: Writing the report failed"), std::string::npos);
}

// The window thread waits for the worker (as when cancelling joins the download threads):
// the worker must not wait for the box, and its lines are in the file before the box shows.
TEST_F(ErrorBoxWindowTest, FromAWorkerTheLinesAtOnceTheBoxLater) {
  std::string seenByWorker;
  std::thread worker([&] {
    report("Download failed");
    seenByWorker = ReadFile(file_);
  });
  worker.join();
  EXPECT_NE(seenByWorker.find("ERROR: Download failed"), std::string::npos) << seenByWorker;
  EXPECT_NE(seenByWorker.find("the cause"), std::string::npos) << seenByWorker;
  EXPECT_TRUE(dialogs_.boxes.empty());
  wxtest::Pump();
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].thread, std::this_thread::get_id());
  EXPECT_EQ(dialogs_.boxes[0].message, "Unexpected Error occurred (Download failed).\nCheck the log file for details.");
}

}  // namespace
}  // namespace groundwork
