// The compiled definitions across two processes: this test process as the client (and
// the call-back server) and the fake core server as the peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zynidl/Framework.h>
#include <zynidl/fake/ZynaroCoreServerFake.hh>

#include "server_interface/fake/FakeServerProcess.h"
#include "server_interface/idl/SessionIdentity.h"
#include "server_interface/tests/idl_orb/TestOrb.h"

namespace {

using zyn_fake::FakeServerProcess;

using zyn_test::Orb;
using zyn_test::Poa;

// Each test starts its own fake server process with a JSON scenario, turns the reference it gives
// into a typed stub with Core, makes calls through that stub, and compares the result or exception
// with the line the fake recorded for the request. Tests with call-backs also put a
// RecordingHandler into the shared root POA through ActiveHandler; ORB threads fill it while the
// test thread blocks in WaitFor, so its lists are read under its mutex. The fake must outlive the
// calls, and the handler is declared after it, so it is deactivated first.
std::unique_ptr<FakeServerProcess> StartFake(const std::string& name, const std::string& scenario,
                                             const std::vector<std::string>& orbArgs = {}) {
  return std::make_unique<FakeServerProcess>(ZYN_FAKE_SERVER, ZYN_TEST_OUTPUT_DIR, name, scenario, orbArgs);
}

// The caller owns the returned reference and has to hold it in a _var. A reference of another type
// narrows to nil instead of throwing.
Framework::ZynaroCoreServer_ptr Core(const FakeServerProcess& fake) {
  CORBA::Object_var obj = Orb()->string_to_object(fake.ior().c_str());
  return Framework::ZynaroCoreServer::_narrow(obj);
}



// The first record line of `op` (its JSON text, members in the fake's order), or "".
std::string FindOp(const FakeServerProcess& fake, const std::string& op) {
  // The closing quote belongs to the prefix, so looking for "subscribe" does not find an operation
  // whose name merely begins that way.
  const std::string start = "{\"op\":\"" + op + "\"";
  for (const std::string& l : fake.RecordLines())
    if (l.rfind(start, 0) == 0 && (l[start.size()] == ',' || l[start.size()] == '}')) return l;
  return "";
}

// The length comes from the blob and not from a terminator, so NUL bytes inside it survive.
std::string Text(const Utility::Blob& b) {
  return std::string(reinterpret_cast<const char*>(b.get_buffer()), b.length());
}

Framework::SessionIdentification Sid() { return zyn_idl::MakeSessionIdentification("zyndiag"); }

TEST(FakeServer, ReferenceNarrowsByAskingTheFake) {
  auto fake = StartFake("narrow", R"({"generic_ior": true})");
  CORBA::Object_var obj = Orb()->string_to_object(fake->ior().c_str());
  Framework::ZynaroCoreServer_var core = Framework::ZynaroCoreServer::_narrow(obj);
  ASSERT_FALSE(CORBA::is_nil(core));
  // An id outside the interface's ancestry has to come back as false, as an answer and not as an
  // exception.
  EXPECT_FALSE(obj->_is_a("IDL:Framework/NotDeclared:1.0"));
  EXPECT_EQ(FindOp(*fake, "_is_a"), R"({"op":"_is_a"})");
}

TEST(FakeServer, GetReportGivesTheScenarioBlobAndRecordsTheIdentity) {
  auto fake = StartFake("report", R"({"report": "<Report version=\"1\">ok</Report>"})");
  Framework::ZynaroCoreServer_var core = Core(*fake);
  Utility::Blob_var blob = core->getReport(Sid());
  EXPECT_EQ(Text(blob.in()), "<Report version=\"1\">ok</Report>");
  EXPECT_EQ(FindOp(*fake, "getReport"),
            R"({"op":"getReport","session_id":"COMPONENT_DefaultStorageServer",)"
            R"("display_case":"isUTFString","display_name":"zyndiag"})");
  // Stop gives the exit status of the process; the exit fault further down shows it with a 3.
  EXPECT_EQ(fake->Stop(), 0);
}

