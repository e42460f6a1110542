/*
 * Builds the wizard window and its seven pages and moves the user through them. flow_ decides
 * which page comes next and how the buttons stand; the window carries that out in its page events.
 * Leaving a page stops its timer and saves its result, arriving fills the new page and starts its
 * timer, and each tick calls the page's onUpdate() on the window thread. The readiness checks run
 * on a worker that posts its result back. Settings and preferences exist only after initialise()
 * has run on the first page's tick, and createPages() must come before the wizard is shown.
 */
#include "groundwork/window/GroundworkWizard.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/gauge.h>
#include <wx/init.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>

#include "groundwork/ZynUM.h"
#include "groundwork/gwk_download.h"
#include "groundwork/gwk_preferences.h"
#include "groundwork/gwk_settings_file.h"
#include "groundwork/gwk_utils.h"
#include "platform/Host.h"
#include "support/archive/ZynZIP.h"
#include "support/core/TextUtil.h"
#include "support/host/FileUtil.h"
#include "support/wx/WxText.h"

namespace groundwork {

namespace {

using zyn::wxtext::W;
// Text from the toolkit as UTF-8, whatever the locale is.
std::string U(const wxString& s) { return std::string(s.utf8_str()); }

std::string trace() { return zyn::GetExceptionTrace(); }

// The parent window owns the label. With points at 0 the label keeps its default font size.
wxStaticText* Label(wxWindow* parent, const std::string& text, int points = 0, long style = 0) {
  auto* t = new wxStaticText(parent, wxID_ANY, W(text), wxDefaultPosition, wxDefaultSize, style);
  if (points) {
    wxFont f = t->GetFont();
    f.SetPointSize(points);
    t->SetFont(f);
  }
  return t;
}

// The splash picture with its text drawn on; an empty bitmap when there is none.
wxBitmap SplashBitmap() {
  try {
    const std::string path =
        zyn::PathJoin(zyn::PathJoin(getExtractedFolder(), "bitmaps"), "splash.bmp");
    const std::string local = zyn::LocalPath(path).string();
    // A missing picture ends here with an empty bitmap, so the toolkit is not asked to load a file
    // that is not there.
    if (!std::filesystem::is_regular_file(local)) return wxBitmap();
    wxBitmap bmp(W(local), wxBITMAP_TYPE_BMP);
    if (!bmp.IsOk()) return wxBitmap();
    try {
      wxMemoryDC dc(bmp);
      dc.SetTextForeground(wxColour(255, 255, 255));
      dc.SetFont(wxFont(10, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "Arial"));
      dc.DrawText("Initializing...", 220, 150);
      // The bitmap is released from the drawing context before it is returned, as it must not be
      // selected in one while it is used elsewhere.
      dc.SelectObject(wxNullBitmap);
    } catch (...) {
      // The picture without its text is still shown.
    }
    return bmp;
  } catch (...) {
    return wxBitmap();
  }
}

// 50 pixels where that shows a drive letter with its colon whole; wider where the toolkit's
// drop-down needs more room around its text (with some themes 50 pixels show only the arrow).
int DriveBoxWidth(const wxComboBox& box) {
  int widest = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    widest = std::max(widest, box.GetTextExtent(wxString(letter) + ":").x);
  // The box must fit the widest letter. If the toolkit asks for 44 pixels the result is 50; if a
  // theme asks for 72 it is 72.
  return std::max(50, box.GetSizeFromTextSize(widest).x);
}

// The default: the portal of the settings with the settings file's time-outs.
std::shared_ptr<GWKDownloaderClient> DefaultClient(const std::shared_ptr<zyn::Logger>& logger,
                                                   const std::shared_ptr<Preferences>& prefs, const Settings& s) {
  UMConfig config;
  // Without a readable settings file the config keeps its default values.
  if (const auto file = read_settings_file(settingsFilePath())) config = UMConfigFromSettings(*file);
  GWKClientContext context{s.getIsRoreruda(), s.isNewInstall(), s.getServerHostName()};
  return std::make_shared<GWKDownloaderClient>(logger, prefs, context, s.getUmURL(), config);
}

bool DefaultConnectionCheck(const std::shared_ptr<zyn::Logger>& logger, const std::string& url) {
  HttpTransport transport = PortalTransport();
  // Uses the transport of the settings file when there is one, so the check connects in the same
  // way as the client from DefaultClient().
  if (const auto file = read_settings_file(settingsFilePath())) transport = UMConfigFromSettings(*file).transport;
  return CheckConnection(logger, url, transport);
}

}  // namespace

// ---- StandardPage ----

StandardPage::StandardPage(GroundworkWizard* wizard, Page page, bool withTimer)
    : wxWizardPage(wizard), wizard_(wizard), page_(page) {
  // Pages made without a timer keep timer_ null, and startTimer() and stopTimer() then do nothing.
  // The wizard can therefore call both for every page.
  if (withTimer) {
    timer_ = std::make_unique<wxTimer>(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { onUpdate(); });
  }
}

StandardPage::~StandardPage() { stopTimer(); }

// Asks the flow on each call, because the next page depends on the state and the check results and
// not on the order in which the pages were made. A null result makes this the last page for the
// wizard.
wxWizardPage* StandardPage::GetNext() const {
  const auto next = wizard_->flow().next(page_);
  return next ? wizard_->pageFor(*next) : nullptr;
}

// Back follows the fixed order set in createPages(). From VerifiedWithErrors it leads to
// Verifying, which is how "< Restart" runs the checks again.
wxWizardPage* StandardPage::GetPrev() const { return prev_; }

void StandardPage::startTimer() {
  if (timer_) timer_->Start(kTickMs);
}

void StandardPage::stopTimer() {
  if (timer_) timer_->Stop();
}

// ---- GWKListCtrlMgr ----

GWKListCtrlMgr::GWKListCtrlMgr(wxWindow* parent, wxListCtrl* list) : ListManager(parent, list, {}) {}

// The old content goes first so that a second fill replaces it. Columns come before rows, as the
// cells of a row are placed by column.
void GWKListCtrlMgr::Update(std::vector<std::string> columns, std::vector<zyn::ZynWX::Row> rows) {
  Clear();
  setColumns(std::move(columns), false);
  setList(std::move(rows));
}

std::string GWKListCtrlMgr::getStringValue(std::size_t row, std::size_t column) const {
  // Every value as text, None included (the base leaves None empty).
  return getValue(row, column).str();
}

// ---- pages ----

InitializerPage::InitializerPage(GroundworkWizard* w) : StandardPage(w, Page::Initializer, true) {
  // Without a picture the page stays blank; the start-up work does not depend on it.
  const wxBitmap bmp = SplashBitmap();
  if (bmp.IsOk()) new wxStaticBitmap(this, wxID_ANY, bmp, wxPoint(0, 0));
}

void InitializerPage::onUpdate() {
  // Initialising is done once for each arrival. Stopping the timer first keeps further ticks from
  // starting it again, also after a failure.
  stopTimer();
  try {
    wizard_->initialise();
    const auto next = wizard_->flow().next(Page::Initializer);
    wizard_->Logger()->debug(std::string("Next page is ") + pageInfo(*next).className);
    wizard_->ShowPage(wizard_->pageFor(*next));
  } catch (...) {
    wizard_->Logger()->error("Error initializing application: " + trace());
    // After a failure the wizard stays on this page with Back and Forward off.
    wizard_->flow().initialisationFailed();
    wizard_->EnableBack(false);
    wizard_->EnableForward(false);
  }
}

RegistrationPage::RegistrationPage(GroundworkWizard* w) : StandardPage(w, Page::Registration, true) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* heading = Label(this, "");
  wxFont f = heading->GetFont();
  f.SetPointSize(6);
  f.SetWeight(wxFONTWEIGHT_BOLD);
  heading->SetFont(f);
  top->Add(heading);
  auto* grid = new wxFlexGridSizer(2, 5, 5);
  grid->Add(Label(this, "Company Name:", 0, wxALIGN_RIGHT), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
  name_ = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(160, -1));
  grid->Add(name_);
  top->Add(grid);
  SetSizer(top);
}

