// The connection and the core-server, component and launcher wrappers against the fake
// server, its finder on a loopback port of its own.
#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/Network.h"
#include "server_interface/ZynIDL/LiveServer.h"
#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "server_interface/fake/FakeServerProcess.h"
#include "server_interface/tests/AllowedRanges.h"
#include "server_interface/tests/CapturingLogger.h"
#include "server_interface/tests/connection_orb/ResolverStandIn.h"
#include "support/data/QuilletLoader.h"
#include "support/xml/ZynXML.h"

namespace {

using namespace ZynIDL;
using ZynIDL::ConnectToServer::FinderOptions;
using ZynIDL::WrapCoreServer::ComponentKey;
using zyn_fake::FakeServerProcess;

using zyn_test::CapturingLogger;

// Standard output captured for one test.
class StdOutCapture {
 public:
  // Output is redirected for as long as the object lives, so it has to be created before the calls
  // whose output a test wants to see.
  StdOutCapture() : stream_(std::make_shared<zyn::MemoryTextStream>()) { zyn::SetStdOut(stream_); }
  // This sets nullptr and not the stream that was in place before, so two captures must not
  // overlap: the inner one would end the outer one as well.
  ~StdOutCapture() { zyn::SetStdOut(nullptr); }
  std::string text() const { return stream_->text(); }

