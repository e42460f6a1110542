/*
 * Checks the tables of named string constants that six modules publish, using the constants
 * themselves as well as the table entries. kModules pairs each table with its expected length, and
 * the count, distinctness and secret tests walk that list. The remaining tests pin chosen texts,
 * table positions, spelling and prefix endings by comparing with literals written here. The tests
 * read constant data and share no changing state, so they can run in any order. A changed constant
 * or a moved entry therefore has to be matched by an edit to the literals here.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <span>
#include <string>

#include "server_interface/ZynIDL/DefaultServices.h"
#include "server_interface/ZynIDL/Keys.h"
#include "server_interface/ZynIDL/NotificationKeys.h"
#include "server_interface/ZynIDL/PRKeys.h"
#include "server_interface/ZynIDL/ZynaroPCEkeys.h"
#include "server_interface/ZynProcResDefines.h"

namespace {

using ZynIDL::KeyEntry;
using Table = std::span<const KeyEntry>;

struct Module {
  const char* name;
  Table table;
  std::size_t count;
};

// The counts are written by hand, so adding or removing a table entry fails CountsPerModule until
// the number here follows. PRKeys is split as 32 + 152 = 184: 32 keys come before the first CAT_
// entry, and CategoryIdsFollowTheKeysInTheServersOrder relies on the same 32.
const Module kModules[] = {
    {"Keys", ZynIDL::Keys::kTable, 51},  // and the secret, outside the table
    {"NotificationKeys", ZynIDL::NotificationKeys::kTable, 36},
    {"DefaultServices", ZynIDL::DefaultServices::kTable, 27},
    {"ZynaroPCEkeys", ZynIDL::ZynaroPCEkeys::kTable, 44},
    {"PRKeys", ZynIDL::PRKeys::kTable, 32 + 152},
    {"ZynProcResDefines", ZynProcResDefines::kTable, 21},
};

// emplace keeps the first value when a name repeats and drops the later one silently. The lookup
// is therefore sound only because NamesDistinctAndValuesDistinctButTheNotedTwins rejects repeated
// names.
std::map<std::string, std::string> ByName(Table t) {
  std::map<std::string, std::string> m;
  for (const KeyEntry& e : t) m.emplace(e.name, e.value);
  return m;
}

TEST(KeyTables, CountsPerModule) {
  for (const Module& m : kModules) EXPECT_EQ(m.table.size(), m.count) << m.name;
  // The secret is Keys' 52nd constant.
  EXPECT_EQ(ZynIDL::Keys::SecretSessionSubscribeKey.size(), 12u);
}

TEST(KeyTables, NamesDistinctAndValuesDistinctButTheNotedTwins) {
  // value -> the names that share it, where the server itself gives one text twice
  const std::map<std::string, std::set<std::string>> twins = {
      {"NameKey", {"ComponentNameKey", "SessionIDKey"}},
      {"psheaders", {"CAT_PS_HEADERS", "CAT_PSHEADERS"}},
  };
  for (const Module& m : kModules) {
    // Both containers start afresh for each module, so two modules may use the same name or value
    // without failing here.
    std::set<std::string_view> names;
    std::map<std::string, std::set<std::string>> byValue;
    for (const KeyEntry& e : m.table) {
      EXPECT_TRUE(names.insert(e.name).second) << m.name << " " << e.name;
      EXPECT_FALSE(e.value.empty()) << e.name;
      // Grouping by value collects the names that hold it. A name repeated with the same value
      // would collapse to one holder here, which is why the insert check above has to catch it.
      byValue[std::string(e.value)].insert(std::string(e.name));
    }
    for (const auto& [value, holders] : byValue) {
      if (holders.size() == 1) continue;
      auto twin = twins.find(value);
      // This must be an ASSERT: without a match, twin is the end iterator and the next line would
      // dereference it.
      ASSERT_NE(twin, twins.end()) << m.name << ": " << value << " given twice";
      // The whole set is compared, so a third name holding "psheaders" fails just as an unlisted
      // pair does.
      EXPECT_EQ(holders, twin->second);
    }
  }
  // The loop looks at values with more than one holder, so it would still pass if a twin got a
  // text of its own. These two comparisons catch that.
  EXPECT_EQ(ZynIDL::Keys::SessionIDKey, ZynIDL::Keys::ComponentNameKey);
  EXPECT_EQ(ZynIDL::PRKeys::CAT_PS_HEADERS, ZynIDL::PRKeys::CAT_PSHEADERS);
}

TEST(KeyTables, SampleWireTexts) {
  namespace K = ZynIDL::Keys;
  namespace N = ZynIDL::NotificationKeys;
  namespace D = ZynIDL::DefaultServices;
  namespace P = ZynIDL::ZynaroPCEkeys;
  namespace R = ZynIDL::PRKeys;
  namespace M = ZynProcResDefines;
  // These pairs test the constants directly and not through kTable. Being string views, they
  // compare by content, not by address.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {K::ComponentSetupID, "SetupID"},
      {K::ComponentXML, "XMLBLOB"},
      {K::ComponentNotBooted, "NO-IOR"},
      {K::SessionDisplayKey, "SDN"},
      {K::TypeOfServicePDFPREVIEW, "PDFPreviewType"},
      {K::FileStorageServerScratchRootsKey, "FSS_ROSCR"},
      {K::TPNamePlaceholder, "%%_TaskProcessorName_%%"},
      {K::SystemNotificationNID, "_!_system_nid_!_"},
      {K::ThirdPartyVersionInfoVersion, "ThirdPartyVersionInfoVersion"},
      {N::NotificationSenderKey, "Not_Sndr"},
      {N::NotificationButtonPushed2Key, "Not_BtnP2"},
      {N::NotificationProductionSetIDKey, "Not_PSID"},
      {D::DEFAULT_JOBSTORE, "DefaultJobStoreServer"},
      {D::PRIVILEGE_component_access, "privilege::component access"},
      {D::DEFAULT_STRIPPINGSERVICE, "StrippingService"},
      {P::PE_ENGINE_STATUS, "PE_P8bis"},
      {P::MB_FLAG, "5.4"},
      {P::SESSION_TYPE_, "st_!=!"},
      {P::STOPPED_BY_USER, "manually_holded"},
      {P::SLEDCASTER, "SledCaster"},
      {R::PR_DEFAULT_CONTEXT, "__dc__"},
      {R::INTERNAL_DEF, "__internal_def"},
      {R::PR_SHARING_LIST_, "pr_sharing_list"},
      {R::PR_CAT_DNPTRANSLATION, "DNPTranslationID"},
      {M::OUTPUT_MEDIAINFO_CATEGORY, "output_MediaHandling_MediaInformation_Category"},
      {M::OUTPUT_MEDIAINFO_CATEGORY_TYPE, "Media Type"},
      {M::PRKEY_MEDIA_DOUBLESIDED, "double_sided"},
      {M::POLARITY_VALUE_POSNEG, "POSNEG"},
      {M::PRKEY_VALIDATION, "validation"},
  };
  for (const auto& [constant, wire] : cases) EXPECT_EQ(constant, wire);
  // The first entry of each table.
  EXPECT_EQ(ZynIDL::Keys::kTable[0].name, "ComponentIP");
  EXPECT_EQ(ZynIDL::DefaultServices::kTable[0].value, "COMPONENT_");
  EXPECT_EQ(ZynIDL::ZynaroPCEkeys::kTable[0].name, "PE_SPECIFIER");
  // Index 35 is the last of the 36 entries expected in kModules, so this pins the end of that
  // table.
  EXPECT_EQ(ZynIDL::NotificationKeys::kTable[35].value, "Not_PSID");
}

TEST(KeyTables, CategoryIdsFollowTheKeysInTheServersOrder) {
  const Table t = ZynIDL::PRKeys::kTable;
  ASSERT_EQ(ZynIDL::PRKeys::kFirstCategory, 32u);
  // One equality checks both directions: a CAT_ name below index 32 fails, and so does any other
  // name from 32 on. PR_CAT_DNPTRANSLATION at 31 passes because its first four characters are
  // "PR_C".
  for (std::size_t i = 0; i < t.size(); ++i)
    EXPECT_EQ(t[i].name.substr(0, 4) == "CAT_", i >= 32) << t[i].name;
  EXPECT_EQ(t[31].name, "PR_CAT_DNPTRANSLATION");
  EXPECT_EQ(t[32].value, "AllowOverwrite");
  EXPECT_EQ(t[33].value, "actions");
  EXPECT_EQ(t[t.size() - 1].value, "slowdownwheels");
  EXPECT_EQ(t[t.size() - 2].value, "sheetlayouttemplates");
  // The two names differ by one underscore and carry the same value, so their positions have to be
  // found by name.
  std::size_t psHeaders = 0, psheaders = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].name == "CAT_PS_HEADERS") psHeaders = i;
    if (t[i].name == "CAT_PSHEADERS") psheaders = i;
  }
  EXPECT_LT(psHeaders, psheaders);
  // As both twins read "psheaders", the entry before each one shows which place in the order it
  // holds.
  EXPECT_EQ(t[psHeaders - 1].value, "pressmediatypes");
  EXPECT_EQ(t[psheaders - 1].value, "dotshapes");

  const auto names = ByName(t);
  const std::pair<const char*, const char*> given[] = {
      {"CAT_MEDIA", "media"},
      {"CAT_MEDIA_MAPS", "mediamaps"},
      {"CAT_ICC_PROFILES", "profiles"},
      {"CAT_ICC_PROFILE_MAPS", "profilemaps"},
      {"CAT_COLOR_LINKS", "cmslinks"},
      {"CAT_CMSEXCEPTIONS", "profilelinkexception"},
      {"CAT_QUALITY_MAP_FAMILIES", "Qualitymapfamily"},
      {"CAT_PREFLIGHT_PROCSET", "procset"},
      {"CAT_ALLOW_OVERWRITE", "AllowOverwrite"},
      {"CAT_PARAMETER_SETS", "parameter_sets"},
      {"CAT_PS_HEADERS", "psheaders"},
      {"CAT_PSHEADERS", "psheaders"},
  };
  for (const auto& [name, value] : given) {
    auto it = names.find(name);
    ASSERT_NE(it, names.end()) << name;
    EXPECT_EQ(it->second, value) << name;
  }
  // Case as the server spells it.
  std::set<std::string> values;
  // The set merges the twins, so a count of 1 below means that the spelling is present, not that
  // it occurs once.
  for (const KeyEntry& e : t) values.insert(std::string(e.value));
  for (const char* spelled : {"CalibrationCurves", "Qualitymapfamily", "Simulationlinks",
                              "LinearizationMaps", "FilterParametersMaps", "PrintingQueues"})
    EXPECT_EQ(values.count(spelled), 1u) << spelled;
  for (const char* not_spelled : {"calibrationcurves", "QualityMapFamily", "SimulationLinks"})
    EXPECT_EQ(values.count(not_spelled), 0u) << not_spelled;
}

TEST(KeyTables, PrefixesEndInUnderscore) {
  for (std::string_view prefix :
       {ZynIDL::ZynaroPCEkeys::PE_OPERATION_OVERWRITE, ZynIDL::ZynaroPCEkeys::PE_SIGNATURE_PREFIX,
        ZynIDL::PRKeys::PR_CONTEXT_STATIC_PREFIX, ZynIDL::PRKeys::PR_CONTEXT_LOOKUP_PREFIX,
        ZynIDL::PRKeys::PR_CONTEXT_VERSION_PREFIX, ZynIDL::DefaultServices::COMPONENT_SID_PREFIX,
        ZynIDL::Keys::ComponentSessionDisplay})
    EXPECT_EQ(prefix.back(), '_') << prefix;
  EXPECT_EQ(ZynIDL::ZynaroPCEkeys::PE_OPERATION_OVERWRITE, "PE_OPERATION_OVERWRITE_");
  EXPECT_EQ(ZynIDL::Keys::ComponentSessionDisplay, "CSD_");
}

TEST(KeyTables, TheSecretIsInNoTable) {
  for (const Module& m : kModules)
    for (const KeyEntry& e : m.table) {
      // The value check finds the secret listed under another name; the name check finds an entry
      // called "Secret" whatever its text.
      EXPECT_NE(e.value, ZynIDL::Keys::SecretSessionSubscribeKey) << m.name << " " << e.name;
      EXPECT_EQ(e.name.find("Secret"), std::string_view::npos) << m.name << " " << e.name;
    }
}

}  // namespace
