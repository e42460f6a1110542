// The wizard's window against the test portal: a new installation from the first start to
// the unpacked item, the pass's report uploaded, encrypted and opened, and each page laid
// out and painted as a user sees it.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <wx/combobox.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>

#include "groundwork/gwk_download.h"
#include "groundwork/gwk_encrypt.h"
#include "groundwork/gwk_settings_file.h"
#include "groundwork/tests/portal/test_portal.h"
#include "groundwork/tests/wizard_gui/wizard_gui_fixture.h"
#include "support/archive/ZynZIP.h"

namespace groundwork::test {
namespace {

using ojson = nlohmann::ordered_json;
using groundwork::testing::Portal;

std::string Md5(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned int i = 0; i < n; ++i) (s += hex[md[i] >> 4]) += hex[md[i] & 15];
  return s;
}

std::string U(const wxString& s) { return std::string(s.utf8_str()); }

class WizardPortalTest : public WizardGuiTest {
 protected:
  void SetUp() override {
    WizardGuiTest::SetUp();
    ::setenv("ZYN_NET_ALLOW", "127.0.0.0/8", 1);
  }
  void TearDown() override {
    if (wizard_) wizard_->downloadPage->cancelDownloads();
    WizardGuiTest::TearDown();
    set_settings_file("");
    ::unsetenv("ZYN_NET_ALLOW");
  }
  // The host with a D: drive of 50 GB free, the settings file naming the portal, and the
  // item Roreruda_13.0.0_DVD.zip (its folder with a setup.exe) on offer.
  void portalHost(const std::string& fileMode = "range") {
    HostExtras extras;
    extras.members = {{"address", "10.20.0.1"},
                      {"traffic_address", "127.0.0.1"},
                      {"wmi",
                       {{"root\\cimv2",
                         {{"Win32_OperatingSystem", {{{"OSArchitecture", "64-bit"}}}},
                          {"Win32_LogicalDisk",
                           {{{"Caption", "C:"}, {"DriveType", 3}, {"FreeSpace", 5000000000LL}},
                            {{"Caption", "D:"}, {"DriveType", 3}, {"FreeSpace", 50000000000LL}}}}}}}}};
    extras.files["drives/D/.keep"] = "";
    host("", "", extras);
    const fs::path settingsFile = hostDir() / "drives/C/Groundwork/Groundwork.settings.json";
    std::ofstream(settingsFile) << "{\"url_production\": \"" << portal().httpBase()
                                << "\", \"report_password\": \"0123456789abcdef0123456789abcdef01\"}";
    ::chmod(settingsFile.c_str(), 0600);
    set_settings_file(settingsFile.string());

    const fs::path zip = dir_ / "Roreruda_13.0.0_DVD.zip";
    {
      zyn::ZipFile z(zip.string(), "w");
      z.writestr("Roreruda_13.0.0_DVD/setup.exe", "MZ setup of the test");
      z.close();
    }
    offer(fileMode);
  }
  void offer(const std::string& fileMode, const ojson& ops = ojson::object()) {
    const std::string data = ReadFile(dir_ / "Roreruda_13.0.0_DVD.zip");
    offerItem(data.size(), Md5(data), {{"path", (dir_ / "Roreruda_13.0.0_DVD.zip").string()}, {"mode", fileMode}},
              ops);
  }
  // The item of 8 MiB, of which the portal sends half at once and the rest much later.
  void offerTransfer() {
    const std::size_t size = 8 << 20;
    offerItem(size, std::string(32, '0'), {{"size", size}, {"mode", "stall"}});
  }
  void offerItem(std::size_t size, const std::string& md5, const ojson& file, const ojson& ops = ojson::object()) {
    portal().scenario({{"session", {{"qvxSessionId", "SESS-wizard-1"}}},
                       {"ops", ops},
                       {"updates", ojson::array({ojson{{"updateId", "U1"},
                                                       {"baseFilename", "Roreruda_13.0.0_DVD.zip"},
                                                       {"detailedRevision", "13.0.0.12"},
                                                       {"type", "DVD"},
                                                       {"size", size},
                                                       {"md5", md5}}})},
                       {"upload", {{"url", "{base}/upload"}}},
                       {"files", {{"Roreruda_13.0.0_DVD.zip", file}}}});
  }
  Portal& portal() { return Portal::Get(); }
  WizardSeams portalSeams() {
    WizardSeams s;
    const std::string base = portal().httpBase();
    s.checkConnection = [base](const std::shared_ptr<zyn::Logger>& l, const std::string&) {
      return CheckConnection(l, base);
    };
    s.makeClient = [base](const std::shared_ptr<zyn::Logger>& l, const std::shared_ptr<Preferences>& p,
                          const Settings& st) {
      return std::make_shared<GWKDownloaderClient>(l, p, GWKClientContext{true, st.isNewInstall(), "GWKHOST"}, base);
    };
    return s;
  }
  // A wizard whose last state is "Checked", brought from the success page to the download
  // page as a user does.
  void startOnTheDownloadPage() {
    start(nullptr, portalSeams());
    prefs()->setLastState("Checked");
    wizard_->initializerPage->onUpdate();
    ASSERT_EQ(current()->page(), Page::VerifiedSuccessfully) << log();
    press(wxID_FORWARD);
    ASSERT_EQ(current()->page(), Page::Download);
  }
  // One tick of the download page; whether it moved on to the end page.
  bool downloadEnded() {
    wizard_->downloadPage->onUpdate();
    return current()->page() == Page::Downloaded;
  }
  void pressRestart() {
    wxCommandEvent e(wxEVT_BUTTON, wizard_->downloadedPage->restartButton()->GetId());
    wizard_->downloadedPage->restartButton()->GetEventHandler()->ProcessEvent(e);
  }
  bool pumpUntil(const std::function<bool()>& done, int ticks = 600) {
    for (int i = 0; i < ticks && !done(); ++i) {
      wxtest::Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  // A new wizard on a new host, brought to `page` as a user gets there, with what the page
  // shows filled in; its timer stopped, so that the page stays as it is.
  void showPage(Page page) {
    if (wizard_) {
      wizard_->downloadPage->cancelDownloads();
      wizard_->Destroy();
      wxtest::Pump();
      wizard_ = nullptr;
    }
    portalHost();
    if (page == Page::Download) offerTransfer();
    start(&IssuesFound(), portalSeams());
    const std::map<Page, std::string> stored = {{Page::Verifying, "Registered"},
                                                {Page::VerifiedWithErrors, "Registered"},
                                                {Page::VerifiedSuccessfully, "Checked"},
                                                {Page::Download, "Checked"},
                                                {Page::Downloaded, "Downloaded"}};
    if (stored.count(page)) prefs()->setLastState(stored.at(page));
    if (page != Page::Initializer) wizard_->initializerPage->onUpdate();
    switch (page) {
      case Page::Registration:
        wizard_->registrationPage->companyName()->SetValue("Acme Prepress");
        wizard_->registrationPage->onUpdate();
        break;
      case Page::VerifiedWithErrors:
        wizard_->verifyingPage->onUpdate();
        ASSERT_TRUE(waitFor(Page::VerifiedWithErrors)) << log();
        break;
      case Page::Download:
        // The page shows the transfer under way.
        press(wxID_FORWARD);
        ASSERT_TRUE(pumpUntil([&] {
          wizard_->downloadPage->onUpdate();
          return std::regex_match(U(wizard_->downloadPage->sizeLabel()->GetLabel()),
                                  std::regex("[1-9][0-9]* MB of 8 MB \\([1-9][0-9]? %\\)"));
        })) << wizard_->downloadPage->sizeLabel()->GetLabel() << "\n" << log();
        break;
      default:
        break;
    }
    ASSERT_EQ(current()->page(), page) << log();
    current()->stopTimer();
  }
};

// Each page laid out and painted as a user sees it; its picture beside the test.
class WizardPageTest : public WizardPortalTest, public ::testing::WithParamInterface<Page> {};

const std::map<Page, std::string> kShotNames = {
    {Page::Initializer, "1-initializing"},      {Page::Registration, "2-registration"},
    {Page::Verifying, "3-verifying"},           {Page::VerifiedWithErrors, "4-open-issues"},
    {Page::VerifiedSuccessfully, "5-success"},  {Page::Download, "6-download"},
    {Page::Downloaded, "7-downloaded"}};

TEST_F(WizardPortalTest, NewInstallationFromFirstStartToTheUnpackedItem) {
  portalHost();
  const std::vector<CheckEntry> none;
  start(&none, portalSeams());
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::Registration) << log();
  EXPECT_FALSE(wizard_->button(wxID_FORWARD)->IsEnabled());
  wizard_->registrationPage->companyName()->SetValue("Acme");
  wizard_->registrationPage->onUpdate();
  press(wxID_FORWARD);
  ASSERT_EQ(current()->page(), Page::Verifying);
  wizard_->verifyingPage->onUpdate();
  ASSERT_TRUE(waitFor(Page::VerifiedSuccessfully)) << log();

  // The pass's report: on the Desktop, uploaded, encrypted into ProgramData, opened.
  const std::string reportPath = "C:\\Users\\Administrator\\Desktop\\Roreruda-13.0-Groundwork-report.txt";
  EXPECT_TRUE(fs::exists(hostDir() / "drives/C/Users/Administrator/Desktop/Roreruda-13.0-Groundwork-report.txt"));
  const auto uploads = portal().journal("upload");
  ASSERT_EQ(uploads.size(), 1u) << log();
  EXPECT_EQ(uploads[0]["filename"], "Roreruda-13.0-Groundwork-report.txt");
  int copies = 0;
  for (const auto& e : fs::directory_iterator(hostDir() / "drives/C/ProgramData/Tarn/Groundwork"))
    copies += e.path().extension() == ".bin";
  EXPECT_EQ(copies, 1);
  bool opened = false;
  for (const auto& a : zyn::platform::Current().local().journal())
    opened |= a == zyn::platform::HostAction{"shell.open", {reportPath}};
  EXPECT_TRUE(opened);

  // The success page offers the drive and the item.
  EXPECT_EQ(wizard_->verifiedSuccessfullyPage->drives()->GetCount(), 1u);
  EXPECT_EQ(wizard_->verifiedSuccessfullyPage->pickedDrive(), "D");
  EXPECT_TRUE(wizard_->verifiedSuccessfullyPage->box(0)->IsShown());
  EXPECT_EQ(wizard_->verifiedSuccessfullyPage->box(0)->GetLabel(), "Roreruda_13.0.0_DVD (13.0.0.12)");
  EXPECT_FALSE(wizard_->verifiedSuccessfullyPage->box(1)->IsShown());
  EXPECT_EQ(prefs()->getDownloadItems(), std::vector<std::string>{"Roreruda_13.0.0_DVD.zip"});
  EXPECT_TRUE(wizard_->button(wxID_FORWARD)->IsEnabled());
  press(wxID_FORWARD);
  ASSERT_EQ(current()->page(), Page::Download);
  EXPECT_EQ(prefs()->getDownloadLocation(), "D:\\Tarn_DVD");
  EXPECT_EQ(prefs()->getLastState(), "Checked");

  // The page's ticks start, follow and end the download.
  ASSERT_TRUE(pumpUntil([&] {
    wizard_->downloadPage->onUpdate();
    return current()->page() == Page::Downloaded;
  })) << log();
  EXPECT_EQ(prefs()->getLastState(), "Downloaded");
  EXPECT_EQ(wizard_->downloadedPage->info()->GetLabel(), "The download was successfully finished.");
  EXPECT_TRUE(wizard_->downloadedPage->exploreButton()->IsShown());
  EXPECT_TRUE(wizard_->downloadedPage->installButton()->IsShown());
  EXPECT_TRUE(fs::exists(hostDir() / "drives/D/Tarn_DVD/Roreruda_13.0.0_DVD/setup.exe")) << [&] {
    std::string l;
    for (const auto& e : fs::recursive_directory_iterator(hostDir() / "drives/D")) l += e.path().string() + "\n";
    return l;
  }();

  // Install starts the unpacked setup through the shell, journaled, and closes the wizard.
  wxCommandEvent e(wxEVT_BUTTON, wizard_->downloadedPage->installButton()->GetId());
  wizard_->downloadedPage->installButton()->GetEventHandler()->ProcessEvent(e);
  wxtest::Pump();
  bool started = false;
  for (const auto& a : zyn::platform::Current().local().journal())
    started |= a == zyn::platform::HostAction{"shell.start", {"D:\\Tarn_DVD\\Roreruda_13.0.0_DVD\\setup.exe"}};
  EXPECT_TRUE(started) << [] {
    std::string j;
    for (const auto& a : zyn::platform::Current().local().journal()) j += a.action + " " + (a.argv.empty() ? "" : a.argv[0]) + "\n";
    return j;
  }();
  EXPECT_FALSE(wizard_->IsShown());
}

TEST_F(WizardPortalTest, DownloadErrorEndTextAndRestartDownload) {
  portalHost("404");
  ASSERT_NO_FATAL_FAILURE(startOnTheDownloadPage());
  const auto downloaded = [&] { return downloadEnded(); };
  ASSERT_TRUE(pumpUntil(downloaded)) << log();
  EXPECT_EQ(prefs()->getDownloadError(), "HTTP Error");
  EXPECT_EQ(wizard_->downloadedPage->info()->GetLabel(), "HTTP Error occurred.");
  EXPECT_FALSE(wizard_->downloadedPage->exploreButton()->IsShown());
  EXPECT_FALSE(wizard_->downloadedPage->installButton()->IsShown());

  // Restart Download: the error is cleared and the download page starts again, unasked.
  offer("range");
  pressRestart();
  ASSERT_EQ(current()->page(), Page::Download);
  EXPECT_EQ(prefs()->getDownloadError(), "");
  ASSERT_TRUE(pumpUntil(downloaded)) << log();
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_EQ(wizard_->downloadedPage->info()->GetLabel(), "The download was successfully finished.");
  EXPECT_TRUE(wizard_->downloadedPage->exploreButton()->IsShown());
  EXPECT_TRUE(fs::exists(hostDir() / "drives/D/Tarn_DVD/Roreruda_13.0.0_DVD/setup.exe"));
  // Explore opens the download location through the shell and closes the wizard.
  wxCommandEvent x(wxEVT_BUTTON, wizard_->downloadedPage->exploreButton()->GetId());
  wizard_->downloadedPage->exploreButton()->GetEventHandler()->ProcessEvent(x);
  wxtest::Pump();
  EXPECT_EQ(zyn::platform::Current().local().journal().back(),
            (zyn::platform::HostAction{"shell.open", {"D:\\Tarn_DVD"}}));
  EXPECT_FALSE(wizard_->IsShown());
}

// The portal refuses the first startDownload and answers the next: Restart Download is a
// new attempt and downloads, though the failed start cancelled the first client's downloads.
TEST_F(WizardPortalTest, RestartDownloadAfterAFaultAtTheStartDownloads) {
  portalHost();
  offer("range", {{"startDownload", ojson::array({ojson{{"fault", {{"code", 500}, {"message", "busy"}}}}, nullptr})}});
  ASSERT_NO_FATAL_FAILURE(startOnTheDownloadPage());
  const auto downloaded = [&] { return downloadEnded(); };
  ASSERT_TRUE(pumpUntil(downloaded)) << log();
  EXPECT_EQ(prefs()->getDownloadError(), "Unknown");
  EXPECT_EQ(wizard_->downloadedPage->info()->GetLabel(), "Unknown error occurred.");
  EXPECT_FALSE(fs::exists(hostDir() / "drives/D/Tarn_DVD/Roreruda_13.0.0_DVD"));

  pressRestart();
  ASSERT_EQ(current()->page(), Page::Download);
  ASSERT_TRUE(pumpUntil(downloaded)) << log();
  EXPECT_EQ(prefs()->getDownloadError(), "");
  EXPECT_EQ(wizard_->downloadedPage->info()->GetLabel(), "The download was successfully finished.") << log();
  EXPECT_TRUE(fs::exists(hostDir() / "drives/D/Tarn_DVD/Roreruda_13.0.0_DVD/setup.exe"));
  const auto ops = portal().ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "startDownload"), 2);
  EXPECT_TRUE(dialogs_.messages.empty());
}