 private:
  std::shared_ptr<zyn::MemoryTextStream> stream_;
};

// The fake is a separate process that the returned pointer owns. A test keeps the pointer for as
// long as it makes calls or reads the record.
std::unique_ptr<FakeServerProcess> StartFake(const std::string& name, const std::string& scenario) {
  return std::make_unique<FakeServerProcess>(ZYN_FAKE_SERVER, ZYN_TEST_OUTPUT_DIR, name, scenario);
}

// Points the connection at this fake's own finder port instead of the default one, with a 2000 ms
// time-out and two tries.
FinderOptions At(const FakeServerProcess& fake) {
  FinderOptions o;
  o.port = fake.finderPort();
  o.timeout = std::chrono::milliseconds(2000);
  o.tries = 2;
  return o;
}

std::unique_ptr<WrapCoreServer::Wrapper> Connect(const FakeServerProcess& fake,
                                                 std::shared_ptr<zyn::Logger> log = nullptr) {
  auto w = connectToZCS("127.0.0.1", "zyndiag", log, true, At(fake));
  // An ASSERT macro returns without a value and cannot be used in a function that returns one. The
  // expectation merely records the failure, so the callers assert on the pointer again before they
  // use it.
  EXPECT_TRUE(w);
  return w;
}

// The part is searched in the raw JSON line, so it must be spelled as the fake writes it, without
// blanks after colons and commas. The record is read anew on each call, which lets a test poll
// with this function.
std::vector<std::string> Lines(const FakeServerProcess& fake, const std::string& part) {
  std::vector<std::string> out;
  for (const std::string& l : fake.RecordLines())
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

// A finder socket that answers every try with one datagram.
class OneReply : public ConnectToServer::FinderSocket {
 public:
  explicit OneReply(std::string reply) : reply_(std::move(reply)) {}
  // The request is dropped and success reported. The answer does not depend on what was asked.
  int send(std::string_view) override { return 0; }
  int receive(std::string& d) override {
    d = reply_;
    return 0;
  }

 private:
  std::string reply_;
};

FinderOptions Replying(const std::string& reply) {
  FinderOptions o;
  // The reply is captured by value because the function object outlives this call. Each opened
  // socket gets its own copy, so the options can serve several tries.
  o.open = [reply](const ConnectToServer::FinderTarget&) { return std::make_unique<OneReply>(reply); };
  return o;
}

std::string Reply(const std::string& ior, const std::string& attrs) {
  // The attributes follow the closing quote directly, so a non-empty text has to begin with a
  // blank, as in ( x64="yes").
  return "<?xml version=\"1.0\"?><ZCS ior=\"" + ior + "\"" + attrs + "/>";
}

// The session part of the recorded calls, without a leading or trailing comma, so that it fits
// between the op and the fields after it. The display name is the "zyndiag" that the tests pass to
// connectToZCS.
const char kSession[] = R"("session_id":"COMPONENT_DefaultStorageServer","display_case":"isUTFString","display_name":"zyndiag")";

TEST(Connection, OrbOptionsAreFixed) {
  // The list alternates between option and value. The first argument becomes the value of
  // -ORBtraceExceptions and the second that of -ORBtraceLevel; the rest is constant.
  EXPECT_EQ(ConnectToServer::OrbOptions(true, 0),
            (std::vector<std::string>{"-ORBgiopMaxMsgSize", "20000000", "-ORBclientCallTimeOutPeriod", "60000",
                                      "-ORBtraceExceptions", "1", "-ORBtraceLevel", "0", "-ORBnativeCharCodeSet",
                                      "UTF-8", "-ORBdefaultCharCodeSet", "UTF-8"}));
  // Index 5 is the value after -ORBtraceExceptions and index 7 the one after -ORBtraceLevel.
  EXPECT_EQ(ConnectToServer::OrbOptions(false, 25)[5], "0");
  EXPECT_EQ(ConnectToServer::OrbOptions(false, 25)[7], "25");
  // Created once, whatever later calls ask.
  ConnectToServer::initORB({"-ORBbogus"}, false, 0);  // the list is not passed on
  CORBA::ORB_ptr first = ConnectToServer::orb();
  ASSERT_FALSE(CORBA::is_nil(first));
  ConnectToServer::initORB({}, true, 0);
  // The pointers are compared: the second initORB asked for other tracing and still left the
  // existing ORB in place.
  EXPECT_EQ(ConnectToServer::orb(), first);
}

TEST(Connection, ConnectsThroughTheFinderAndSendsNothingToTheServer) {
  // The finder's version and x64 flag are set here, so the wrapper's answers below can be traced
  // back to the finder reply.
  auto fake = StartFake("connect", R"({"finder": {"major_version": 7, "minor_version": 2, "x64": true}})");
  auto w = Connect(*fake);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->version, (std::pair<int, int>{7, 2}));
  EXPECT_TRUE(w->isx64());
  EXPECT_EQ(w->getServerXML().type(), "ZCS");
  // The complete record is compared. Version, x64 and the server XML all come from the finder's
  // datagram, and making the connection causes no call on the core server.
  EXPECT_EQ(fake->RecordLines(), (std::vector<std::string>{R"({"op":"finder","datagram":"Cls IORRequest"})"}));
}

TEST(Connection, FinderReplyAttributes) {
  auto fake = StartFake("attrs", "{}");
  struct Case {
    const char* name;
    std::string attrs;
    std::pair<int, int> version;
    int x64;  // 1 true, 0 false, -1 a type error
  } cases[] = {
      {"no attributes", "", {0, 0}, 0},
      {"x64 true", R"( major_version="3" x64="true")", {3, 0}, 1},
      {"x64 false", R"( minor_version="9" x64="false")", {0, 9}, 0},
      {"x64 yes", R"( x64="yes")", {0, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply carries the fake's real reference, so connecting succeeds in each case and just
    // the attributes differ.
    auto w = connectToZCS("127.0.0.1", "zyndiag", nullptr, true, Replying(Reply(fake->ior(), c.attrs)));
    ASSERT_TRUE(w);
    // A missing half of the version counts as 0: major_version 3 alone gives {3, 0} and
    // minor_version 9 alone gives {0, 9}.
    EXPECT_EQ(w->version, c.version);
    // x64="yes" does not stop the connection. The text is judged when isx64 is called, and that is
    // where the type error appears.
    if (c.x64 < 0)
      EXPECT_THROW(w->isx64(), zyn::TypeError);
    else
      EXPECT_EQ(w->isx64(), c.x64 == 1);
  }
  // An empty reference, or none: no wrapper and no error.
  EXPECT_FALSE(connectToZCS("127.0.0.1", "zyndiag", nullptr, true, Replying(Reply("", ""))));
  EXPECT_FALSE(connectToZCS("127.0.0.1", "zyndiag", nullptr, true, Replying("<?xml version=\"1.0\"?><ZCS/>")));
}

// Each endpoint of a reference is checked against ZYN_NET_ALLOW before the ORB may connect:
// one outside is taken out and reported, a reference left without any gets no connection.
TEST(Connection, EndpointsOutsideTheAllowedRangesGetNoConnection) {
  zyn_test::AllowedRanges allowed;
  // A reference to the collector's own list. It grows with each refused endpoint, so it is cleared
  // before each later part of the test.
  std::vector<std::string>& refused = allowed.refused;
  const std::string scenario = R"({"finder": {}, "display_name": "Zentrale"})";

  // Only 127.0.0.2: the finder on 127.0.0.1 is allowed, the server it names is not.
  auto far = std::make_unique<FakeServerProcess>(
      ZYN_FAKE_SERVER, ZYN_TEST_OUTPUT_DIR, "endpoint_far", scenario,
      std::vector<std::string>{"-ORBendPoint", "giop:tcp:127.0.0.2:"});
  ::setenv("ZYN_NET_ALLOW", "127.0.0.1/32", 1);
  auto w = connectToZCS("127.0.0.1", "zyndiag", nullptr, true, At(*far));
  ASSERT_TRUE(w);
  // Connecting still yields a wrapper, because no call has been made up to then. The refusal shows
  // at the first call, as TRANSIENT.
  EXPECT_THROW(w->getDisplayName(), CORBA::TRANSIENT);
  // The fake's own record confirms that the call never arrived, which the exception alone would
  // not prove.
  EXPECT_TRUE(Lines(*far, R"("op":"getServerDisplayName")").empty());
  ASSERT_EQ(refused.size(), 1u);
  // rfind with position 0 tests for a prefix. The port after the address is chosen at run time, so
  // it cannot be part of the expected text.
  EXPECT_EQ(refused[0].rfind("orb: giop:tcp:127.0.0.2:", 0), 0u) << refused[0];
  EXPECT_NE(refused[0].find(" is outside ZYN_NET_ALLOW"), std::string::npos) << refused[0];

  // Two endpoints, the first outside: the call goes to the second.
  refused.clear();
  // One process listens on both addresses, so its reference lists both endpoints and the allowed
  // range decides which of them remains.
  auto two = std::make_unique<FakeServerProcess>(
      ZYN_FAKE_SERVER, ZYN_TEST_OUTPUT_DIR, "endpoint_two", scenario,
      std::vector<std::string>{"-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBendPoint",
                               "giop:tcp:127.0.0.2:"});
  ::setenv("ZYN_NET_ALLOW", "127.0.0.2/32", 1);
  // The finder's reply is supplied directly, so no finder has to be reachable in the narrowed
  // range.
  auto w2 = connectToZCS("127.0.0.2", "zyndiag", nullptr, true, Replying(Reply(two->ior(), "")));
  ASSERT_TRUE(w2);
  EXPECT_EQ(w2->getDisplayName(), "Zentrale");
  EXPECT_EQ(Lines(*two, R"("op":"getServerDisplayName")").size(), 1u);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("orb: giop:tcp:127.0.0.1:", 0), 0u) << refused[0];

  // A location forward is a reference like any other: the server on 127.0.0.1 forwards to
  // the one on 127.0.0.2, which gets no connection while only 127.0.0.1 is allowed.
  auto near = std::make_unique<FakeServerProcess>(
      ZYN_FAKE_SERVER, ZYN_TEST_OUTPUT_DIR, "endpoint_forward",
      R"({"faults": {"getServerDisplayName": {"forward": ")" + far->ior() + R"("}}})");
  refused.clear();
  ::setenv("ZYN_NET_ALLOW", "127.0.0.1/32", 1);
  // near itself lies in the allowed range, so the call reaches it. What it answers is a reference
  // to far, and that one is outside.
  auto forwarded = connectToZCS("127.0.0.1", "zyndiag", nullptr, true, Replying(Reply(near->ior(), "")));
  ASSERT_TRUE(forwarded);
  EXPECT_THROW(forwarded->getDisplayName(), CORBA::TRANSIENT);
  // This shows that the forward was really sent. Without it, the exception could just as well come
  // from a call that never reached near.
  EXPECT_FALSE(Lines(*near, R"("fault":"forward")").empty());
  EXPECT_TRUE(Lines(*far, R"("op":"getServerDisplayName")").empty());
  ASSERT_FALSE(refused.empty());
  for (const std::string& line : refused)
    EXPECT_EQ(line.rfind("orb: giop:tcp:127.0.0.2:", 0), 0u) << line;
  // With both allowed the forward is followed.
  ::setenv("ZYN_NET_ALLOW", "127.0.0.0/8", 1);
  // A fresh connection is made with the same reply, so that the references are checked again under
  // the wider range.
  auto followed = connectToZCS("127.0.0.1", "zyndiag", nullptr, true, Replying(Reply(near->ior(), "")));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->getDisplayName(), "Zentrale");
  // Exactly one call reached far in the whole test: the two refused attempts before left nothing
  // in its record.
  EXPECT_EQ(Lines(*far, R"("op":"getServerDisplayName")").size(), 1u);
}

// A name in a reference is decided by every address it has, and the ORB is handed the
// addresses that were checked: a lookup after the check cannot lead elsewhere. The names
// resolve through the stand-in; the fake listens on 127.0.0.1 and publishes the name (the
// finder is asked at 127.0.0.1, so that the name's only lookups are the reference's).
TEST(Connection, NamesInReferencesAreCheckedByEveryAddressAndPinned) {
  zyn_test::AllowedRanges allowed;
  std::vector<std::string>& refused = allowed.refused;
  const std::string scenario = R"({"display_name": "Zentrale"})";
  // The server listens on the numeric address but puts the name into its reference. The client
  // therefore has to resolve the name, while the fake stays reachable at 127.0.0.1.
  const auto publishing = [&](const std::string& name) {
    return std::make_unique<FakeServerProcess>(
        ZYN_FAKE_SERVER, ZYN_TEST_OUTPUT_DIR, "pinned_" + name, scenario,
        std::vector<std::string>{"-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBendPointPublish",
                                 "giop:tcp:" + name + ":"});
  };

  // Both families: ::1 is outside 127.0.0.0/8, so the endpoint is refused, not reached
  // through its IPv4 address alone.
  zyn_test::StandInResolves("two.test", {{"127.0.0.1", "::1"}});
  ::setenv("ZYN_NET_ALLOW", "127.0.0.0/8", 1);
  auto two = publishing("two.test");
  auto w = connectToZCS("127.0.0.1", "zyndiag", nullptr, true, Replying(Reply(two->ior(), "")));
  ASSERT_TRUE(w);
  EXPECT_THROW(w->getDisplayName(), CORBA::TRANSIENT);
  EXPECT_TRUE(Lines(*two, R"("op":"getServerDisplayName")").empty());
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("orb: giop:tcp:two.test:", 0), 0u) << refused[0];
  // The report names the address that decided, ::1, next to the name from the reference.
  EXPECT_NE(refused[0].find(" (::1) is outside ZYN_NET_ALLOW"), std::string::npos) << refused[0];