void RegistrationPage::onUpdate() {
  try {
    // Checked at each tick instead of on text events, so the button follows the field with a short
    // delay. Any text that is not empty counts.
    wizard_->EnableForward(!name_->GetValue().empty());
  } catch (...) {
    wizard_->Logger()->error("Error onUpdate RegistrationPage: " + trace());
  }
}

VerifyingPage::VerifyingPage(GroundworkWizard* w) : StandardPage(w, Page::Verifying, true) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  gauge_ = new wxGauge(this, wxID_ANY, 50, wxDefaultPosition, wxSize(250, 25));
  label_ = Label(this, "Checking system...");
  top->AddStretchSpacer();
  top->Add(gauge_, 0, wxALIGN_CENTER_HORIZONTAL);
  top->Add(label_, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 5);
  top->AddStretchSpacer();
  SetSizer(top);
}

// The first tick after a reset starts the worker; later ticks only move the gauge while it runs.
void VerifyingPage::onUpdate() {
  try {
    gauge_->Pulse();
    if (started_) return;
    // Set before the worker is made, so that a failure below does not lead to a new attempt at the
    // next tick.
    started_ = true;
    worker_.reset();  // the previous pass has delivered
    // Collected here on the window thread, so the worker does not have to reach into the wizard or
    // its pages for its inputs.
    ChecksWorker::Inputs in;
    in.logger = wizard_->Logger();
    in.preferences = wizard_->Prefs();
    in.settings = wizard_->GetSettings();
    in.options = wizard_->Options_();
    in.finder = wizard_->sharedFinder();
    in.newInstall = wizard_->flow().facts().newInstall;
    in.sequence = wizard_->seams().sequence;
    // The first callback queues a function on the window thread's event loop, which is how the
    // result reaches consume(). The other two capture this page, so the pass has to be dropped and
    // ended before the page goes.
    worker_ = std::make_unique<ChecksWorker>(
        std::move(in), [](std::function<void()> f) { if (wxTheApp) wxTheApp->CallAfter(std::move(f)); },
        [this](const std::string& text) {
          label_->SetLabel(W(text));
          Layout();
        },
        [this](CheckList checks) { consume(std::move(checks)); });
  } catch (...) {
    stopTimer();
    wizard_->Logger()->error("Error VerifyingPage: " + trace());
  }
}

