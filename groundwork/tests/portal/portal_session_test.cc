// The portal client's session, state file, update lists and status entries against the
// test portal, and what it does with bad answers and bad state files.
#include <sys/stat.h>

#include "groundwork/ZynUM.h"
#include "groundwork/gwk_download.h"
#include "groundwork/tests/portal/test_portal.h"

namespace groundwork::testing {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Runs the downloader clients against a scripted test portal and judges them by three records: the
// operations the portal journaled, the log lines, and the state file on disk. A test sets a
// scenario, makes client calls, then reads these records; setting another scenario also empties
// the journal, so operation indexes count from the latest one. A client reads the state file when
// it is built and resumes a session found there without an initialise call. Tests that loop over
// cases and need a new session therefore remove that file before building the next client.
const ojson kSession = ojson::parse(R"({"qvxSessionId": "SESS-7d1f9a2b-secret", "expires": 3600,
  "extra": {"region": "eu", "tags": ["a", "b"], "inner": {"deep": {"x": "1"}}}, "flag": true})");
// The same record as the portal reads it back from the client: every leaf a text.
const json kSessionSentBack = json::parse(R"({"qvxSessionId": "SESS-7d1f9a2b-secret", "expires": "3600",
  "extra": {"region": "eu", "tags": ["a", "b"], "inner": {"deep": {"x": "1"}}}, "flag": "true"})");
// ... and as the state file keeps it: unknown fields as the client read them, in order.
const char* kStateWithSession =
    R"({"session":{"qvxSessionId":"SESS-7d1f9a2b-secret","expires":"3600","extra":{"region":"eu",)"
    R"("tags":{"item":["a","b"]},"inner":{"deep":{"x":"1"}}},"flag":"true"},"activeDownloads":[]})";

// Builds one update as the portal offers it. The key order matters, because an update's printed
// form is later compared by its first two fields. The mirror object stands for a field unknown to
// the client, and the type decides whether the wizard's list keeps the update.
ojson Update(const std::string& id, const std::string& name, const std::string& type) {
  return ojson{{"updateId", id}, {"baseFilename", name}, {"detailedRevision", "13.0.0.12"}, {"type", type},
          {"size", 1000}, {"md5", "00112233445566778899AABBCCDDEEFF"}, {"mirror", {{"site", "eu-1"}}}};
}

// Two builders give the tests either the plain client or the wizard's client, both working on the
// same state file. The static helpers turn a journaled operation's argument pairs into forms that
// are easy to compare.
class SessionTest : public PortalTest {
 protected:
  // Clients from separate calls share nothing but the logger and the state file, so building a
  // second one acts as a program restart. The identity entries are expected at the portal as
  // initialise arguments in this same order.
  std::unique_ptr<UMDownloaderClient> client(bool debugSoap = false) {
    UMConfig config;
    config.identity = {{"clientName", "Groundwork-Test"}, {"clientVersion", "1.81"}, {"licenseId", "L-42"}};
    return std::make_unique<UMDownloaderClient>(logger_, "C:\\Groundwork\\umc.dat", "D:\\Tarn_DVD\\Scratch",
                                                portal().httpsBase(), config, debugSoap);
  }
  // Passing false for isNew makes the status call report an "upgrade" install. A null logger falls
  // back to the fixture's, and the default config carries no identity entries, so a test that
  // looks for them in a trace must pass its own config.
  std::unique_ptr<GWKDownloaderClient> wizardClient(bool isNew = true, bool debugSoap = false,
                                                    std::shared_ptr<zyn::Logger> logger = nullptr,
                                                    UMConfig config = {}) {
    auto prefs = std::make_shared<Preferences>(logger_, (dir_ / "prefs.txt").string());
    prefs->setDownloadLocation("D:\\Tarn_DVD");
    zyn::Dict reg;
    // The country stored here comes back as the countryName argument of checkInstallStatus.
    Preferences::setRegistrationInfoCountry(reg, "Netherlands");
    prefs->setRegistrationInfo(reg);
    // The host name in the context is what connect() sends as the UM_ClientHostname item.
    return std::make_unique<GWKDownloaderClient>(logger ? logger : logger_, prefs,
                                                 GWKClientContext{true, isNew, "GWKHOST"}, portal().httpsBase(),
                                                 config, debugSoap);
  }
  // Makes arguments searchable by name: [["sessionId", "S"], ["key", "k"]] becomes an object with
  // those two members. The wire order is lost and a repeated name would keep its last value, so
  // order checks go through ArgNames or the raw array.
  static json Args(const json& op) {
    json a = json::object();
    for (const auto& pair : op["args"]) a[pair[0].get<std::string>()] = pair[1];
    return a;
  }
  // Keeps the order and any repeated names, which Args drops.
  static std::vector<std::string> ArgNames(const json& op) {
    std::vector<std::string> names;
    for (const auto& pair : op["args"]) names.push_back(pair[0]);
    return names;
  }
};

