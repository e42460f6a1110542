// The wizard's portal client: UMDownloaderClient with the wizard's product, release and
// platform fixed, introducing itself on every connection. Its state file is "umc.dat" in
// the program folder, its scratch folder "Scratch" below the download location.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "groundwork/ZynUM.h"
#include "groundwork/gwk_preferences.h"
#include "groundwork/gwk_settings.h"
#include "groundwork/gwk_settings_file.h"

namespace groundwork {

// What the wizard's start detected that the client needs (the settings).
struct GWKClientContext {
  bool isRoreruda = true;
  bool newInstallation = true;  // else an upgrade
  std::string hostName;         // the local host name, sent as UM_ClientHostname
};

// The client's identity values and time-outs from the settings file.
UMConfig UMConfigFromSettings(const SettingsFile& settings);

// The download page's progress fields, written by the client under its download lock.
struct DownloadProgress {
  int _totalItems = 0;
  std::int64_t _totalBytesToDo = 0, _totalBytesDone = 0;
  int _progressValue = 0;
  double _totalSecondsDone = 0, _totalSecondsToDo = 0;
  std::string _downloadStatus;
  bool _finished = false;
  bool _downloadsRequired = true;
};

// The settings keep it as their portal client.
class GWKDownloaderClient : public UMDownloaderClient, public PortalClient {
 public:
  GWKDownloaderClient(std::shared_ptr<zyn::Logger> logger, std::shared_ptr<Preferences> prefs,
                      GWKClientContext context, const std::string& base, UMConfig config = {},
                      bool debugSoap = false);
  ~GWKDownloaderClient() override;

  void connect() override;
  void disconnect() override;
  // The offered DVD items of the wizard's product and release, sorted by baseFilename.
  std::vector<UMCUpdate> getAvailableItems();
  // The installation status entry for this host, or none; connects and disconnects.
  std::optional<zyn::Dict> getSessionStatus();
  // Uploads the status report as an installation report; never throws.
  std::optional<zyn::Value> uploadFileData(const std::string& path);

  std::string productId() const;
  const std::shared_ptr<Preferences>& preferences() const { return prefs_; }
  const GWKClientContext& context() const { return context_; }
  bool cancelled() const { return cancelled_; }

  // Starts the downloads of the chosen items (base file names) that are not unpacked yet;
  // returns at once. A new round: the progress fields start afresh. A chosen item that is
  // neither offered nor unpacked, or an offered one that is refused, gives "Unknown".
  // Failures are logged, cancel the downloads and end the round with "URL Error" (of the
  // transport) or "Unknown", _finished set.
  void download(const std::vector<std::string>& chosen);
  // True when the item is already unpacked in the download location.
  bool downloadExists(const std::string& baseFilename) const;
  void signalProgress(DownloadThread& thread) override;
  void signalFinished(DownloadThread& thread, const ErrorCode& err) override;
  void cancelDownloads() override;
  // One consistent copy of the page's progress fields.
  DownloadProgress progress();

 protected:
  // Keeps the first failure of the run in Download_Error (under the download lock).
  void noteOutcome(const ErrorCode& err);
  // All threads of the round ended: the page's _finished, the empty scratch folder removed.
  void finishRound();

  std::shared_ptr<Preferences> prefs_;
  GWKClientContext context_;
  std::atomic<bool> cancelled_{false};
  DownloadProgress progress_;
  ErrorCode runError_;
  bool starting_ = false;  // download() is still starting the round's threads
};

// The settings keep the portal client under its neutral base; the wizard holds the real one
// in this (settings.setUmDownloaderClient).
struct HeldDownloaderClient : PortalClient {
  explicit HeldDownloaderClient(std::shared_ptr<GWKDownloaderClient> c) : client(std::move(c)) {}
  std::shared_ptr<GWKDownloaderClient> client;
};
// The client the settings hold, held as the wizard holds it or stored itself; none without.
std::shared_ptr<GWKDownloaderClient> downloaderOf(const Settings& settings);

}  // namespace groundwork
