// The job store wrapper, its job records, handles and listener against the fake server.
#include <gtest/gtest.h>

#include <omniORB4/CORBA.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "server_interface/ZynIDL/WrapJobStore.h"
#include "server_interface/ZynJobDescription.h"
#include "server_interface/tests/services_orb/ServicesFixture.h"

namespace {

using namespace ZynIDL;
using WrapJobStore::JobInfo;
using zyn_test::ServicesFixture;
using zyn_test::nlohmannQuote;

// Without a status the THREAD_STATUS key is left out altogether, which is not the same as an empty
// list. EXT_BITFIELD is then the last entry, and StateTests relies on that when it removes it with
// pop_back.
Utils::NativeDict Job(std::optional<std::vector<std::string>> status, std::int64_t bits = 0, std::int64_t ext = 0) {
  Utils::NativeDict d = {{"ID", zyn::Value("j1")},    {"ORDER_NUMBER", zyn::Value("A-1")}, {"NAME", zyn::Value("Brochure")},
                         {"TYPE", zyn::Value(0)},     {"BITFIELD", zyn::Value(bits)},     {"EXT_BITFIELD", zyn::Value(ext)}};
  if (status) {
    zyn::List l;
    for (const std::string& s : *status) l.emplace_back(s);
    d.emplace_back("THREAD_STATUS", zyn::Value(std::move(l)));
  }
  return d;
}

TEST(JobInfo, StateTests) {
  // Each row gives thread states as "name#number", the two bit fields and the four expected
  // answers. The rows show how they interact: extended bit 9 stops "a#16" from counting as
  // finished but leaves "a#32" finished, and bit 29 stops a queued job ("a#1024") from being super
  // active but not a processing one ("a#2").
  struct Case {
    const char* what;
    // nullopt stands for a job without THREAD_STATUS. Such a job is expected to be super active,
    // idle only and active at once, and not finished.
    std::optional<std::vector<std::string>> status;
    std::int64_t bits, ext;
    bool superActive, idleOnly, active, finished;
  } cases[] = {
      {"processing and queued", std::vector<std::string>{"a#2", "b#1024"}, 0, 0, true, false, true, false},
      {"no thread status", std::nullopt, 0, 0, true, true, true, false},
      {"finished", std::vector<std::string>{"a#16"}, 0, 0, false, false, false, true},
      {"finished, active tasks", std::vector<std::string>{"a#16"}, 0, 1 << 9, false, false, false, false},
      {"all output ready, active tasks", std::vector<std::string>{"a#32"}, 0, 1 << 9, false, false, false, true},
      {"queued, task waiting", std::vector<std::string>{"a#1024"}, 1 << 29, 0, false, false, true, false},
      {"queued, wrong media", std::vector<std::string>{"a#1024"}, 0, 1, false, false, true, false},
      {"processing, task waiting", std::vector<std::string>{"a#2"}, 1 << 29, 0, true, false, true, false},
      {"idle", std::vector<std::string>{"a#1"}, 0, 0, false, true, false, false},
  };
  for (const Case& c : cases) {
    const JobInfo j(Job(c.status, c.bits, c.ext));
    EXPECT_EQ(j.IsSuperActive(), c.superActive) << c.what;
    EXPECT_EQ(j.IsIdleOnly(), c.idleOnly) << c.what;
    EXPECT_EQ(j.IsActive(), c.active) << c.what;
    EXPECT_EQ(j.IsFinished(), c.finished) << c.what;
  }
  // The numbers after '#' are combined bit by bit: 2 | 1024 = 1026 = 0x402, which Activity()
  // spells as "Processing|Queued". Extended bit 0, which the wrong media row sets, is clear here,
  // so IsWrongMedia() has to be false although other bits are set.
  const JobInfo j(Job(std::vector<std::string>{"a#2", "b#1024"}, (1 << 15) | (1 << 18), 1 << 3));
  EXPECT_EQ(j.GlobalThreadStatus, 0x402u);
  EXPECT_EQ(j.Activity(), "Processing|Queued");
  EXPECT_TRUE(j.IsDeleted());
  EXPECT_TRUE(j.IsArchived());
  EXPECT_TRUE(j.IsImported());
  EXPECT_FALSE(j.IsWrongMedia());
  EXPECT_EQ(j.JobTypeString(), "Job");
  // rfind with position 0 matches at the start of the text or not at all, so this is a prefix test
  // and leaves the rest of the text open.
  EXPECT_EQ(j.shortInfo().rfind("JobInfo<j1 \"Processing|Queued\" \"", 0), 0u) << j.shortInfo();
  EXPECT_EQ(JobInfo(Job(std::nullopt)).debugInfo(), "Order=A-1 Name=Brochure None;; --> NotFinished,Active");
  Utils::NativeDict noBits = Job(std::nullopt);
  // This removes EXT_BITFIELD. The constructor has to report the missing key and not assume zero.
  noBits.pop_back();
  EXPECT_THROW(JobInfo{noBits}, zyn::KeyError);
}

// A job item without its name is reported with its dictionary, secrets masked.
TEST(JobStore, BadJobInfoMasksSecrets) {
  // The three secret entries differ in letter case, in where the telling word stands and in value
  // type (text and bytes), so masking has to cope with all of these. The plain entries must still
  // be printed as they are.
  const Utils::NativeDict item = {{"ID", zyn::Value("j1")},
                                  {"TYPE", zyn::Value(0)},
                                  {"ORDER_NUMBER", zyn::Value("A-1")},
                                  {"LoginPassword", zyn::Value("l0gin")},
                                  {"PrivateKeyStore", zyn::Value(zyn::Bytes{"k3y"})},
                                  {"passwordhash", zyn::Value("h4sh")}};
  auto out = std::make_shared<zyn::MemoryTextStream>();
  zyn::SetStdOut(out);
  const bool valid = WrapJobStore::ValidJobInfo(item);
  // The redirect ends before the first check, so the output of later code does not land in this
  // test's stream.
  zyn::SetStdOut(nullptr);
  EXPECT_FALSE(valid);
  const std::string text = out->text();
  EXPECT_NE(text.find("Bad JobInfo ID='j1' TYPE=0 ORDER_NUMBER='A-1' LoginPassword=*** PrivateKeyStore=*** "
                      "passwordhash=***"),
            std::string::npos)
      << text;
  // The whole output is searched for the raw values, so a secret printed outside the expected line
  // fails too.
  for (const char* secret : {"l0gin", "k3y", "h4sh"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(JobStore, JobListFilters) {
  // Both items have parent 1 and differ in that j2 has no NAME, which makes it the one item that
  // the list has to drop.
  ServicesFixture f("js_filters", R"({"job_store": {"items": [
      {"id": 5, "parent": 1, "dict": [["ID", {"isString": "j1"}], ["TYPE", {"isInteger": 0}],
          ["ORDER_NUMBER", {"isUTFString": "A-1"}], ["NAME", {"isUTFString": "first"}],
          ["BITFIELD", {"isInteger": 0}], ["EXT_BITFIELD", {"isInteger": 0}]]},
      {"id": 6, "parent": 1, "dict": [["ID", {"isString": "j2"}], ["TYPE", {"isInteger": 0}],
          ["ORDER_NUMBER", {"isUTFString": "A-2"}], ["BITFIELD", {"isInteger": 0}],
          ["EXT_BITFIELD", {"isInteger": 0}]]}]}})");
  auto store = f.core->getJobStore();
  auto out = std::make_shared<zyn::MemoryTextStream>();
  zyn::SetStdOut(out);
  const auto jobs = store->getJobList();
  zyn::SetStdOut(nullptr);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Name, "first");
  // The item without a name is skipped with its line on standard output, not in the log.
  EXPECT_EQ(out->text(), "Bad JobInfo ID='j2' TYPE=0 ORDER_NUMBER='A-2' BITFIELD=0 EXT_BITFIELD=0\n");
  EXPECT_EQ(f.log->text.find("Bad JobInfo"), std::string::npos) << f.log->text;
  // These four calls are made for the requests they send, so their results are ignored. Together
  // with the unfiltered call above they give five snapshots, and their order has to match the
  // order of expected below.
  store->getJobList(std::vector<int>{1});
  store->getJobList(std::vector<int>{0, 2});
  // Order numbers and IDs are both given here, yet the filter expected for this call names
  // ORDER_NUMBER alone: order numbers take precedence over IDs.
  store->getJobList(std::nullopt, std::vector<std::string>{"A-1"}, std::vector<std::string>{"j1"});
  store->getJobList(std::nullopt, std::nullopt, std::vector<std::string>{"j1"});
  // The requests are collected before getJobInfo runs below, so whatever that call sends cannot
  // disturb the count of five.
  const auto lines = f.Lines(R"("js_op":"getSnapshot")");
  ASSERT_EQ(lines.size(), 5u);
  const std::string root = R"({"case":"fet_HasParent","parent":1})";
  // One job type gives fet_KeyOpVal with a single val, while two give fet_KeyOpVals with a list.
  // Order numbers and IDs use the list form even for one value, and they wrap the parent filter in
  // a second fet_FilterAND. Order numbers travel as isUTFString, IDs as isString.
  const std::string expected[] = {
      R"("filter":{"case":"fet_FilterAND","filters":[)" + root + "]}",
      R"("filter":{"case":"fet_FilterAND","filters":[)" + root +
          R"(,{"case":"fet_KeyOpVal","key":"TYPE","op":"operatorEQUAL","val":{"isInteger":1}}]})",
      R"("filter":{"case":"fet_FilterAND","filters":[)" + root +
          R"(,{"case":"fet_KeyOpVals","key":"TYPE","op":"operatorEQUAL","vals":[{"isInteger":0},{"isInteger":2}]}]})",
      R"("filter":{"case":"fet_FilterAND","filters":[{"case":"fet_FilterAND","filters":[)" + root +
          R"(]},{"case":"fet_KeyOpVals","key":"ORDER_NUMBER","op":"operatorEQUAL","vals":[{"isUTFString":"A-1"}]}]})",
      R"("filter":{"case":"fet_FilterAND","filters":[{"case":"fet_FilterAND","filters":[)" + root +
          R"(]},{"case":"fet_KeyOpVals","key":"ID","op":"operatorEQUAL","vals":[{"isString":"j1"}]}]})",
  };
  for (size_t i = 0; i < 5; ++i) EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
  EXPECT_NE(lines[0].find(R"("keys":["ID","TYPE","ORDER_NUMBER","NAME","THREAD_STATUS","BITFIELD","EXT_BITFIELD"])"),
            std::string::npos);
  EXPECT_EQ(store->getJobInfo("j1").OrderNumber, "A-1");
  // The position of each true flag becomes a job type: flags 0, 2 and 3 are set, which gives {0,
  // 2, 3}.
  EXPECT_EQ(WrapJobStore::Wrapper::buildJobTypes(true, false, true, true), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(WrapJobStore::Wrapper::buildKeys(true, true).back(), "OPER_GRAPH");
}

TEST(JobStore, HandlesReleaseTheirJobs) {
  ServicesFixture f("js_handles", R"({"job_store": {"jobs": ["j7"]}})");
  auto store = f.core->getJobStore();
  {
    auto job = store->getJob("j7");
    EXPECT_EQ(job->getJobID(), "j7");
    job->reprocessResults();
    // Nothing may be released while the handle is alive. The release comes from its destructor at
    // the end of this block, and the check after the block expects exactly one.
    EXPECT_TRUE(f.Lines(R"("js_op":"releaseJobs")").empty());
  }
  const auto released = f.Lines(R"("js_op":"releaseJobs")");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_NE(released[0].find(R"("ids":["j7"])"), std::string::npos);
  EXPECT_NE(f.Lines(R"("job_op":"reprocessResults","job":"j7","keys":0,"flag":true)").size(), 0u);
  // j7 is the one job the fake server was given, so any other ID has to end in KeyError and not in
  // an empty handle.
  EXPECT_THROW(store->getJob("nope"), zyn::KeyError);
  store->deleteJobsWithIds({"j7"});
  EXPECT_EQ(f.Lines(R"("js_op":"purgeJobs","ids":["j7"],"flag":true)").size(), 1u);

  // A handle outliving its server logs the failed release and does not throw.
  auto job = store->getJob("j7");
  // The handle has to be fetched while the server still runs. Killing the server afterwards makes
  // both the next call and the release fail.
  f.fake.Kill();
  EXPECT_THROW(job->reprocessResults(), ConnectToServerException);
  // The explicit reset runs the destructor now, so its log line exists when the next check reads
  // the log. At the end of the scope it would come too late.
  job.reset();
  EXPECT_NE(f.log->text.find("releaseJobs j7 FAILED"), std::string::npos) << f.log->text;
}

TEST(JobStore, ServerEndingDuringPurge) {
  // The fault makes the fake server exit while it handles purgeJobs, so the connection breaks in
  // the middle of a call and not before it.
  ServicesFixture f("js_purge_exit", R"({"faults": {"purgeJobs": {"exit": 3}}})");
  try {
    f.core->getJobStore()->deleteJobsWithIds({"j7"});
    ADD_FAILURE() << "no exception";
  } catch (const ConnectToServerException& e) {
    EXPECT_STREQ(e.what(), "Server not responding");
  }
  // This line proves that the purge reached the server, so the exception above came from the exit
  // and not from an earlier failure to connect.
  EXPECT_EQ(f.Lines(R"({"op":"purgeJobs","fault":"exit"})").size(), 1u);
}

// It inherits the constructors and overrides nothing, so the listener test exercises JobListener's
// own handling.
class RecordingJobListener : public WrapJobStore::JobListener {
 public:
  using JobListener::JobListener;
};

// Builds one event for the fake server's list. The name is the key under which the listener stores
// the job and is separate from the job's own ID, so the tests can tell the two apart. The
// arguments are pasted in unescaped and must not contain quotes or backslashes.
std::string JobEvent(const char* event, const char* name, const char* id) {
  return std::string(R"({"data": {"collectible": 9, "name": ")") + name + R"(", "event": ")" + event +
         R"(", "dict": [["ID", {"isString": ")" + id +
         R"("}], ["TYPE", {"isInteger": 0}], ["ORDER_NUMBER", {"isUTFString": "O"}], ["NAME", {"isUTFString": "N"}],
             ["BITFIELD", {"isInteger": 0}], ["EXT_BITFIELD", {"isInteger": 0}]]}})";
}