TEST(FakeServer, RefusedOperationsGiveNoImplement) {
  // With an empty scenario no operation has a configured answer, so the calls below end in the
  // refusal.
  auto fake = StartFake("refused", "{}");
  Framework::ZynaroCoreServer_var core = Core(*fake);
  // Own, and inherited from each base.
  EXPECT_THROW(core->getConfigID(Sid()), CORBA::NO_IMPLEMENT);
  EXPECT_THROW(core->getName(Sid()), CORBA::NO_IMPLEMENT);
  // The _var takes ownership if the call returns after all, so a failing expectation does not also
  // leak the sequence.
  EXPECT_THROW(Framework::seqProcessElementIDs_var(core->getGroups(Sid())), CORBA::NO_IMPLEMENT);
  EXPECT_THROW(Framework::SessionManager::seqZynaroGroups_var(core->getZynaroGroups()), CORBA::NO_IMPLEMENT);
  EXPECT_EQ(FindOp(*fake, "getZynaroGroups"), R"({"op":"getZynaroGroups"})");
}

// Every operation of the core server and its bases reaches the fake's skeleton: a request
// without its arguments fails there (MARSHAL, or NO_IMPLEMENT when it takes none), never
// as an unknown operation.
TEST(FakeServer, SkeletonKnowsEveryCoreServerOperation) {
  auto fake = StartFake("dii", "{}");
  CORBA::Object_var obj = Orb()->string_to_object(fake->ior().c_str());
  // By omniORB's default, invoke on a dynamic request stores a system exception in the request's
  // environment instead of throwing it. The environment owns the exception, so its name is copied
  // into a string before the request is released.
  const auto failure = [&](const char* op) {
    CORBA::Request_var r = obj->_request(op);
    r->invoke();
    CORBA::Exception* e = r->env()->exception();
    return std::string(e ? e->_name() : "none");
  };
  int asked = 0;
  for (const std::string op : zyn_fake::kAllOps_ZynaroCoreServer) {
    if (op == "stopSession" || op == "shutdown_server") continue;  // oneway
    const std::string got = failure(op.c_str());
    EXPECT_TRUE(got == "MARSHAL" || got == "NO_IMPLEMENT") << op << ": " << got;
    ++asked;
  }
  // The table holds 119 names and the loop skips two, which leaves 117. The count also fails the
  // test if the table were empty and the loop checked nothing.
  EXPECT_EQ(asked, 117);
  // The counter-check: a name outside the interface gives a third error, so the two names accepted
  // above do tell a known operation from an unknown one.
  EXPECT_EQ(failure("noSuchOperation"), "BAD_OPERATION");
}

// Servant that turns each received packet into one line of text. The ORB calls it on its own
// threads, so mu guards both lists.
class RecordingHandler : public POA_Framework::Handler {
 public:
  void executeHandler(const Framework::SessionIdentification&, const Utility::seqEventPackets& packets) override {
    std::lock_guard<std::mutex> lock(mu);
    for (CORBA::ULong i = 0; i < packets.length(); ++i) {
      const Utility::EventPacket& p = packets[i];
      // The discriminator decides which accessor may be used; reading a union member that is not
      // selected is invalid.
      if (p._d() == Utility::event_info) {
        seen.push_back(Utility::_tc_EventInfoType->member_name(p.info()));
      } else {
        std::string item = std::string("data ") + p.data().name.in();
        // A packet named "CLS" with StatusKey 2 becomes "data CLS StatusKey=2". A value of another
        // case than string or integer leaves just "Key=".
        if (p.data().given._d() == Utility::givenDict) {
          const Utility::Dictionary& d = p.data().given.PropertiesDict();
          for (CORBA::ULong k = 0; k < d.length(); ++k) {
            item += std::string(" ") + d[k].Key.in() + "=";
            if (d[k].Value._d() == Utility::isUTFString) item += d[k].Value.utf_strVal();
            if (d[k].Value._d() == Utility::isInteger) item += std::to_string(d[k].Value.i32Val());
          }
        }
        seen.push_back(item);
      }
      // One id per packet, not per call, so threads and seen have the same length.
      threads.push_back(std::this_thread::get_id());
    }
    cv.notify_all();
  }
  // Counts the packets since the servant was made, not since the last wait, and gives false if
  // fewer than n have come after 20 seconds. The predicate also covers packets that arrived before
  // the wait began.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  std::vector<std::thread::id> threads;
};

