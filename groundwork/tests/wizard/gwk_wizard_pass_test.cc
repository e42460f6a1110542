// The checks worker and the end of a verification pass on fixture hosts.
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "groundwork/gwk_encrypt.h"
#include "groundwork/gwk_wizard_model.h"
#include "groundwork/gwk_wizard_pass.h"
#include "groundwork/tests/checks/Fixture.h"
#include "support/core/Logger.h"

namespace groundwork::test {
namespace {

// Tests the end of a verification pass on fixture hosts and the worker that runs the checks. The
// finishPass() tests call it directly, then compare the returned paths with the files under the
// host's directory, the log and the host's action journal. The worker tests hand ChecksWorker a
// poster from WindowQueue, so its callbacks wait in the queue until the test's own thread runs
// them. Both the queue and the check sequence are used by reference or pointer, so they are
// declared before the worker and outlive it.
const char* kDesktop = "C:\\Users\\Administrator\\Desktop";
const char* kReportName = "Roreruda-13.0-Groundwork-report.txt";

// The window thread's queue: posted calls wait here until the test runs them.
class WindowQueue {
 public:
  PostToWindow poster() {
    // The returned function holds a bare `this`, so the queue must outlive whoever keeps the
    // poster. It may be called from another thread, since the push happens under the mutex.
    return [this](std::function<void()> f) {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::move(f));
      cv_.notify_all();
    };
  }
  // Runs posted calls until `done` holds.
  void runUntil(const std::function<bool()>& done) {
    // `done` is tested before each wait and without the lock, so it should depend only on what the
    // posted calls change. There is no timeout: if `done` stays false and nothing more is posted,
    // the wait does not end.
    while (!done()) {
      std::function<void()> f;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return !calls_.empty(); });
        f = std::move(calls_.front());
        calls_.pop_front();
      }
      // Runs after the lock is released, so a call that posts another one does not deadlock on the
      // mutex.
      f();
    }
  }
  void runAll() {
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taking the whole queue at once lets the calls run unlocked. Anything they post stays
      // queued for a later run. Unlike runUntil(), this returns at once when the queue is empty.
      calls.swap(calls_);
    }
    for (auto& f : calls) f();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> calls_;
};

class WizardPassTest : public ChecksTest {
 protected:
  void TearDown() override {
    set_settings_file("");
    ChecksTest::TearDown();
  }
  // Computed from hosts_ at each call, so a path taken before the counter changes names a
  // different host's directory.
  fs::path hostDir() const { return dir_ / ("host" + std::to_string(hosts_)); }
  void withPassword() {
    const fs::path p = dir_ / "settings.json";
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the mode is changed and the path is set.
    std::ofstream(p) << "{\"" << kReportPasswordKey << "\": \"0123456789abcdef0123456789abcdef01\"}";
    ::chmod(p.c_str(), 0600);
    set_settings_file(p.string());
  }
  std::vector<zyn::platform::HostAction> journal() { return zyn::platform::Current().local().journal(); }
  // The sequence is kept as a raw pointer while preferences and settings are shared, so the
  // caller's vector has to live until the worker is gone.
  ChecksWorker::Inputs inputs(std::shared_ptr<Preferences> p, std::shared_ptr<Settings> s,
                              const std::vector<CheckEntry>* seq) {
    ChecksWorker::Inputs in;
    in.logger = logger_;
    in.preferences = std::move(p);
    in.settings = std::move(s);
    in.sequence = seq;
    return in;
  }
};

