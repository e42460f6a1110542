// The core-server wrapper's configuration operations against the fake server.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server_interface/tests/config_orb/ConfigFixture.h"
#include "support/data/ZynMIME.h"
#include "support/xml/ZynXML.h"

#include <nlohmann/json.hpp>

namespace {

using namespace zyn_test::config;
using zyn_test::nlohmannQuote;
using zyn_test::ServicesFixture;
using ZynIDL::WrapCoreServer::ConfigDict;

// Runs the wrapper's configuration calls end to end: a test writes a JSON scenario of descriptors,
// documents, views or faults, hands it to ServicesFixture and calls f.core. It then checks the
// returned values and also what reached the server, through the recorded lines that f.Lines gives
// for an operation, or the progress text in f.log. SentDescriptor and RecordedData take the XML
// back out of a recorded line, so written configurations are compared as documents. Record and log
// build up over a test, so the order of its calls decides which line is first and when the log
// must be cleared.
zyn::Value Plain(const ConfigDict& d, const std::string& key) { return d[key].plain(); }

TEST(ConfigGetters, CachedDirectAndSystemForms) {
  const std::string impo = DataDoc(Str("Impo_MarksPath", "D:\\marks") + Str("Impo_TemplatePath", "D:\\templates"));
  const std::string tp = DataDoc(Int("Threads", 4), "PDF_1");
  const std::string system = DataDoc(Str("SystemName", "Press"), "System");
  // The same component has different values in its two places, D:\marks in the cached descriptor
  // and E:\direct in the server's configuration, so a value tells which of them was read.
  ServicesFixture f("config-getters",
                    R"({"descriptors": {"ImpositionService": )" + CachedBlob(impo) +
                        R"(, "PDF_1": )" + CachedBlob(tp) +
                        R"(, "Odd": {"cfg_data": {"isString": "x"}}},
                        "config": {"system": {"data": )" + nlohmannQuote(system) +
                        R"(}, "components": {"ImpositionService": {"data": )" +
                        nlohmannQuote(DataDoc(Str("Impo_MarksPath", "E:\\direct"))) +
                        R"(}, "NoList": {"data": "<?xml version=\"1.0\"?><ComponentData/>"}}}})");
  auto& core = *f.core;

  // Without a third argument the getters read the cached descriptor; passing false, as further
  // down, asks the server for the configuration itself.
  auto cached = core.getServiceConfigurationData("ImpositionService");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->keys(), (std::vector<std::string>{"Impo_MarksPath", "Impo_TemplatePath"}));
  EXPECT_EQ(Plain(*cached, "Impo_TemplatePath"), zyn::Value("D:\\templates"));
  auto tpConfig = core.getTPConfigurationData("PDF_1");
  ASSERT_TRUE(tpConfig);
  EXPECT_EQ(Plain(*tpConfig, "Threads"), zyn::Value(4));
  // No descriptor (DescriptorException): nothing.
  EXPECT_FALSE(core.getConfigurationData("Service", "Unknown"));

  auto direct = core.getConfigurationData("Service", "ImpositionService", false);
  ASSERT_TRUE(direct);
  EXPECT_EQ(Plain(*direct, "Impo_MarksPath"), zyn::Value("E:\\direct"));
  // A name the server does not know (IllegalName): nothing; a document without a list too.
  EXPECT_FALSE(core.getConfigurationData("TP", "Unknown", false));
  EXPECT_FALSE(core.getConfigurationData("Service", "NoList", false));

  // For "System" the component name plays no part: an empty one and an arbitrary one lead to the
  // same document.
  for (const char* name : {"", "ignored"}) {
    auto sys = core.getConfigurationData("System", name);
    ASSERT_TRUE(sys);
    EXPECT_EQ(Plain(*sys, "SystemName"), zyn::Value("Press"));
  }
  EXPECT_EQ(Plain(*core.getSystemConfigurationData(), "SystemName"), zyn::Value("Press"));

  // The descriptor of Odd exists, but its cfg_data is a string and not a blob. That is an error,
  // unlike a missing descriptor, which gives an empty result.
  EXPECT_THROW(core.getConfigurationData("Service", "Odd"), zyn::TypeError);
  // A component type the wrapper does not handle is refused with an exception, so a wrong type is
  // not mistaken for a missing configuration.
  EXPECT_THROW(core.getConfigurationData("Launcher", "x"), zyn::ValueError);

  // The std::string is needed because two character arrays cannot be joined with +.
  const std::string cachedLine = std::string(R"({"op":"getCachedComponentDescriptorValue",)") + kSession;
  EXPECT_EQ(f.Lines("getCachedComponentDescriptorValue").front(),
            cachedLine + R"(,"component":"ImpositionService","type":"component_SERVICE","key":"cfg_data"})");
  // Index 1 is the second cached read of this test, the one for PDF_1; moving the calls above
  // changes which line this is.
  EXPECT_EQ(f.Lines("getCachedComponentDescriptorValue")[1],
            cachedLine + R"(,"component":"PDF_1","type":"component_TP","key":"cfg_data"})");
  // Three direct reads were made; the first was for ImpositionService, before Unknown and NoList.
  EXPECT_EQ(f.Lines(R"("op":"getConfigurationData")").front(),
            std::string(R"({"op":"getConfigurationData",)") + kSession +
                R"(,"component":"ImpositionService","type":"component_SERVICE"})");
  // Two reads from the loop and one from getSystemConfigurationData make three, so each call goes
  // to the server again.
  EXPECT_EQ(f.Lines("getSystemConfigurationData").size(), 3u);
}