  // A name whose address changes after the check: the call goes to the checked 127.0.0.1,
  // and the name is looked up once.
  refused.clear();
  zyn_test::StandInResolves("moving.test", {{"127.0.0.1"}, {"127.0.0.2"}});
  ::setenv("ZYN_NET_ALLOW", "127.0.0.1/32", 1);
  auto moving = publishing("moving.test");
  auto m = connectToZCS("127.0.0.1", "zyndiag", nullptr, true, Replying(Reply(moving->ior(), "")));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->getDisplayName(), "Zentrale");
  EXPECT_EQ(Lines(*moving, R"("op":"getServerDisplayName")").size(), 1u);
  // A single look-up is the proof that the checked address was used: the ORB did not resolve the
  // name again when it connected.
  EXPECT_EQ(zyn_test::StandInLookups("moving.test"), 1);
  EXPECT_TRUE(refused.empty());

  // Every address allowed: each is kept, in the resolver's order (nobody listens on the
  // first, so the ORB goes on to the second).
  zyn_test::StandInResolves("order.test", {{"127.0.0.2", "127.0.0.1"}});
  ::setenv("ZYN_NET_ALLOW", "127.0.0.0/8", 1);
  auto order = publishing("order.test");
  auto o = connectToZCS("127.0.0.1", "zyndiag", nullptr, true, Replying(Reply(order->ior(), "")));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->getDisplayName(), "Zentrale");
  EXPECT_EQ(zyn_test::StandInLookups("order.test"), 1);
  EXPECT_TRUE(refused.empty());
}

TEST(Connection, AReferenceOfAnotherInterfaceIsNoCoreServer) {
  auto fake = StartFake("notzcs", R"({"finder": {}, "components": {"Comp": {}}})");
  auto w = Connect(*fake);
  ASSERT_TRUE(w);
  // A working reference to an ordinary component is fetched through the first connection. The
  // check below thus fails on the interface and not on an unreachable object.
  CORBA::Object_var obj =
      ConnectToServer::get_component_object(w->sid(), w->zcs(), "Comp", Framework::component_SERVICE);
  // The reference is turned into its text form so that it can stand in a finder reply. The
  // String_var frees that text at the end of the test.
  CORBA::String_var ior = ConnectToServer::orb()->object_to_string(obj);
  auto log = std::make_shared<CapturingLogger>();
  try {
    connectToZCS("127.0.0.1", "zyndiag", log, true, Replying(Reply(ior.in(), "")));
    ADD_FAILURE() << "connected";
  } catch (const ConnectToServerException& e) {
    // The Reason is part of what callers see, which is why the exception is caught and read here
    // instead of using EXPECT_THROW.
    EXPECT_EQ(e.Reason, "Object reference is not an ZCS");
  }
  EXPECT_NE(log->text.find("Object reference is not an ZCS"), std::string::npos);
  EXPECT_THROW(ConnectToServer::get_object_for_ior(""), zyn::UsageError);
}

TEST(CoreServer, ReportAndItsFailures) {
  // The report is delayed by 1500 ms. The first call waits that long and succeeds; the later one
  // gets a shorter limit of 300 ms.
  auto fake = StartFake("report", R"({"finder": {}, "report": "<?xml version=\"1.0\"?><Report v=\"1\"><A/></Report>",
    "faults": {"getReport": {"delay_ms": 1500}}})");
  auto w = Connect(*fake);
  ASSERT_TRUE(w);
  // No limit has been set on the reference at this point, so the delay is simply waited out.
  zyn::Element report = w->getReport();
  EXPECT_EQ(report.type(), "Report");
  EXPECT_EQ(report.getAttribute("v"), "1");
  // The ORB may send a call again on a fresh connection (seen on a loaded machine): every
  // call it sent carries the same arguments.
  const std::vector<std::string> calls = Lines(*fake, R"("op":"getReport")");
  ASSERT_FALSE(calls.empty());
  for (const std::string& call : calls) EXPECT_EQ(call, std::string(R"({"op":"getReport",)") + kSession + "}");
  // An answer later than the reference's own call time-out.
  omniORB::setClientCallTimeout(w->zcs(), 300);
  try {
    // The call is cut off after 300 ms, well before the answer at 1500 ms. The ORB's error is
    // turned into a ConnectToServerException.
    w->getReport();
    ADD_FAILURE() << "answered";
  } catch (const ConnectToServerException& e) {
    EXPECT_EQ(e.Reason, "Server not responding");
  }
  // A server that is gone.
  omniORB::setClientCallTimeout(w->zcs(), 0);
  // The short limit was lifted just before, so the next failure comes from the vanished process
  // and not from the 300 ms.
  fake->Kill();
  try {
    w->getReport();
    ADD_FAILURE() << "answered";
  } catch (const ConnectToServerException& e) {
    // A late server and a dead one give the same Reason, so a caller cannot tell them apart by it.
    EXPECT_EQ(e.Reason, "Server not responding");
  }
}

std::string HexOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The failure is noted and the function goes on. A file that cannot be opened gives an empty
  // text.
  EXPECT_TRUE(in) << path;
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  static const char* d = "0123456789abcdef";
  std::string hex;
  // The high half of the byte comes first, so 0x3c becomes "3c". The loop variable must be
  // unsigned, because a negative char would give an index in front of the digit table.
  for (unsigned char c : bytes) hex += {d[c >> 4], d[c & 15]};
  return hex;
}

TEST(CoreServer, ReportAsBinaryXML) {
  // A static object stays loaded until the program ends, and the converter below can use it
  // without capturing it.
  static zyn::QuilletLoader library(std::string(ZYN_BINARY_DIR) + "/quillet/module/libQuillet.so");
  zyn::SetBinaryXMLConverter([](std::string_view b) { return library.FromBinary(b); });
  // The binary report travels to the fake as hex text, since the scenario is JSON and cannot hold
  // arbitrary bytes.
  auto fake = StartFake("reportbin", R"({"finder": {}, "report_hex": ")" +
                                         HexOfFile(std::string(ZYN_SOURCE_DIR) + "/testdata/codec/fluid.in.bin") + R"("})");
  auto w = Connect(*fake);
  ASSERT_TRUE(w);
  const std::string xml = w->getReport().asXML();
  // The converter is global to the process. It is taken out again before the check, so that later
  // tests run without it.
  zyn::SetBinaryXMLConverter(nullptr);
  EXPECT_NE(xml.find("<ParamValue_Binary value=\"3 AQID\"/>"), std::string::npos) << xml;
}

TEST(CoreServer, ReportSessionExceptionPasses) {
  auto fake = StartFake("reportfail", R"({"finder": {}, "faults": {"getReport": {"raise": "SessionException", "reason": "abcdNo"}}})");
  auto w = Connect(*fake);
  ASSERT_TRUE(w);
  // Unlike a time-out or a lost connection, an exception that the server raised itself is not
  // turned into a ConnectToServerException.
  EXPECT_THROW(w->getReport(), Framework::SessionException);
}

// Items of the fake's location service: launchers and components.
std::string Item(int id, const std::string& name, const std::string& dict, int parent = 3) {
  // The dict text is a comma-separated list of ["key", value] pairs. Parent 3 is the default
  // because it is the parent that the request for the computers filters on.
  return R"({"id": )" + std::to_string(id) + R"(, "name": ")" + name + R"(", "parent": )" + std::to_string(parent) +
         R"(, "dict": [)" + dict + "]}";
}
// The ids must arrive already quoted and separated by commas, since they are pasted into a JSON
// array. Status 2 is the one the tests treat as online.
std::string Launcher(int id, const std::string& name, int status, const std::string& ids) {
  // The launcher's name also serves as its IORKey, by which the fake ties the item to an entry in
  // the scenario's "launchers" list.
  return Item(id, name,
              R"(["NameKey", {"isString": ")" + name + R"("}], ["ServiceType", {"isString": "LauncherType"}],)"
              R"(["Launcher_components", {"isStringSeq": [)" + ids + R"(]}], ["IORKey", {"launcher_ior": ")" + name +
                  R"("}], ["StatusKey", {"isInteger": )" + std::to_string(status) + "}]");
}
// The type defaults to the plain text "ServiceType". Tests about computers pass "StorageType"
// instead, because that is the value their filter looks for.
std::string Component(int id, const std::string& name, int status, const std::string& type = "ServiceType",
                      const std::string& host = "host1.example") {
  return Item(id, name,
              R"(["NameKey", {"isString": ")" + name + R"("}], ["ServiceType", {"isString": ")" + type +
                  R"("}], ["ComponentHost", {"isString": ")" + host + R"("}], ["StatusKey", {"isInteger": )" +
                  std::to_string(status) + "}]");
}

