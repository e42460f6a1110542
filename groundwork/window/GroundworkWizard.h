// The wizard's window: the dialog with its seven pages over the page model, and runGUI.
#pragma once

#include <wx/wizard.h>
#include <wx/timer.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "groundwork/Groundwork.h"
#include "groundwork/gwk_settings.h"
#include "groundwork/gwk_wizard_model.h"
#include "groundwork/gwk_wizard_pass.h"
#include "support/wx/ZynWX.h"

class wxCheckBox;
class wxComboBox;
class wxGauge;
class wxListCtrl;
class wxStaticText;
class wxTextCtrl;

namespace groundwork {

// Declared ahead because StandardPage keeps a pointer to the wizard, while the wizard further down
// names the concrete page types.
class GroundworkWizard;

// What a run is built from besides the logger and the options; tests replace the portal.
struct WizardSeams {
  // The portal test of the settings; default: the settings file's address and time-outs.
  ConnectionCheck checkConnection;
  // Makes the portal client; default: a GWKDownloaderClient for the settings' address.
  std::function<std::shared_ptr<GWKDownloaderClient>(const std::shared_ptr<zyn::Logger>&,
                                                     const std::shared_ptr<Preferences>&, const Settings&)>
      makeClient;
  // Not owned: the vector has to outlive the wizard, which keeps only this pointer in its copy of
  // the seams.
  const std::vector<CheckEntry>* sequence = nullptr;  // nullptr: checkSequence()
};

// Base of the wizard's pages. A page is identified by its Page value, from which pageInfo supplies
// the class name and the title, so neither string is stored here. Derived pages do their periodic
// work in onUpdate and reach the shared state through wizard_.
class StandardPage : public wxWizardPage {
 public:
  StandardPage(GroundworkWizard* wizard, Page page, bool withTimer);
  ~StandardPage() override;

  // The links are plain pointers that own nothing, and SetNext does not set the other page's
  // prev_. Both directions have to be set when pages are chained. wxWizard asks GetNext and
  // GetPrev where to go, and a null answer marks the end of the chain.
  void SetNext(StandardPage* p) { next_ = p; }
  void SetPrev(StandardPage* p) { prev_ = p; }
  wxWizardPage* GetNext() const override;
  wxWizardPage* GetPrev() const override;
  Page page() const { return page_; }
  const char* className() const { return pageInfo(page_).className; }
  const char* title() const { return pageInfo(page_).title; }

  void startTimer();
  void stopTimer();
  // A page may have no timer at all, so the pointer is tested before the timer is asked.
  bool timerRunning() const { return timer_ && timer_->IsRunning(); }
  // Does nothing by default, so a page without periodic work need not override it.
  virtual void onUpdate() {}

 protected:
  GroundworkWizard* wizard_;
  Page page_;
  StandardPage* next_ = nullptr;
  StandardPage* prev_ = nullptr;
  std::unique_ptr<wxTimer> timer_;
};

// The issues list: no columns until Update; remembers the selected row.
class GWKListCtrlMgr : public zyn::ZynWX::ListManager {
 public:
  GWKListCtrlMgr(wxWindow* parent, wxListCtrl* list);
  void Update(std::vector<std::string> columns, std::vector<zyn::ZynWX::Row> rows);
  std::string getStringValue(std::size_t row, std::size_t column) const override;
  std::optional<std::size_t> selectedRow() const { return GetSelectedRow(); }
};

class InitializerPage : public StandardPage {
 public:
  explicit InitializerPage(GroundworkWizard* w);
  void onUpdate() override;
};

class RegistrationPage : public StandardPage {
 public:
  explicit RegistrationPage(GroundworkWizard* w);
  void onUpdate() override;
  // Hands out the control and not its text, so a caller reads what is in the field at that moment.
  wxTextCtrl* companyName() const { return name_; }