TEST(ConfigGetters, ServerFaultsOtherThanTheNamedOnesPass) {
  ServicesFixture f("config-faults", R"({"faults": {"getConfigurationData": {"raise": "GeneralFailure"}}})");
  // An IllegalName becomes an empty result, but this fault must reach the caller, or a failing
  // server would look like a component without configuration.
  EXPECT_THROW(f.core->getConfigurationData("Service", "X", false), Framework::CLS::GeneralFailure);
}


// The document a descriptor line of the record carries as its one "cfg_data" blob.
zyn::Element SentDescriptor(const std::string& line) {
  const std::string head = R"("dict":[["cfg_data",{"isBlob":")";
  const size_t at = line.find(head);
  EXPECT_NE(at, std::string::npos) << line;
  // The EXPECT above records the failure but does not stop the function, and ASSERT macros cannot
  // be used where a value is returned. An empty document is returned so that no offset is computed
  // from npos.
  if (at == std::string::npos) return zyn::ParseXMLData("<?xml version=\"1.0\"?><none/>");
  const size_t begin = at + head.size();
  // Hex digits contain no quote, so the first quote after begin closes the blob. What follows must
  // be the end of the line; a second dict entry would leave more text there and fail.
  EXPECT_EQ(line.substr(line.find('"', begin)), R"("}]]})") << "one element only";
  return zyn::ParseXMLData(Unhex(line.substr(begin, line.find('"', begin) - begin)));
}

// Parses the whole line as JSON, so the returned document has its escapes such as \" and \n
// undone. A line without a "data" member gives an empty string, while malformed JSON throws.
std::string RecordedData(const std::string& line) {
  const std::string head = R"("data":)";
  const size_t at = line.find(head);
  if (at == std::string::npos) return {};
  return nlohmann::json::parse(line)["data"].get<std::string>();
}

TEST(ConfigViews, MimeMultipartPlainAndBroken) {
  const std::string view = ViewDoc(Str("Impo_MarksPath", "C:\\marks"));
  // The second part holds text that is no XML, so reading the wrong part, or leaving the first one
  // in base64, fails the case.
  const std::string multipart =
      "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b0\"\r\n\r\n"
      "--b0\r\nContent-Type: text/xml\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      zyn::Base64Encode(view) +
      "\r\n--b0\r\nContent-Type: text/plain\r\n\r\nnot the view\r\n--b0--\r\n";
  struct Case {
    const char* what;
    std::string blob;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"multipart: its first part, decoded", multipart, true},
      {"plain XML", view, true},
      {"MIME, not multipart", "MIME-Version: 1.0\r\nContent-Type: text/xml\r\n\r\n" + view, false},
      {"multipart without a part", "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b0\"\r\n\r\n--b0--\r\n",
       false},
      {"multipart whose part claims more bytes than there are",
       "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b0\"\r\n\r\n--b0\r\nContent-Length: 99999\r\n\r\n" +
           view + "\r\n--b0--\r\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For these blobs the type of the exception matters: they are malformed as MIME. There is no
    // root to look at afterwards, hence the continue.
    if (!c.parses) {
      EXPECT_THROW(ZynIDL::WrapCoreServer::ParseMimeXML(c.blob), zyn::MimeFormatError);
      continue;
    }
    const zyn::Element root = ZynIDL::WrapCoreServer::ParseMimeXML(c.blob);
    EXPECT_EQ(root.type(), "ComponentView");
    // Starts from the blob once more, so the default list is found through the MIME wrapping and
    // not from the root parsed above.
    auto defaults = ZynIDL::WrapCoreServer::ParseViewPTL(c.blob);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(Plain(*defaults, "Impo_MarksPath"), zyn::Value("C:\\marks"));
  }
  // A view without a data description has no defaults.
  EXPECT_FALSE(ZynIDL::WrapCoreServer::ParseViewPTL("<?xml version=\"1.0\"?><ComponentView><fluid:FLUIDDescription/></ComponentView>"));
}