void VerifyingPage::consume(CheckList checks) {
  try {
    stopTimer();
    // The flow needs the results before the page changes: leaving Verifying makes
    // OnWizPageChanging() write the report from flow_.checkList(), and next() depends on them too.
    wizard_->flow().passFinished(std::move(checks));
    // Enabled before the change of page, so that the buttons set on arrival have the last word.
    // VerifiedWithErrors, for example, turns Forward off again.
    wizard_->EnableForward(true);
    const auto next = wizard_->flow().next(Page::Verifying);
    wizard_->Logger()->debug(std::string("Next page is ") + pageInfo(*next).className);
    wizard_->ShowPage(wizard_->pageFor(*next));
  } catch (...) {
    wizard_->Logger()->exceptionError("Exception ConsumeChecks");
  }
}

// Gives up the result without waiting for the worker, so that Cancel can close the window at once.
void VerifyingPage::dropPass() {
  if (worker_) worker_->drop();
}

// Destroys the worker, which waits for a pass that is still running. Call dropPass() first when
// its result must not be delivered.
void VerifyingPage::endPass() { worker_.reset(); }

// Has no timer: its list and footer are filled once on each arrival, in OnWizPageChanged().
VerifiedWithErrorsPage::VerifiedWithErrorsPage(GroundworkWizard* w) : StandardPage(w, Page::VerifiedWithErrors, false) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(Label(this, "Some issues were encountered on your system.\n"
                       "Please  take care of the open issues or check the Tarn documentation to resolve the issues."));
  top->Add(Label(this, "Open Issues"), 0, wxTOP, 5);
  auto* list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 150), wxLC_REPORT | wxSUNKEN_BORDER);
  top->Add(list, 0, wxEXPAND);
  footer_ = Label(this, "");
  top->Add(footer_, 0, wxTOP, 5);
  SetSizer(top);
  mgr_ = std::make_unique<GWKListCtrlMgr>(this, list);
}

VerifiedSuccessfullyPage::VerifiedSuccessfullyPage(GroundworkWizard* w)
    : StandardPage(w, Page::VerifiedSuccessfully, true) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  finish_ = Label(this, "");
  top->Add(finish_);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(Label(this, "Drive: "), 0, wxALIGN_CENTER_VERTICAL);
  drives_ = new wxComboBox(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_READONLY);
  drives_->SetInitialSize(wxSize(DriveBoxWidth(*drives_), -1));
  row->Add(drives_, 0, wxALIGN_CENTER_VERTICAL);
  row->Add(Label(this, driveRangeLabel()), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
  top->Add(row);
  available_ = Label(this, "");
  top->Add(available_, 0, wxTOP, 5);
  // All boxes are made up front and hidden, as the offered items are known only after the portal
  // has been asked. fillItems() labels and shows as many as it needs.
  for (int i = 0; i < kMaxItems; ++i) {
    auto* b = new wxCheckBox(this, wxID_ANY, W("Checkbox " + std::to_string(i + 1)), wxDefaultPosition,
                             wxDefaultSize, 0, wxDefaultValidator, W(std::to_string(i)));
    // Only the first box starts ticked, so the first offered item is the default choice.
    b->SetValue(i == 0);
    b->Hide();
    b->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { storeChosenItems(); });
    boxes_[static_cast<std::size_t>(i)] = b;
    top->Add(b);
  }
  SetSizer(top);
}

std::string VerifiedSuccessfullyPage::pickedDrive() const { return U(drives_->GetValue()); }