 private:
  wxTextCtrl* name_;
};

class VerifyingPage : public StandardPage {
 public:
  explicit VerifyingPage(GroundworkWizard* w);
  void onUpdate() override;
  // Clears only the started_ mark and leaves worker_ alone. Dealing with an earlier worker is the
  // business of dropPass and endPass.
  void resetPass() { started_ = false; }
  void dropPass();
  void endPass();  // waits for a worker that has delivered or was dropped
  wxStaticText* progressLabel() const { return label_; }
  std::optional<std::string> reportFileName;  // the report object's name, none at first

 private:
  void consume(CheckList checks);
  wxGauge* gauge_;
  wxStaticText* label_;
  bool started_ = false;
  // Owned by the page: replacing or resetting this pointer destroys the worker before it.
  std::unique_ptr<ChecksWorker> worker_;
};

class VerifiedWithErrorsPage : public StandardPage {
 public:
  explicit VerifiedWithErrorsPage(GroundworkWizard* w);
  // Returns a reference into mgr_, so it is valid only as long as the page lives.
  GWKListCtrlMgr& issues() { return *mgr_; }
  wxStaticText* footer() const { return footer_; }

 private:
  wxStaticText* footer_;
  std::unique_ptr<GWKListCtrlMgr> mgr_;
};

class VerifiedSuccessfullyPage : public StandardPage {
 public:
  explicit VerifiedSuccessfullyPage(GroundworkWizard* w);
  // The first update stops the timer, so a start of the timer leads to one update and not to a
  // series.
  void onUpdate() override { stopTimer(); }
  void fill(const std::string& reportFileName);
  std::string pickedDrive() const;
  wxComboBox* drives() const { return drives_; }
  // The index is not checked: i must lie in 0 to kMaxItems - 1. A negative i would turn into a
  // huge unsigned index in the cast.
  wxCheckBox* box(int i) const { return boxes_[static_cast<std::size_t>(i)]; }
  wxStaticText* finishLabel() const { return finish_; }
  void storeChosenItems();

 private:
  void fillItems();
  wxStaticText* finish_;
  wxComboBox* drives_;
  wxStaticText* available_;
  // The braces set the pointers to null, so a box that has not been made yet reads as nullptr and
  // not as garbage.
  std::array<wxCheckBox*, kMaxItems> boxes_{};
  std::vector<OfferedItem> offered_;
};

class DownloadPage : public StandardPage {
 public:
  explicit DownloadPage(GroundworkWizard* w);
  void onUpdate() override;
  void doInit();
  void cancelDownloads();
  // Returns a reference to the member, which follows later changes of client_. Copy the shared_ptr
  // to hold on to one particular client.
  const std::shared_ptr<GWKDownloaderClient>& client() const { return client_; }
  wxStaticText* itemLabel() const { return items_; }
  wxStaticText* sizeLabel() const { return size_; }
  wxStaticText* durationLabel() const { return duration_; }

 private:
  void tick();
  wxStaticText* items_;
  wxGauge* gauge_;
  wxStaticText* size_;
  wxStaticText* duration_;
  std::shared_ptr<GWKDownloaderClient> client_;
  bool connectionErrorShown_ = false;
  bool boxOpen_ = false;
};

class DownloadedPage : public StandardPage {
 public:
  explicit DownloadedPage(GroundworkWizard* w);
  void arrive(const std::string& code);
  wxStaticText* info() const { return info_; }
  wxButton* restartButton() const { return restart_; }
  wxButton* exploreButton() const { return explore_; }
  wxButton* installButton() const { return install_; }

 private:
  wxStaticText* info_;
  wxButton* restart_;
  wxButton* explore_;
  wxButton* install_;
};

// Holds what the pages share: logger, options, seams, flow, settings and finder. The pages reach
// these through their wizard_ pointer, and the wizard reaches the pages through the public
// pointers below. Those pointers own nothing, since wxWidgets deletes child windows with their
// parent.
class GroundworkWizard : public wxWizard {
 public:
  // The options are copied into the wizard, so the caller's object need not outlive the call. The
  // logger is shared with the caller.
  GroundworkWizard(std::shared_ptr<GWKLogger> logger, const Options& options, WizardSeams seams = {});
  ~GroundworkWizard() override;