TEST(ConfigViews, ComponentSystemAndDefaults) {
  const std::string view = ViewDoc(Int("Threads", 2));
  // The scenario gives views but no data documents, so the values found below can come from the
  // views alone.
  ServicesFixture f("config-views",
                    R"({"config": {"system": {"view": )" + nlohmannQuote(ViewDoc(Str("SystemName", "Default"))) +
                        R"(}, "components": {"PDF_1": {"view": )" + nlohmannQuote(view) + "}}}}");
  auto& core = *f.core;
  // The defaults of a component are the parameter list in its view, here Threads with 2. A
  // component without a view therefore has no defaults either, as the lookups of Unknown check.
  auto tp = core.getDefaultConfigurationData("TP", "PDF_1");
  ASSERT_TRUE(tp);
  EXPECT_EQ(Plain(*tp, "Threads"), zyn::Value(2));
  EXPECT_FALSE(core.getConfigurationView("TP", "Unknown"));  // IllegalName
  EXPECT_FALSE(core.getDefaultConfigurationData("TP", "Unknown"));
  auto system = core.getDefaultConfigurationData("System", "");
  ASSERT_TRUE(system);
  EXPECT_EQ(Plain(*system, "SystemName"), zyn::Value("Default"));
  // The first view request recorded is the one getDefaultConfigurationData made for PDF_1, which
  // shows that it asks the server for the view.
  EXPECT_EQ(f.Lines(R"("op":"getConfigurationView")").front(),
            std::string(R"({"op":"getConfigurationView",)") + kSession + R"(,"component":"PDF_1","type":"component_TP"})");
  // The system's defaults use an operation of their own, and one lookup makes one request.
  EXPECT_EQ(f.Lines("getSystemConfigurationView").size(), 1u);
}