// Follows one session through its whole round trip: received at connect, written to disk, then
// sent back inside two later calls.
TEST_F(SessionTest, NewSessionIsSavedAndItsUnknownFieldsGoBackUnchanged) {
  portal().scenario({{"session", kSession}, {"updates", ojson::array({Update("U1", "R_DVD.zip", "DVD")})}});
  auto c = client();
  c->connect();
  // The plain client sends no meta items on connect, so initialise stands alone and the next calls
  // take journal indexes 1 and 2.
  EXPECT_EQ(portal().ops(), std::vector<std::string>{"initialise"});
  const json init = portal().journal("op")[0];
  EXPECT_EQ(init["args"], json::parse(R"([["clientName", "Groundwork-Test"], ["clientVersion", "1.81"],
                                          ["licenseId", "L-42"]])"));
  // Ordered JSON objects compare member by member in sequence, so this also fails when fields are
  // stored in another order, while differences in spacing do not matter.
  EXPECT_EQ(ojson::parse(ReadFile(stateFile())), ojson::parse(kStateWithSession));
  struct stat st {};
  ASSERT_EQ(::stat(stateFile().c_str(), &st), 0);
  // The mask drops the file type bits. The file holds the session id in clear, so just its owner
  // may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(log().find("DEBUG: Created session: SESS****\n"), std::string::npos) << log();

  const auto updates = c->getUpdateList("Zynaro Roreruda", "13.81.0", "x64");
  ASSERT_EQ(updates.size(), 1u);
  // Numbers and booleans come back as texts, so the expires value 3600 is expected as "3600" and
  // the flag as "true". Plain JSON is used because the member order is not at issue here.
  EXPECT_EQ(Args(portal().journal("op")[1])["session"], kSessionSentBack);
  // An unknown nested field of an update goes back with it.
  c->startDownload(updates[0]);
  EXPECT_EQ(Args(portal().journal("op")[2])["update"]["mirror"], json({{"site", "eu-1"}}));
  EXPECT_EQ(updates[0].size(), 1000);
  EXPECT_EQ(updates[0].md5(), "00112233445566778899AABBCCDDEEFF");
}

// Checks that a session outlives the client object and that reconnecting does not alter the stored
// copy.
TEST_F(SessionTest, StoredSessionIsReusedAfterARestart) {
  // The file has to exist before the client is built, since the constructor reads it.
  WriteFile(stateFile(), kStateWithSession);
  // The portal would hand out a different id to a client that initialised again, so a lost session
  // shows up in the arguments as well as in the operation list.
  portal().scenario({{"session", {{"qvxSessionId", "OTHER-1"}}},
                     {"updates", ojson::array({Update("U1", "R_DVD.zip", "DVD")})}});
  // The second round shows that the first client left the session usable when it was destroyed.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    auto c = wizardClient();
    c->connect();
    c->getAvailableItems();
    const auto ops = portal().journal("op");
    // A resumed session still gets both meta items on connect; just the initialise call is left
    // out.
    ASSERT_EQ(portal().ops(), (std::vector<std::string>{"setSessionMetaItem", "setSessionMetaItem", "getUpdateList"}));
    EXPECT_EQ(ops[0]["args"], json::parse(R"([["sessionId", "SESS-7d1f9a2b-secret"], ["key", "UM_Agent"],
                                             ["value", "Groundwork"]])"));
    EXPECT_EQ(ops[1]["args"], json::parse(R"([["sessionId", "SESS-7d1f9a2b-secret"], ["key", "UM_ClientHostname"],
                                             ["value", "GWKHOST"]])"));
    EXPECT_EQ(Args(ops[2])["session"], kSessionSentBack);
    EXPECT_NE(log().find("DEBUG: Re-using session: SESS****\n"), std::string::npos);
    // Set while the client is still alive: a call made by its destructor would land in this new
    // journal and break the next round's operation list.
    portal().scenario({{"session", {{"qvxSessionId", "OTHER-1"}}},
                       {"updates", ojson::array({Update("U1", "R_DVD.zip", "DVD")})}});
  }
  EXPECT_EQ(ojson::parse(ReadFile(stateFile())), ojson::parse(kStateWithSession));
}