TEST_F(WizardPassTest, ReportOnDesktopUploadedEncryptedAndOpened) {
  HostExtras extras;
  extras.files["drives/C/Users/Administrator/Desktop/.keep"] = "";
  extras.files["drives/C/ProgramData/.keep"] = "";
  Settings& s = makeSettings("", {}, extras);
  Preferences& p = makePreferences("Acme");
  withPassword();
  const CheckServices services{logger_, &p, &s, &options_, nullptr};
  const CheckList checks = {std::make_shared<Found>(services, "Disks", std::vector<BaseCheck::Issue>{{3, "full"}})};
  std::vector<std::string> uploaded;
  const PassOutcome out = finishPass(logger_, nullptr, options_, p, s, &checks,
                                     [&](const std::string& path) { uploaded.push_back(path); },
                                     std::make_shared<zyn::FixedLogClock>(2021, 3, 7, 14, 5, 9));
  const std::string reportPath = std::string(kDesktop) + "\\" + kReportName;
  EXPECT_EQ(out.reportFileName, kReportName);
  EXPECT_EQ(out.reportPath, reportPath);
  EXPECT_EQ(uploaded, std::vector<std::string>{reportPath});
  const fs::path local = hostDir() / "drives/C/Users/Administrator/Desktop" / kReportName;
  ASSERT_TRUE(fs::exists(local));
  EXPECT_NE(ReadFile(local).find("full"), std::string::npos);
  // The stamp comes from the fixed clock passed above: 2021, 3, 7, 14, 5, 9 gives 20210307_140509.
  EXPECT_EQ(out.encryptedPath, "C:\\ProgramData\\Tarn\\Groundwork\\Groundwork-report-20210307_140509.bin");
  const fs::path copy = hostDir() / "drives/C/ProgramData/Tarn/Groundwork/Groundwork-report-20210307_140509.bin";
  ASSERT_TRUE(fs::exists(copy));
  // Looks only at the leading marker of the copy; the content is not decrypted here.
  EXPECT_EQ(ReadFile(copy).substr(0, 3), "AES");
  const auto j = journal();
  ASSERT_FALSE(j.empty());
  // Comparing the last entry also fixes the order: no journaled host action may follow the opening
  // of the report.
  EXPECT_EQ(j.back(), (zyn::platform::HostAction{"shell.open", {reportPath}}));
  EXPECT_NE(log().find("uploadFileData " + reportPath), std::string::npos);
  // Nothing was written outside the host: no file named like a Windows path in the cwd.
  EXPECT_FALSE(fs::exists(std::string(kDesktop)));
}

TEST_F(WizardPassTest, UnwrittenReportDoesNothingElse) {
  // No Desktop folder on this host: no report, so no upload, copy or open.
  HostExtras extras;
  extras.files["drives/C/ProgramData/.keep"] = "";
  Settings& s = makeSettings("", {}, extras);
  Preferences& p = makePreferences();
  withPassword();
  int uploads = 0;
  const PassOutcome out =
      finishPass(logger_, nullptr, options_, p, s, nullptr, [&](const std::string&) { ++uploads; });
  // The file name is filled in even though nothing was written; the empty reportPath is what tells
  // the caller there is no report.
  EXPECT_EQ(out.reportFileName, kReportName);
  EXPECT_EQ(out.reportPath, "");
  EXPECT_EQ(out.encryptedPath, "");
  EXPECT_EQ(uploads, 0);
  for (const auto& a : journal()) EXPECT_NE(a.action, "shell.open");
  const fs::path copies = hostDir() / "drives/C/ProgramData/Tarn/Groundwork";
  // The target folder may or may not have been created, but it must hold no copy.
  EXPECT_TRUE(!fs::exists(copies) || fs::is_empty(copies));
}

TEST_F(WizardPassTest, WithoutClientOrPasswordStillOpens) {
  HostExtras extras;
  extras.files["drives/C/Users/Administrator/Desktop/.keep"] = "";
  extras.files["drives/C/ProgramData/.keep"] = "";
  Settings& s = makeSettings("", {}, extras);
  Preferences& p = makePreferences();
  // The null upload callback means no upload, and withPassword() was not called, so encryption
  // fails. That failure leaves encryptedPath empty and does not keep the report from being opened.
  const PassOutcome out = finishPass(logger_, nullptr, options_, p, s, nullptr, nullptr);
  EXPECT_EQ(out.reportPath, std::string(kDesktop) + "\\" + kReportName);
  EXPECT_EQ(out.encryptedPath, "");
  EXPECT_NE(log().find("failed to encrypt file"), std::string::npos);
  EXPECT_EQ(log().find("uploadFileData"), std::string::npos);
  EXPECT_EQ(journal().back(), (zyn::platform::HostAction{"shell.open", {out.reportPath}}));
}