void VerifiedSuccessfullyPage::storeChosenItems() {
  std::vector<bool> ticks;
  // Hidden boxes are counted too, so ticks can be longer than offered_. The same index stands for
  // the same item in both.
  for (auto* b : boxes_) ticks.push_back(b->GetValue());
  if (wizard_->Prefs()) wizard_->Prefs()->setDownloadItems(chosenItems(offered_, ticks));
}

void VerifiedSuccessfullyPage::fill(const std::string& reportFileName) {
  finish_->SetLabel(W(groundwork::finishLabel(reportFileName)));
  const DriveInfo info = getDriveInfo(this, *wizard_->Prefs(), *wizard_->GetSettings());
  drives_->Clear();
  for (const auto& d : info.drives) drives_->Append(W(d));
  if (!info.defaultDrive.empty()) drives_->SetStringSelection(W(info.defaultDrive));
  // Falls back to the first drive when the default is not in the list. With C: and E: listed and
  // D: as default, nothing is selected at first and C: is taken.
  if (drives_->GetSelection() == wxNOT_FOUND && !info.drives.empty()) drives_->SetSelection(0);
  // Runs after the buttons of the arrival have been set, so an empty drive list keeps Forward off
  // whatever the flow chose.
  wizard_->EnableForward(!info.drives.empty());
  fillItems();
  Layout();
}

void VerifiedSuccessfullyPage::fillItems() {
  const auto client = downloaderOf(*wizard_->GetSettings());
  // Without a client there is nothing to offer, and the boxes stay hidden.
  if (!client) return;
  client->connect();
  std::vector<OfferedItem> offered;
  for (const auto& u : client->getAvailableItems()) offered.push_back({u.baseFilename(), u.detailedRevision()});
  if (!offered.empty()) {
    available_->SetLabel("Available Downloads:");
    // Keeps the item behind each box for storeChosenItems(). The loop relies on itemsForBoxes()
    // returning no more than kMaxItems entries, as each one is used as an index into boxes_.
    offered_ = itemsForBoxes(*wizard_->Logger(), offered);
    for (std::size_t i = 0; i < offered_.size(); ++i) {
      boxes_[i]->SetLabel(W(itemBoxLabel(offered_[i])));
      boxes_[i]->Show();
    }
    // Saves the default ticks at once, so that a user who goes on without touching a box still has
    // a choice stored.
    storeChosenItems();
    Layout();
  } else {
    offered_.clear();
    // Clears a choice saved earlier, so that items which are no longer offered are not requested.
    wizard_->Prefs()->setDownloadItems({});
  }
  client->disconnect();
}

DownloadPage::DownloadPage(GroundworkWizard* w) : StandardPage(w, Page::Download, true) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  items_ = Label(this, "", 12);
  gauge_ = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(250, 25));
  size_ = Label(this, "");
  duration_ = Label(this, "", 8);
  top->AddStretchSpacer();
  for (wxWindow* c : std::initializer_list<wxWindow*>{items_, gauge_, size_, duration_})
    top->Add(c, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 5);
  top->AddStretchSpacer();
  SetSizer(top);
}

// Puts the page back to its state before the first download: the next tick has no client, and the
// connection error can be shown again.
void DownloadPage::doInit() {
  client_.reset();
  connectionErrorShown_ = false;
  boxOpen_ = false;
}

void DownloadPage::cancelDownloads() {
  if (client_) client_->cancelDownloads();
}

void DownloadPage::onUpdate() {
  try {
    tick();
  } catch (...) {
    // An exception ends the ticking for this visit. A failure of the disconnect itself is
    // swallowed so that the first error still gets logged.
    stopTimer();
    try {
      if (client_) client_->disconnect();
    } catch (...) {
    }
    wizard_->Logger()->error("Error DownloadPage: " + trace());
  }
}