TEST(ConfigSet, CachedDirectAndSystemDocuments) {
  const std::string doc = DataDoc(Str("Impo_MarksPath", "D:\\marks"));
  ServicesFixture f("config-set", R"({"descriptors": {"ImpositionService": )" + CachedBlob(doc) +
                                      R"(}, "config": {"system": {"data": )" +
                                      nlohmannQuote(DataDoc(Str("SystemName", "Press"), "System")) + "}}}");
  auto& core = *f.core;
  auto config = core.getServiceConfigurationData("ImpositionService");
  ASSERT_TRUE(config);
  // Changes the local copy; the record shows what the two set calls after it send.
  config->set("Impo_MarksPath", zyn::FluidValue("E:\\new"));
  core.setServiceConfigurationData("ImpositionService", *config);
  // The final false selects the direct write, so the same configuration goes out once as a cached
  // descriptor and once through setConfigurationData.
  core.setTPConfigurationData("PDF_1", *config, false);

  const auto cached = f.Lines("setCachedComponentDescriptor");
  ASSERT_EQ(cached.size(), 1u);
  // Compares the line up to its dict, since the blob in there is a long run of hex digits that
  // SentDescriptor decodes for the checks below.
  EXPECT_EQ(cached[0].substr(0, cached[0].find(R"(,"dict")")),
            std::string(R"({"op":"setCachedComponentDescriptor",)") + kSession +
                R"(,"component":"ImpositionService","type":"component_SERVICE")");
  const zyn::Element sent = SentDescriptor(cached[0]);
  EXPECT_EQ(sent.type(), "ComponentData");
  EXPECT_EQ(Plain(ConfigDict(*ZynIDL::WrapCoreServer::FindDataParamTupleList(sent)), "Impo_MarksPath"),
            zyn::Value("E:\\new"));
  const auto direct = f.Lines(R"("op":"setConfigurationData")");
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_NE(direct[0].find(R"("component":"PDF_1","type":"component_TP")"), std::string::npos);
  // Both ways of writing must carry the same document: the direct one sends as text what the
  // cached one sends as a blob.
  EXPECT_EQ(RecordedData(direct[0]), zyn::AsXML(sent));

  // The system configuration goes out in a new document of its own.
  auto system = core.getConfigurationData("System", "");
  ASSERT_TRUE(system);
  system->set("SystemName", zyn::FluidValue("Renamed"));
  core.setConfigurationData("System", "", *system);
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ComponentData xmlns=\"file:///ComponentData.xsd\" xmlns:ver=\"file:///Version.xsd\" ComponentID=\"System\">\n"
      "  <ver:Version Major=\"65535\" Minor=\"65535\" Patch=\"65535\" Build=\"65535\"/>\n"
      "  <fluid:FLUIDDataDescription xmlns:fluid=\"file:///Fluid.xsd\">\n"
      "    <fluid:ParamTupleList>\n"
      "      <ParamTuple ParamName=\"SystemName\"><ParamValue_String value=\"Renamed\"/></ParamTuple>\n"
      "    </fluid:ParamTupleList>\n"
      "  </fluid:FLUIDDataDescription>\n"
      "</ComponentData>\n";
  const auto systemLines = f.Lines("setSystemConfigurationData");
  ASSERT_EQ(systemLines.size(), 1u);
  const std::string recorded = RecordedData(systemLines[0]);
  // The expected text takes the same parse and write steps as the sent document, so it does not
  // have to match the writer's quoting.
  EXPECT_EQ(recorded, zyn::AsXML(zyn::ParseXMLData(want)));
  const zyn::Element root = zyn::ParseXMLData(recorded);
  // Guards the front() below, which needs at least one element.
  ASSERT_FALSE(root.elems().empty());
  EXPECT_EQ(root.elems().front().type(), "ver:Version");
}

TEST(ConfigDiff, DefaultKeysWhoseCurrentValueDiffers) {
  // Against the view, A is 1 where the default is 2, B and Same are equal, OnlyHere has no default
  // and OnlyDefault is not configured. The difference is therefore A with its current value 1.
  const std::string current = DataDoc(Int("A", 1) + Str("B", "x") + Int("OnlyHere", 5) + Int("Same", 7), "PDF_1");
  const std::string view = ViewDoc(Int("A", 2) + Str("B", "x") + Int("OnlyDefault", 3) + Int("Same", 7));
  // Launcher_components lists the three components for the comparison over all of them. The prefix
  // before the name tells the type: TPscreen_PDF_1 is expected back as type TP, name PDF_1.
  const std::string launcher =
      Item(10, "L1",
           R"(["NameKey", {"isString": "L1"}], ["ServiceType", {"isString": "LauncherType"}],)"
           R"(["Launcher_components", {"isStringSeq": ["Host1::TPscreen_PDF_1", "Host1::Service_NoView", "Host1::TPscreen_Equal"]}],)"
           R"(["IORKey", {"launcher_ior": "L1"}], ["StatusKey", {"isInteger": 2}])");
  // Equal has A at 2, the view's default, and lacks the view's other keys, so it has nothing to
  // report. NoView has a configuration but no view to compare it with.
  ServicesFixture f("config-diff", R"({"launchers": ["L1"], "items": [)" + launcher +
                                       R"(], "descriptors": {"PDF_1": )" + CachedBlob(current) +
                                       R"(, "NoView": )" + CachedBlob(current) + R"(, "Equal": )" +
                                       CachedBlob(DataDoc(Int("A", 2))) +
                                       R"(}, "config": {"components": {"PDF_1": {"view": )" + nlohmannQuote(view) +
                                       R"(}, "Equal": {"view": )" + nlohmannQuote(view) + "}}}}");
  auto& core = *f.core;
  const auto diff = core.getConfigurationDataDiff("TP", "PDF_1");
  ASSERT_TRUE(diff);
  EXPECT_EQ(*diff, (zyn::Dict{{zyn::Value("A"), zyn::Value(1)}}));
  // A side that is missing gives no value at all, which a caller can tell from an empty
  // difference.
  EXPECT_FALSE(core.getConfigurationDataDiff("Service", "NoView"));   // no default
  EXPECT_FALSE(core.getConfigurationDataDiff("TP", "NoConfig"));      // no configuration
  const auto all = core.getConfigurationDataDiffForAll();
  ASSERT_EQ(all.size(), 1u);  // Equal has no difference, NoView no default
  EXPECT_EQ(all.begin()->first, (ZynIDL::WrapCoreServer::ComponentKey{"TP", "PDF_1"}));
  // The run over all components must agree with the single comparison made above.
  EXPECT_EQ(all.begin()->second, *diff);
}