TEST(CoreServer, ComponentListSortsAndSkipsIdsWithoutPattern) {
  const std::string scenario = R"({"finder": {}, "launchers": ["L1"], "items": [)" +
                               Launcher(10, "L1", 2,
                                        R"("Host1::TPscreen_Screen1 more", "Host1::Service_DefaultStorageServer",)"
                                        R"("NoDoubleColon_X", "Host1::TPimage_Main_2", "Host1::Service_LocalStorageServer_H1")") +
                               "]}";
  auto fake = StartFake("list", scenario);
  auto w = Connect(*fake);
  ASSERT_TRUE(w);
  StdOutCapture out;
  const auto list = w->getComponentList();
  ASSERT_EQ(list.size(), 4u);
  // The list is sorted by type and then by instance, not in the launcher's order. TPscreen and
  // TPimage both become the type TP, and the id ends at the first blank, so " more" is gone.
  const std::vector<std::vector<std::string>> want = {
      {"Service", "DefaultStorageServer", "Host1::Service_DefaultStorageServer"},
      {"Service", "LocalStorageServer_H1_H1", "Host1::Service_LocalStorageServer_H1"},
      {"TP", "Main_2", "Host1::TPimage_Main_2"},
      {"TP", "Screen1", "Host1::TPscreen_Screen1"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((std::vector<std::string>{list[i].type, list[i].instance, list[i].id}), want[i]);
    // Each entry carries the launcher it came from, which a caller needs in order to start or stop
    // the component.
    EXPECT_EQ(list[i].launcher->name(), "L1");
  }
  // An id without "::" fits no pattern. It is reported on standard output and left out, and the
  // remaining ids are still listed.
  EXPECT_EQ(out.text(), "getComponentList NoMatch NoDoubleColon_X\n");
  // The launcher's request, as the fake recorded it.
  EXPECT_EQ(Lines(*fake, R"("op":"snapshot")"),
            (std::vector<std::string>{std::string(R"({"op":"snapshot",)") + kSession +
                                      R"(,"request":{"kind":"snapshot","deliverValues":true,)"
                                      R"("keys":{"case":"needSpecified","keys":["NameKey","Launcher_components","IORKey","StatusKey"],"deliverAlways":true},)"
                                      R"("filter":{"case":"fet_FilterAND","filters":[{"case":"fet_FilterOR","filters":[)"
                                      R"({"case":"fet_CMR","cmr":"cmr_CREATED"},{"case":"fet_CMR","cmr":"cmr_MODIFIED"},{"case":"fet_CMR","cmr":"cmr_REMOVED"}]},)"
                                      R"({"case":"fet_KeyOpVal","key":"ServiceType","op":"operatorEQUAL","val":{"isString":"LauncherType"}}]},)"
                                      R"("maxItems":-1}})"}));
  // Four components came out of one launcher, and its object was fetched once for all of them.
  EXPECT_EQ(Lines(*fake, R"("op":"getLauncher")").size(), 1u);
}

TEST(CoreServer, LaunchersAreCachedOnlyWhenAllAreOnline) {
  {
    // L2 has status 1 while the others have 2, so one of the three launchers is not online.
    const std::string scenario = R"({"finder": {}, "launchers": ["L1", "L2", "L3"], "items": [)" +
                                 Launcher(10, "L1", 2, R"("H::TPa_A")") + "," + Launcher(11, "L2", 1, R"("H::TPb_B")") +
                                 "," + Launcher(12, "L3", 2, R"("H::Service_S")") + "]}";
    auto fake = StartFake("launchers", scenario);
    auto log = std::make_shared<CapturingLogger>();
    auto w = Connect(*fake, log);
    ASSERT_TRUE(w);
    auto launchers = w->getLaunchers();
    ASSERT_EQ(launchers.size(), 2u);
    EXPECT_EQ(launchers[0]->str(), "LauncherWrapper L1");
    EXPECT_EQ(launchers[1]->str(), "LauncherWrapper L3");
    // The log line gives the name and the status that led to the launcher being left out.
    EXPECT_NE(log->text.find("getLaunchers Component Not Online: L2 1"), std::string::npos) << log->text;
    // An incomplete list is not kept, so that L2 can appear as soon as it comes online. The price
    // is one more snapshot per call.
    EXPECT_EQ(w->getLaunchers().size(), 2u);
    EXPECT_EQ(Lines(*fake, R"("op":"snapshot")").size(), 2u);  // nothing cached
  }
  // The items stand in the order L2, L1, L3, unlike the "launchers" list. The expected results
  // below follow the order of the items.
  const std::string scenario = R"({"finder": {}, "launchers": ["L1", "L2", "L3"], "items": [)" +
                               Launcher(10, "L2", 2, R"("H::TPa_A", "H::Service_S")") + "," +
                               Launcher(11, "L1", 2, R"("H::Service_T")") + "," +
                               Launcher(12, "L3", 2, R"("H::TPimage_Main_2", "H::TPa_A2 extra words")") + "]}";
  auto fake = StartFake("launchersall", scenario);
  auto w = Connect(*fake);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->getLaunchers().size(), 3u);
  EXPECT_EQ(w->getLaunchers().size(), 3u);
  // With all three launchers online the first result is kept: two calls cost one snapshot and
  // three getLauncher look-ups.
  EXPECT_EQ(Lines(*fake, R"("op":"snapshot")").size(), 1u);
  EXPECT_EQ(Lines(*fake, R"("op":"getLauncher")").size(), 3u);
  // What the launchers hold, through the cached list.
  std::vector<std::string> seen;
  w->enumerateLauncherComponents([&](WrapLauncher::Wrapper& l, const std::string& id) { seen.push_back(l.name() + " " + id); });
  w->enumerateLauncherServiceComponents([&](WrapLauncher::Wrapper& l, const std::string& id, const std::string& inst) {
    seen.push_back("service " + l.name() + " " + id + " " + inst);
  });
  w->enumerateLauncherTPComponents(
      [&](WrapLauncher::Wrapper& l, const std::string& id, const std::string& type, const std::string& inst) {
        seen.push_back("tp " + l.name() + " " + id + " " + type + " " + inst);
      });
  // The three enumerations differ in what they let through. The first passes each id, the service
  // one each id with an instance, task processors included, and the TP one just the ids of the
  // TPxxx_ form. "extra words" is cut off in all of them.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "L2 H::TPa_A", "L2 H::Service_S", "L1 H::Service_T", "L3 H::TPimage_Main_2", "L3 H::TPa_A2",
                      "service L2 H::TPa_A A", "service L2 H::Service_S S", "service L1 H::Service_T T",
                      "service L3 H::TPimage_Main_2 Main_2", "service L3 H::TPa_A2 A2", "tp L2 H::TPa_A TPa A",
                      "tp L3 H::TPimage_Main_2 TPimage Main_2", "tp L3 H::TPa_A2 TPa A2"}));
  ASSERT_TRUE(w->getTPLaucher());
  // L2 is returned although L3 holds task processors too: L2 comes first in the list, and L1
  // between them has none.
  EXPECT_EQ(w->getTPLaucher()->name(), "L2");
  // All of the enumerations and the search for the launcher used the cached list, so the count is
  // still one.
  EXPECT_EQ(Lines(*fake, R"("op":"snapshot")").size(), 1u);
  // The launcher's own operations.
  auto l2 = w->getTPLaucher();
  // Index 2 is L3, whose ids are all task processors. The map leads from the instance to the full
  // id and is ordered by instance.
  EXPECT_EQ(w->getLaunchers()[2]->getTPMap(),
            (std::map<std::string, std::string>{{"A2", "H::TPa_A2"}, {"Main_2", "H::TPimage_Main_2"}}));
  EXPECT_THROW(l2->getTPMap(), zyn::ValueError);  // H::Service_S is no task processor
  l2->startComponent("H::TPa_A");
  l2->stopComponent("H::TPa_A");
  l2->restartComponent("x");
  l2->enableComponent("y");
  l2->disableComponent("z");
  // Quotes, a bracket and a semicolon in the argument must reach the launcher unchanged, apart
  // from the JSON escaping in the record.
  l2->removeComponent("w'];\"");
  {
    StdOutCapture out;
    // This call and the next print their answers on standard output instead of returning them, so
    // they run under a capture of their own.
    l2->getComponentInfo("H::TPa_A");
    l2->getSystemOverview();
    EXPECT_EQ(out.text(), "{'ComponentID': 'H::TPa_A'}\noverview of Launcher L2\n");
  }
  // The exact list also shows that getSystemOverview leaves no launcher_op line, while
  // getComponentInfo does.
  EXPECT_EQ(Lines(*fake, R"("launcher_op")"),
            (std::vector<std::string>{
                R"({"launcher_op":"startComponent","servant":"Launcher L2","arg":"H::TPa_A"})",
                R"({"launcher_op":"stopComponent","servant":"Launcher L2","arg":"H::TPa_A"})",
                R"({"launcher_op":"restartComponent","servant":"Launcher L2","arg":"x"})",
                R"({"launcher_op":"enableComponent","servant":"Launcher L2","arg":"y"})",
                R"({"launcher_op":"disableComponent","servant":"Launcher L2","arg":"z"})",
                R"({"launcher_op":"removeComponent","servant":"Launcher L2","arg":"w'];\""})",
                R"({"launcher_op":"getComponentInfo","servant":"Launcher L2","arg":"H::TPa_A"})"}));
}

