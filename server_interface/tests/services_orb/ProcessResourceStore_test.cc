// The process-resource store wrapper against the fake server.
#include <gtest/gtest.h>

#include <omniORB4/CORBA.h>

#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "server_interface/ZynIDL/WrapProcessResourceStore.h"
#include "server_interface/ZynJobDescription.h"
#include "server_interface/tests/services_orb/ServicesFixture.h"

namespace {

using namespace ZynIDL;
using WrapProcessResourceStore::InstallData;
using WrapProcessResourceStore::MediaInfo;
using WrapProcessResourceStore::PRInfo;

// Tests the process-resource store wrapper through a fixture that adds the store to the running
// fake server. Each test describes the store's content as a JSON scenario, calls the wrapper, and
// then checks three things: the returned objects, the requests the fake logged, and the text in
// the captured log. Snapshot dictionaries become resource records, which the cache, the snapshot
// comparison and the tray and media code build on. Some checks count logged requests, so an extra
// call placed before them changes their result.
struct StoreFixture : zyn_test::ServicesFixture {
  // The base is constructed first, so core is ready when the store is fetched from it.
  StoreFixture(const std::string& name, const std::string& scenario)
      : ServicesFixture(name, scenario), store(core->getProcessResourceStore()) {}
  std::shared_ptr<WrapProcessResourceStore::Wrapper> store;
};

// A resource's snapshot dictionary: version 1.2.3.1024 packed little-endian.
std::string Res(const std::string& name, const std::string& dn, const std::string& groups) {
  // groups goes in as raw JSON, so callers pass the brackets and quotes themselves. In the version
  // blob each pair of hex bytes has its low byte first: 0100 is 1, and the last pair 0004 is
  // 0x0400 = 1024.
  return R"([["PR_G1",{"isString":")" + name + R"("}],["PR_G2",{"isUTFString":")" + dn +
         R"("}],["pr_sharing_list",{"isStringSeq":)" + groups +
         R"(}],["PR_R7",{"isBlob":"0100020003000004"}],["PR_REV",{"isTimeStamp":100}]])";
}

TEST(ProcessResourceStore, CacheDropsBadResourcesAndDuplicates) {
  StoreFixture f("pr_cache",
                 R"({"pr_store": {"categories": [["fonts", "Fonts"]], "resources": {"fonts": [)" +
                     Res("bad", "Broken", R"(["sys"])") + "," +
                     Res("a1", "Arial", R"(["sys","g1"])") + "," + Res("a2", "Arial", R"(["g2"])") +
                     "," + Res("a3", "Arial", R"(["g1"])") + "]}}}");
  auto cache = f.store->createPRCache();
  // The first lookup fills the cache, and the filling drops the bad and duplicate entries. The
  // group sys is taken out of each list, so a1 with sys and g1 is found under g1 alone.
  const PRInfo* a = cache->findByDisplayNameAndRSG("fonts", "Arial", {"g1"});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Name, "a1");
  EXPECT_EQ(a->version, (WrapProcessResourceStore::Version{1, 2, 3, 1024}));
  EXPECT_EQ(a->str(), "PRInfo Arial|a1|['g1']|(1, 2, 3, 1024)");
  ASSERT_TRUE(cache->findByDisplayNameAndRSG("fonts", "Arial", {"g2"}));
  // a3 has the display name and the group of a1, so the display-name lookup keeps a1, the first
  // one. Names are unique, so a3 stays reachable by name.
  EXPECT_EQ(cache->findByName("fonts", "a3")->Name, "a3");  // in the name map all the same
  EXPECT_EQ(cache->findByName("fonts", "bad"), nullptr);
  // The resource bad has sys as its one group and is left with none. It is not just skipped: the
  // cache also removes it from the server, together with its links.
  EXPECT_NE(f.log->text.find("Deleting Bad Resource (empty RSG) Fonts \"Broken\" \"bad\""), std::string::npos) << f.log->text;
  EXPECT_NE(f.log->text.find("Ignoring duplicate Fonts \"Arial\" \"a3\""), std::string::npos) << f.log->text;
  const auto removed = f.Lines(R"("pr_op":"removeProcessResources")");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_NE(removed[0].find(R"("ids":[["fonts","bad"]],"links":true)"), std::string::npos) << removed[0];
  // Filled once.
  cache->findByName("fonts", "a1");
  EXPECT_EQ(f.Lines(R"("pr_op":"pr_snapshot")").size(), 1u);

  // With true the groups must match too, so Arial with g2 gives a2. The lookup by name is
  // independent of that and finds nothing for zz.
  auto [byDN, byName] = cache->findByInfo({"fonts", "Arial", "zz", {"g2"}, {}, {}}, true);
  ASSERT_TRUE(byDN);
  EXPECT_EQ(byDN->Name, "a2");
  EXPECT_EQ(byName, nullptr);
  // With false the groups are ignored: g9 exists nowhere, yet the first Arial, a1, is returned,
  // while the name leads to a2.
  std::tie(byDN, byName) = cache->findByInfo({"fonts", "Arial", "a2", {"g9"}, {}, {}}, false);
  EXPECT_EQ(byDN->Name, "a1");
  EXPECT_EQ(byName->Name, "a2");
  // Display name and groups equal those of a2, so the new entry takes its place in that lookup,
  // and the log tells which one was there before.
  cache->updateEntry({"fonts", "Arial", "a9", {"g2"}, {9, 9, 9, 9}, {}});
  EXPECT_EQ(cache->findByDisplayNameAndRSG("fonts", "Arial", {"g2"})->Name, "a9");
  EXPECT_NE(f.log->text.find("Already in DisplayName cache: Arial->PRInfo Arial|a2"), std::string::npos);
}