// Gathers the facts of the moment, lets downloadTick() choose the step and carries it out. Within
// one tick it can be asked again, after the resume answer and after the start, each time with the
// facts brought up to date.
void DownloadPage::tick() {
  const auto& prefs = wizard_->Prefs();
  const auto& settings = wizard_->GetSettings();
  DownloadTickInput in;
  // A message box runs its own event loop, in which the timer goes on ticking. The flag tells
  // downloadTick() about it, so that such a tick does not open a second box.
  in.boxOpen = boxOpen_;
  in.haveClient = client_ != nullptr;
  in.portalAnswered = settings && settings->getUmConnectionOK();
  in.state = prefs ? prefs->getLastState() : std::string();
  if (client_) in.progress = client_->progress();
  DownloadStep step = downloadTick(in);
  if (step == DownloadStep::Nothing) return;
  if (step == DownloadStep::AskResume) {
    boxOpen_ = true;
    const int answer = zyn::ZynWX::Dialogs().messageBox(this, "Download has been stopped. Do you want to resume?", "",
                                                        wxYES_NO | wxICON_QUESTION);
    boxOpen_ = false;
    if (answer != wxYES) {
      wizard_->PostCancel();
      return;
    }
    // The same facts with the question answered. The new step can be the start or, without a
    // portal, the connection error.
    in.resumeAnswered = true;
    step = downloadTick(in);
  }
  if (step == DownloadStep::ConnectionError) {
    wizard_->Logger()->info("onupdate um connection not ok");
    // The log line above is written each time, but the box appears once until doInit() clears the
    // flag.
    if (!connectionErrorShown_) {
      connectionErrorShown_ = true;
      boxOpen_ = true;
      zyn::ZynWX::Dialogs().messageBox(this, "Error connecting to service. Check network and proxy settings", "",
                                       wxOK | wxICON_ERROR);
      boxOpen_ = false;
    }
    return;
  }
  if (step == DownloadStep::Start) {
    auto client = downloaderOf(*settings);
    // With no client to use, the saved state stays as it is.
    if (!client) return;
    client_ = client;
    client_->connect();
    // Saved before the transfer begins. If the program ends halfway, the next start finds this
    // state, returns to this page and asks whether to resume.
    prefs->setLastState(stateDownloading);
    client_->download(prefs->getDownloadItems());
    // Brings the facts in line with the start just made, so that this same tick can already show
    // progress or finish.
    in.haveClient = true;
    in.state = stateDownloading;
    in.progress = client_->progress();
    step = downloadTick(in);
  }
  switch (step) {
    case DownloadStep::Finished:
      wizard_->Logger()->info("download finished");
      // Waits for the downloads to end before the connection they use is closed.
      client_->waitForDownloads();
      client_->disconnect();
      // Saved before the page changes, so that a later start leads to the end page and not back to
      // the download.
      prefs->setLastState(stateDownloaded);
      wizard_->Logger()->debug("Next page is DownloadedPage");
      wizard_->ShowPage(wizard_->downloadedPage);
      break;
    case DownloadStep::NoneRequired:
      wizard_->Logger()->info("no downloads required");
      prefs->setLastState(stateDownloaded);
      wizard_->ShowPage(wizard_->downloadedPage);
      break;
    case DownloadStep::Progress: {
      const ProgressTexts t = progressTexts(in.progress);
      items_->SetLabel(W(t.items));
      if (t.pulse) gauge_->Pulse();
      else gauge_->SetValue(std::clamp(in.progress._progressValue, 0, 100));
      size_->SetLabel(W(t.size));
      duration_->SetLabel(W(t.duration));
      // The texts change in width, so they have to be centred again.
      Layout();
      break;
    }
    case DownloadStep::Stop:
      stopTimer();
      break;
    default:
      break;
  }
}

DownloadedPage::DownloadedPage(GroundworkWizard* w) : StandardPage(w, Page::Downloaded, false) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  info_ = Label(this, "", 0, wxALIGN_CENTRE_HORIZONTAL);
  top->Add(info_, 0, wxALIGN_CENTER_HORIZONTAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  restart_ = new wxButton(this, wxID_ANY, "Restart Download");
  explore_ = new wxButton(this, wxID_ANY, "Explore");
  install_ = new wxButton(this, wxID_ANY, "Install");
  install_->SetDefault();
  row->Add(restart_);
  row->Add(explore_, 0, wxLEFT, 5);
  row->Add(install_, 0, wxLEFT, 5);
  top->Add(row, 0, wxALIGN_RIGHT | wxTOP, 220);
  SetSizer(top);
  restart_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { wizard_->Restart(); });
  explore_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { wizard_->Explore(); });
  install_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { wizard_->Install(); });
}

// Fills the end page from the saved error code. For a code such as "MD5Mismatch" the text tells
// what went wrong and Explore and Install are hidden; Restart is left as it is.
void DownloadedPage::arrive(const std::string& code) {
  wizard_->Logger()->debug("Download_Error: " + code);
  const EndText t = downloadEndText(code);
  if (t.unknown) wizard_->Logger()->debug("OK unknown error");
  info_->SetLabel(W(t.text));
  explore_->Show(t.showExploreInstall);
  install_->Show(t.showExploreInstall);
  Layout();
}

// ---- GroundworkWizard ----

