// The release status and the portal's reachability against the test portal.
#include <fstream>

#include "groundwork/gwk_checks.h"
#include "groundwork/gwk_download.h"
#include "groundwork/gwk_preferences.h"
#include "groundwork/gwk_settings.h"
#include "groundwork/tests/portal/test_portal.h"

namespace groundwork::testing {
namespace {

using json = nlohmann::json;
using Issues = std::vector<BaseCheck::Issue>;

// The portal's answer to opening a session, shared by the scenarios below; the ordered type keeps
// the members in the order written.
const nlohmann::ordered_json kChecksSession =
    nlohmann::ordered_json::parse(R"({"qvxSessionId": "SESS-1", "expires": 3600})");

// Each test points Settings at the test portal, stores a client and the connection flag in it, and
// runs one check directly. What the check did is then read from its issues, from the operations
// the portal recorded, and from the flag.
class PortalChecksTest : public PortalTest {
 protected:
  // The stream is closed by the end of its statement, so the file is complete and has its
  // owner-only permissions before Settings reads it. A later call overwrites the same file, while
  // Settings objects made before it live on.
  std::unique_ptr<Settings> settings(const std::string& base) {
    const fs::path f = programFolder() / kSettingsFileName;
    std::ofstream(f) << json{{"url_production", base}}.dump();
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
    return std::make_unique<Settings>(logger_, options_);
  }
  // Held as the wizard holds it (GroundworkWizard::makeClientIfDue).
  std::shared_ptr<PortalClient> client() {
    auto prefs = std::make_shared<Preferences>(logger_, (dir_ / "prefs.txt").string());
    prefs->setDownloadLocation("D:\\Tarn_DVD");
    return std::make_shared<HeldDownloaderClient>(std::make_shared<GWKDownloaderClient>(
        logger_, prefs, GWKClientContext{true, true, "GWKHOST"}, portal().httpsBase()));
  }
  template <class C>
  Issues run(Settings& s) {
    // Log searches after a run then concern that run alone.
    log_->clear();
    // These checks get neither preferences nor a database finder.
    C check(CheckServices{logger_, nullptr, &s, &options_, nullptr});
    check.executeCheck();
    return check.issues();
  }
  Options options_;
};

TEST_F(PortalChecksTest, ReleaseStatus) {
  auto s = settings(portal().httpsBase());
  // No client, or a portal that did not answer: nothing to ask.
  EXPECT_EQ(run<ReleaseStatusCheck>(*s), Issues{});
  // A client by itself is not enough: until the connection flag is set as well, the check sends
  // nothing, as the empty operation list shows.
  s->setUmDownloaderClient(client());
  EXPECT_EQ(run<ReleaseStatusCheck>(*s), Issues{});
  EXPECT_TRUE(portal().ops().empty());
  s->setUmConnectionOK(true);
  // An INFO entry is no issue, while an empty list is an error of its own. The result's number is
  // appended with its type, as in "(Error 31)".
  struct Case {
    json status;
    Issues issues;
  } cases[] = {
      {json::array({{{"resultType", "INFO"}, {"resultString", "fine"}, {"resultId", 1}}}), {}},
      {json::array(), {{checkStatusError, "Unexpected error checking download status"}}},
      {json::array({{{"resultType", "ERROR"}, {"resultString", "Release withdrawn"}, {"resultId", 31}}}),
       {{checkStatusError, "Release withdrawn (Error 31)"}}},
      {json::array({{{"resultType", "WARNING"}, {"resultString", "Release is old"}, {"resultId", 7}}}),
       {{checkStatusWarning, "Release is old (Warning 7)"}}},
  };
  for (const auto& c : cases) {
    portal().scenario({{"session", kChecksSession}, {"status", c.status}});
    EXPECT_EQ(run<ReleaseStatusCheck>(*s), c.issues) << c.status.dump();
    // The session is released last in each case, also when the status is an error.
    EXPECT_EQ(portal().ops(), (std::vector<std::string>{"initialise", "setSessionMetaItem", "setSessionMetaItem",
                                                        "checkInstallStatus", "release"}));
  }
  // A client stored unwrapped is found as well.
  auto held = std::dynamic_pointer_cast<HeldDownloaderClient>(s->getUmDownloaderClient());
  ASSERT_TRUE(held);
  s->setUmDownloaderClient(held->client);
  portal().scenario({{"session", kChecksSession}, {"status", cases[2].status}});
  EXPECT_EQ(run<ReleaseStatusCheck>(*s), cases[2].issues);
}

TEST_F(PortalChecksTest, ReleaseStatusFault) {
  auto s = settings(portal().httpsBase());
  s->setUmDownloaderClient(client());
  s->setUmConnectionOK(true);
  // The session still opens; the status request alone is answered with HTTP 500.
  portal().scenario({{"session", kChecksSession},
                     {"ops", {{"checkInstallStatus", {{"http", 500}, {"body", "down"}}}}}});
  // Its own failure is an issue, and the exception line.
  EXPECT_EQ(run<ReleaseStatusCheck>(*s), (Issues{{checkStatusError, "Exception in ReleaseStatusCheck"}}));
  EXPECT_NE(log().find("DEBUG: Exception in ReleaseStatusCheck\n"), std::string::npos);
}

TEST_F(PortalChecksTest, PortalReachability) {
  auto s = settings(portal().httpsBase());
  EXPECT_EQ(run<UMServiceCheck>(*s), Issues{});
  EXPECT_TRUE(s->getUmConnectionOK());
  // Nothing answers there: the flag turns false.
  auto stopped = settings("https://localhost:1");
  // Set beforehand, so that a false flag afterwards must come from the check.
  stopped->setUmConnectionOK(true);
  EXPECT_EQ(run<UMServiceCheck>(*stopped),
            (Issues{{checkStatusError, "Error connecting to service. Check network and proxy settings."}}));
  EXPECT_FALSE(stopped->getUmConnectionOK());
}

}  // namespace
}  // namespace groundwork::testing
