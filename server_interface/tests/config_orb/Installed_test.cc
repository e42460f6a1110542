// The installed process elements, user groups and the task processors' subscription
// against the fake server.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "server_interface/ZynIDL/InstalledCfg.h"
#include "server_interface/tests/config_orb/ConfigFixture.h"

namespace {

using namespace zyn_test::config;
using namespace ZynIDL::WrapCoreServer;
using zyn_test::nlohmannQuote;
using zyn_test::ServicesFixture;

// An installed element of the snapshot: its name and kind.
std::string Installed(int id, const std::string& name, int kind) {
  // The name goes in twice, as the item's own name and as its NameKey property, and the kind
  // becomes the PE_SPECIFIER integer that the snapshot filters compare. Scenario uses 0 for
  // groups, 1 for task processors and 2 for operations. The name is pasted in unescaped, so it
  // must hold no quote or backslash.
  return Item(id, name,
              R"(["NameKey", {"isString": ")" + name + R"("}], ["PE_SPECIFIER", {"isInteger": )" + std::to_string(kind) +
                  "}]");
}

// gr_screen with one operation and two task processors; ug_screen_1 and ug_screen_2 taken.
std::string Scenario(const std::string& extra = "") {
  // op_screen has two signatures on purpose: sig_group under the group and sig_primary under the
  // operation, so a test can tell which of the two was read. The view is a document of its own and
  // goes in as a quoted JSON string. The extra text lands just before the closing brace, so it has
  // to begin with a comma.
  return R"({"items": [)" + Installed(1, "gr_screen", 0) + "," + Installed(2, "ug_screen_1", 0) + "," +
         Installed(3, "ug_screen_2", 0) + "," + Installed(4, "TP_1", 1) + "," + Installed(5, "TP_2", 1) + "," +
         Installed(6, "TP_alone", 1) + "," + Installed(7, "op_screen", 2) +
         R"(], "process_elements": {
      "groups": {"gr_screen": {"operations": {"op_screen": {"signature": "sig_group", "view": )" +
         nlohmannQuote(ViewDoc(Int("Lpi", 150))) + R"(}},
                               "task_processors": ["TP_1", "TP_2"], "display_name": "Screening"},
                 "ug_screen_1": {}, "ug_screen_2": {}},
      "operations": {"op_screen": {"groups": ["gr_screen"], "signature": "sig_primary"}},
      "task_processors": {"TP_1": {"groups": ["gr_screen"], "sharing_ids": ["share_a"]},
                          "TP_2": {"groups": ["gr_screen"]}, "TP_alone": {}}})" +
         extra + "}";
}

// Order and duplicates are kept, so a comparison with the result also checks the order in which
// the manager returns the groups.
std::vector<std::string> Names(const std::vector<GroupCfg>& groups) {
  std::vector<std::string> out;
  for (const GroupCfg& g : groups) out.push_back(g.id);
  return out;
}

