// The wizard's window against the test portal: a new installation from the first start to
// the unpacked item, and the pass's report uploaded, encrypted and opened.
#include <openssl/evp.h>
#include <sys/stat.h>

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

class WizardPortalTest : public WizardGuiTest {
 protected:
  void SetUp() override {
    WizardGuiTest::SetUp();
    ::setenv("ZYN_NET_ALLOW", "127.0.0.0/8", 1);
  }
  void TearDown() override {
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
  void offer(const std::string& fileMode) {
    const fs::path zip = dir_ / "Roreruda_13.0.0_DVD.zip";
    const std::string data = ReadFile(zip);
    portal().scenario(
        {{"session", {{"qvxSessionId", "SESS-wizard-1"}}},
         {"updates", ojson::array({ojson{{"updateId", "U1"},
                                         {"baseFilename", "Roreruda_13.0.0_DVD.zip"},
                                         {"detailedRevision", "13.0.0.12"},
                                         {"type", "DVD"},
                                         {"size", data.size()},
                                         {"md5", Md5(data)}}})},
         {"upload", {{"url", "{base}/upload"}}},
         {"files", {{"Roreruda_13.0.0_DVD.zip", {{"path", zip.string()}, {"mode", fileMode}}}}}});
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
  bool pumpUntil(const std::function<bool()>& done, int ticks = 600) {
    for (int i = 0; i < ticks && !done(); ++i) {
      wxtest::Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }
};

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
  start(nullptr, portalSeams());
  prefs()->setLastState("Checked");
  wizard_->initializerPage->onUpdate();
  ASSERT_EQ(current()->page(), Page::VerifiedSuccessfully) << log();
  press(wxID_FORWARD);
  ASSERT_EQ(current()->page(), Page::Download);
  const auto downloaded = [&] {
    wizard_->downloadPage->onUpdate();
    return current()->page() == Page::Downloaded;
  };
  ASSERT_TRUE(pumpUntil(downloaded)) << log();
  EXPECT_EQ(prefs()->getDownloadError(), "HTTP Error");
  EXPECT_EQ(wizard_->downloadedPage->info()->GetLabel(), "HTTP Error occurred.");
  EXPECT_FALSE(wizard_->downloadedPage->exploreButton()->IsShown());
  EXPECT_FALSE(wizard_->downloadedPage->installButton()->IsShown());

  // Restart Download: the error is cleared and the download page starts again, unasked.
  offer("range");
  wxCommandEvent e(wxEVT_BUTTON, wizard_->downloadedPage->restartButton()->GetId());
  wizard_->downloadedPage->restartButton()->GetEventHandler()->ProcessEvent(e);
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

}  // namespace
}  // namespace groundwork::test