TEST(ProcessResourceStore, CategoriesAndSnapshotRequests) {
  StoreFixture f("pr_requests",
                 R"({"pr_store": {"categories": [["media", "Media"], ["mediamaps", "Trays"]],
      "resources": {"media": [)" +
                     Res("m1", "Plate", R"(["sys","g1"])") + "]}}}");
  EXPECT_EQ(f.store->getCategoryDN("media"), "Media");
  EXPECT_EQ(f.store->getCategoryDN("x"), "x(DNUnknown)");
  f.store->getPRIDs("media");
  // The flag switches the filter from an empty OR to a condition on created resources; a date as
  // fourth argument turns it into a lower bound on IS2_CT.
  f.store->getPRIDs("media", {"g1"}, true);
  f.store->getPRIDs("media", {"sys"}, true, zyn::DateTime::FromEpochSeconds(0));
  const auto lines = f.Lines(R"("pr_op":"pr_snapshot")");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(R"("category":"media","sharing":["sys"])"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("filter":{"case":"fet_FilterOR","filters":[]})"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("keys":["PR_G1","PR_G2","pr_sharing_list","PR_R7","PR_REV","IS2_CT"],"deliverAlways":true)"),
            std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("sharing":["g1"])"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(R"("filter":{"case":"fet_CMR","cmr":"cmr_CREATED"})"), std::string::npos) << lines[1];
  // 1970-01-01 is 2208988800 s after 1901-01-01 (25202 days).
  EXPECT_NE(lines[2].find(R"("filter":{"case":"fet_FilterAND","filters":[{"case":"fet_KeyOpVal","key":"IS2_CT","op":"operatorMORE","val":{"isTimeStamp":2177452800}}]})"),
            std::string::npos) << lines[2];
  // The snapshot of all categories but the trays.
  const auto snap = f.store->createSnapShot();
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap.at("media").front().RSG, (std::vector<std::string>{"g1"}));
  // Nothing has changed since snap was taken, so nothing counts as added. With an empty media list
  // instead, m1 does.
  EXPECT_TRUE(f.store->checkSnapShot(snap, *f.log).empty());
  const auto added = f.store->checkSnapShot({{"media", {}}}, *f.log);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].second.Name, "m1");
  // A category that the old snapshot lacks is logged and passed over; its resources are not
  // reported as added.
  EXPECT_TRUE(f.store->checkSnapShot({}, *f.log).empty());
  EXPECT_NE(f.log->text.find("Category not found in snapshot: media"), std::string::npos);
}