TEST(CoreServer, ComponentStatesAndObjects) {
  // DumpThreadStack answers under a key of its own name. DumpTracing answers under "Other", which
  // makes the wrapper's look-up of the expected key fail further down.
  const std::string scenario = R"({"finder": {}, "components": {"Online": {"debug": {
      "DumpThreadStack": [["DumpThreadStack", {"isUTFString": "thread 1\n  frame"}]],
      "DumpTracing": [["Other", {"isString": "x"}]]}}}, "items": [)" +
                               Component(20, "Online", 2) + "," + Component(21, "Offline", 0) + "]}";
  auto fake = StartFake("states", scenario);
  auto w = Connect(*fake);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->getComponentState("Service", "Online"), 2);
  EXPECT_EQ(w->getComponentState("TP", "Offline"), 0);
  // A component the server does not list gives no value at all. That differs from 0, which is the
  // state reported for a listed component.
  EXPECT_EQ(w->getComponentState("Service", "Unknown"), std::nullopt);
  // The filter holds just the name. The type argument of getComponentState does not show up in the
  // request.
  EXPECT_EQ(Lines(*fake, R"("op":"snapshot")")[0],
            std::string(R"({"op":"snapshot",)") + kSession +
                R"(,"request":{"kind":"snapshot","deliverValues":true,)"
                R"("keys":{"case":"needSpecified","keys":["NameKey","StatusKey"],"deliverAlways":true},)"
                R"("filter":{"case":"fet_KeyOpVal","key":"NameKey","op":"operatorEQUAL","val":{"isString":"Online"}},)"
                R"("maxItems":-1}})");
  // One look-up per (type, name).
  auto c = w->getComponentObject("Service", "Online");
  // The same pointer must come back, and the record below shows the one getComponent call behind
  // both results.
  EXPECT_EQ(w->getComponentObject("Service", "Online"), c);
  EXPECT_EQ(c->str(), "<ComponentWrapper Online>");
  EXPECT_EQ(Lines(*fake, R"("op":"getComponent")"),
            (std::vector<std::string>{std::string(R"({"op":"getComponent",)") + kSession +
                                      R"(,"component":"Online","type":"component_SERVICE"})"}));
  EXPECT_EQ(c->getName(), "Online");
  EXPECT_EQ(c->dumpThreadStack(), zyn::Value("thread 1\n  frame"));
  // An answer arrived but has no DumpTracing key, and that is an error. getTPStateInfo below
  // treats a missing answer more mildly and returns no value.
  EXPECT_THROW(c->dumpTracing(), zyn::KeyError);
  EXPECT_THROW(c->getCommands(), zyn::KeyError);
  EXPECT_EQ(c->getTPStateInfo(), std::nullopt);
  EXPECT_EQ(Lines(*fake, R"("command")")[0], R"({"component":"Online","command":"DumpThreadStack","input":[]})");
  // The input dictionary is sent as key and value pairs, and a plain string goes out as
  // isUTFString. The fake knows no Echo, so the answer is empty.
  const auto answer = c->executeDebugCommand("Echo", zyn::Dict{{"k", "v"}});
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(Lines(*fake, R"("command":"Echo")")[0],
            R"({"component":"Online","command":"Echo","input":[["k",{"isUTFString":"v"}]]})");
  // Not running: the error, and nothing cached.
  for (int i = 0; i < 2; ++i) {
    try {
      w->getComponentObject("TP", "Offline");
      ADD_FAILURE() << "found";
    } catch (const ConnectToServerException& e) {
      EXPECT_EQ(e.Reason, "Offline not running.");
    }
  }
  EXPECT_EQ(Lines(*fake, R"("component":"Offline","type":"component_TP")").size(), 2u);
  // Service and TP are accepted as types. System is refused for its type, even though a component
  // of that name is running.
  EXPECT_THROW(w->getComponentObject("System", "Online"), zyn::ValueError);
}

TEST(CoreServer, StatesAndWaiting) {
  const std::string scenario = R"({"finder": {}, "items": [)" + Component(20, "A", 2) + "," +
                               Component(21, "B", 1) + R"(], "faults": {}})";
  auto fake = StartFake("wait", scenario);
  auto log = std::make_shared<CapturingLogger>();
  auto w = Connect(*fake, log);
  ASSERT_TRUE(w);
  // The three keys cover the three outcomes: A is ready with state 2, B is listed with state 1,
  // and C is not known to the server.
  const std::vector<ComponentKey> comps = {{"Service", "A"}, {"Service", "B"}, {"TP", "C"}};
  const auto states = w->_getComponentsStates(log, comps);
  EXPECT_EQ(states.at(comps[0]), 2);
  EXPECT_EQ(states.at(comps[1]), 1);
  EXPECT_EQ(states.at(comps[2]), std::nullopt);
  std::vector<std::string> sleeps;
  // The pause is a function passed in, so the test merely notes the requested seconds and does not
  // wait. A limit of 10 seconds in steps of 5 gives two pauses.
  const auto left = w->waitForComponentsToBeReady(
      log, comps, [&](int s, const std::string& text) { sleeps.push_back(std::to_string(s) + " " + text); }, 10);
  // What is returned is the rest that never became ready, in the order of the request. A was ready
  // at the first look and is missing from it.
  EXPECT_EQ(left, (std::vector<ComponentKey>{comps[1], comps[2]}));
  EXPECT_EQ(sleeps, (std::vector<std::string>{"5 2 components to get ready", "5 2 components to get ready"}));
  EXPECT_NE(log->text.find("Service B not ready"), std::string::npos);
  EXPECT_NE(log->text.find("2 components not ready after 10 s: Service B, TP C"), std::string::npos) << log->text;
  // A component that is ready at once needs no pause, so the callback counts as a failure if it is
  // ever called.
  EXPECT_TRUE(w->waitForComponentsToBeReady(log, {comps[0]}, [&](int, const std::string&) { ADD_FAILURE(); }).empty());
}