struct ActiveHandler {
  // The new servant starts with one reference, which belongs to this struct.
  ActiveHandler() : servant(new RecordingHandler) {
    PortableServer::POA_var poa = Poa();
    // Activation has to precede _this(): on an inactive servant _this() would activate it
    // implicitly in the root POA, and the explicit activation would then fail as a duplicate.
    oid = poa->activate_object(servant);
    ref = servant->_this();
  }
  ~ActiveHandler() {
    PortableServer::POA_var poa = Poa();
    // Deactivation ends the POA's hold on the servant, and _remove_ref then gives up the struct's
    // own. The count keeps the servant alive for a call still running, where a plain delete would
    // not.
    poa->deactivate_object(oid);
    servant->_remove_ref();
  }
  RecordingHandler* servant;
  PortableServer::ObjectId_var oid;
  Framework::Handler_var ref;
};

// Four events, so the tests wait for four packets. The non-ASCII name stands in the packet name
// and in a dictionary value, so both kinds of text are seen after conversion.
const char kEventsScenario[] = R"({"subscription_id": 42, "events": [
  {"info": "ping"}, {"info": "snapshot_start"},
  {"data": {"collectible": 5, "name": "Zürich", "parent": 1,
            "dict": [["DisplayKey", {"isUTFString": "Zürich"}], ["StatusKey", {"isInteger": 2}]]}},
  {"info": "snapshot_stop"}]})";

// Builds AND(key contains text, OR(has name, CMR), AND()), so nesting, several filter cases and an
// empty list pass through one request.
Utility::SubscribeRequest NestedFilterRequest() {
  Utility::UpdateRequest up;
  up.deliverValues = true;
  up.deliverDeltasDetails.deliverDeltas = Utility::deliverdeltas_Never;
  Utility::NeedSpecifiedStruct keys;
  // The length must be set before an element is assigned; a sequence does not grow on indexing.
  keys.keySelection.length(1);
  keys.keySelection[0] = "StatusKey";
  keys.deliverAlways = false;
  // The union setter copies the struct, so keys has to be complete by now. The same holds for each
  // filter list below.
  up.keySelection.keyNotSelection(keys);
  Utility::KeyOpVal kov;
  kov.Key = "NameKey";
  kov.Op = Utility::operatorCONTAINSCI;
  kov.Val.strVal("Job]'};");
  Utility::seqFilters inner;
  inner.length(2);
  inner[0].hasname("CLS");
  inner[1].cmr(Utility::cmr_REMOVED);
  Utility::seqFilters outer;
  outer.length(3);
  outer[0].keyopval(kov);
  outer[1].filteror(inner);
  outer[2].filterand(Utility::seqFilters());
  up.filter.filterand(outer);
  up.maxItems = -1;
  Utility::SubscribeRequest req;
  req.snapshot_updateRequest(up);
  return req;
}