GroundworkWizard::GroundworkWizard(std::shared_ptr<GWKLogger> logger, const Options& options, WizardSeams seams)
    : wxWizard(nullptr, wxID_ANY, ""),
      logger_(std::move(logger)),
      options_(options),
      seams_(std::move(seams)),
      flow_(logger_, options_) {
  // Defaults fill only the seams that the caller left empty, so a test can replace one and keep
  // the other.
  if (!seams_.checkConnection) seams_.checkConnection = DefaultConnectionCheck;
  if (!seams_.makeClient) seams_.makeClient = DefaultClient;
  Bind(wxEVT_WIZARD_PAGE_CHANGED, &GroundworkWizard::OnWizPageChanged, this);
  Bind(wxEVT_WIZARD_PAGE_CHANGING, &GroundworkWizard::OnWizPageChanging, this);
  Bind(wxEVT_WIZARD_CANCEL, &GroundworkWizard::OnWizCancel, this);
}

GroundworkWizard::~GroundworkWizard() {
  // A pass still running ends before the pages go; its result was dropped.
  if (verifyingPage) {
    // Dropped first, so that a pass which ends during the wait does not deliver its result to
    // pages that are about to go.
    verifyingPage->dropPass();
    verifyingPage->endPass();
  }
}

void GroundworkWizard::createPages() {
  initializerPage = new InitializerPage(this);
  registrationPage = new RegistrationPage(this);
  verifyingPage = new VerifyingPage(this);
  verifiedWithErrorsPage = new VerifiedWithErrorsPage(this);
  verifiedSuccessfullyPage = new VerifiedSuccessfullyPage(this);
  downloadPage = new DownloadPage(this);
  downloadedPage = new DownloadedPage(this);
  StandardPage* pages[] = {initializerPage,          registrationPage, verifyingPage, verifiedWithErrorsPage,
                           verifiedSuccessfullyPage, downloadPage,     downloadedPage};
  for (std::size_t i = 0; i < std::size(pages); ++i) {
    // The first page gets no predecessor and the last no successor. The backward links are the
    // ones in use; GetNext() asks the flow instead.
    pages[i]->SetPrev(i ? pages[i - 1] : nullptr);
    pages[i]->SetNext(i + 1 < std::size(pages) ? pages[i + 1] : nullptr);
  }
  // Every page in the page area: the area is as large as the largest page, and holds its
  // place in the dialog while the page that was added is hidden (a page area whose pages
  // are all hidden gets no room, and the separator and buttons move up over the page).
  for (StandardPage* p : pages) GetPageAreaSizer()->Add(p);
  SetBorder(0);
}

StandardPage* GroundworkWizard::pageFor(Page p) const {
  switch (p) {
    case Page::Initializer: return initializerPage;
    case Page::Registration: return registrationPage;
    case Page::Verifying: return verifyingPage;
    case Page::VerifiedWithErrors: return verifiedWithErrorsPage;
    case Page::VerifiedSuccessfully: return verifiedSuccessfullyPage;
    case Page::Download: return downloadPage;
    case Page::Downloaded: return downloadedPage;
  }
  return nullptr;
}

// Gives null when no window has the id or it is not a button, and the three helpers below then do
// nothing.
wxButton* GroundworkWizard::button(int id) const { return wxDynamicCast(FindWindow(id), wxButton); }

void GroundworkWizard::showButton(int id, bool show) {
  if (auto* b = button(id)) b->Show(show);
}
void GroundworkWizard::enableButton(int id, bool on) {
  if (auto* b = button(id)) b->Enable(on);
}
void GroundworkWizard::labelButton(int id, const std::string& label) {
  if (auto* b = button(id)) b->SetLabel(W(label));
}

// Runs again when the user goes back to the first page. The new Settings object starts without a
// downloader client, so makeClientIfDue() can make a fresh one at the next page.
void GroundworkWizard::initialise() {
  settings_ = std::make_shared<Settings>(logger_, options_, seams_.checkConnection);
  // The prefs file lies in the application folder, which only the settings know, so they have to
  // be made first.
  auto prefs = std::make_shared<Preferences>(logger_, zyn::PathJoin(settings_->getApplicationFolder(), kPreferencesFileName));
  if (settings_->isUpgrade()) {
    // makeDatabaseFinder logs its own failure; the finder stays as it was then.
    if (auto f = makeDatabaseFinder(logger_, *settings_)) finder_ = std::move(f);
  }
  HostFacts facts;
  facts.newInstall = settings_->isNewInstall();
  facts.allreadyInstalled = settings_->isAllreadyInstalled();
  facts.portalAnswered = settings_->getUmConnectionOK();
  // Hands over the preferences and the host facts together; from here on the flow can choose the
  // page that follows.
  flow_.initialised(std::move(prefs), facts);
}