TEST(CoreServer, StatesThatCannotBeReadAreLeftOut) {
  auto fake = StartFake("statefail", R"({"finder": {}, "faults": {"snapshot": {"raise": "GeneralFailure"}}})");
  auto log = std::make_shared<CapturingLogger>();
  auto w = Connect(*fake, log);
  ASSERT_TRUE(w);
  // A failed request leaves the component out of the map altogether. A component that the server
  // does not know gets an entry without a value instead, as C did in the test before.
  EXPECT_TRUE(w->_getComponentsStates(log, {{"TP", "X"}}).empty());
  EXPECT_NE(log->text.find("Component State not found TP X"), std::string::npos);
}

TEST(CoreServer, ComputersNamesAndDescriptor) {
  // Hosts are cut at the first dot, so main.x, main.example.com and main are one computer. Item 35
  // has another service type and item 36 has parent 4, so the computers' filter excludes both.
  const std::string scenario =
      R"({"finder": {}, "core_name": "ZCS1", "display_name": "Zentrale \u00e4",
          "descriptors": {"ZCS1": {"SQLServer": {"isString": "SQLHOST\\INST"}}}, "items": [)" +
      Component(29, "Early", 2, "StorageType", "main.x") + "," +
      Component(30, "LocalStorageServer_sat1", 2, "StorageType", "sat1.example.com") + "," +
      Component(31, "DefaultStorageServer", 2, "StorageType", "main.example.com") + "," +
      Component(32, "Other", 2, "StorageType", "main") + "," + Component(33, "Again", 2, "StorageType", "sat1") + "," +
      Component(34, "Sat2", 2, "StorageType", "sat2.x") + "," + Component(35, "NotStorage", 2, "ServiceType", "far") +
      "," + Item(36, "Elsewhere", R"(["NameKey", {"isString": "Elsewhere"}], ["ServiceType", {"isString": "StorageType"}])", 4) +
      "]}";
  auto fake = StartFake("computers", scenario);
  auto w = Connect(*fake);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->getComputers(), (std::vector<std::string>{"main", "sat1", "sat2"}));
  // The main server is the host of the component named DefaultStorageServer, here
  // main.example.com, shortened like the others. The component Early on main.x does not decide it.
  EXPECT_EQ(w->getMainServer(), "main");
  const auto components = w->getComponents();
  // Seven of the eight items are returned. NotStorage is among them, so this request does not
  // filter by service type, while Elsewhere drops out because of its parent.
  ASSERT_EQ(components.size(), 7u);
  EXPECT_EQ(components[6].size(), 2u);
  EXPECT_EQ(std::get<zyn::Value>(components[6][0].second), zyn::Value("NotStorage"));
  EXPECT_EQ(w->getDisplayName(), "Zentrale \xc3\xa4");
  // Inside the raw literal the two backslashes are a JSON escape for one, which is what the C++
  // literal here stands for as well.
  EXPECT_EQ(w->getSQLServerProperty(), "SQLHOST\\INST");
  EXPECT_EQ(Lines(*fake, R"("op":"getCachedComponentDescriptorValue")"),
            (std::vector<std::string>{std::string(R"({"op":"getCachedComponentDescriptorValue",)") + kSession +
                                      R"(,"component":"ZCS1","type":"component_SERVICE","key":"SQLServer"})"}));
  // Index 0 is the request of getComputers, the first call made above. The requests that follow
  // have other filters.
  const auto computers = Lines(*fake, R"("op":"snapshot")")[0];
  EXPECT_NE(computers.find(R"("keys":{"case":"needSpecified","keys":["NameKey","ComponentHost"],"deliverAlways":true},)"
                           R"("filter":{"case":"fet_FilterAND","filters":[{"case":"fet_HasParent","parent":3},)"
                           R"({"case":"fet_KeyOpVal","key":"ServiceType","op":"operatorEQUAL","val":{"isString":"StorageType"}}]})"),
            std::string::npos)
      << computers;
}

// A value of another kind than the text asked for is an error naming what came, never a
// read of the wrong union member.
TEST(CoreServer, NamesOfAnotherKindAreRefused) {
  const std::pair<const char*, const char*> cases[] = {{R"({"isInteger": 7})", "isInteger"},
                                                       {R"({"isBoolean": true})", "isBoolean"},
                                                       {R"({"isBlob": "41424344"})", "isBlob"},
                                                       {R"({"isString": "plain"})", "isString"}};
  // Each round starts a fake with one value in both places, the display name and the SQLServer
  // descriptor, because the two expect different kinds.
  for (const auto& [value, kind] : cases) {
    SCOPED_TRACE(value);
    // isString is the right kind for the descriptor and the wrong one for the display name. In
    // that round the descriptor gets isUTFString instead, so that both reads fail in each round.
    const std::string descriptor =
        std::string(value) == R"({"isString": "plain"})" ? R"({"isUTFString": "u"})" : value;
    auto fake =
        StartFake("wrongkind",
                  std::string(R"({"finder": {}, "core_name": "ZCS1", "display_name": )") + value +
                      R"(, "descriptors": {"ZCS1": {"SQLServer": )" + descriptor + "}}}");
    auto w = Connect(*fake);
    ASSERT_TRUE(w);
    try {
      w->getDisplayName();
      ADD_FAILURE() << "no error";
    } catch (const zyn::TypeError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("getServerDisplayName: ") + kind +
                                           " sent where isUTFString was expected");
    }
    try {
      w->getSQLServerProperty();
      ADD_FAILURE() << "no error";
    } catch (const zyn::TypeError& e) {
      // This mirrors the swap above: when the value was isString, the descriptor was sent as
      // isUTFString, and that is the kind the message has to name.
      const std::string came =
          std::string(value) == R"({"isString": "plain"})" ? "isUTFString" : kind;
      EXPECT_EQ(std::string(e.what()),
                "SQLServer descriptor: " + came + " sent where isString was expected");
    }
  }
}

TEST(CoreServer, WithoutAMainStorageServerThereIsNoMainHost) {
  auto fake = StartFake("nomain", R"({"finder": {}, "items": [)" + Component(30, "S", 2, "StorageType", "a.b") + "]}");
  auto w = Connect(*fake);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->getComputers(), (std::vector<std::string>{"a"}));
  // The computers are still listed, but none of the components is called DefaultStorageServer. The
  // result is no value, not the first host.
  EXPECT_EQ(w->getMainServer(), std::nullopt);
}

struct NoWrapper {
  // serviceWrapper builds the cached object from the core wrapper and a narrowed reference. The
  // reference passed in is only borrowed, so it is duplicated before the _var, which releases it
  // later, takes it over.
  NoWrapper(WrapCoreServer::Wrapper&, Framework::JobStore_ptr store) : store(Framework::JobStore::_duplicate(store)) {}
  Framework::JobStore_var store;
};

TEST(CoreServer, ServicesAreLookedUpNarrowedAndCached) {
  auto fake = StartFake("services", R"({"finder": {}, "components": {"Plain": {}}})");
  auto w = Connect(*fake);
  ASSERT_TRUE(w);
  std::shared_ptr<NoWrapper> cache;
  // The cache pointer belongs to the caller. The first call fills it and the second finds it
  // filled, so the component is looked up once.
  auto store = w->serviceWrapper<Framework::JobStore>(cache, "DefaultJobStoreServer", "JobStore");
  EXPECT_EQ(w->serviceWrapper<Framework::JobStore>(cache, "DefaultJobStoreServer", "JobStore"), store);
  EXPECT_EQ(Lines(*fake, R"("component":"DefaultJobStoreServer")").size(), 1u);
  // A component of another interface, and one that is not running: nothing cached.
  std::shared_ptr<NoWrapper> other;
  // Both failures are tried twice to show that neither leaves anything in the cache. A failed
  // first attempt must not block a later one.
  for (int i = 0; i < 2; ++i) {
    try {
      w->serviceWrapper<Framework::JobStore>(other, "Plain", "JobStore");
      ADD_FAILURE() << "narrowed";
    } catch (const ConnectToServerException& e) {
      // The look-up itself succeeds, for Plain is running. It is the narrowing to JobStore that
      // fails, and this has its own Reason.
      EXPECT_EQ(e.Reason, "Plain is not a JobStore");
    }
    EXPECT_FALSE(other);
    try {
      w->serviceWrapper<Framework::JobStore>(other, "Missing", "JobStore");
      ADD_FAILURE() << "found";
    } catch (const ConnectToServerException& e) {
      EXPECT_EQ(e.Reason, "Missing not running.");
    }
  }
  EXPECT_EQ(Lines(*fake, R"("component":"Plain")").size(), 2u);
  // Five look-ups in all: one for DefaultJobStoreServer, two for Plain and two for Missing.
  EXPECT_EQ(Lines(*fake, R"("type":"component_SERVICE")").size(), 5u);
}