// A resource counts as known by display name and sharing groups together, whatever its name
// and place; the added ones come in the later snapshot's order.
TEST(ProcessResourceStore, AddedSinceComparesDisplayNamesAndGroups) {
  using WrapProcessResourceStore::PRInfo;
  const auto info = [](const char* name, const char* dn, std::vector<std::string> groups) {
    PRInfo p;
    p.Name = name;
    p.DisplayName = dn;
    p.RSG = std::move(groups);
    return p;
  };
  // m1 and m3 share one display name and group list, so they stand for a single known resource.
  const WrapProcessResourceStore::Snapshot before = {
      {"media",
       {info("m1", "Plate", {"g1"}), info("m2", "Film", {"g2", "g1"}),
        info("m3", "Plate", {"g1"})}}};
  // m9 and m1 are known. The others each differ in one respect: m4 in the order of its groups, m5
  // in upper and lower case, m6 in its display name, m7 by a repeated group. m8 and m10 would look
  // the same as Film with g2 and g1 if the parts were joined without a separator, since all three
  // give Filmg2g1.
  const WrapProcessResourceStore::Snapshot now = {
      {"media",
       {info("m9", "Film", {"g2", "g1"}), info("m4", "Film", {"g1", "g2"}),
        info("m1", "Plate", {"g1"}), info("m5", "plate", {"g1"}), info("m6", "Paper", {}),
        info("m7", "Plate", {"g1", "g1"}), info("m8", "Film", {"g2g1"}),
        info("m10", "Filmg2", {"g1"})}},
      {"fonts", {info("f1", "Arial", {"sys"})}}};
  zyn_test::CapturingLogger log;
  const auto added = WrapProcessResourceStore::Wrapper::AddedSince(before, now, log);
  std::vector<std::string> names;
  for (const auto& [category, p] : added) names.push_back(category + "/" + p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"media/m4", "media/m5", "media/m6", "media/m7", "media/m8",
                                             "media/m10"}));
  // The resource f1 is missing from the names above because its whole category is new, which gives
  // a warning instead.
  EXPECT_NE(log.text.find("WARNING: Category not found in snapshot: fonts"), std::string::npos)
      << log.text;
}