// An unfinished download needs its session again later, so disconnect must neither release it at
// the portal nor drop it from the file until the last active download is removed.
TEST_F(SessionTest, DisconnectKeepsTheSessionWhileADownloadIsActive) {
  portal().scenario({{"session", kSession}});
  auto c = wizardClient();
  c->connect();
  c->addActiveDownload("U7");
  // Read after the download is added, so that the comparison below covers the effect of disconnect
  // alone.
  const std::string before = ReadFile(stateFile());
  // Empties the journal of the connect calls; otherwise the check for no operations could not
  // hold.
  portal().scenario({{"session", kSession}});
  c->disconnect();
  EXPECT_EQ(ReadFile(stateFile()), before);
  EXPECT_TRUE(portal().ops().empty());
  EXPECT_NE(log().find("DEBUG: Not closing session: SESS**** (Downloads=['U7'])\n"), std::string::npos) << log();

  c->removeActiveDownload("U7");
  c->disconnect();
  EXPECT_EQ(portal().ops(), std::vector<std::string>{"release"});
  EXPECT_EQ(portal().journal("op")[0]["args"], json::parse(R"([["sessionId", "SESS-7d1f9a2b-secret"]])"));
  // Once released, the session is stored as null instead of being left out, and the list of active
  // downloads is empty.
  EXPECT_EQ(ojson::parse(ReadFile(stateFile())), ojson::parse(R"({"session":null,"activeDownloads":[]})"));
  EXPECT_FALSE(c->session());
}