// A listener that notes what reaches it and on which thread.
class NotingListener : public ConnectToServer::EventListener {
 public:
  void snapshot_start() override { Note("start"); }
  void snapshot_stop() override { Note("stop"); }
  void update_start() override { Note("update"); }
  void handleProps(int type, Utility::UUIDType id, const std::string& name, const Utils::NativeDict& props) override {
    // The name "raise" makes the listener throw before it notes anything, so such an event leaves
    // no line.
    if (name == "raise") throw zyn::ValueError("listener failed");
    std::string keys;
    for (const auto& kv : props) keys += kv.first + ";";
    Note("props " + std::to_string(type) + " " + std::to_string(id) + " " + name + " " + keys);
  }
  std::vector<std::string> Wait(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    // The wait ends when n lines are there or after 10 seconds. On a time-out the shorter list is
    // returned, so the caller's comparison fails instead of hanging.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= n; });
    return seen_;
  }
  // Written by Note under the lock. A test reads it after Wait has returned, which has taken the
  // same lock after the last expected event.
  std::thread::id thread;

 private:
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    thread = std::this_thread::get_id();
    seen_.push_back(what);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

// The filter, the key selection and the request itself are IDL unions. Each needs a chosen member
// before it can be sent, and that is why _default() is called for the key selection.
Utility::SubscribeRequest UpdateRequest() {
  Utility::UpdateRequest u;
  u.deliverValues = true;
  u.maxItems = -1;
  u.filter.cmr(Utility::cmr_CREATED);
  u.deliverDeltasDetails.deliverDeltas = Utility::deliverdeltas_Always;
  u.keySelection._default();
  Utility::SubscribeRequest r;
  r.updateRequest(u);
  return r;
}

TEST(Callbacks, PacketsReachTheListenerOnAnOrbThread) {
  auto fake = StartFake("callbacks", R"({"finder": {}, "events": [{"info": "ping"}, {"info": "snapshot_start"},
      {"data": {"collectible": 5, "name": "one", "event": "event_created", "dict": [["A", {"isInteger": 1}]]}},
      {"data": {"collectible": 6, "name": "two", "event": "event_modified", "dict": [["B", {"isString": "b"}], ["C", {"isBoolean": true}]]}},
      {"info": "snapshot_stop"}]})");
  auto w = Connect(*fake);
  ASSERT_TRUE(w);
  auto listener = std::make_shared<NotingListener>();
  // Servants are reference-counted. The ServantBase_var gives up the test's own reference at the
  // end, whatever the object adapter still holds.
  PortableServer::ServantBase_var servant = new ConnectToServer::ListenerWrapper(listener);
  CORBA::Object_var ref = ConnectToServer::activate_callback(servant.in());
  Framework::Handler_var handler = Framework::Handler::_narrow(ref);
  ASSERT_FALSE(CORBA::is_nil(handler));
  StdOutCapture out;
  try {
    // The subscription goes straight to the server's object and past the wrapper's methods, so the
    // test covers just the servant and its activation.
    w->zcs()->subscribe(w->sid(), UpdateRequest(), handler.in());
  } catch (const CORBA::Exception& e) {
    FAIL() << e._name();
  }
  // Five packets give four lines, since the ping is swallowed. The types are 1 for created and 2
  // for modified, and the keys keep the order of the dictionary.
  EXPECT_EQ(listener->Wait(4), (std::vector<std::string>{"start", "props 1 5 one A;", "props 2 6 two B;C;", "stop"}));
  // Events run on a thread of the ORB, so a listener has to guard whatever it shares with the rest
  // of the program.
  EXPECT_NE(listener->thread, std::this_thread::get_id());
  // After deactivation the server's call-back is refused.
  ConnectToServer::deactivate_callback(ref.in());
  w->zcs()->subscribe(w->sid(), UpdateRequest(), handler.in());
  std::vector<std::string> refused;
  // The refusal is recorded asynchronously, so the record is polled up to 200 times with 20 ms
  // between the looks, about 4 seconds.
  for (int i = 0; i < 200 && refused.empty(); ++i) {
    refused = Lines(*fake, R"("ok":false)");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One refusal for five packets: the fake gives up after the first call-back that fails.
  EXPECT_EQ(refused, (std::vector<std::string>{R"({"callback":"executeHandler","ok":false,"error":"OBJECT_NOT_EXIST"})"}));
  // The five successful call-backs all belong to the first subscription. The ping counts here
  // although the listener never saw it.
  EXPECT_EQ(Lines(*fake, R"("ok":true)").size(), 5u);
  EXPECT_EQ(out.text(), "");
}

Utility::EventPacket Info(Utility::EventInfoType info) {
  Utility::EventPacket p;
  p.info(info);
  return p;
}

// Builds one data packet with fixed id 1 and type event_initial. The last argument chooses between
// an empty dictionary and a key list, the form that the listener wrapper does not take.
Utility::EventPacket Data(const char* name, Utility::WhatGiven given = Utility::givenDict) {
  Utility::EventDataType d;
  d.collectible = 1;
  d.name = name;
  d.parent = 0;
  d.eventType = Utility::event_initial;
  if (given == Utility::givenDict)
    d.given.PropertiesDict(Utility::Dictionary());
  else
    d.given.KeyList(Utility::seqStrings());
  Utility::EventPacket p;
  p.data(d);
  return p;
}