TEST(InstalledElements, SnapshotsAndTheirObjects) {
  // The expected values below all come from the default Scenario: three items of kind 0, three of
  // kind 1 and one of kind 2.
  ServicesFixture f("installed", Scenario());
  auto& core = *f.core;
  EXPECT_EQ(core.getInstalledSnapshot(Framework_PE_group),
            (std::vector<std::string>{"gr_screen", "ug_screen_1", "ug_screen_2"}));
  // The whole request is compared as text. The filter's value 0 is the group kind, and NameKey is
  // the one property asked for.
  EXPECT_EQ(f.Lines(R"("op":"snapshot")").front(),
            std::string(R"({"op":"snapshot",)") + kSession +
                R"(,"request":{"kind":"snapshot","deliverValues":true,"keys":{"case":"needSpecified","keys":["NameKey"],)"
                R"("deliverAlways":true},"filter":{"case":"fet_KeyOpVal","key":"PE_SPECIFIER","op":"operatorEQUAL",)"
                R"("val":{"isInteger":0}},"maxItems":-1}})");
  // TP_alone is in no group and is listed all the same, because the names come from the snapshot
  // by kind and not from the groups' members.
  EXPECT_EQ(core.getInstalledTPNames(), (std::vector<std::string>{"TP_1", "TP_2", "TP_alone"}));
  EXPECT_EQ(core.getInstalledOperationNames(), (std::vector<std::string>{"op_screen"}));

  const auto ops = core.getInstalledOperations();
  ASSERT_EQ(ops.size(), 1u);
  // The signature here is sig_primary, the one stored with the operation itself, and not the
  // group's sig_group.
  EXPECT_EQ(ops.at("op_screen").str(), "<OperationCfg op_screen ['gr_screen'] sig_primary>");
  const auto tps = core.getInstalledTPs();
  ASSERT_EQ(tps.size(), 3u);
  EXPECT_EQ(tps.at("TP_1").sharingids, (std::vector<std::string>{"share_a"}));
  EXPECT_EQ(tps.at("TP_1").str(), "<TPCfg TP_1 ['gr_screen']>");
  EXPECT_TRUE(tps.at("TP_alone").groups.empty());

  const auto groups = core.getInstalledGroups();
  ASSERT_EQ(groups.size(), 3u);
  const GroupCfg& screen = groups.at("gr_screen");
  EXPECT_EQ(screen.str(), "<GroupCfg gr_screen (Screening) ['op_screen'] ['TP_1', 'TP_2']>");
  // The group's map carries its own signature for the same operation, sig_group, where the
  // OperationCfg above showed sig_primary.
  EXPECT_EQ(screen.signatureMap, (std::map<std::string, std::string>{{"op_screen", "sig_group"}}));
  // The group holds just the names of its task processors. The core wrapper is passed in so that
  // they can be turned into TPCfg objects, in the group's order.
  const auto members = screen.getTaskProcessors(core);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].id, "TP_2");
  // A group stored as an empty object is still a valid element: its display name and both lists
  // come out empty and nothing is thrown.
  EXPECT_EQ(groups.at("ug_screen_1").str(), "<GroupCfg ug_screen_1 () [] []>");
  // The core server is asked for each element by its id.
  EXPECT_EQ(f.Lines(R"("op":"getGroup")").front(),
            std::string(R"({"op":"getGroup",)") + kSession + R"(,"id":"gr_screen"})");
  // An element the server does not have: its exception passes.
  EXPECT_THROW(TPCfg("TP_gone", core), Framework::ProcessElementException);
}

TEST(InstalledElements, ManagerAsksOnceAndSkipsWhatIsNotInstalled) {
  ServicesFixture f("installed-mgr", Scenario());
  auto& core = *f.core;
  InstalledCfgMgr& mgr = core.getInstalledConfigMgr();
  // The core hands out one manager for its lifetime here, which is what lets the counts below
  // speak of one set of caches.
  EXPECT_EQ(&mgr, &core.getInstalledConfigMgr());
  EXPECT_TRUE(mgr.hasGroup("gr_screen"));
  // A name that is missing from a filled list is answered from that list. The miss causes no
  // second snapshot, as the count on the next line shows.
  EXPECT_FALSE(mgr.hasGroup("gr_other"));
  EXPECT_EQ(f.Lines(R"("val":{"isInteger":0})").size(), 1u);  // a filled list is kept

  // The operation list is consulted first, so an operation that is not installed gives an empty
  // result without a getOperation call, which the server would have to refuse.
  EXPECT_TRUE(mgr.getGroupsForOperation("op_elsewhere").empty());
  EXPECT_TRUE(f.Lines("op_elsewhere").empty());  // nothing asked about it
  // The first call fetches the operation and its group. The second must come from the caches, or
  // the counts of one below would become two.
  EXPECT_EQ(Names(mgr.getGroupsForOperation("op_screen")), (std::vector<std::string>{"gr_screen"}));
  EXPECT_EQ(Names(mgr.getGroupsForOperation("op_screen")), (std::vector<std::string>{"gr_screen"}));
  // The addresses are compared, not the contents: both calls must return the same cached object,
  // the one getGroupsForOperation has already fetched.
  EXPECT_EQ(&mgr.getGroup("gr_screen"), &mgr.getGroup("gr_screen"));
  EXPECT_EQ(f.Lines(R"("op":"getGroup")").size(), 1u);
  EXPECT_EQ(f.Lines(R"("op":"getOperation")").size(), 1u);
  EXPECT_EQ(f.Lines(R"("val":{"isInteger":2})").size(), 1u);

  // The second pass must be served from what the first one read. Without that the count of
  // getParameterView below would be 2.
  for (int i = 0; i < 2; ++i) {
    const auto& params = mgr.getGroupOperationParams("gr_screen");
    ASSERT_EQ(params.size(), 1u);
    ASSERT_TRUE(params.at("op_screen"));
    // 150 is the Lpi value that Scenario puts into the view of op_screen under gr_screen, so the
    // parameter has gone through the whole view document.
    EXPECT_EQ(params.at("op_screen")->get("Lpi", zyn::FluidValue()).plain(), zyn::Value(150));
  }
  EXPECT_EQ(f.Lines(R"("op":"getParameterView")").size(), 1u);
  EXPECT_EQ(f.Lines(R"("servant":"Group_cfg gr_screen")").size(), 5u);  // 4 reads, 1 view
}

