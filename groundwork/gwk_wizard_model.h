// The wizard's pages without a display: their order and titles, the stored state and the
// rule by which a restarted wizard resumes, which page follows which, the buttons on arrival,
// what leaving and cancelling store, the download tick's decisions and every text the pages
// show. The window pages stay thin over it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "groundwork/Groundwork.h"
#include "groundwork/gwk_checks.h"
#include "groundwork/gwk_download.h"

namespace groundwork {

class Preferences;

// "Last_State" in the preferences.
inline constexpr const char* stateInitializing = "Initializing";
inline constexpr const char* stateRegistered = "Registered";
inline constexpr const char* stateChecked = "Checked";
inline constexpr const char* stateDownloading = "Downloading";
inline constexpr const char* stateDownloaded = "Downloaded";

// The pages in wizard order.
enum class Page { Initializer, Registration, Verifying, VerifiedWithErrors, VerifiedSuccessfully, Download, Downloaded };
inline constexpr int kPageCount = 7;

struct PageInfo {
  Page page;
  const char* className;
  const char* title;
  bool timer;  // ticks every kTickMs while shown
};
const std::array<PageInfo, kPageCount>& pageTable();
const PageInfo& pageInfo(Page page);
inline constexpr int kTickMs = 500;
// The success page offers at most this many items.
inline constexpr int kMaxItems = 5;

// The window title: `productName` empty while no preferences exist or on the Velmar line.
std::string windowTitle(const std::string& productName, const std::string& pageTitle);

// What the first page's initialisation found (from the settings).
struct HostFacts {
  bool newInstall = true;
  bool allreadyInstalled = false;  // this revision is installed
  bool portalAnswered = false;
  bool haveClient = false;  // the settings hold a portal client
};

// The buttons a page sets on arrival; unset fields stay as they are.
struct Buttons {
  std::optional<bool> back, forward, cancel;  // enabled
  std::optional<std::string> backLabel, forwardLabel;
};

// The name of the one check a pass gives when its worker failed.
inline constexpr const char* kVerificationCheck = "Verification";
inline constexpr const char* kVerificationFailed =
    "The readiness checks could not be run. Check the log file for details.";
// The check list of a pass whose worker failed: one check with that error.
CheckList failedPassCheckList(const CheckServices& services);

// The stored state and the page flow. One per wizard, used on the window thread only.
// `prefs` is none until the first page has initialised; the object does not own the facts'
// sources, it is told them.
class WizardFlow {
 public:
  WizardFlow(std::shared_ptr<zyn::Logger> logger, const Options& options);

  // After the settings and preferences were made (again): stores "Checked" when this
  // revision is installed.
  void initialised(std::shared_ptr<Preferences> prefs, const HostFacts& facts);
  // The initialisation failed: the first page keeps only Cancel.
  void initialisationFailed() { initFailed_ = true; }
  void setClient(bool haveClient) { facts_.haveClient = haveClient; }
  const HostFacts& facts() const { return facts_; }
  const std::shared_ptr<Preferences>& prefs() const { return prefs_; }

  // The toolkit's GetNext and GetPrev. The first page's next follows the resume rule
  // (storing "Initializing" for an empty state); the verifying page's follows the pass.
  std::optional<Page> next(Page page);
  std::optional<Page> prev(Page page) const;
  // The page the first page continues at for the stored state.
  Page resumePage();

  Buttons arrive(Page page);
  // Leaving `page` in either direction; `companyName` is the registration page's field.
  void leave(Page page, const std::string& companyName, const std::string& driveLetter = {});
  void cancel(Page page, const std::string& companyName);
  void saveRegistrationInfo(const std::string& companyName);

  // The verification pass: the checks of the pass, or the failed-pass list.
  void passFinished(CheckList checks);
  bool passFinishedFlag() const { return passFinished_; }
  const CheckList& checkList() const { return checks_; }

  // Restart Download: the page to show next (the download page after an error, else the
  // success page); clears the stored error.
  Page restartDownload();

 private:
  std::string state() const;

  std::shared_ptr<zyn::Logger> logger_;
  const Options& options_;
  std::shared_ptr<Preferences> prefs_;
  HostFacts facts_;
  bool initFailed_ = false;
  bool passFinished_ = false;
  bool successFollows_ = false;  // once set, for the rest of the run
  CheckList checks_;
};

// ---- The download page's tick ----

enum class DownloadStep {
  Nothing,          // a question box is open, or nothing can be done
  AskResume,        // ask whether to resume; No cancels the wizard
  Start,            // connect, store "Downloading" and start the downloads
  ConnectionError,  // the portal did not answer: the box the first time only
  Finished,         // wait, disconnect, store "Downloaded", show the end page
  NoneRequired,     // store "Downloaded", show the end page
  Progress,         // show the progress fields
  Stop,             // stop the timer
};
struct DownloadTickInput {
  bool boxOpen = false;
  bool haveClient = false;     // the page's client
  bool resumeAnswered = false; // the resume question was answered Yes in this tick
  bool portalAnswered = false;
  std::string state;
  DownloadProgress progress;
};
DownloadStep downloadTick(const DownloadTickInput& in);

// ---- Texts ----

struct EndText {
  std::string text;
  bool showExploreInstall;
  bool unknown;  // the code was "Unknown": its debug line
};
EndText downloadEndText(const std::string& code);

// "0:05:07", "1 day, 1:01:01", "2 days, 0:00:00"; fractions are cut.
std::string formatDuration(double seconds);
struct ProgressTexts {
  std::string items, size, duration;
  bool pulse;  // extracting: pulse the bar instead of showing the value
};
ProgressTexts progressTexts(const DownloadProgress& p);

// The issues list: columns and one row per warning or error issue.
std::vector<std::string> issueColumns();
std::vector<std::vector<std::string>> issueRows(const CheckList& checks);
std::string issuesFooter(const std::string& reportFileName);
std::string finishLabel(const std::string& reportFileName);
std::string driveRangeLabel();

struct OfferedItem {
  std::string baseFilename, detailedRevision;
};
std::string itemBoxLabel(const OfferedItem& item);
// The items that get a box (the first kMaxItems), each logged at debug level; each further
// item gets a debug line that it is not offered.
std::vector<OfferedItem> itemsForBoxes(zyn::Logger& logger, const std::vector<OfferedItem>& offered);
// The base file names of the offered items whose box is ticked, in box order.
std::vector<std::string> chosenItems(const std::vector<OfferedItem>& offered, const std::vector<bool>& ticks);
// "E" gives "E:\Tarn_DVD".
std::string downloadLocationFor(const std::string& driveLetter);
// The setup program inside the download location, "<loc>\Roreruda_13.0.0_DVD\setup.exe".
std::string setupPath(const std::string& location, const std::string& shortName, const std::string& longVersion);

}  // namespace groundwork