// Whatever the portal answers to release, the client must forget the session in memory and on
// disk. Keeping it would make the next start resume a session the user has already closed.
TEST_F(SessionTest, ReleaseFaults) {
  struct Case {
    json reply;
    std::vector<std::string> shown;  // lines above DEBUG after "disconnect from"
  };
  // Code 202 says the portal no longer knows the session, which is what release wanted, so nothing
  // is shown. Another fault shows its message alone, while an HTTP failure also names the
  // operation.
  const Case cases[] = {
      {{{"fault", {{"code", 202}, {"message", "unknown session"}}}}, {}},
      {{{"fault", {{"code", 17}, {"message", "database down"}}}}, {"ERROR: Exception in release (database down)"}},
      {{{"http", 503}, {"body", "busy"}}, {"ERROR: Exception in release (release: HTTP status 503)"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply.dump());
    portal().scenario({{"session", kSession}, {"ops", {{"release", k.reply}}}});
    fs::remove(stateFile());
    auto c = wizardClient();
    c->connect();
    // Drops the lines written by connect, so that the exact comparison below starts at disconnect.
    log_->clear();
    c->disconnect();
    // The disconnect line is shown in each case; the case adds just what follows it.
    std::vector<std::string> expected{"disconnect from " + portal().httpsBase()};
    expected.insert(expected.end(), k.shown.begin(), k.shown.end());
    EXPECT_EQ(shownLines(), expected);
    EXPECT_FALSE(c->session());
    EXPECT_EQ(ojson::parse(ReadFile(stateFile()))["session"], nullptr);
  }
}

// The second half connects the same client again. It still holds its session, so no initialise
// appears there and the first meta item is the only operation.
TEST_F(SessionTest, MetaItemFaults) {
  // 202 passes silently; another fault is one error line and the next item is still sent;
  // a failure that is not a fault stops the loop, reported with the items.
  portal().scenario({{"session", kSession},
                     {"ops", {{"setSessionMetaItem", json::array({{{"fault", {{"code", 202}, {"message", "gone"}}}},
                                                                 {{"fault", {{"code", 5}, {"message", "no"}}}}})}}}});
  auto c = wizardClient();
  log_->clear();
  c->connect();
  EXPECT_EQ(shownLines(), (std::vector<std::string>{"connect to " + portal().httpsBase(), "ERROR: no"}));
  EXPECT_EQ(portal().ops(), (std::vector<std::string>{"initialise", "setSessionMetaItem", "setSessionMetaItem"}));

  // The body is cut off inside a tag and cannot be read as an answer, although the HTTP status is
  // 200. That makes it a failure without a fault.
  portal().scenario({{"session", kSession}, {"ops", {{"setSessionMetaItem", {{"http", 200}, {"body", "<x"}}}}}});
  log_->clear();
  c->connect();
  EXPECT_EQ(portal().ops(), std::vector<std::string>{"setSessionMetaItem"});
  // The line lists both items although just the first was sent, because the loop reports the whole
  // set it was given.
  EXPECT_NE(log().find("DEBUG: Error setSessionMeta : [('UM_Agent', 'Groundwork'), ('UM_ClientHostname', "
                       "'GWKHOST')]\n"),
            std::string::npos)
      << log();
}

// ERROR outranks WARNING, which outranks INFO, wherever they stand in the list.
TEST_F(SessionTest, MostSevereStatusEntry) {
  const json info = {{"resultType", "INFO"}, {"resultString", "fine"}, {"resultId", 1}};
  const json warning = {{"resultType", "WARNING"}, {"resultString", "old"}, {"resultId", 2}};
  const json error = {{"resultType", "ERROR"}, {"resultString", "blocked"}, {"resultId", 3}};
  struct Case {
    json status;
    std::optional<std::string> entry;  // resultString of the answer
    std::vector<std::string> errors;
  };
  // The first list has its gravest entry last and the second has it first, so picking by position
  // would fail one of them. An empty list gives no entry and no error, whereas an answer of
  // another type gives no entry and one error line.
  const Case cases[] = {
      {json::array({info, warning, error}), "blocked", {}},
      {json::array({warning, info}), "old", {}},
      {json::array({info}), "fine", {}},
      {json::array(), std::nullopt, {}},
      {"not a list", std::nullopt, {"ERROR: Unexpected type in checkInstallStatus"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.status.dump());
    portal().scenario({{"session", kSession}, {"status", k.status}});
    fs::remove(stateFile());
    // An existing installation, which is why installType is expected as "upgrade" below.
    auto c = wizardClient(false);
    log_->clear();
    // No connect() comes first: this call opens a session, sends the meta items, asks for the
    // status and releases the session again, as the five expected operations show.
    const auto entry = c->getSessionStatus();
    // Stops the test on a mismatch, so that the block below does not read an expected text that is
    // absent.
    ASSERT_EQ(entry.has_value(), k.entry.has_value());
    if (entry) {
      EXPECT_EQ(entry->get("resultString"), zyn::Value(*k.entry));
      // The id has to arrive as an integer, unlike the session's numbers, which are kept as texts.
      EXPECT_TRUE(entry->get("resultId").isInt());
    }
    std::vector<std::string> errors;
    // Other lines are shown too, such as those for connecting, so just the error lines are
    // compared.
    for (const auto& l : shownLines())
      if (l.rfind("ERROR: ", 0) == 0) errors.push_back(l);
    EXPECT_EQ(errors, k.errors);
    EXPECT_EQ(portal().ops(), (std::vector<std::string>{"initialise", "setSessionMetaItem", "setSessionMetaItem",
                                                        "checkInstallStatus", "release"}));
    const json a = Args(portal().journal("op")[3]);
    EXPECT_EQ(a["productId"], "Zynaro Roreruda");
    EXPECT_EQ(a["releaseId"], "13.81.0");
    EXPECT_EQ(a["installType"], "upgrade");
    EXPECT_EQ(a["countryName"], "Netherlands");
  }
}

// The plain client makes this call within a session the caller has opened, and the answer again
// comes back as a single entry.
TEST_F(SessionTest, ReleaseStatusUsesTheListItself) {
  portal().scenario({{"session", kSession},
                     {"status", json::array({{{"resultType", "WARNING"}, {"resultString", "w"}}})}});
  auto c = client();
  c->connect();
  const auto entry = c->checkReleaseStatus("Velmar", "6.0", "clean", "", "standard");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->get("resultString"), zyn::Value("w"));
  // The country is passed as an empty text but still appears as an argument in its place, so the
  // portal receives six arguments.
  EXPECT_EQ(ArgNames(portal().journal("op")[1]),
            (std::vector<std::string>{"session", "productId", "releaseId", "installType", "countryName", "flavour"}));
}

// The wizard's list keeps the updates of type DVD and sorts them by file name. The portal offers
// Roreruda, Aardvark, Quarto, Basis; Aardvark is a Patch and drops out although it would sort
// first, leaving Basis, Quarto, Roreruda.
TEST_F(SessionTest, UpdateListArgumentsAndTheWizardsItems) {
  portal().scenario({{"session", kSession},
                     {"updates", ojson::array({Update("U2", "Roreruda_13.0.0_DVD.zip", "DVD"),
                                              Update("U3", "Aardvark_Patch.zip", "Patch"),
                                              Update("U1", "Quarto_13.0.0_DVD.zip", "DVD"),
                                              Update("U4", "Basis_13.0.0_DVD.zip", "DVD")})}});
  auto c = wizardClient();
  c->connect();
  const auto items = c->getAvailableItems();
  std::vector<std::string> names;
  for (const auto& u : items) names.push_back(u.baseFilename());
  EXPECT_EQ(names, (std::vector<std::string>{"Basis_13.0.0_DVD.zip", "Quarto_13.0.0_DVD.zip",
                                             "Roreruda_13.0.0_DVD.zip"}));
  // The last operation is taken because initialise and two meta items come before it.
  const json op = portal().journal("op").back();
  EXPECT_EQ(op["op"], "getUpdateList");
  EXPECT_EQ(ArgNames(op),
            (std::vector<std::string>{"session", "productId", "releaseId", "languageFilter", "platform"}));
  const json a = Args(op);
  EXPECT_EQ(a["productId"], "Zynaro Roreruda");
  EXPECT_EQ(a["releaseId"], "13.81.0");
  EXPECT_EQ(a["languageFilter"], "theLanguageFilter");
  EXPECT_EQ(a["platform"], "x64");
  // Finding the text at position 0 makes this a prefix check. The fields print in the order the
  // portal sent them, and those after the first two are left open.
  EXPECT_EQ(items[0].str().rfind("<UMCUpdate {'updateId': 'U4', 'baseFilename': 'Basis_13.0.0_DVD.zip', ", 0), 0u)
      << items[0].str();

  // Nothing offered: an info line and no items.
  portal().scenario({{"session", kSession}, {"updates", json::array()}});
  log_->clear();
  EXPECT_TRUE(c->getAvailableItems().empty());
  EXPECT_NE(log().find("\nEmpty getUpdateList: {'updates': []}\n"), std::string::npos) << log();

  portal().scenario({{"session", kSession}, {"updates", ojson::array({Update("U9", "X.zip", "DVD")})}});
  // A single update is asked for by id within the same session, without the product, release or
  // platform arguments of the list call.
  const UMCUpdate one = c->getUpdate("U9");
  EXPECT_EQ(one.baseFilename(), "X.zip");
  EXPECT_EQ(ArgNames(portal().journal("op").back()), (std::vector<std::string>{"session", "updateId"}));
}

// The client is never connected here: the operations and their parameter types come from the
// service description, which the constructor already needs.
TEST_F(SessionTest, ListsTheOperationsOfTheDescription) {
  auto c = client();
  auto lines = std::make_shared<zyn::MemoryTextStream>();
  // The listing goes to the logger passed in, not to the client's own, so a logger over a memory
  // stream captures it alone and the comparison can be exact.
  c->listSOAPmethods(std::make_shared<zyn::BaseFileLogger>(lines));
  EXPECT_EQ(lines->text(),
            "SOAP methods\n"
            "\tinitialise(string: clientName, string: clientVersion, string: licenseId)\n"
            "\trelease(string: sessionId)\n"
            "\tsetSessionMetaItem(string: sessionId, string: key, string: value)\n"
            "\tgetUpdateList(QVXSession: session, string: productId, string: releaseId, string: languageFilter, "
            "string: platform)\n"
            "\tgetUpdate(QVXSession: session, string: updateId)\n"
            "\tstartDownload(QVXSession: session, QVXUpdate: update)\n"
            "\tendDownload(QVXSession: session, QVXDownload: download)\n"
            "\tstartUpload(QVXSession: session, string: uploadType)\n"
            "\tendUpload(QVXSession: session, string: uploadSessionId, string: md5)\n"
            "\tcheckInstallStatus(QVXSession: session, string: productId, string: releaseId, string: installType, "
            "string: countryName)\n"
            "\tcheckReleaseStatus(QVXSession: session, string: productId, string: releaseId, string: installType, "
            "string: countryName, string: flavour)\n");
  // The helper is static and needs no session. It turns a pair of name and value into a dictionary
  // with the members key and value, the form used for meta items.
  EXPECT_EQ(UMDownloaderClient::sessionMetaList({{"k", "v"}}), (zyn::List{zyn::Dict{{"key", "k"}, {"value", "v"}}}));
}

TEST(UMConfig, FromTheSettingsFile) {
  SettingsFile settings;
  settings.identity = {{"clientName", "n"}, {"licenseId", "l"}};
  // The two limits get different values, so that mixing them up would be noticed.
  settings.connect_timeout_s = 7;
  settings.stall_timeout_s = 9;
  const UMConfig c = UMConfigFromSettings(settings);
  EXPECT_EQ(c.identity, settings.identity);
  EXPECT_EQ(c.transport.connectTimeoutS, 7);
  EXPECT_EQ(c.transport.stallTimeoutS, 9);
}

// Runs a session through opening, keeping and closing with SOAP tracing on, then searches the log
// file for the parts of the session id and identity values that must be masked.
TEST_F(SessionTest, SessionIdNeverReachesTheLog) {
  portal().scenario({{"session", kSession},
                     {"status", json::array({{{"resultType", "INFO"}, {"resultString", "ok"}}})},
                     {"updates", ojson::array({Update("U1", "R_DVD.zip", "DVD")})}});
  // A file of its own, so that the search covers just what this client's logger wrote.
  const fs::path logFile = dir_ / "Groundwork.log";
  {
    auto fileLogger = std::make_shared<zyn::NamedFileLogger>(logFile.string());
    // The lines of interest are written at DEBUG. At a higher level they would be missing, and the
    // search for the secret would prove nothing.
    fileLogger->setlevel(zyn::DEBUG);
    UMConfig config;
    // The telling part of each value lies beyond its first four characters, because masking keeps
    // those four: L-42-hidden is traced as L-42****.
    config.identity = {{"clientName", "GW-Name-Hidden"}, {"licenseId", "L-42-hidden"}};
    auto c = wizardClient(true, true, fileLogger, config);
    // Opens and releases a session of its own, so the connect() after it starts another one.
    c->getSessionStatus();
    c->connect();
    c->getAvailableItems();
    // Makes the first disconnect keep the session and write its "Not closing" line; after the
    // removal, the second one closes it.
    c->addActiveDownload("U1");
    c->disconnect();
    c->removeActiveDownload("U1");
    c->disconnect();
  }
  const std::string text = ReadFile(logFile);
  // Searches for the middle of the id, since its first four characters may appear in the log.
  EXPECT_EQ(text.find("7d1f9a2b"), std::string::npos) << text;
  EXPECT_EQ(text.find("Hidden"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("<licenseId>L-42****</licenseId>"), std::string::npos) << text;
  // Masking applies to the trace alone: the portal still receives the full value.
  EXPECT_EQ(Args(portal().journal("op")[0])["licenseId"], "L-42-hidden");
  for (const char* line : {"Created session: SESS****", "Close session: SESS****", "Not closing session: SESS****",
                           "Call setSessionMetaItem: session id SESS**** UM_Agent=Groundwork",
                           "<qvxSessionId>SESS****</qvxSessionId>"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The trace masks the whole content of a secret element, however it is written.
TEST_F(SessionTest, TheMaskCoversTheWholeElement) {
  const std::vector<std::string> names{"qvxSessionId"};
  // The first four characters of the element's text survive, counted after comments, CDATA marks
  // and inner tags are taken away: <x>SE</x>SS-5-secret gives SESS****. A ">" inside a quoted
  // attribute does not end the tag. An element without its end tag is masked to the end of the
  // text, while an empty element and a longer name starting the same way stay as they are.
  struct Case {
    std::string xml, masked;
  } cases[] = {
      {"<s><qvxSessionId>SESS-1</qvxSessionId></s>", "<s><qvxSessionId>SESS****</qvxSessionId></s>"},
      {"<tns:qvxSessionId><![CDATA[SESS-2-secret]]></tns:qvxSessionId>",
       "<tns:qvxSessionId>SESS****</tns:qvxSessionId>"},
      {"<qvxSessionId><!-- a -->SESS-3-secret</qvxSessionId>", "<qvxSessionId>SESS****</qvxSessionId>"},
      {"<qvxSessionId xsi:type=\"a>b\">SESS-4-secret</qvxSessionId>",
       "<qvxSessionId xsi:type=\"a>b\">SESS****</qvxSessionId>"},
      {"<qvxSessionId><x>SE</x>SS-5-secret</qvxSessionId><n>v</n>", "<qvxSessionId>SESS****</qvxSessionId><n>v</n>"},
      {"<qvxSessionId/><qvxSessionIdX>v</qvxSessionIdX>", "<qvxSessionId/><qvxSessionIdX>v</qvxSessionIdX>"},
      {"<qvxSessionId>SESS-6-secret <!-- unended", "<qvxSessionId>SESS****"},
      {"<qvxSessionId>SESS-7-secret</other>", "<qvxSessionId>SESS****"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskElements(c.xml, names), c.masked) << c.xml;

  // As the portal may send it: the session id as CDATA, traced without it.
  const std::string body =
      R"(<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">)"
      R"(<soap:Body><initialiseResponse><return><session><qvxSessionId><!-- id --><![CDATA[SESS-cdata-secret]]>)"
      R"(</qvxSessionId></session></return></initialiseResponse></soap:Body></soap:Envelope>)";
  // The raw body replaces the initialise answer, so the client gets the id from the CDATA section
  // and not the one in kSession.
  portal().scenario({{"session", kSession}, {"ops", {{"initialise", {{"http", 200}, {"body", body}}}}}});
  auto c = client(true);
  c->connect();
  // The client itself must hold the full id, joined correctly past the comment; just the trace is
  // shortened.
  EXPECT_EQ(c->sessionId(), "SESS-cdata-secret");
  EXPECT_EQ(log().find("cdata-secret"), std::string::npos) << log();
  EXPECT_NE(log().find("<qvxSessionId>SESS****</qvxSessionId>"), std::string::npos) << log();
}

// Fault texts reach log lines and traces with their line breaks escaped.
TEST_F(SessionTest, FaultTextsStayInTheirLine) {
  portal().scenario({{"session", kSession},
                     {"ops", {{"setSessionMetaItem", {{"fault", {{"code", 5}, {"message", "bad\r\nERROR: forged"}}}}},
                              {"release", {{"fault", {{"code", 6}, {"message", "gone\nERROR: forged"}}}}}}}});
  auto c = wizardClient();
  c->connect();
  c->disconnect();
  // The leading line break is the point of this search: the forged text may appear inside a line
  // but must not start one.
  EXPECT_EQ(log().find("\nERROR: forged"), std::string::npos) << log();
  // The message was sent with CR and LF, yet one escaped \n is expected, because reading XML turns
  // such a pair into a single LF.
  EXPECT_NE(log().find("ERROR: bad\\nERROR: forged\n"), std::string::npos) << log();
  EXPECT_NE(log().find("ERROR: Exception in release (gone\\nERROR: forged)\n"), std::string::npos) << log();
}

// A state file that cannot be used costs the user one warning and the stored session, nothing
// more. The client starts afresh and the next save puts a good file in its place.
TEST_F(SessionTest, UnreadableStateFiles) {
  const std::string deep(100000, '[');
  // From left to right: no JSON, a wrong outer type, a session that is not an object, a download
  // id that is not a text, nesting 100000 levels deep, and a NUL inside the text. The last one
  // needs its length of 13 given, since otherwise the string would end at the NUL after 11
  // characters.
  const std::string cases[] = {"not json", "[1, 2]", R"({"session": "text"})", R"({"activeDownloads": [1]})",
                               "{\"session\": {\"a\": " + deep + "}}", std::string("{\"session\":\0}", 13)};
  for (const std::string& bad : cases) {
    // Shortened so that a failure does not print the 100000 brackets.
    SCOPED_TRACE(bad.substr(0, 30));
    WriteFile(stateFile(), bad);
    portal().scenario({{"session", kSession}});
    log_->clear();
    auto c = client();
    // Checked before connect, because the file is read and rejected while the client is being
    // built.
    EXPECT_EQ(shownLines(), std::vector<std::string>{"WARNING: Data file could not be read: C:\\Groundwork\\umc.dat"});
    c->connect();
    EXPECT_EQ(portal().ops(), std::vector<std::string>{"initialise"});
    EXPECT_EQ(ojson::parse(ReadFile(stateFile())), ojson::parse(kStateWithSession));
  }
}

// A link at the state file is neither read nor written through: the stored session it
// names stays unused and unchanged, and the saved state replaces the link.
TEST_F(SessionTest, LinkAtTheStateFile) {
  // The target is a regular file holding a valid session. Had the client followed the link, it
  // would have resumed that session without initialise and without the warning.
  const fs::path outside = programFolder() / "other.dat";
  WriteFile(outside.string(), kStateWithSession);
  fs::create_symlink(outside, stateFile());
  portal().scenario({{"session", kSession}});
  log_->clear();
  auto c = client();
  EXPECT_EQ(shownLines(), std::vector<std::string>{"WARNING: Data file could not be read: C:\\Groundwork\\umc.dat"});
  c->connect();
  EXPECT_EQ(portal().ops(), std::vector<std::string>{"initialise"});
  EXPECT_EQ(ReadFile(outside.string()), kStateWithSession);
  // This looks at the entry itself and not at what it points to, so it tells a replaced link from
  // one written through.
  EXPECT_FALSE(fs::is_symlink(stateFile()));
  EXPECT_EQ(ojson::parse(ReadFile(stateFile())), ojson::parse(kStateWithSession));
}

// One connected client gets a series of broken answers. Each must end its own call with an
// exception and leave the session fit for the next call.
TEST_F(SessionTest, BadAnswersFailThatCallOnly) {
  const std::string head = R"(<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">)"
                           R"(<soap:Body><getUpdateResponse><return>)";
  std::string deep;
  // These tags are never closed, so the answer fails as malformed XML; the closed variant further
  // down reaches the depth limit instead.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  struct Case {
    json reply;
    const char* what;
  };
  // The failures found by the client carry the operation's name in front, while a fault passes on
  // the portal's message as it stands.
  const Case cases[] = {
      {{{"http", 200}, {"body", "<soap:Envelope"}}, "getUpdate: the answer is not XML"},
      {{{"http", 200}, {"body", "<html>hello</html>"}}, "getUpdate: the answer is not a SOAP message"},
      {{{"http", 502}, {"body", "proxy error"}}, "getUpdate: HTTP status 502"},
      {{{"http", 200}, {"body", head + deep}}, "getUpdate: the answer is not XML"},
      {{{"fault", {{"code", "x1"}, {"message", "odd code"}}}}, "odd code"},
  };
  portal().scenario({{"session", kSession}});
  auto c = client();
  c->connect();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply.dump().substr(0, 60));
    portal().scenario({{"session", kSession}, {"ops", {{"getUpdate", k.reply}}}});
    try {
      c->getUpdate("U1");
      ADD_FAILURE() << "no failure";
    } catch (const SoapFault& f) {
      // The code "x1" is not a number and is read as -1, so callers comparing codes do not take it
      // for a known one.
      EXPECT_EQ(f.code(), -1);
      EXPECT_EQ(std::string(f.what()), k.what);
    } catch (const SoapError& e) {
      EXPECT_EQ(std::string(e.what()), k.what);
    }
  }
  // A well-formed answer nested too deeply is refused by the reader, not by the stack.
  std::string closed = head;
  for (int i = 0; i < 100000; ++i) closed += "<a>";
  for (int i = 0; i < 100000; ++i) closed += "</a>";
  closed += "</return></getUpdateResponse></soap:Body></soap:Envelope>";
  portal().scenario({{"session", kSession}, {"ops", {{"getUpdate", {{"http", 200}, {"body", closed}}}}}});
  // The inner handler checks the message and throws again, so that the outer check can still
  // confirm the exception type.
  EXPECT_THROW(
      {
        try {
          c->getUpdate("U1");
        } catch (const SoapError& e) {
          EXPECT_STREQ(e.what(), "the answer is nested too deeply");
          throw;
        }
      },
      SoapError);
  // The client goes on: the next call works.
  portal().scenario({{"session", kSession}, {"updates", ojson::array({Update("U1", "R_DVD.zip", "DVD")})}});
  // The session from the single connect() above is still in use here, after all the failed calls.
  EXPECT_EQ(c->getUpdate("U1").updateId(), "U1");
}

TEST_F(SessionTest, AnswersTooLargeOrStalled) {
  // The large answer gets a stall limit that a loaded machine cannot reach while the portal
  // writes 17 MiB; the stalled one a short limit.
  for (int stallS : {60, 1}) {
    UMConfig config;
    config.transport.stallTimeoutS = stallS;
    portal().scenario({{"session", kSession}});
    // In the second round this client resumes the session that the first round left in the state
    // file.
    UMDownloaderClient c(logger_, "C:\\Groundwork\\umc.dat", "", portal().httpsBase(), config);
    c.connect();
    if (stallS == 60) {
      // Seventeen pieces of 1048576 bytes make 17825792, just over the limit of 16777216, so the
      // answer is refused for its size.
      portal().scenario({{"session", kSession},
                         {"ops", {{"getUpdate", {{"http", 200}, {"body", std::string(1 << 20, 'x')}, {"repeat", 17}}}}}});
      try {
        c.getUpdate("U1");
        ADD_FAILURE() << "no failure";
      } catch (const HttpError& e) {
        EXPECT_STREQ(e.what(), "the answer is larger than 16777216 bytes");
      }
    } else {
      // The stall setting of 5 lies well above this round's limit of one second, so the client
      // gives up first.
      portal().scenario({{"session", kSession}, {"ops", {{"getUpdate", {{"stall", 5}, {"http", 200}}}}}});
      EXPECT_THROW(c.getUpdate("U1"), HttpError);
    }
  }
}

// The id mixes markup characters, the end mark of a CDATA section, quotes and a tab, and the note
// tries to close its own element. Both must return unchanged, and no extra element may appear.
TEST_F(SessionTest, MarkupInTheSessionTravelsAsText) {
  const std::string id = "a<b&c]]>'\";}\t";
  portal().scenario({{"session", {{"qvxSessionId", id}, {"note", "x</note><evil/>"}}}});
  {
    // The first client exists just to fetch and save the session. Destroying it makes the next one
    // read the values from disk, so they pass through the JSON file as well as the XML.
    auto c = client();
    c->connect();
  }
  auto c = client();
  // No connect() is needed, as the stored session is enough to make the call.
  c->getUpdateList("P", "R", "x64");
  EXPECT_EQ(portal().ops(), (std::vector<std::string>{"initialise", "getUpdateList"}));
  EXPECT_EQ(Args(portal().journal("op")[1])["session"], json({{"qvxSessionId", id}, {"note", "x</note><evil/>"}}));
  EXPECT_EQ(c->sessionId(), id);
}

// The members of a stored session become element names when it is sent. A key that cannot be an
// XML name must stop the call before anything leaves the client, because written as it stands it
// would change the message's structure.
TEST_F(SessionTest, StoredKeysThatAreNoElementNamesAreNotSent) {
  // The keys contain markup, a space, no character at all, a leading digit, a CDATA end mark and a
  // quote.
  for (const char* key : {"a><b", "x y", "", "1st", "]]>", "a'b"}) {
    SCOPED_TRACE(key);
    ojson state = ojson::parse(R"({"session": {"qvxSessionId": "S-1"}, "activeDownloads": []})");
    state["session"][key] = "v";
    WriteFile(stateFile(), state.dump());
    portal().scenario({{"session", kSession}});
    auto c = client();
    EXPECT_THROW(c->getUpdateList("P", "R", "x64"), SoapError);
    EXPECT_TRUE(portal().ops().empty());
  }
}

}  // namespace
}  // namespace groundwork::testing