TEST(InstalledElements, EmptyListsAreAskedAgain) {
  // With an empty scenario each list comes back empty. An empty list does not count as filled, so
  // the manager has to ask the server anew each time.
  ServicesFixture f("installed-empty", "{}");
  InstalledCfgMgr& mgr = f.core->getInstalledConfigMgr();
  EXPECT_FALSE(mgr.hasGroup("gr_screen"));
  EXPECT_FALSE(mgr.hasGroup("gr_screen"));
  EXPECT_TRUE(mgr.getGroupsForOperation("op_screen").empty());
  EXPECT_TRUE(mgr.getOperationList().empty());
  // Two hasGroup calls give two group snapshots. In the same way getGroupsForOperation and
  // getOperationList each ask for the operations, which makes two on the next line.
  EXPECT_EQ(f.Lines(R"("val":{"isInteger":0})").size(), 2u);
  EXPECT_EQ(f.Lines(R"("val":{"isInteger":2})").size(), 2u);
}

TEST(UserGroup, RemovesTakenNamesClonesAndAddsTheTaskProcessors) {
  ServicesFixture f("usergroup", Scenario());
  auto& core = *f.core;
  // The new group is ug_screen_3 although ug_screen_1 and ug_screen_2 are removed in the same
  // call: the number is chosen past the names that were taken.
  EXPECT_EQ(core.createUserGroup({"TP_1", "TP_2"}, "My group", f.log), "ug_screen_3");
  std::vector<std::string> changes;
  // Only the calls that change the server's groups are kept, in recorded order. The reads in
  // between may vary without breaking the comparison.
  for (const std::string& l : f.fake.RecordLines())
    if (l.find(R"("op":"removeGroup")") != std::string::npos || l.find(R"("op":"cloneGroup")") != std::string::npos ||
        l.find(R"("op":"addTaskProcessorToGroup")") != std::string::npos)
      changes.push_back(l);
  // As a std::string the session text can be joined to the raw literals below with +, which two
  // plain character arrays do not allow.
  const std::string s = kSession;
  // The order matters: the old groups go first, then gr_screen is cloned, and the task processors
  // are added last because the group they join must exist by then.
  EXPECT_EQ(changes,
            (std::vector<std::string>{
                R"({"op":"removeGroup",)" + s + R"(,"id":"ug_screen_1"})",
                R"({"op":"removeGroup",)" + s + R"(,"id":"ug_screen_2"})",
                R"({"op":"cloneGroup",)" + s +
                    R"(,"source":"gr_screen","group":"ug_screen_3","name":{"isUTFString":"My group"},)"
                    R"("specifier":{"type":"user","constitution":"homogeneous"}})",
                R"({"op":"addTaskProcessorToGroup",)" + s + R"(,"task_processor":"TP_1","group":"ug_screen_3"})",
                R"({"op":"addTaskProcessorToGroup",)" + s + R"(,"task_processor":"TP_2","group":"ug_screen_3"})",
            }));
  EXPECT_EQ(f.log->text,
            "User group ug_screen_3 (My group) created.\n"
            "\tTP TP_1 added.\n"
            "\tTP TP_2 added.\n");
  // The caches no longer hold the removed groups: the next group asks the server again
  // and finds ug_screen_1 free.
  EXPECT_FALSE(core.getInstalledConfigMgr().hasGroup("ug_screen_1"));
}

TEST(UserGroup, RefusesTaskProcessorsNotInstalledOrInNoGroup) {
  ServicesFixture f("usergroup-bad", Scenario());
  struct Case {
    const char* what;
    std::vector<std::string> tps;
  };
  // The unusable name stands last in the first case and first in the second, so neither position
  // may slip through. The third case passes no task processors, which gives no group to clone
  // from.
  for (const Case& c : std::vector<Case>{{"not installed", {"TP_1", "TP_gone"}}, {"in no group", {"TP_alone", "TP_1"}},
                                         {"none", {}}}) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(f.core->createUserGroup(c.tps, "x", f.log), zyn::ValueError);
  }
  // The arguments are checked before anything is changed: after three refusals the server has seen
  // neither a removal nor a clone.
  EXPECT_TRUE(f.Lines("removeGroup").empty());
  EXPECT_TRUE(f.Lines("cloneGroup").empty());
}

