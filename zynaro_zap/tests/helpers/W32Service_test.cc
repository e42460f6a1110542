// The service helpers over a fixture host: state texts, stopping with its bounded wait,
// deletion, and what HasService answers.
#include "zynaro_zap/W32Service.h"

#include <sstream>

#include <gtest/gtest.h>

#include "platform/Host.h"
#include "platform/WinError.h"
#include "platform/tests/core/Fixture.h"

namespace zyn::zap {
namespace {

using platform::test::CodeOf;

// Flag names are joined by a bar in a fixed order that is not the order of the bits: 0x1 | 0x2
// gives the file system driver (0x2) ahead of the kernel driver (0x1). A type of 0, or 0x4 alone,
// gives an empty text and not a failure.
TEST(ServiceTexts, TypeFlagsInTableOrderAndStateNames) {
  struct TypeCase {
    std::uint32_t type;
    const char* text;
  } types[] = {
      {0x10, "SERVICE_WIN32_OWN_PROCESS"},
      {0x20 | 0x100, "SERVICE_WIN32_SHARE_PROCESS|SERVICE_INTERACTIVE_PROCESS"},
      {0x1 | 0x2, "SERVICE_FILE_SYSTEM_DRIVER|SERVICE_KERNEL_DRIVER"},
      {0x110, "SERVICE_WIN32_OWN_PROCESS|SERVICE_INTERACTIVE_PROCESS"},
      {0, ""},
      {0x4, ""},
  };
  for (const auto& t : types) EXPECT_EQ(ServiceTypeText(t.type), t.text) << t.type;
  // The index is the state number. States 1 to 7 have names; 0 and 8, just outside that range,
  // must give an empty text.
  const char* states[] = {"", "SERVICE_STOPPED", "SERVICE_START_PENDING", "SERVICE_STOP_PENDING", "SERVICE_RUNNING",
                          "SERVICE_CONTINUE_PENDING", "SERVICE_PAUSE_PENDING", "SERVICE_PAUSED", ""};
  for (std::uint32_t s = 0; s < 9; ++s) EXPECT_EQ(ServiceStateText(s), states[s]) << s;
}

class W32ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto folder =
        platform::test::CopyInstallation(::testing::UnitTest::GetInstance()->current_test_info()->name(), "cleanup_host");
    platform::SetCurrent(platform::LoadInstallation(folder));
    // The sleep only adds up what was asked for, so the polls take no real time and slept_ holds
    // the total.
    wait_.sleep = [this](std::chrono::seconds s) { slept_ += s; };
    wait_.out = &out_;
  }
  void TearDown() override { platform::SetCurrent(nullptr); }
  // What was done to the host, in order. An empty journal shows that a refusal came before any
  // control was sent.
  std::vector<platform::HostAction> journal() { return platform::Current().local().journal(); }
  ServiceWait wait_;
  std::ostringstream out_;
  std::chrono::seconds slept_{0};
};

TEST_F(W32ServiceTest, StopWaitsThroughThePendingPollsThenDeleteSucceeds) {
  ServiceMgr mgr("", "", SC_MANAGER_ALL_ACCESS, wait_);
  ASSERT_TRUE(mgr.HasService("XLogonService"));
  Service s = mgr.OpenService("XLogonService");
  EXPECT_TRUE(s.IsRunning());
  EXPECT_EQ(s.QueryStatus().Type(), "SERVICE_WIN32_OWN_PROCESS");
  s.Stop();
  // One line and one second for each of the three pending polls. The stopped state that ends the
  // wait is not printed.
  EXPECT_EQ(out_.str(), "SERVICE_STOP_PENDING\nSERVICE_STOP_PENDING\nSERVICE_STOP_PENDING\n");
  EXPECT_EQ(slept_, std::chrono::seconds(3));
  EXPECT_TRUE(s.IsStopped());
  EXPECT_EQ(s.State(), "SERVICE_STOPPED");
  s.Delete();
  // Queries and polls leave no entry; only the two changes do.
  EXPECT_EQ(journal(), (std::vector<platform::HostAction>{{"StopService", {"XLogonService"}},
                                                          {"DeleteService", {"XLogonService"}}}));
  // The handle is gone with the service.
  EXPECT_EQ(CodeOf([&] { s.State(); }), 6);
  EXPECT_EQ(CodeOf([&] { s.Delete(); }), 6);
  // The same manager said true above, so the answer is looked up anew on each call.
  EXPECT_FALSE(mgr.HasService("XLogonService"));
}