  const std::shared_ptr<GWKLogger>& Logger() const { return logger_; }
  // The trailing underscore keeps the accessor's name apart from the type Options; CheckList_ does
  // the same for CheckList.
  const Options& Options_() const { return options_; }
  const std::shared_ptr<Preferences>& Prefs() const { return flow_.prefs(); }
  const std::shared_ptr<Settings>& GetSettings() const { return settings_; }
  const CheckList& CheckList_() const { return flow_.checkList(); }
  WizardFlow& flow() { return flow_; }
  const WizardSeams& seams() const { return seams_; }
  // A borrowed pointer, null when there is no finder. It ends when initialise replaces finder_, so
  // work that may outlast that should copy sharedFinder instead.
  DatabaseFinder* finder() const { return finder_.get(); }
  const std::shared_ptr<DatabaseFinder>& sharedFinder() const { return finder_; }

  // These helpers differ only in the standard wxWidgets id they pass on. In a wxWizard the forward
  // button is also the Finish button of the last page, so wxID_FORWARD covers both roles.
  void ShowBack(bool show) { showButton(wxID_BACKWARD, show); }
  void ShowForward(bool show) { showButton(wxID_FORWARD, show); }
  void ShowCancel(bool show) { showButton(wxID_CANCEL, show); }
  void EnableBack(bool on) { enableButton(wxID_BACKWARD, on); }
  void EnableForward(bool on) { enableButton(wxID_FORWARD, on); }
  void EnableCancel(bool on) { enableButton(wxID_CANCEL, on); }
  void SetBackLabel(const std::string& l) { labelButton(wxID_BACKWARD, l); }
  void SetForwardLabel(const std::string& l) { labelButton(wxID_FORWARD, l); }
  wxButton* button(int id) const;

  // Makes the settings, the preferences and (upgrade) the finder again.
  void initialise();
  void SaveRegistrationInfo(RegistrationPage& page);
  // Queues a press of Cancel: the wizard closes when it next handles events.
  void PostCancel();
  void Restart();
  void Explore();
  void Install();

  // The pages, set by runGUI (or a test) in wizard order.
  InitializerPage* initializerPage = nullptr;
  RegistrationPage* registrationPage = nullptr;
  VerifyingPage* verifyingPage = nullptr;
  VerifiedWithErrorsPage* verifiedWithErrorsPage = nullptr;
  VerifiedSuccessfullyPage* verifiedSuccessfullyPage = nullptr;
  DownloadPage* downloadPage = nullptr;
  DownloadedPage* downloadedPage = nullptr;
  StandardPage* pageFor(Page p) const;
  // Builds the seven pages and chains them.
  void createPages();

 private:
  void OnWizPageChanged(wxWizardEvent& e);
  // wxWizard sends this event before it leaves a page, when a veto can still keep the page.
  // OnWizPageChanged comes once the new page is showing.
  void OnWizPageChanging(wxWizardEvent& e);
  void OnWizCancel(wxWizardEvent& e);
  void makeClientIfDue();
  void showButton(int id, bool show);
  void enableButton(int id, bool on);
  void labelButton(int id, const std::string& label);

  // Members are built in this order and destroyed in reverse, before the wxWizard base. Pages that
  // are still child windows then are deleted later than these members, so a page's destructor must
  // not use them through wizard_.
  std::shared_ptr<GWKLogger> logger_;
  Options options_;
  WizardSeams seams_;
  WizardFlow flow_;
  std::shared_ptr<Settings> settings_;
  std::shared_ptr<DatabaseFinder> finder_;
};

// The whole window part: application object, wizard, pages, the modal run, its two lines.
void runGUI(const std::shared_ptr<GWKLogger>& logger, const Options& options, const std::vector<std::string>& args);

}  // namespace groundwork