// Used on Cancel. It saves the typed name but, unlike leaving the page, does not move the saved
// state on.
void GroundworkWizard::SaveRegistrationInfo(RegistrationPage& page) {
  flow_.saveRegistrationInfo(U(page.companyName()->GetValue()));
}

// Queued, so that the handler asking for it returns before the wizard closes. The event goes to
// the wizard and not to the button, so it also works on the end page, where Cancel is disabled.
void GroundworkWizard::PostCancel() { GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, wxID_CANCEL)); }

void GroundworkWizard::makeClientIfDue() {
  // Makes one client for each Settings object, and only when the portal has answered. Calling it
  // on each page change is therefore cheap.
  if (!settings_ || !settings_->getUmConnectionOK() || settings_->getUmDownloaderClient()) return;
  logger_->debug("Create downloader client");
  try {
    settings_->setUmDownloaderClient(std::make_shared<HeldDownloaderClient>(seams_.makeClient(logger_, Prefs(), *settings_)));
  } catch (...) {
    logger_->exception("Error creating GWKDownloaderClient");
    // The wizard goes on without a client. As none was stored, the next page change tries again.
    try {
      zyn::ZynWX::Dialogs().messageBox(
          this, "Error initializing the download client, check network and proxy settings. Proxy server is not supported.",
          kErrorBoxTitle, wxOK | wxICON_ERROR | wxSTAY_ON_TOP);
    } catch (...) {
    }
  }
}

// Order matters here: the client comes first, then the flow's buttons, then the content, which may
// override a button, and the timer last.
void GroundworkWizard::OnWizPageChanged(wxWizardEvent& e) {
  auto* page = dynamic_cast<StandardPage*>(e.GetPage());
  if (!page) return;
  logger_->debug(std::string("Page changed to ") + page->className());
  if (page->page() != Page::Initializer) makeClientIfDue();
  // arrive() takes the presence of a client into account, so the flow has to be told before it is
  // asked.
  flow_.setClient(settings_ && downloaderOf(*settings_));
  const Buttons b = flow_.arrive(page->page());
  // Each part of the answer is optional, and one that is not set leaves the button as the previous
  // page had it.
  if (b.backLabel) SetBackLabel(*b.backLabel);
  if (b.forwardLabel) SetForwardLabel(*b.forwardLabel);
  if (b.back) EnableBack(*b.back);
  if (b.forward) EnableForward(*b.forward);
  if (b.cancel) EnableCancel(*b.cancel);
  switch (page->page()) {
    case Page::Registration: {
      const std::string name =
          Prefs() ? Preferences::getRegistrationInfoCompanyName(Prefs()->getRegistrationInfo()) : std::string();
      registrationPage->companyName()->SetValue(W(name));
      break;
    }
    case Page::Verifying:
      // Lets the next tick start a new pass, also when the page is reached again through "<
      // Restart".
      verifyingPage->resetPass();
      break;
    case Page::VerifiedWithErrors: {
      std::vector<zyn::ZynWX::Row> rows;
      // Each row has two texts in the order of the columns, such as "Error" and "D: is full".
      for (const auto& r : issueRows(flow_.checkList())) rows.push_back({zyn::Value(r[0]), zyn::Value(r[1])});
      verifiedWithErrorsPage->issues().Update(issueColumns(), std::move(rows));
      if (verifyingPage->reportFileName)
        verifiedWithErrorsPage->footer()->SetLabel(W(issuesFooter(*verifyingPage->reportFileName)));
      break;
    }
    case Page::VerifiedSuccessfully:
      // This page can be reached without a pass, for instance when the revision is already
      // installed. There is no report yet in that case, so one is written here without a check
      // list.
      if (!verifyingPage->reportFileName)
        verifyingPage->reportFileName = StatusReport(logger_, finder(), options_, *Prefs(), *settings_, nullptr).fileName();
      verifiedSuccessfullyPage->fill(*verifyingPage->reportFileName);
      break;
    case Page::Downloaded:
      downloadedPage->arrive(Prefs() ? Prefs()->getDownloadError() : std::string());
      break;
    default:
      break;
  }
  // The product name appears in the title only once the settings are known: "Groundwork -
  // Initializing" at first, later "Groundwork - Zynaro Roreruda 13.0 - Registration".
  const bool product = Prefs() && settings_ && settings_->getIsRoreruda();
  SetTitle(W(windowTitle(product ? getProductName(true) : std::string(), page->title())));
  // Started last, so that the first tick finds the page filled.
  page->startTimer();
}