TEST(Callbacks, DispatchOfOneCall) {
  // No fake and no connection are used here, so the ORB has to be created explicitly in case this
  // test runs alone.
  ConnectToServer::initORB();
  struct Case {
    const char* name;
    std::vector<Utility::EventPacket> packets;
    std::vector<std::string> seen;
    std::string out;
  } cases[] = {
      {"a raising listener ends the call", {Info(Utility::snapshot_start), Data("raise"), Data("after")}, {"start"},
       "Exception in executeHandler listener failed\n"},
      {"other information", {Info(Utility::eventservice_down), Info(Utility::diskinfo), Info(Utility::update_start)},
       {"update"}, "Unknown event_info eventservice_down\nUnknown event_info diskinfo\n"},
      {"a key list", {Data("keys", Utility::givenList), Data("x")}, {"props 0 1 x "}, "Unknown packet data type\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = std::make_shared<NotingListener>();
    // The plain pointer is for calling the servant, and the _var in the next line owns it. It must
    // not be deleted by hand.
    auto* wrapper = new ConnectToServer::ListenerWrapper(listener);
    PortableServer::ServantBase_var servant = wrapper;
    Utility::seqEventPackets seq;
    // A CORBA sequence does not grow on assignment, so its length has to be set before the
    // elements are filled in.
    seq.length(static_cast<CORBA::ULong>(c.packets.size()));
    for (size_t i = 0; i < c.packets.size(); ++i) seq[static_cast<CORBA::ULong>(i)] = c.packets[i];
    StdOutCapture out;
    // The servant is called directly on this thread, so the listener has seen everything by the
    // time the call returns.
    wrapper->executeHandler(Framework::SessionIdentification(), seq);
    // In the first case the exception drops the packets after it, and "after" never appears. In
    // the other cases an unusable packet is reported and the next one is still handled.
    EXPECT_EQ(listener->Wait(c.seen.size()), c.seen);
    EXPECT_EQ(out.text(), c.out);
    // The next call is handled as ever.
    seq.length(1);
    seq[0] = Info(Utility::snapshot_stop);
    wrapper->executeHandler(Framework::SessionIdentification(), seq);
    // One more line than before, and it is the stop: an exception in one call does not keep the
    // wrapper from serving the next.
    EXPECT_EQ(listener->Wait(c.seen.size() + 1).back(), "stop");
  }
}

// The live collector's path: report, list, states, and the online components' stacks.
TEST(LivePath, OneOnlineOneOfflineOneUnregistered) {
  const std::string scenario =
      R"({"finder": {}, "report": "<?xml version=\"1.0\"?><Report/>", "launchers": ["L"],
          "components": {"Online": {"debug": {"DumpThreadStack": [["DumpThreadStack", {"isUTFString": "stack"}]],
                                              "DumpTracing": [["DumpTracing", {"isUTFString": ""}]]}}}, "items": [)" +
      Launcher(1, "L", 2, R"("H::Service_Online", "H::Service_Offline", "H::TPx_Unregistered")") + "," +
      Component(2, "Online", 2) + "," + Component(3, "Offline", 0) + "]}";
  auto fake = StartFake("live", scenario);
  StdOutCapture out;
  auto log = std::make_shared<CapturingLogger>();
  auto live = LiveServer::Connection::connect("127.0.0.1", "zyndiag", log, At(*fake));
  ASSERT_TRUE(live);
  const LiveServer::Material m = live->read(log);
  // The report is written out anew and not passed through as received: the declaration gains the
  // encoding and the lines end in CR LF.
  EXPECT_EQ(m.extendedReport, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Report/>\r\n");
  EXPECT_EQ(m.stackTrace, (std::map<std::string, std::string>{{"Online", "stack"}}));
  // Online did answer DumpTracing, but with an empty text, and an empty text is not stored as a
  // trace.
  EXPECT_TRUE(m.tracing.empty());
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(log->text, "");
  // The state is checked before the object is fetched, so just Online is looked up. Offline and
  // Unregistered cause no getComponent call, and the log stays empty.
  EXPECT_EQ(Lines(*fake, R"("op":"getComponent")").size(), 1u);
  EXPECT_EQ(Lines(*fake, R"("op":"snapshot")").size(), 4u);  // launchers, three states
}

TEST(LivePath, ComponentsThatFailAreLeftOut) {
  const std::string scenario =
      R"({"finder": {}, "report": "<?xml version=\"1.0\"?><Report/>", "launchers": ["L"],
          "components": {"NoKeys": {}, "Traced": {"debug": {"DumpTracing": [["DumpTracing", {"isString": "t"}]]}}},
          "items": [)" +
      Launcher(1, "L", 2, R"("H::Service_NoKeys", "H::Service_Traced", "H::TPy_Gone")") + "," +
      Component(2, "NoKeys", 2) + "," + Component(3, "Traced", 2) + "," + Component(4, "Gone", 2) + "]}";
  auto fake = StartFake("livefail", scenario);
  StdOutCapture out;
  auto log = std::make_shared<CapturingLogger>();
  auto live = LiveServer::Connection::connect("127.0.0.1", "zyndiag", log, At(*fake));
  ASSERT_TRUE(live);
  const LiveServer::Material m = live->read(log);
  EXPECT_TRUE(m.stackTrace.empty());
  // Traced has no stack to offer, and its trace is collected all the same. One missing dump does
  // not cost the component its other one.
  EXPECT_EQ(m.tracing, (std::map<std::string, std::string>{{"Traced", "t"}}));
  // Gone is listed with status 2, so the state check lets it pass, but no such component can be
  // fetched. The error is logged with the whole list entry and the reading goes on.
  EXPECT_NE(log->text.find("Error in getComponentObject (('TP', 'Gone', 'H::TPy_Gone', LauncherWrapper L))"),
            std::string::npos)
      << log->text;
  EXPECT_EQ(out.text(), "");
}

TEST(LivePath, AFailingReportEndsTheReading) {
  auto fake = StartFake("livereport", R"({"finder": {}, "faults": {"getReport": {"raise": "SessionException"}}})");
  auto log = std::make_shared<CapturingLogger>();
  auto live = LiveServer::Connection::connect("127.0.0.1", "zyndiag", log, At(*fake));
  ASSERT_TRUE(live);
  const LiveServer::Material m = live->read(log);
  // The report is read first. When that fails the field has no value, which differs from an empty
  // report.
  EXPECT_FALSE(m.extendedReport);
  EXPECT_NE(log->text.find("Error collecting tracing or stack dump"), std::string::npos);
  // No snapshot was requested, so neither the launchers nor any component states were read after
  // the failure.
  EXPECT_EQ(Lines(*fake, R"("op":"snapshot")").size(), 0u);
}

TEST(ComponentIds, Patterns) {
  // tp holds the expected type and instance, service the expected instance. An id can match the
  // second alone: "Host1::TP_x" has nothing between TP and the underscore, so it is no task
  // processor but still gives the service x.
  struct Case {
    std::string id;
    std::optional<std::pair<std::string, std::string>> tp;
    std::optional<std::string> service;
  } cases[] = {
      {"Host1::TPscreen_Screen1", std::pair<std::string, std::string>{"TPscreen", "Screen1"}, "Screen1"},
      {"Host1::TPimage_Main_2", std::pair<std::string, std::string>{"TPimage", "Main_2"}, "Main_2"},
      {"Host1::Service_DefaultStorageServer", std::nullopt, "DefaultStorageServer"},
      {"NoDoubleColon_X", std::nullopt, std::nullopt},
      {"Host1::TP_x", std::nullopt, "x"},
      {"Host1::TPa_", std::nullopt, std::nullopt},
      {"A::TPx_B::TPy_C", std::pair<std::string, std::string>{"TPy", "C"}, "C"},
      {"A::TPx_B::foo", std::pair<std::string, std::string>{"TPx", "B::foo"}, "B::foo"},
      {"A::TPx_B\n", std::pair<std::string, std::string>{"TPx", "B"}, "B"},
      {"A::TPx_B\nC", std::nullopt, "B"},
      {"A\n::TPx_B", std::nullopt, std::nullopt},
      {"::Service_", std::nullopt, std::nullopt},
      {std::string("H::TPa_b\0c", 10), std::pair<std::string, std::string>{"TPa", std::string("b\0c", 3)}, std::string("b\0c", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto tp = WrapLauncher::MatchTP(c.id);
    // An assertion, because the match and the expected value are both dereferenced next. A
    // mismatch must end the test here.
    ASSERT_EQ(tp.has_value(), c.tp.has_value());
    if (tp) {
      EXPECT_EQ((std::pair<std::string, std::string>{tp->type, tp->instance}), *c.tp);
    }
    // The last fitting "::" decides for both: "A::TPx_B::TPy_C" gives C. A newline at the very end
    // is dropped, and one in the middle ends the service's instance but spoils the TP match.
    EXPECT_EQ(WrapLauncher::MatchService(c.id), c.service);
  }
  // Long ids: no recursion per character.
  std::string longId;
  // This gives 300000 characters with 100000 separators in front of the one that matches, enough
  // to exhaust the stack if each step called itself again.
  for (int i = 0; i < 100000; ++i) longId += "a::";
  longId += "TPz_last";
  EXPECT_EQ(WrapLauncher::MatchTP(longId)->instance, "last");
  // A million colons and no underscore: the search has to give up in reasonable time as well as
  // without deep recursion.
  EXPECT_EQ(WrapLauncher::MatchService(std::string(1000000, ':')), std::nullopt);
  EXPECT_EQ(WrapLauncher::MatchTP(std::string(1000000, ':') + "TP"), std::nullopt);
  // The shortest possible ending after the same long run: "::" and then "_x" is enough for a
  // service, with nothing between the colons and the underscore.
  EXPECT_EQ(WrapLauncher::MatchService(std::string(1000000, ':') + "_x"), "x");
}

}  // namespace