// A release that the portal answers with ERROR is on the issues page: the check asks the
// portal through the client as the wizard holds it.
TEST_F(WizardPortalTest, ReleaseStatusErrorOnTheIssuesPage) {
  portalHost();
  portal().scenario({{"session", {{"qvxSessionId", "SESS-wizard-1"}}},
                     {"status", ojson::array({ojson{{"resultType", "ERROR"},
                                                    {"resultString", "Release withdrawn"},
                                                    {"resultId", 31}}})},
                     {"upload", {{"url", "{base}/upload"}}}});
  const std::vector<CheckEntry> seq = {
      {[](const CheckServices& c) -> CheckPtr { return std::make_shared<ReleaseStatusCheck>(c); }}};
  start(&seq, portalSeams());
  prefs()->setLastState("Registered");
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::Verifying) << log();
  wizard_->verifyingPage->onUpdate();
  ASSERT_TRUE(waitFor(Page::VerifiedWithErrors)) << log();
  EXPECT_EQ(wizard_->verifiedWithErrorsPage->issues().rows(),
            (std::vector<zyn::ZynWX::Row>{{"Error", "Release withdrawn (Error 31)"}}));
  const auto ops = portal().ops();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "checkInstallStatus"), ops.end()) << log();
}

// The success page with all five boxes shown (a sixth item is not offered) keeps its layout.
TEST_F(WizardPortalTest, FiveOfferedItemsFitTheSuccessPage) {
  portalHost();
  ojson updates = ojson::array();
  for (int i = 1; i <= 6; ++i)
    updates.push_back({{"updateId", "U" + std::to_string(i)},
                       {"baseFilename", "Roreruda_13.0." + std::to_string(i) + "_DVD.zip"},
                       {"detailedRevision", "13.0." + std::to_string(i) + ".12"},
                       {"type", "DVD"},
                       {"size", 10},
                       {"md5", std::string(32, '0')}});
  portal().scenario({{"session", {{"qvxSessionId", "SESS-wizard-1"}}}, {"updates", updates}});
  start(nullptr, portalSeams());
  prefs()->setLastState("Checked");
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::VerifiedSuccessfully) << log();
  current()->stopTimer();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(wizard_->verifiedSuccessfullyPage->box(i)->IsShown()) << i;
  EXPECT_EQ(wizard_->verifiedSuccessfullyPage->box(4)->GetLabel(), "Roreruda_13.0.5_DVD (13.0.5.12)");
  screenshot();  // drawn, so that GTK has taken up the sizes
  expectLaidOut();
}

