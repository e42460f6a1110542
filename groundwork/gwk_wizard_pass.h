// The verification pass of the wizard without a display: the checks worker, whose progress
// and result reach the window thread only as posted calls, and what leaving the verifying
// page does with the result (the report on the Desktop, its upload, its encrypted copy and
// the shell's open).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "groundwork/gwk_checks.h"
#include "groundwork/gwk_download.h"
#include "groundwork/gwk_settings.h"

namespace zyn {
class LogClock;
}

namespace groundwork {

// Hands a call to the window thread without waiting for it.
using PostToWindow = std::function<void(std::function<void()>)>;

// One pass: a worker thread that runs the whole check sequence. The inputs are shared so
// that a pass the user cancelled can run to its end after the wizard has gone.
class ChecksWorker {
 public:
  struct Inputs {
    std::shared_ptr<zyn::Logger> logger;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<Settings> settings;
    Options options;
    std::shared_ptr<DatabaseFinder> finder;  // none on a new installation
    bool newInstall = true;
    const std::vector<CheckEntry>* sequence = nullptr;  // nullptr: checkSequence()
  };
  // `onProgress` and `onDone` run on the window thread through `post`, never after drop().
  // A failed worker hands over failedPassCheckList.
  ChecksWorker(Inputs inputs, PostToWindow post, std::function<void(const std::string&)> onProgress,
               std::function<void(CheckList)> onDone);
  // Waits for the pass to end.
  ~ChecksWorker();
  ChecksWorker(const ChecksWorker&) = delete;
  ChecksWorker& operator=(const ChecksWorker&) = delete;

  // On the window thread: nothing of this pass reaches the window any more.
  void drop() { live_->store(false); }

 private:
  std::shared_ptr<std::atomic<bool>> live_ = std::make_shared<std::atomic<bool>>(true);
  std::thread thread_;
};

// What leaving the verifying page did.
struct PassOutcome {
  std::string reportFileName;
  std::string reportPath;     // empty when the report could not be written
  std::string encryptedPath;  // empty when no copy was written
};

// Writes the report of `checks` (may be null) into the Desktop folder and, when it was
// written, uploads it through `upload` (empty: no portal client), writes the encrypted copy
// into ProgramData and opens it with the shell.
PassOutcome finishPass(const std::shared_ptr<zyn::Logger>& logger, DatabaseFinder* finder, const Options& options,
                       Preferences& preferences, Settings& settings, const CheckList* checks,
                       const std::function<void(const std::string&)>& upload,
                       std::shared_ptr<const zyn::LogClock> clock = nullptr);

}  // namespace groundwork