TEST(FakeServer, SubscribeCallsBackInOrderOnAnOrbThread) {
  auto fake = StartFake("subscribe", kEventsScenario);
  Framework::ZynaroCoreServer_var core = Core(*fake);
  ActiveHandler handler;
  EXPECT_EQ(core->subscribe(Sid(), NestedFilterRequest(), handler.ref), 42);
  // The events come in on other threads, independent of the return of subscribe, so the lists may
  // be read only after this wait.
  ASSERT_TRUE(handler.servant->WaitFor(4));
  {
    // The inner block frees the mutex before the next remote call, so a late call-back is not held
    // up by the test thread.
    std::lock_guard<std::mutex> lock(handler.servant->mu);
    EXPECT_EQ(handler.servant->seen,
              (std::vector<std::string>{"ping", "snapshot_start", "data Zürich DisplayKey=Zürich StatusKey=2",
                                        "snapshot_stop"}));
    for (std::thread::id t : handler.servant->threads) EXPECT_NE(t, std::this_thread::get_id());
  }
  core->unsubscribe(Sid(), 42);

  // The whole line is compared, member order included. Choosing keyNotSelection shows up as
  // needAllButSpecified, and the empty AND stays as an empty list.
  EXPECT_EQ(FindOp(*fake, "subscribe"),
            R"({"op":"subscribe","session_id":"COMPONENT_DefaultStorageServer","display_case":"isUTFString",)"
            R"("display_name":"zyndiag","request":{"kind":"snapshot_update","deliverValues":true,)"
            R"("keys":{"case":"needAllButSpecified","keys":["StatusKey"],"deliverAlways":false},)"
            R"("filter":{"case":"fet_FilterAND","filters":[)"
            R"({"case":"fet_KeyOpVal","key":"NameKey","op":"operatorCONTAINSCI","val":{"isString":"Job]'};"}},)"
            R"({"case":"fet_FilterOR","filters":[{"case":"fet_HasName","name":"CLS"},)"
            R"({"case":"fet_CMR","cmr":"cmr_REMOVED"}]},)"
            R"({"case":"fet_FilterAND","filters":[]}]},"maxItems":-1}})");
  EXPECT_EQ(FindOp(*fake, "unsubscribe"),
            R"({"op":"unsubscribe","session_id":"COMPONENT_DefaultStorageServer","display_case":"isUTFString",)"
            R"("display_name":"zyndiag","id":42})");
}

TEST(FakeServer, Latin1PeerNamesArriveAsUtf8) {
  // The peer's native set differs from this process's UTF-8, so the ORBs have to convert each
  // string on its way.
  auto fake = StartFake("latin1", kEventsScenario, {"-ORBnativeCharCodeSet", "ISO-8859-1"});
  Framework::ZynaroCoreServer_var core = Core(*fake);
  ActiveHandler handler;
  Utility::SubscribeRequest req;
  Utility::SnapshotRequest snap;
  // needAll has no member to assign, so the discriminator alone selects it.
  snap.keySelection._d(Utility::needAll);
  snap.filter.hasname("Zürich");
  req.snapshotRequest(snap);
  core->subscribe(Sid(), req, handler.ref);
  ASSERT_TRUE(handler.servant->WaitFor(4));
  // Declared after the handler, so the lock is released before the handler's destructor runs.
  std::lock_guard<std::mutex> lock(handler.servant->mu);
  // Index 2 is the data packet of the scenario. The escape \xbc ends before the r because r is no
  // hex digit; a following letter from a to f would be swallowed.
  EXPECT_EQ(handler.servant->seen[2], "data Z\xc3\xbcrich DisplayKey=Z\xc3\xbcrich StatusKey=2");
  // And the other way: the fake received the name as its own Latin-1 and records UTF-8.
  EXPECT_NE(FindOp(*fake, "subscribe").find("\"filter\":{\"case\":\"fet_HasName\",\"name\":\"Z\xc3\xbcrich\"}"),
            std::string::npos);
}

TEST(FakeServer, OnewayReturnsWhileTheFakeDelays) {
  auto fake = StartFake("oneway", R"({"faults": {"stopSession": {"delay_ms": 60000}}})");
  Framework::ZynaroCoreServer_var core = Core(*fake);
  // A two-way call would wait for the minute; the bound turns that into a failure here.
  omniORB::setClientCallTimeout(core, 10000);
  core->stopSession(Sid());
  // The record line follows the delay, so it is not there yet.
  EXPECT_EQ(FindOp(*fake, "stopSession"), "");
  // The fake is still within its minute of delay, so it is killed, and no exit status is checked.
  fake->Kill();
}