TEST(JobStore, ListenerKeepsCurrentJobs) {
  // The events leave two jobs: n1 arrives and is modified, n2 is created and removed, n3 is
  // created. The checks below therefore expect n1 and n3.
  ServicesFixture f("js_listener", R"({"job_store": {"subscription_id": 41, "events": [)" +
                                       JobEvent("event_initial", "n1", "j1") + "," +
                                       JobEvent("event_created", "n2", "j2") + "," +
                                       JobEvent("event_modified", "n1", "j1") + "," +
                                       JobEvent("event_removed", "n2", "j2") + "," +
                                       JobEvent("event_created", "n3", "j3") + "]}}");
  auto store = f.core->getJobStore();
  auto listener = std::make_shared<RecordingJobListener>(f.log);
  store->subscribeListener(listener);
  // The test thread queries while the call-backs arrive.
  for (int i = 0; i < 500 && f.Lines(R"("callback":"executeHandler")").size() < 5; ++i) {
    (void)listener->getJobList();
    // At most 500 rounds of 10 ms, so about five seconds. The loop counts call-backs whatever
    // their outcome; the ASSERT after it also requires each of the five to be ok, and fails if
    // they did not arrive in time.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(f.Lines(R"("callback":"executeHandler","ok":true)").size(), 5u);
  // The lookup goes by event name, not by job ID, and the result tests false once the job has been
  // removed.
  EXPECT_TRUE(listener->getJobInfo("n1"));
  EXPECT_FALSE(listener->getJobInfo("n2"));
  EXPECT_EQ(listener->getJobList().size(), 2u);
  // Here the filter goes by job ID, so j3 finds the record stored as n3. The next check asks for
  // type 1 and finds nothing because the events all carry type 0.
  EXPECT_EQ(listener->getJobList(std::nullopt, std::nullopt, std::vector<std::string>{"j3"}).size(), 1u);
  EXPECT_EQ(listener->getJobList(std::vector<int>{1}).size(), 0u);
  EXPECT_NE(f.log->text.find("removed JobInfo<j2"), std::string::npos) << f.log->text;
  const auto sub = f.Lines(R"("js_op":"subscribe")");
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_NE(sub[0].find(R"("kind":"snapshot_update")"), std::string::npos) << sub[0];
  EXPECT_NE(sub[0].find(R"("filter":{"case":"fet_HasParent","parent":1})"), std::string::npos) << sub[0];
  store->unsubscribeListener(*listener);
  // The repeated call is deliberate: a listener that is no longer subscribed must not cause a
  // second request, so one unsubscribe line is expected, with the ID 41 that the fake server
  // handed out.
  store->unsubscribeListener(*listener);
  const auto unsub = f.Lines(R"("js_op":"unsubscribe")");
  ASSERT_EQ(unsub.size(), 1u);
  EXPECT_NE(unsub[0].find(R"("id":41)"), std::string::npos);
}

// An event type the listener does not know: its line goes to standard output, with or
// without a logger, and the stored records stay as they were.
TEST(JobStore, ListenerWritesUnknownEventTypesToStandardOutput) {
  for (const bool withLogger : {true, false}) {
    // The logger is created in both rounds but passed on in the first one alone, so in the second
    // it has to stay empty.
    auto log = std::make_shared<zyn_test::CapturingLogger>();
    WrapJobStore::JobListener listener(withLogger ? log : nullptr);
    auto out = std::make_shared<zyn::MemoryTextStream>();
    zyn::SetStdOut(out);
    listener.handleProps(1, 5, "n1", Job(std::nullopt));
    // Both unknown types reuse the stored name n1. If either were taken for a removal, the record
    // that the last two checks look for would be gone.
    listener.handleProps(7, 6, "n1", Job(std::nullopt));
    listener.handleProps(-1, 8, "n1", Job(std::nullopt));
    zyn::SetStdOut(nullptr);
    const std::string record = "JobInfo Job j1 A-1 Brochure None   Active=True SuperActive=True";
    EXPECT_EQ(out->text(), "JobListener.handleJob unknown eventtype 7 6 n1 " + record + "\n" +
                               "JobListener.handleJob unknown eventtype -1 8 n1 " + record + "\n")
        << withLogger;
    // The log is compared as a whole, so it also shows that the unknown types were not reported
    // there.
    EXPECT_EQ(log->text, withLogger ? "DEBUG: created JobInfo<j1 \"None\" \"\" \"\">\n" : "");
    ASSERT_TRUE(listener.getJobInfo("n1"));
    EXPECT_EQ(listener.getJobList().size(), 1u);
  }
}

// A minimal ticket with an empty operation list. Its version attributes 4, 2, 1 and 9 are the
// numbers that the version and upgrade tests expect back.
const char kBlankJob[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><JobDescription xmlns=\"JobDescription.xsd\" "
    "xmlns:ver=\"file:///Version.xsd\"><ver:Version Major=\"4\" Minor=\"2\" Patch=\"1\" Build=\"9\"/>"
    "<FlowDescription><FOperationList/></FlowDescription></JobDescription>";

TEST(JobStore, ServerJobDescriptionVersion) {
  ServicesFixture f("js_version", std::string(R"({"job_store": {"jd_version": [5, 0, 1, 2]}, "pr_store": {
      "resources": {"job_ticket_templates": [[["PR_G1", {"isString": "t1"}], ["PR_G2", {"isUTFString": "Other"}]],
          [["PR_G1", {"isString": "t2"}], ["PR_G2", {"isUTFString": "Blank Job"}]]]},
      "data": {"job_ticket_templates/t2": )") + nlohmannQuote(kBlankJob) + "}}}");
  auto store = f.core->getJobStore();
  f.core->version = {111, 0};
  EXPECT_EQ(store->getServerJobDescriptionVersion(), (std::array<std::int64_t, 4>{5, 0, 1, 2}));
  // With 111.0 the wrapper asks the server for the version; with 110.3 it reads the version out of
  // the blank template. The two counts below show that neither route also used the other.
  f.core->version = {110, 3};
  EXPECT_EQ(store->getServerJobDescriptionVersion(), (std::array<std::int64_t, 4>{4, 2, 1, 9}));
  EXPECT_EQ(f.Lines(R"("js_op":"getServerJobDescriptionVersion")").size(), 1u);
  EXPECT_EQ(f.Lines(R"("pr_op":"getData","id":["job_ticket_templates","t2"])").size(), 1u);
}

TEST(JobStore, ImportSendAndUpgrade) {
  ServicesFixture f("js_import", R"({"faults": {"sendJobDescription": {"raise": "ParseError",
      "reason": "\u0000\u0000\u0000\u0000bad ticket"}}})");
  auto store = f.core->getJobStore();
  // The file has to exist, because importJob rejects a missing path itself. Its content is not a
  // real archive, and the import against the fake server does not need one.
  const std::string archive = std::string(ZYN_TEST_OUTPUT_DIR) + "/js_import.zip";
  { std::ofstream(archive) << "zip"; }
  EXPECT_EQ(store->importJob(archive, *f.log), "imported-1");
  EXPECT_EQ(f.Lines(R"("js_op":"importJobEx","path":")" + archive + "\"").size(), 1u);
  EXPECT_THROW(store->importJob(archive + ".missing", *f.log), zyn::ValueError);
  // The count is still one, so the missing file was refused before any request went out.
  EXPECT_EQ(f.Lines(R"("js_op":"importJobEx")").size(), 1u);

  const auto ticket = ZynJobDescription::ZynJobDescription::FromData(kBlankJob);
  EXPECT_EQ(store->upgradeJobDescription(ticket).version(), (std::array<std::int64_t, 4>{4, 2, 1, 9}));
  // The substitute replaces message rendering with a visible prefix. The server's reason starts
  // with four NUL characters, yet "rendered:bad ticket" is expected, so they have to be stripped
  // before the text gets here.
  Utils::SetTrMsgSubstitute([](std::string_view t) { return "rendered:" + std::string(t); });
  try {
    store->sendJobDescription(ticket);
    ADD_FAILURE() << "no exception";
  } catch (const Utils::TrMsgException& e) {
    EXPECT_EQ(e.Reason, "rendered:bad ticket");
  }
  // The substitute is set through a free function and would outlive this test, so it is cleared
  // again for the tests that follow.
  Utils::SetTrMsgSubstitute(nullptr);
}

}  // namespace