// The event carries the page being left, so this is the place to save what was entered on it.
void GroundworkWizard::OnWizPageChanging(wxWizardEvent& e) {
  auto* page = dynamic_cast<StandardPage*>(e.GetPage());
  if (!page) return;
  logger_->debug(std::string("Page changing from ") + page->className());
  page->stopTimer();
  switch (page->page()) {
    case Page::Registration:
      // Done for Back as well as for Forward, so that the name is kept either way.
      flow_.leave(Page::Registration, U(registrationPage->companyName()->GetValue()));
      break;
    case Page::Verifying: {
      if (!Prefs() || !settings_) break;
      const auto client = settings_ ? downloaderOf(*settings_) : nullptr;
      std::function<void(const std::string&)> upload;
      // Holds its own reference to the client. Without a client the function stays empty, and
      // there is nothing to upload with.
      if (client) upload = [client](const std::string& path) { client->uploadFileData(path); };
      const PassOutcome out = finishPass(logger_, finder(), options_, *Prefs(), *settings_, &flow_.checkList(), upload);
      // Kept for the page that follows, which names the report in its text.
      verifyingPage->reportFileName = out.reportFileName;
      break;
    }
    case Page::VerifiedSuccessfully:
      flow_.setClient(settings_ && downloaderOf(*settings_));
      // The picked drive is read now, while leaving, so the last selection is the one that counts.
      flow_.leave(Page::VerifiedSuccessfully, "", verifiedSuccessfullyPage->pickedDrive());
      break;
    default:
      break;
  }
}

void GroundworkWizard::OnWizCancel(wxWizardEvent& e) {
  auto* page = dynamic_cast<StandardPage*>(e.GetPage());
  if (page) page->stopTimer();
  if (page == registrationPage) SaveRegistrationInfo(*registrationPage);
  if (page == downloadPage) downloadPage->cancelDownloads();
  // Only gives up the result, so the window closes without waiting; the destructor waits for the
  // worker.
  if (verifyingPage) verifyingPage->dropPass();
}

void GroundworkWizard::Restart() {
  const Page target = flow_.restartDownload();
  // Done before the page is shown, so that the first tick there does not see the finished client
  // and end at once.
  downloadPage->doInit();
  // A restart is a new attempt. A client whose downloads were cancelled (a failure at their
  // start cancels them) never transfers again: a new client takes its place.
  if (target == Page::Download && settings_) {
    if (const auto client = downloaderOf(*settings_); client && !client->alive()) {
      logger_->debug("Replace the cancelled downloader client");
      // makeClientIfDue() does nothing while a client is set, so the old one has to go first.
      settings_->setUmDownloaderClient(nullptr);
      makeClientIfDue();
    }
  }
  // The end page had turned Cancel off, and a running download must be possible to cancel.
  if (target == Page::Download) EnableCancel(true);
  // The second argument tells the wizard the direction: forward for the Download page, backward
  // for another target.
  ShowPage(pageFor(target), target == Page::Download);
}

// Opens the download folder and then closes the wizard, as its work is done.
void GroundworkWizard::Explore() {
  zyn::platform::Current().local().shellOpen(Prefs()->getDownloadLocation());
  PostCancel();
}

void GroundworkWizard::Install() {
  const std::string setup = setupPath(Prefs()->getDownloadLocation(), settings_->getShortProductName(),
                                      settings_->getLongProductVersion());
  std::error_code ec;
  // With the error code a path that cannot be examined counts as no file instead of throwing.
  // Nothing is started in that case, and the wizard still closes.
  if (std::filesystem::is_regular_file(zyn::LocalPath(setup), ec))
    zyn::platform::Current().local().shellStart({setup});
  PostCancel();
}

// ---- runGUI ----

void runGUI(const std::shared_ptr<GWKLogger>& logger, const Options& options, const std::vector<std::string>&) {
  logger->info(std::string("Started Groundwork ") + programVersion);
  // Static, because the toolkit keeps using the argument count and array for as long as the
  // application lives.
  static int argc = 1;
  static char name[] = "Groundwork";
  static char* argv[] = {name, nullptr};
  // Set before wxEntryStart(), which otherwise creates an application object of its own.
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv)) {
    logger->error("Cannot start the window toolkit");
    return;
  }
  wxTheApp->CallOnInit();
  {
    auto* wizard = new GroundworkWizard(logger, options);
    wizard->createPages();
    // Returns when the user finishes or cancels; until then it runs the event loop that drives the
    // page timers.
    wizard->RunWizard(wizard->initializerPage);
    // Only schedules the deletion. The wizard has to be gone before wxEntryCleanup(), and its
    // destructor waits for a pass that is still running.
    wizard->Destroy();
    // Nothing is left to show: the idle pass deletes the wizard and the loop ends.
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
  }
  wxEntryCleanup();
  logger->info(std::string("Finished Groundwork ") + programVersion);
}

}  // namespace groundwork