// Stop accepts only a running service and Delete only a stopped one. The five states in the table
// are neither, so both calls must refuse.
TEST_F(W32ServiceTest, StopAndDeleteOnlyFromTheirState) {
  ServiceMgr mgr("", "", SC_MANAGER_ALL_ACCESS, wait_);
  struct Case {
    const char* service;
    const char* state;
  } cases[] = {
      {"Tomcat8", "SERVICE_STOP_PENDING"}, {"Tomcat6", "SERVICE_PAUSED"},
      {"Starting", "SERVICE_START_PENDING"}, {"Resuming", "SERVICE_CONTINUE_PENDING"},
      {"Pausing", "SERVICE_PAUSE_PENDING"},
  };
  for (const auto& c : cases) {
    Service s = mgr.OpenService(c.service);
    EXPECT_EQ(s.State(), c.state);
    EXPECT_FALSE(s.IsRunning() || s.IsStopped()) << c.service;
    EXPECT_THROW(s.Stop(), ServiceStateError) << c.service;
    EXPECT_THROW(s.Delete(), ServiceStateError) << c.service;
  }
  EXPECT_THROW(mgr.OpenService("SQLWriter").Stop(), ServiceStateError);  // stopped
  EXPECT_THROW(mgr.OpenService("Quick").Delete(), ServiceStateError);    // running
  EXPECT_TRUE(journal().empty());  // nothing was sent
  EXPECT_EQ(out_.str(), "");
  try {
    mgr.OpenService("Tomcat6").Stop();
    // Fails the test if Stop returns; without it a missing exception would pass unseen.
    ADD_FAILURE();
  } catch (const ServiceStateError& e) {
    EXPECT_STREQ(e.what(), "Service Tomcat6 cannot be stopped: it is SERVICE_PAUSED, not SERVICE_RUNNING");
  }
}

TEST_F(W32ServiceTest, TheWaitIsBounded) {
  // Set before the manager is built, because the manager takes wait_ in its constructor.
  wait_.maxPolls = 4;
  ServiceMgr mgr("", "", SC_MANAGER_ALL_ACCESS, wait_);
  Service s = mgr.OpenService("Endless");
  try {
    s.Stop();
    ADD_FAILURE();
  } catch (const ServiceStateError& e) {
    EXPECT_STREQ(e.what(), "Service Endless did not stop: still SERVICE_STOP_PENDING after 4 polls");
  }
  EXPECT_EQ(out_.str(), "SERVICE_STOP_PENDING\nSERVICE_STOP_PENDING\nSERVICE_STOP_PENDING\nSERVICE_STOP_PENDING\n");
  // The bound counts polls, not time: 4 polls at one second each make 4 seconds, then Stop throws.
  EXPECT_EQ(slept_, std::chrono::seconds(4));
  // Without waiting, Stop returns once the control is sent.
  Service quick = mgr.OpenService("Quick");
  quick.Stop(false);
  EXPECT_TRUE(quick.IsStopped());
}

TEST_F(W32ServiceTest, PlatformFailuresPassThrough) {
  ServiceMgr mgr("", "", SC_MANAGER_ALL_ACCESS, wait_);
  EXPECT_FALSE(mgr.HasService("NoSuchService"));
  EXPECT_FALSE(mgr.HasService("Locked"));  // there, but not with full access
  // The length is given so that the string keeps its embedded null: five letters, the null and an
  // x make 7. Cut at the null, the name would be Quick, which exists, and the answer would be
  // true.
  EXPECT_FALSE(mgr.HasService(std::string("Quick\0x", 7)));
  EXPECT_EQ(CodeOf([&] { mgr.OpenService("NoSuchService"); }), platform::kErrorServiceDoesNotExist);
  EXPECT_EQ(CodeOf([&] { mgr.OpenService("Locked"); }), platform::kErrorAccessDenied);
  // Query access is granted where full access is not, so a false from HasService does not prove
  // that a service is absent.
  EXPECT_EQ(mgr.OpenService("Locked", platform::kServiceQueryStatus).State(), "SERVICE_RUNNING");
  EXPECT_EQ(CodeOf([&] { mgr.OpenService("NoStop").Stop(); }), platform::kErrorAccessDenied);
  EXPECT_EQ(CodeOf([&] { mgr.OpenService("NoDelete").Delete(); }), platform::kErrorAccessDenied);
  // A wrong database or machine name already fails in the constructor, before any service is
  // opened.
  EXPECT_EQ(CodeOf([] { ServiceMgr("", "OtherDatabase"); }), 1065);
  EXPECT_EQ(CodeOf([] { ServiceMgr("NOSUCHHOST"); }), platform::kErrorBadNetPath);
  ServiceMgr byName("ZYNZAP", "ServicesActive", SC_MANAGER_ALL_ACCESS, wait_);
  // The host's own name and the named database reach the same services as two empty strings, and
  // the service name matches in any case.
  EXPECT_TRUE(byName.HasService("quick"));
}

TEST(W32ServiceNative, NoServiceOpensWithFullAccess) {
  platform::SetCurrent(platform::NativeInstallation());
  ServiceMgr mgr;
  EXPECT_FALSE(mgr.HasService("cron"));
  EXPECT_FALSE(mgr.HasService("ssh"));
  // Query access alone gets the same answer, so the service is really unknown here, unlike Locked
  // above, which was only refused.
  EXPECT_EQ(CodeOf([&] { mgr.OpenService("cron", platform::kServiceQueryStatus); }), platform::kErrorServiceDoesNotExist);
  EXPECT_TRUE(platform::Current().local().journal().empty());
  // There is no fixture here to reset the current host, so the test does it itself.
  platform::SetCurrent(nullptr);
}

}  // namespace
}  // namespace zyn::zap