class RecordingTPListener : public TaskProcessorListener {
 public:
  // Each event becomes one line of type, id, name and key=value pairs, for example "0 40 TP_1
  // NameKey=TP_1 ComponentHost=host1". The lock is needed because events arrive on another thread
  // while the test reads the list.
  void handleEvent(int eventType, Utility::UUIDType id, const std::string& name,
                   const ZynIDL::Utils::NativeDict& props) override {
    std::lock_guard<std::mutex> lock(mu);
    std::string line = std::to_string(eventType) + " " + std::to_string(id) + " " + name;
    // std::get accepts a plain zyn::Value alone, so a property of another alternative would throw
    // here instead of being written down wrongly.
    for (const auto& [key, value] : props) line += " " + key + "=" + std::get<zyn::Value>(value).str();
    events.push_back(line);
  }
  std::vector<std::string> Events() {
    // The copy is made under the lock, so the caller can compare it while further events come in.
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  std::mutex mu;
  std::vector<std::string> events;
};

TEST(TaskProcessorSubscription, EventsReachTheListenerAndOneUnsubscription) {
  ServicesFixture f("tp-subscription", R"({"subscription_id": 7, "events": [{"info": "snapshot_start"},
      {"data": {"collectible": 40, "name": "TP_1", "parent": 2, "event": "event_initial",
                "dict": [["NameKey", {"isString": "TP_1"}], ["ComponentHost", {"isString": "host1"}]]}},
      {"data": {"collectible": 41, "name": "TP_2", "parent": 2, "event": "event_modified",
                "dict": [["NameKey", {"isString": "TP_2"}]]}}]})");
  auto listener = std::make_shared<RecordingTPListener>();
  f.core->subscribeTaskProcessors(listener);
  // The events arrive asynchronously. The loop waits at most 500 times 10 ms, about 5 seconds, for
  // three recorded call-backs, one for each entry of the scenario including snapshot_start.
  for (int i = 0; i < 500 && f.Lines(R"("callback":"executeHandler")").size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // snapshot_start leaves no line, so three call-backs give two events. The leading numbers are
  // the event types: 0 for event_initial and 2 for event_modified.
  EXPECT_EQ(listener->Events(), (std::vector<std::string>{"0 40 TP_1 NameKey=TP_1 ComponentHost=host1",
                                                          "2 41 TP_2 NameKey=TP_2"}));
  ASSERT_EQ(f.Lines(R"("op":"subscribe")").size(), 1u);
  EXPECT_EQ(f.Lines(R"("op":"subscribe")")[0],
            std::string(R"({"op":"subscribe",)") + kSession +
                R"(,"request":{"kind":"snapshot_update","deliverValues":true,"keys":{"case":"needSpecified",)"
                R"("keys":["ComponentHost","ComponentIP","NameKey","PE_DISPLAY_NAME"],"deliverAlways":true},)"
                R"("filter":{"case":"fet_HasParent","parent":2},"maxItems":-1}})");
  ASSERT_TRUE(listener->listenerWrapper());
  // The wrapper remembers the id the server gave out, 7 in the scenario. Unsubscribing needs it
  // later.
  EXPECT_EQ(listener->listenerWrapper()->_subscribeID, 7);

  auto out = std::make_shared<zyn::MemoryTextStream>();
  zyn::SetStdOut(out);
  f.core->unsubscribeTaskProcessors(*listener);
  // The second call finds no id any more. It prints None and sends nothing, so the server sees a
  // single unsubscribe.
  f.core->unsubscribeTaskProcessors(*listener);
  zyn::SetStdOut(nullptr);
  EXPECT_EQ(out->text(), "unsubscribe 7\nunsubscribe None\n");
  ASSERT_EQ(f.Lines(R"("op":"unsubscribe")").size(), 1u);
  EXPECT_NE(f.Lines(R"("op":"unsubscribe")")[0].find(R"("id":7)"), std::string::npos);
}

}  // namespace