// What one call of the backup callback received. The keys are copied during the call, so they show
// the configuration as it was at that moment.
struct Backup {
  std::string type, name;
  std::vector<std::string> currentKeys;
  zyn::Dict changes;
};

TEST(ConfigUpdate, ChangesUnknownKeysEqualValuesAndMissingConfiguration) {
  const std::string doc = DataDoc(Int("Threads", 4) + Str("Mode", "fast"), "PDF_1");
  ServicesFixture f("config-update", R"({"descriptors": {"PDF_1": )" + CachedBlob(doc) + "}}");
  auto& core = *f.core;
  std::vector<Backup> backups;
  const auto backup = [&backups](const std::string& type, const std::string& name, const ConfigDict& current,
                                 const zyn::Dict& changes) {
    backups.push_back({type, name, current.keys(), changes});
  };

  // Equal values and unknown keys: nothing written, no backup.
  EXPECT_EQ(core.updateTPConfigurationData("PDF_1", {{zyn::Value("Threads"), zyn::Value(4)}, {zyn::Value("Nope"), zyn::Value(1)}},
                                           f.log, backup),
            0);
  EXPECT_EQ(f.log->text,
            "Updating component_TP PDF_1 configuration\n"
            "\tNo changes\n");
  EXPECT_TRUE(backups.empty());
  // Without a change nothing goes to the server, which also makes this the zero point for counting
  // the single write further down.
  EXPECT_TRUE(f.Lines("setCachedComponentDescriptor").empty());

  // The log keeps growing over calls, so it is emptied before each exact comparison.
  f.log->text.clear();
  EXPECT_EQ(core.updateTPConfigurationData(
                "PDF_1", {{zyn::Value("Threads"), zyn::Value(8)}, {zyn::Value("Nope"), zyn::Value(1)}}, f.log, backup),
            1);
  // Nope is dropped without a line in the log: an update changes existing keys and adds none.
  EXPECT_EQ(f.log->text,
            "Updating component_TP PDF_1 configuration\n"
            "\tThreads: 4->8\n");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].type, "TP");
  EXPECT_EQ(backups[0].name, "PDF_1");
  // The keys still stand in their old order, Threads before Mode, so the backup is taken before
  // the new value goes in.
  EXPECT_EQ(backups[0].currentKeys, (std::vector<std::string>{"Threads", "Mode"}));
  // The callback gets the changes that take effect, with Nope already filtered out.
  EXPECT_EQ(backups[0].changes, (zyn::Dict{{zyn::Value("Threads"), zyn::Value(8)}}));
  const auto sent = f.Lines("setCachedComponentDescriptor");
  ASSERT_EQ(sent.size(), 1u);
  const ConfigDict written(*ZynIDL::WrapCoreServer::FindDataParamTupleList(SentDescriptor(sent[0])));
  // Setting Threads moved it to the end, behind the untouched Mode; the order of tuples is not
  // kept for a changed key.
  EXPECT_EQ(written.keys(), (std::vector<std::string>{"Mode", "Threads"}));
  EXPECT_EQ(Plain(written, "Threads"), zyn::Value(8));
  EXPECT_EQ(Plain(written, "Mode"), zyn::Value("fast"));

  // No configuration: the warning, 0, indentation back where it was.
  f.log->text.clear();
  EXPECT_EQ(core.updateServiceConfigurationData("Missing", {{zyn::Value("A"), zyn::Value(1)}}, f.log), 0);
  EXPECT_EQ(f.log->text,
            "Updating component_SERVICE Missing configuration\n"
            "\tWARNING: Configuration for component_SERVICE \"Missing\" not found on server\n");
  EXPECT_EQ(f.log->indent(), 0);
  // Quiet: only the warning.
  f.log->text.clear();
  // The last argument turns off the heading and with it the indentation, but the warning stays,
  // even with no changes asked for.
  EXPECT_EQ(core.updateServiceConfigurationData("Missing", {}, f.log, nullptr, false), 0);
  EXPECT_EQ(f.log->text, "WARNING: Configuration for component_SERVICE \"Missing\" not found on server\n");
}

