/*
 * Runs the readiness checks on a worker thread and later turns their result into a report. The
 * worker reaches the window only through calls given to `post`, and each call looks at a shared
 * flag before it acts, so a dropped pass ends without showing anything. Once the checks have been
 * handed over, finishPass writes the report first, because the upload, the encrypted copy and the
 * shell's open are each given the path of the written file.
 */
#include "groundwork/gwk_wizard_pass.h"

#include <filesystem>

#include "groundwork/gwk_download.h"
#include "groundwork/gwk_encrypt.h"
#include "groundwork/gwk_settings.h"
#include "groundwork/gwk_utils.h"
#include "groundwork/gwk_wizard_model.h"
#include "platform/Host.h"
#include "support/archive/ZynZIP.h"
#include "support/host/FileUtil.h"

namespace groundwork {

ChecksWorker::ChecksWorker(Inputs inputs, PostToWindow post, std::function<void(const std::string&)> onProgress,
                           std::function<void(CheckList)> onDone) {
  // The thread and the posted calls hold their own reference to the flag instead of `this`,
  // because a queued call may run after the worker object is gone.
  auto live = live_;
  thread_ = std::thread([in = std::move(inputs), post = std::move(post), onProgress = std::move(onProgress),
                         onDone = std::move(onDone), live]() mutable {
    const auto progress = [&](const std::string& text) {
      post([live, onProgress, text] {
        // The flag is read when the call runs, not when it is posted, so a text still queued at
        // drop() is discarded too.
        if (live->load()) onProgress(text);
      });
    };
    CheckList checks;
    try {
      checks = executeChecks(progress, in.logger, *in.preferences, *in.settings, in.options, in.finder.get(),
                             in.newInstall ? checkContextNewInstall : checkContextUpgrade, in.sequence);
    } catch (...) {
      // An exception leaving a thread function would end the process, so whatever is thrown
      // becomes a check list that onDone can show.
      in.logger->exceptionError("Exception ProduceSingleThread");
      checks = failedPassCheckList(
          CheckServices{in.logger, in.preferences.get(), in.settings.get(), &in.options, in.finder.get()});
    }
    post([live, onDone, checks = std::move(checks)]() mutable {
      if (live->load()) onDone(std::move(checks));
    });
  });
}

ChecksWorker::~ChecksWorker() {
  // Dropping before the join silences calls posted while the destructor waits.
  drop();
  if (thread_.joinable()) thread_.join();
}

PassOutcome finishPass(const std::shared_ptr<zyn::Logger>& logger, DatabaseFinder* finder, const Options& options,
                       Preferences& preferences, Settings& settings, const CheckList* checks,
                       const std::function<void(const std::string&)>& upload,
                       std::shared_ptr<const zyn::LogClock> clock) {
  PassOutcome out;
  StatusReport report(logger, finder, options, preferences, settings, checks, clock);
  out.reportFileName = report.fileName();
  const std::string desktop = GetDesktopFolder();
  // The report writes to a local folder; the host's own path names it to everyone else.
  if (desktop.empty() || report.create(zyn::LocalPath(desktop).string()).empty()) return out;
  out.reportPath = zyn::PathJoin(desktop, out.reportFileName);
  if (upload) {
    logger->debug("uploadFileData " + out.reportPath);
    upload(out.reportPath);
  }
  if (const auto encrypted = GetEncryptedFileName(logger, clock)) {
    encrypt_file(logger, out.reportPath, *encrypted);
    // The path is reported only if the file exists on disk afterwards.
    if (std::filesystem::exists(zyn::LocalPath(*encrypted))) out.encryptedPath = *encrypted;
  }
  zyn::platform::Current().local().shellOpen(out.reportPath);
  return out;
}

}  // namespace groundwork