// How many colours the part `r` of the picture holds, up to two.
int Colours(const wxImage& image, const wxRect& r) {
  const unsigned char* first = image.GetData() + 3 * (r.y * image.GetWidth() + r.x);
  for (int y = r.y; y < r.GetBottom() + 1; ++y)
    for (int x = r.x; x < r.GetRight() + 1; ++x)
      if (std::memcmp(image.GetData() + 3 * (y * image.GetWidth() + x), first, 3) != 0) return 2;
  return 1;
}

TEST_P(WizardPageTest, LaidOutAndPainted) {
  showPage(GetParam());
  // The picture first: the dialog may lay itself out again when GTK has taken up its sizes.
  const wxImage shot = screenshot(kShotNames.at(GetParam()));
  expectLaidOut();
  ASSERT_EQ(shot.GetSize(), wizard_->GetSize());
  // The page drew something, and so did the rest of the dialog.
  const wxRect page = current()->GetRect();
  EXPECT_EQ(Colours(shot, page), 2) << "the page is one colour";
  EXPECT_EQ(Colours(shot, wxRect(0, page.GetBottom() + 1, shot.GetWidth(), shot.GetHeight() - page.GetBottom() - 1)), 2)
      << "the button row is one colour";
  if (GetParam() == Page::VerifiedSuccessfully) {
    // The drive box shows the widest letter with a colon as whole as a box of three times
    // the room does: the same ink in both, and some of it left of the arrow.
    wxComboBox* drives = wizard_->verifiedSuccessfullyPage->drives();
    EXPECT_EQ(drives->GetValue(), "D");
    const int width = drives->GetSize().x;
    EXPECT_GE(width, 50);
    wxString widest;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const wxString text = wxString(letter) + ":";
      if (drives->GetTextExtent(text).x > drives->GetTextExtent(widest).x) widest = text;
    }
    drives->Append(widest);
    drives->SetStringSelection(widest);
    wizard_->button(wxID_CANCEL)->SetFocus();  // no text cursor in the box
    // Dark pixels of the box: in all of it, and in its left half (the arrow is right).
    const auto ink = [&] {
      const wxImage image = screenshot();
      const wxRect box(page.GetPosition() + drives->GetPosition(), drives->GetSize());
      std::pair<int, int> dark;
      for (int y = box.y; y <= box.GetBottom(); ++y)
        for (int x = box.x; x <= box.GetRight(); ++x)
          if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 3 * 128) {
            ++dark.first;
            dark.second += x < box.x + width / 2;
          }
      return dark;
    };
    const auto [narrow, narrowLeft] = ink();
    drives->SetMinSize(wxSize(3 * width, -1));
    current()->Layout();
    EXPECT_EQ(narrow, ink().first) << U(widest) << " in " << width << " pixels";
    EXPECT_GE(narrowLeft, 10) << "no letter in the drive box";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPage, WizardPageTest,
                         ::testing::Values(Page::Initializer, Page::Registration, Page::Verifying,
                                           Page::VerifiedWithErrors, Page::VerifiedSuccessfully, Page::Download,
                                           Page::Downloaded),
                         [](const ::testing::TestParamInfo<Page>& p) { return std::string(pageInfo(p.param).className); });

// The seven pictures are seven pages: no two alike.
TEST_F(WizardPortalTest, SevenPagesSevenPictures) {
  std::vector<std::pair<Page, wxImage>> shots;
  for (const auto& [page, name] : kShotNames) {
    showPage(page);
    shots.emplace_back(page, screenshot());
  }
  for (std::size_t i = 0; i < shots.size(); ++i)
    for (std::size_t j = i + 1; j < shots.size(); ++j) {
      const wxImage& a = shots[i].second;
      const wxImage& b = shots[j].second;
      EXPECT_FALSE(a.GetSize() == b.GetSize() &&
                   std::memcmp(a.GetData(), b.GetData(), 3 * static_cast<std::size_t>(a.GetWidth()) * a.GetHeight()) == 0)
          << pageInfo(shots[i].first).className << " and " << pageInfo(shots[j].first).className << " look alike";
    }
}

}  // namespace
}  // namespace groundwork::test