TEST(FakeServer, DeclaredExceptionAndExitFaults) {
  {
    auto fake = StartFake("raise", R"({"faults": {"getReport": {"raise": "SessionException", "reason": "busy"}}})");
    Framework::ZynaroCoreServer_var core = Core(*fake);
    // A try block instead of EXPECT_THROW, because the exception's Reason has to be read as well.
    // It is a blob, hence Text.
    try {
      Utility::Blob_var b = core->getReport(Sid());
      ADD_FAILURE() << "no exception";
    } catch (const Framework::SessionException& e) {
      EXPECT_EQ(Text(e.Reason), "busy");
    }
  }
  {
    auto fake = StartFake("exit", R"({"faults": {"getReport": {"exit": 3}}})");
    Framework::ZynaroCoreServer_var core = Core(*fake);
    // Only the base class is expected: the peer vanishes in the middle of a call, and which system
    // exception that gives is not the point here.
    EXPECT_THROW(Utility::Blob_var(core->getReport(Sid())), CORBA::SystemException);
    EXPECT_EQ(fake->Stop(), 3);
  }
}

TEST(FakeServer, KilledPeerGivesTransientSlowPeerTimeout) {
  {
    auto fake = StartFake("killed", R"({"report": "x"})");
    Framework::ZynaroCoreServer_var core = Core(*fake);
    fake->Kill();
    EXPECT_THROW(Utility::Blob_var(core->getReport(Sid())), CORBA::TRANSIENT);
  }
  {
    auto fake = StartFake("slow", R"({"faults": {"getReport": {"delay_ms": 60000}}})");
    Framework::ZynaroCoreServer_var core = Core(*fake);
    // The bound belongs to this reference: 300 ms against a delay of 60000 ms, so the call ends
    // long before the fake would answer.
    omniORB::setClientCallTimeout(core, 300);
    // omniORB 4.2 reports a call time-out as TIMEOUT, not TRANSIENT, unless the ORB runs
    // with -ORBthrowTransientOnTimeOut 1; callers that mean "not responding" catch both.
    EXPECT_THROW(Utility::Blob_var(core->getReport(Sid())), CORBA::TIMEOUT);
    fake->Kill();
  }
}

TEST(FakeServer, FinderAnswersItsDatagramWithTheIor) {
  auto fake = StartFake("finder", R"({"finder": {"port": 0, "major_version": 9, "minor_version": 2, "x64": true}})");
  // The scenario asks for port 0, so the port really bound has to be taken from the fake.
  ASSERT_GT(fake->finderPort(), 0);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  // Bounds recv to 20 seconds, so a missing answer fails the test instead of hanging it.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(fake->finderPort());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A connected datagram socket needs no address in send and recv, and takes in datagrams from
  // this peer alone.
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Another datagram first: no answer, so the first reply belongs to the finder key.
  ASSERT_EQ(send(fd, "Cls IORRequest\n", 15, 0), 15);
  // 14 bytes, without newline or NUL; the 15 of the datagram before differ just by the newline,
  // which shows that the key has to match as a whole.
  ASSERT_EQ(send(fd, "Cls IORRequest", 14, 0), 14);
  char buf[8192];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  close(fd);
  ASSERT_GT(n, 0);
  // recv adds no terminator, so the string is built from the n bytes received.
  EXPECT_EQ(std::string(buf, n), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZCS ior=\"" + fake->ior() +
                                     "\" major_version=\"9\" minor_version=\"2\" x64=\"true\"/>");
  const std::vector<std::string> rec = fake->RecordLines();
  ASSERT_GE(rec.size(), 2u);
  // In the raw string \n is a backslash and an n, the JSON escape for the newline sent. The
  // unanswered datagram is recorded too.
  EXPECT_EQ(rec[0], R"({"op":"finder","datagram":"Cls IORRequest\n"})");
  EXPECT_EQ(rec[1], R"({"op":"finder","datagram":"Cls IORRequest"})");
}

}  // namespace