TEST_F(WizardPassTest, WorkerPostsProgressThenResult) {
  Settings& s0 = makeSettings("");
  (void)s0;
  // The worker's inputs need shared ownership, so the settings are moved out of the fixture, which
  // no longer holds them afterwards.
  auto s = std::shared_ptr<Settings>(std::move(settings_));
  auto p = std::make_shared<Preferences>(logger_, (dir_ / "prefs.txt").string());
  const std::vector<CheckEntry> seq = {
      {[](const CheckServices& c) {
         return std::make_shared<Found>(c, "Disks", std::vector<BaseCheck::Issue>{{3, "full"}});
       }},
      {[](const CheckServices& c) { return std::make_shared<Found>(c, "Network", std::vector<BaseCheck::Issue>{}); }},
  };
  WindowQueue window;
  std::vector<std::string> progress;
  // An optional tells "no result yet" from a delivered list that is empty.
  std::optional<CheckList> result;
  {
    // The callbacks change progress and result without a lock, which relies on the worker calling
    // them through the poster and so on this thread.
    ChecksWorker worker(inputs(p, s, &seq), window.poster(),
                        [&](const std::string& t) { progress.push_back(t); },
                        [&](CheckList c) { result = std::move(c); });
    window.runUntil([&] { return result.has_value(); });
  }
  // Two checks give three texts, the last one empty. It has to be posted before the result,
  // because runUntil() stops as soon as the result is there.
  EXPECT_EQ(progress, (std::vector<std::string>{"Checking Disks...", "Checking Network...", ""}));
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0]->shortDescription(), "Disks");
}

TEST_F(WizardPassTest, FailedWorkerGivesVerificationCheck) {
  makeSettings("");
  auto s = std::shared_ptr<Settings>(std::move(settings_));
  auto p = std::make_shared<Preferences>(logger_, (dir_ / "prefs.txt").string());
  const std::vector<CheckEntry> seq = {
      {[](const CheckServices&) -> CheckPtr { throw std::runtime_error("sequence broke"); }}};
  WindowQueue window;
  std::optional<CheckList> result;
  {
    ChecksWorker worker(inputs(p, s, &seq), window.poster(), [](const std::string&) {},
                        [&](CheckList c) { result = std::move(c); });
    window.runUntil([&] { return result.has_value(); });
  }
  // The exception does not escape the worker: the result still arrives, as a list with one check
  // that carries the error for the user, while the log gets the exception.
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0]->shortDescription(), "Verification");
  EXPECT_EQ(issueRows(*result), (std::vector<std::vector<std::string>>{
                                    {"Error", "The readiness checks could not be run. Check the log file for details."}}));
  EXPECT_NE(log().find("Exception ProduceSingleThread"), std::string::npos) << log();
}

TEST_F(WizardPassTest, DroppedPassRunsToItsEndAndDeliversNothing) {
  makeSettings("");
  auto s = std::shared_ptr<Settings>(std::move(settings_));
  auto p = std::make_shared<Preferences>(logger_, (dir_ / "prefs.txt").string());
  std::mutex gate;
  // Locked before the worker exists, so the check cannot get past the gate until the pass has been
  // dropped.
  std::unique_lock<std::mutex> hold(gate);
  bool ran = false;
  const std::vector<CheckEntry> seq = {{[&](const CheckServices& c) {
    std::lock_guard<std::mutex> wait(gate);  // held until the wizard has dropped the pass
    ran = true;
    return std::make_shared<Found>(c, "Disks", std::vector<BaseCheck::Issue>{});
  }}};
  WindowQueue window;
  int delivered = 0;
  {
    auto worker = std::make_unique<ChecksWorker>(inputs(p, s, &seq), window.poster(),
                                                 [&](const std::string&) { ++delivered; },
                                                 [&](CheckList) { ++delivered; });
    worker->drop();
    // The inputs outlive whoever closed the wizard.
    s.reset();
    p.reset();
    // Must come before worker.reset(): the reset waits for the pass, and the pass waits for this
    // gate.
    hold.unlock();
    worker.reset();  // waits for the pass to end
  }
  // A plain bool is enough, as it is read only after the reset has waited for the pass to end.
  EXPECT_TRUE(ran);
  // Runs whatever was posted before counting, so a delivery still waiting in the queue would show
  // up.
  window.runAll();
  EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace groundwork::test
