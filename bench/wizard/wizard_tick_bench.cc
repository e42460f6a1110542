// How late the wizard's download page ticks while five downloads from the test portal run:
// the page's 500 ms timer against the clock, on a display (Xvfb). Each item is served by
// the portal's generated pattern and ends as "UnsupportedFormat" after its MD5 passed, so
// the whole transfer and hashing load is there. The lateness must stay under one tick.
// Usage: wizard_tick_bench [--mib N] (per item, default 64)
#include <openssl/evp.h>
#include <stdlib.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "groundwork/ZynUM.h"
#include "groundwork/gwk_download.h"
#include "groundwork/gwk_preferences.h"
#include "groundwork/testportal/TestPortal.h"
#include "groundwork/window/GroundworkWizard.h"
#include "platform/Host.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The portal's generated file: byte i is i*7 % 251.
std::string Md5OfGenerated(std::size_t n) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  // The block is a whole number of 251-byte periods, so it can be hashed repeatedly without a
  // break in the pattern: byte 251 is 0 again, like byte 0. Another length would need the offset
  // carried along.
  std::string block(251 * 4096, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 % 251);
  for (std::size_t done = 0; done < n;) {
    // The last piece may be shorter: 64 MiB is 65 full blocks of 1,028,096 bytes and one of
    // 282,624.
    const std::size_t k = std::min(block.size(), n - done);
    EVP_DigestUpdate(ctx, block.data(), k);
    done += k;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  static const char* hex = "0123456789abcdef";
  std::string s;
  // High half first, so byte 0x3f becomes "3f"; the 16 bytes of an MD5 give 32 lowercase digits.
  for (unsigned int i = 0; i < len; ++i) (s += hex[md[i] >> 4]) += hex[md[i] & 15];
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 64;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--mib") mib = static_cast<std::size_t>(std::atoi(argv[++i]));
  const std::size_t size = mib << 20;
  // The process ID keeps runs at the same time apart; the removal clears what an earlier process
  // with the same ID may have left.
  const fs::path dir = fs::temp_directory_path() / ("wizard_tick_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  groundwork::testing::TestPortal portal(dir / "portal", ZYN_SOURCE_DIR, GWK_PORTAL_CERTS);
  const fs::path host = dir / "host";
  groundwork::testing::WriteFile(
      host / "host.json",
      nlohmann::json{{"name", "GWKHOST"},
                     {"address", "10.20.0.1"},
                     {"traffic_address", "127.0.0.1"},
                     {"program_folder", "C:\\Groundwork"},
                     {"volumes", {{"D:", {{"Size", 1LL << 40}, {"FreeSpace", 1LL << 39}}}}}}
          .dump());
  fs::create_directories(host / "drives/C/Groundwork");
  fs::create_directories(host / "drives/D");
  ::setenv("ZYN_NET_ALLOW", "127.0.0.0/8", 1);
  // Loads from the host folder, so host.json and the drive folders are written before this.
  zyn::platform::SetCurrent(zyn::platform::LoadInstallation(host));

  // The settings file names the portal; owner-only, as the wizard demands.
  const fs::path settingsFile = host / "drives/C/Groundwork/Groundwork.settings.json";
  groundwork::testing::WriteFile(settingsFile, "{\"url_production\": \"" + portal.httpBase() + "\"}");
  fs::permissions(settingsFile, fs::perms::owner_read | fs::perms::owner_write);
  // One digest serves all five items, as they share size and pattern.
  const std::string md5 = Md5OfGenerated(size);
  ordered_json updates = ordered_json::array(), files = ordered_json::object();
  std::vector<std::string> names;
  // A name goes into the update list, the portal's files and, through `names`, the wizard's
  // preferences; the three must agree for an item to be found and served.
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "R_" + std::to_string(i) + "_DVD.bin";
    names.push_back(name);
    updates.push_back({{"updateId", "U" + std::to_string(i)}, {"baseFilename", name}, {"detailedRevision", "1"},
                       {"type", "DVD"}, {"size", size}, {"md5", md5}});
    files[name] = {{"size", size}};
  }
  portal.scenario({{"session", {{"qvxSessionId", "SESS-bench"}}}, {"updates", updates}, {"files", files}});

  // wxEntryStart takes the count by reference and the arguments as writable strings, hence
  // variables and a char array instead of literals.
  static int wxArgc = 1;
  static char name[] = "wizard_tick_bench";
  static char* wxArgv[] = {name, nullptr};
  // Set before wxEntryStart, which uses an application object that already exists instead of
  // making its own.
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(wxArgc, wxArgv)) {
    std::fprintf(stderr, "wizard_tick_bench: no display\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  auto logger = std::make_shared<groundwork::GWKLogger>((dir / "Groundwork.log").string(), nullptr, true);
  logger->setlevel(zyn::DEBUG);
  groundwork::Options options;
  groundwork::WizardSeams seams;
  const std::string base = portal.httpBase();
  // Both seams ignore the address or settings they are passed and use the portal's, held as a
  // copy.
  seams.checkConnection = [base](const std::shared_ptr<zyn::Logger>& l, const std::string&) {
    return groundwork::CheckConnection(l, base);
  };
  seams.makeClient = [base](const std::shared_ptr<zyn::Logger>& l, const std::shared_ptr<groundwork::Preferences>& p,
                            const groundwork::Settings&) {
    return std::make_shared<groundwork::GWKDownloaderClient>(l, p, groundwork::GWKClientContext{true, true, "GWKHOST"},
                                                             base);
  };
  std::vector<Clock::time_point> ticks;
  int exit = 0;
  {
    auto* wizard = new groundwork::GroundworkWizard(logger, options, seams);
    wizard->createPages();
    wizard->ShowPage(wizard->initializerPage);
    wizard->Show();
    wizard->initialise();
    auto prefs = wizard->Prefs();
    // The preferences are filled before the download page is shown below, with the names the
    // portal serves.
    prefs->setDownloadLocation("D:\\Tarn_DVD");
    prefs->setDownloadItems(names);
    prefs->setLastState(groundwork::stateChecked);
    // Runs before the page's own handler (bound later, called first) and passes the tick on.
    wizard->downloadPage->Bind(wxEVT_TIMER, [&](wxTimerEvent& e) {
      ticks.push_back(Clock::now());
      e.Skip();
    });
    wxGUIEventLoop loop;
    // Bound before the page is shown. The change to the download page itself passes through
    // without effect; only the arrival at the downloaded page ends the loop, so Run lasts until
    // then.
    wizard->Bind(wxEVT_WIZARD_PAGE_CHANGED, [&](wxWizardEvent& e) {
      e.Skip();
      if (e.GetPage() == wizard->downloadedPage) loop.ScheduleExit();
    });
    const auto started = Clock::now();
    wizard->ShowPage(wizard->downloadPage);
    loop.Run();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    double worst = 0, sum = 0;
    // Lateness is the gap to the previous tick minus 500 ms, so counting starts at the second
    // tick. Gaps of 500, 530 and 480 ms give 0, 30 and -20: worst 30, and a mean of 10, because
    // early ticks count as 0 there.
    for (std::size_t i = 1; i < ticks.size(); ++i) {
      const double late = std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count() - 500.0;
      worst = std::max(worst, late);
      sum += std::max(0.0, late);
    }
    // n ticks have n - 1 gaps; the check avoids a division by zero with one tick and a wrapped
    // size with none.
    const double mean = ticks.size() > 1 ? sum / static_cast<double>(ticks.size() - 1) : 0;
    std::printf("five downloads of %zu MiB: %.1f s, %zu ticks, lateness mean %.1f ms, worst %.1f ms (limit 500 ms)\n",
                mib, seconds, ticks.size(), mean, worst);
    std::printf("end text: %s\n", std::string(wizard->downloadedPage->info()->GetLabel().utf8_str()).c_str());
    // Fails when two ticks lie 1,000 ms or more apart, a full tick late. The end text is printed
    // for the reader and does not affect the exit code.
    if (worst >= 500.0) exit = 1;
    // Deleted while `loop` and `ticks`, which its handlers hold by reference, still exist, and
    // before wxWidgets is shut down.
    delete wizard;
  }
  wxEntryCleanup();
  // The installation is unset before its folder is removed.
  zyn::platform::SetCurrent(nullptr);
  fs::remove_all(dir);
  return exit;
}