// One recorded call of the sleep callback. The defaulted comparison lets EXPECT_EQ compare whole
// vectors of them.
struct Sleep {
  int seconds;
  std::string text;
  bool operator==(const Sleep&) const = default;
};

TEST(ConfigUpdate, DiffsWaitForTheComponentsThatWereReady) {
  const std::string doc = DataDoc(Int("Threads", 4), "PDF_1");
  struct Case {
    const char* what;
    std::string polls;  // states of PDF_1: before the change, then each round
    std::vector<Sleep> sleeps;
    bool warns;
  };
  // The first state decides whether PDF_1 is waited for at all: 2 counts as ready, 0 does not.
  // With [2, 1, 2] the poll after the 2 s pause finds 1, one 5 s wait follows, and the next poll
  // finds 2 and ends the waiting. With [2, 1] it stays at 1, and two waits of 5 s reach the limit
  // of 10.
  const std::vector<Case> cases = {
      {"offline before: not waited for", "[0, 0, 0]", {{2, "updated configuration files"}}, false},
      {"ready, back at the second poll", "[2, 1, 2]",
       {{2, "updated configuration files"}, {5, "components to get ready"}}, false},
      {"ready, never back: stops at the limit", "[2, 1]",
       {{2, "updated configuration files"}, {5, "components to get ready"}, {5, "components to get ready"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServicesFixture f("config-diffs", R"({"descriptors": {"PDF_1": )" + CachedBlob(doc) + R"(}, "items": [)" +
                                          Component(1, "PDF_1", 2) + R"(], "state_polls": {"PDF_1": )" + c.polls + "}}");
    std::vector<Sleep> sleeps;
    // The sleep callback just notes its arguments, so the test takes no real time and can check
    // the length and reason of each pause. The last argument is the limit in seconds that the
    // warning repeats.
    const int changed = f.core->updateConfigurationDiffs(
        f.log, "backup.zip",
        {{"TP", "PDF_1", {{zyn::Value("Threads"), zyn::Value(6)}}},
         {"Service", "NoConfig", {{zyn::Value("A"), zyn::Value(1)}}}},
        [&sleeps](int s, const std::string& t) { sleeps.push_back({s, t}); }, nullptr, 10);
    // One change, not two: the service NoConfig has no configuration to update, and this does not
    // stop the change to PDF_1.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(sleeps, c.sleeps);
    // Searching backwards from position 0 can match at the start alone, so this tests the
    // beginning of the log.
    EXPECT_EQ(f.log->text.rfind("Submitting Configuration Diffs from backup.zip\n", 0), 0u) << f.log->text;
    // The count of 1 and the single name show that NoConfig, which was not changed, is not among
    // the components waited for.
    const bool warned = f.log->text.find("WARNING: 1 components not ready after 10 s: TP PDF_1") != std::string::npos;
    EXPECT_EQ(warned, c.warns) << f.log->text;
    EXPECT_EQ(f.log->indent(), 0);
  }
}

// An entry with an empty change set updates nothing, so even the 2 s pause for the configuration
// files is left out and the result is 0.
TEST(ConfigUpdate, DiffsWithoutChangesDoNotSleep) {
  ServicesFixture f("config-nodiffs", "{}");
  std::vector<Sleep> sleeps;
  EXPECT_EQ(f.core->updateConfigurationDiffs(f.log, "src", {{"TP", "X", {}}},
                                             [&sleeps](int s, const std::string& t) { sleeps.push_back({s, t}); }),
            0);
  EXPECT_TRUE(sleeps.empty());
}

}  // namespace