TEST(ProcessResourceStore, MappingsDescriptionsDatesAndDefaults) {
  const char kDescription[] = "<?xml version=\"1.0\"?><ResourceDescription a=\"1\"/>";
  StoreFixture f(
      "pr_more",
      std::string(R"({"pr_store": {"categories": [["fonts", "Fonts"], ["parameter_sets", "Sets"]],
      "category_items": [{"dict": [["PR_G1", {"isString": "fonts"}], ["IS2_CT", {"isTimeStamp": 5000}]]},
          {"dict": [["PR_G1", {"isString": "parameter_sets"}], ["IS2_CT", {"isTimeStamp": 4000}]]},
          {"dict": [["PR_G1", {"isString": "marks"}]]}],
      "resources": {"fonts": [[["PR_G1", {"isString": "f1"}], ["PR_G2", {"isUTFString": "Arial"}],
              ["Res_PhL", {"isString": "fonts/arial.ttf"}]]],
          "parameter_sets": [)") +
          Res("p1", "A", R"(["g1","g2"])") + "," + Res("p2", "B", R"(["g1"])") + "," +
          Res("p3", "C", R"(["g3"])") + R"(]},
      "defaults": {"parameter_sets": "p1"},
      "descriptions": {"fonts/f1": )" +
          zyn_test::nlohmannQuote(kDescription) + "}}}");
  // Each display name is mapped to the given root followed by the resource's Res_PhL path. The
  // font has neither version nor groups here, and the mapping does without them.
  EXPECT_EQ(f.store->getPRMapping("fonts", "/srv/"), (std::map<std::string, std::string>{{"Arial", "/srv/fonts/arial.ttf"}}));
  const auto description = f.store->getDescription("fonts", "f1");
  ASSERT_TRUE(description);
  EXPECT_EQ(description->getAttribute("a"), "1");
  EXPECT_FALSE(f.store->getDescription("fonts", "none"));
  // The categories carry the times 5000 and 4000, and marks has none. The expected date is the
  // earlier one, and the missing time does no harm.
  EXPECT_EQ(f.store->getCategoriesInstallDate(), Utils::idlTimeStamp2PyDate(Utility::TimeStamp{4000}));
  // Sets are grouped by the first entry of their group list: p1 and p2 fall under g1, p3 under g3.
  // The second group of p1, g2, therefore gets no entry. The fake names p1 as default for both.
  const auto defaults = f.store->getDefaultParameterSets();
  EXPECT_EQ(defaults, (std::map<std::string, std::optional<std::string>>{{"g1", "p1"}, {"g3", "p1"}}));
  // The fake ignores the date: everything listed counts as created after it.
  EXPECT_TRUE(f.store->removeProcessResourcesCreatedAfter(zyn::DateTime::FromEpochSeconds(0)));
  const auto removed = f.Lines(R"("pr_op":"removeProcessResources")");
  // One request goes out per category that has something to remove, and marks has no resources, so
  // there are two and not three.
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_NE(removed[0].find(R"("ids":[["fonts","f1"]],"links":false)"), std::string::npos) << removed[0];
  EXPECT_NE(removed[1].find(R"("ids":[["parameter_sets","p1"],["parameter_sets","p2"],["parameter_sets","p3"]],"links":false)"),
            std::string::npos) << removed[1];
}

TEST(ProcessResourceStore, MediaMatching) {
  const Utils::NativeDict sheet = {{"PR_G1", zyn::Value("m1")},     {"PR_G2", zyn::Value("Plate")},
                                   {"type", zyn::Value("plate")},   {"substrate", zyn::Value("alu")},
                                   {"roll", zyn::Value(false)},     {"width", zyn::Value(210.0)},
                                   {"height", zyn::Value(297.0)}};
  const MediaInfo m(sheet);
  // The dictionary has no keys for the last three parts, so they show the defaults 0.0, POS and
  // SS.
  EXPECT_EQ(m.str(), "MediaInfo[m1|plate|alu|Sheet|210.0x297.0|0.0|POS|SS]");
  // Sizes may differ slightly: 0.0005 and 0.0009 still match, 0.002 and 0.01 do not. Polarity and
  // sidedness must agree exactly, even when both sizes are equal.
  struct Case {
    double width, height;
    bool polarity, doubleSided;
    bool match;
  } cases[] = {
      {210.0005, 297.0, true, false, true}, {210.01, 297.0, true, false, false}, {210.0, 297.0009, true, false, true},
      {210.0, 297.002, true, false, false}, {210.0, 297.0, false, false, false}, {210.0, 297.0, true, true, false},
  };
  for (const Case& c : cases) {
    ZynJobDescription::MediaData d;
    d.Type = "plate";
    d.Substrate = "alu";
    d.Width = c.width;
    d.Height = c.height;
    d.Polarity = c.polarity;
    d.DoubleSided = c.doubleSided;
    EXPECT_EQ(m.matches(d), c.match) << c.width << "x" << c.height;
  }
  ZynJobDescription::MediaData byName;
  // Matching by name looks at the name alone; type, substrate and size are left unset here and
  // still do not prevent a match.
  byName.ByName = true;
  byName.Name = "m1";
  EXPECT_TRUE(m.matches(byName));
  byName.Name = "m2";
  auto out = std::make_shared<zyn::MemoryTextStream>();
  zyn::SetStdOut(out);
  // A failed match writes both sides to standard output, which is why the stream is captured
  // around this call.
  EXPECT_FALSE(m.matches(byName));
  zyn::SetStdOut(nullptr);
  EXPECT_NE(out->text().find("MediaInfo.matches MediaData[ByName=m2|"), std::string::npos) << out->text();
  EXPECT_NE(out->text().find(" MediaInfo[m1|plate|alu|Sheet|210.0x297.0|0.0|POS|SS]"), std::string::npos);
  // A roll compares the width only.
  Utils::NativeDict roll = sheet;
  // Index 4 is the roll entry of the list above, so the order of the entries in sheet matters
  // here.
  roll[4].second = zyn::Value(true);
  ZynJobDescription::MediaData d;
  d.Type = "plate";
  d.Substrate = "alu";
  d.Sheet = false;
  d.Width = 210.0;
  // The height is far from the 297.0 of the medium and would rule out a sheet.
  d.Height = 1.0;
  EXPECT_TRUE(MediaInfo(roll).matches(d));
}

TEST(ProcessResourceStore, LoadingMediaIntoTrays) {
  StoreFixture f("pr_trays",
                 R"({"pr_store": {"properties": {"mediamaps/t2/PR_R5": {"isStringSeq": ["old"]},
      "mediamaps/t3/PR_R5": {"isStringSeq": []}},
      "resources": {"mediamaps": [[["PR_G1",{"isString":"t2"}],["PR_G2",{"isUTFString":"Tray 2"}],
          ["PR_R5",{"isStringSeq":["old"]}],["validation",{"isInteger":3}]]]}}})");
  std::map<std::string, std::string> restore;
  // t3 is empty, so there is no old link to remove and nothing to note in restore.
  EXPECT_TRUE(f.store->loadMediaIntoTray("t3", "new", &restore));
  EXPECT_TRUE(restore.empty());
  // t2 holds old, which is unlinked in the same request that links new. The map records it under
  // the tray's name, so that a caller can put it back later.
  EXPECT_TRUE(f.store->loadMediaIntoTray("t2", "new", &restore));
  EXPECT_EQ(restore, (std::map<std::string, std::string>{{"t2", "old"}}));
  const auto links = f.Lines(R"("pr_op":"changeLinks")");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_NE(links[0].find(R"("remove_from":[],"remove_to":[],"add_from":[["mediamaps","t3"]],"add_to":[["media","new"]])"),
            std::string::npos) << links[0];
  EXPECT_NE(links[1].find(R"("remove_from":[["mediamaps","t2"]],"remove_to":[["media","old"]],"add_from":[["mediamaps","t2"]],"add_to":[["media","new"]])"),
            std::string::npos) << links[1];
  const auto loaded = f.Lines(R"("pr_op":"addPropertyPR")");
  ASSERT_EQ(loaded.size(), 2u);
  // Besides the link, each load sets the tray's loaded property, so two loads give two of these
  // requests.
  EXPECT_NE(loaded[1].find(R"("id":"t2","key":"loaded","value":{"isBoolean":true})"), std::string::npos) << loaded[1];
  // An unknown tray: the store's exception passes as a translated message (no renderer
  // installed: a usage error).
  EXPECT_ANY_THROW(f.store->loadMediaIntoTray("t9", "new"));

  const auto trays = f.store->getTrays();
  ASSERT_EQ(trays.size(), 1u);
  // The listing still shows old: it comes from the scenario's fixed resources, which the loads
  // above do not alter.
  EXPECT_EQ(trays[0].str(), "TrayInfo[t2|Tray 2|old]");
  EXPECT_FALSE(trays[0].getSheet());
  EXPECT_NE(f.log->text.find("TrayInfo t2 validation 3"), std::string::npos) << f.log->text;
}

InstallData Datum() {
  InstallData d;
  d.Name = "n1";
  d.Category = "fonts";
  d.DisplayName = "Caf\xC3\xA9";
  d.IndexSignature = "sig";
  d.Description = "desc";
  // The explicit length is needed because the data begins with a zero byte, which would otherwise
  // end the string at once.
  d.Data = std::string("\0\x01", 2);
  d.RSG = {"g1", "g2"};
  d.Links = {{"media", "m1"}};
  // 65535 is the largest value a version part can take.
  d.version = {1, 2, 3, 65535};
  d.AllowDowngrade = true;
  d.Attributes = 7;
  return d;
}

TEST(ProcessResourceStore, InstallDataAndStoreFailures) {
  // The fault is set on createProcessResources, so the install call below still succeeds. Its
  // reason starts with four zero bytes ahead of the readable text.
  StoreFixture f("pr_install",
                 R"({"faults": {"createProcessResources": {"raise": "ProcessResourceStoreException",
      "reason": "\u0000\u0000\u0000\u0000bad data"}, "removeProcessResources": {"raise": "ProcessResourceStoreException"}}})");
  f.store->installProcessResources({Datum()}, *f.log);
  const auto lines = f.Lines(R"("pr_op":"installProcessResources")");
  ASSERT_EQ(lines.size(), 1u);
  // Description and data travel as bytes and appear as hex: desc is 64657363. The display name
  // stays UTF-8 text.
  EXPECT_NE(lines[0].find(R"({"unique_name":"n1","target_category":"fonts","display_name":{"isUTFString":"Café"},)"
                          R"("description":"64657363","data":"0001","dict":[],"rsg":["g1","g2"],"level":"rsl_class",)"
                          R"("links":[["media","m1"]],"index_signature":"sig","version":[1,2,3,65535],)"
                          R"("allow_downgrade":true,"attributes":7})"),
            std::string::npos)
      << lines[0];

  // The renderer marks what it is given. The result rendered:bad data shows that the four leading
  // bytes are cut off before it is called. It is a global hook and is cleared after the block.
  Utils::SetTrMsgSubstitute([](std::string_view t) { return "rendered:" + std::string(t); });
  try {
    f.store->createProcessResources({Datum()}, *f.log);
    ADD_FAILURE() << "no exception";
  } catch (const Utils::TrMsgException& e) {
    EXPECT_EQ(e.Reason, "rendered:bad data");
  }
  Utils::SetTrMsgSubstitute(nullptr);

  // Here the store's exception does not reach the caller: removal reports it as false and a log
  // line.
  EXPECT_FALSE(f.store->removeProcessResources({{"fonts", "n1"}}, false));
  EXPECT_NE(f.log->text.find("removeProcessResources FAILED"), std::string::npos);
  EXPECT_FALSE(f.store->getDefaultProcessResource("fonts", {"sys"}));

  // Refused before anything is sent.
  InstallData privateOne = Datum();
  privateOne.Shared = false;
  InstallData noGroups = Datum();
  noGroups.RSG.clear();
  InstallData bigVersion = Datum();
  // One more than fits into 16 bits. Each of the three copies breaks a single rule: shared, at
  // least one group, version parts up to 65535.
  bigVersion.version[0] = 65536;
  for (const InstallData& d : {privateOne, noGroups, bigVersion})
    EXPECT_THROW(WrapProcessResourceStore::ConvertInstallData(d), zyn::ValueError);
}

TEST(ProcessResourceStore, UnpackVersion) {
  // Eight bytes make four parts, low byte first: 01 00 is 1 and ff ff is 65535. The length is
  // given because the literal contains zero bytes.
  EXPECT_EQ(WrapProcessResourceStore::UnpackVersion(std::string("\x01\x00\x02\x00\x03\x00\xff\xff", 8)),
            (WrapProcessResourceStore::Version{1, 2, 3, 65535}));
  // The length must be exactly eight; empty, seven and nine bytes are refused rather than padded
  // or cut.
  for (const std::string& bad : {std::string(), std::string(7, 'x'), std::string(9, 'x')})
    EXPECT_THROW(WrapProcessResourceStore::UnpackVersion(bad), zyn::ValueError);
}

}  // namespace
