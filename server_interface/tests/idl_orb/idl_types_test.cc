// The compiled interface definitions against the wire as written by hand: repository
// ids, CDR bytes of the types the programs build and read, and the operation tables.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <zynidl/Framework.h>
#include <zynidl/Services.h>
#include <zynidl/Utility.h>
#include <zynidl/fake/CLSFake.hh>
#include <zynidl/fake/ComponentFake.hh>
#include <zynidl/fake/EventsFake.hh>
#include <zynidl/fake/LauncherFake.hh>
#include <zynidl/fake/LauncherServiceFake.hh>
#include <zynidl/fake/ProcessElementMgrFake.hh>
#include <zynidl/fake/ServiceFake.hh>
#include <zynidl/fake/SessionFake.hh>
#include <zynidl/fake/UtilityFake.hh>
#include <zynidl/fake/ZynaroCoreServerFake.hh>

#include "server_interface/idl/SessionIdentity.h"
#include "server_interface/tests/idl_orb/TestOrb.h"

namespace {

using zyn_test::Cdr;
using zyn_test::CdrMatches;
using zyn_test::Z;

// Checks the compiled interface definitions inside this process, without a peer. Values are filled
// in, marshalled to little-endian hex by Cdr and compared with bytes written out by hand; Input
// goes the other way and feeds hex to the generated readers, including malformed data they must
// refuse. The remaining tests compare repository ids, constants and the generated operation tables
// with literal lists, so a changed declaration shows up as a difference here.
TEST(IdlRepositoryIds, AsTheServerDeclaresThem) {
  // Data types give their id through their type code, interfaces through the id constant of the
  // stub class, so both sources are covered.
  const std::map<std::string, std::string> cases = {
      {Framework::_tc_SessionIdentification->id(), "IDL:Framework/SessionIdentification:1.0"},
      {Framework::_tc_DisplayName->id(), "IDL:Framework/DisplayName:1.0"},
      {Utility::_tc_DictionaryValue->id(), "IDL:Utility/DictionaryValue:1.0"},
      {Utility::_tc_Filter->id(), "IDL:Utility/Filter:1.0"},
      {Framework::ZynaroCoreServer::_tc_ComponentNotRunning->id(),
       "IDL:Framework/ZynaroCoreServer/ComponentNotRunning:1.0"},
      {Framework::CLS::_tc_InstallInfo->id(), "IDL:Framework/CLS/InstallInfo:1.0"},
      {Framework::Group_cfg::_tc_specifier->id(), "IDL:Framework/Group_cfg/specifier:1.0"},
      {Services::LauncherService::_PD_repoId, "IDL:Services/LauncherService:1.0"},
      {Framework::SessionListenerCallBack::_PD_repoId, "IDL:Framework/SessionListenerCallBack:1.0"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // DisplayName is the DictionaryValue union under its own name.
  EXPECT_TRUE(Framework::_tc_DisplayName->content_type()->equivalent(Utility::_tc_DictionaryValue));
}

TEST(IdlNames, ClashingAndKeywordNamesKept) {
  // C++ keyword member, trailing underscore, and the global constant.
  Framework::JobInfo job;
  // The C++ mapping puts _cxx_ before an IDL identifier that is a C++ keyword. Using the member is
  // the check: under another name this would not compile.
  job._cxx_operator.strVal("op");
  Framework::SessionManager::ZynaroUser user;
  EXPECT_EQ(user.properties_.length(), 0u);
  EXPECT_STREQ(LAUNCHER_COMPONENTS, "Launcher_components");
  EXPECT_STREQ(Framework::CLS::FinderKey, "Cls IORRequest");
  EXPECT_EQ(Framework::CLS::BroadcastPort, 3184);
  EXPECT_STREQ(Framework::ParamSetKey, "PARAM_SET_KEY");
}

TEST(IdlCdr, SessionIdentificationOfTheDiagnosticsProgram) {
  Framework::SessionIdentification sid = zyn_idl::MakeSessionIdentification("zyndiag");
  // Bytes: 4 for the length and 31 of text make 35, one of padding makes 36, the discriminator 40,
  // the second length 44, and 8 of text 52. The last string ends the value, so no padding follows
  // it.
  EXPECT_PRED2(CdrMatches, Cdr(sid),
            "1f000000" + Z("COMPONENT_DefaultStorageServer") +  // ID: length 31 with NUL
                ".."                                           // pad to 4
                "04000000"                                     // discriminator isUTFString
                "08000000" + Z("zyndiag"));                    // utf_strVal
  // 52 bytes at two hex digits each.
  EXPECT_EQ(Cdr(sid).size(), 2 * 52u);
}

TEST(IdlCdr, ComponentInfo) {
  Framework::ComponentInfo info;
  info.name = "JobStore";
  info.type = Framework::component_SERVICE;
  // The length and 9 bytes of text end at 13. An enumeration is a 4-byte value aligned to 4, so
  // three bytes of padding bring it to offset 16.
  EXPECT_PRED2(CdrMatches, Cdr(info), "09000000" + Z("JobStore") +  // name
                           "......"                  // pad
                           "02000000");              // component_SERVICE
}

TEST(IdlCdr, ComponentStateSnapshotRequest) {
  Utility::SnapshotRequest snap;
  snap.deliverValues = true;
  Utility::NeedSpecifiedStruct keys;
  // Two elements are made first and then assigned by index; on the wire the count stands before
  // them.
  keys.keySelection.length(2);
  keys.keySelection[0] = "NameKey";
  keys.keySelection[1] = "StatusKey";
  keys.deliverAlways = true;
  // Assigning the member also sets the discriminator, here needSpecified, and copies keys as it is
  // at this point.
  snap.keySelection.keySelection(keys);
  Utility::KeyOpVal kov;
  kov.Key = "NameKey";
  kov.Op = Utility::operatorEQUAL;
  kov.Val.strVal("JobStore");
  snap.filter.keyopval(kov);
  // Minus one is marshalled in two's complement, hence the ffffffff at the end of the expected
  // bytes.
  snap.maxItems = -1;
  Utility::SubscribeRequest req;
  req.snapshotRequest(snap);
  // Padding depends on the offset from the start of the whole value, not of the inner struct. The
  // second key ends at 42, deliverAlways takes that byte, and one byte of padding brings the
  // filter to 44. "JobStore" ends at 81, so three more bring maxItems to 84.
  EXPECT_PRED2(CdrMatches, Cdr(req),
            "00000000"                        // SubscribeType snapshot
            "01"                              // deliverValues
            "......"                          // pad
            "01000000"                        // typeKeysNeeded needSpecified
            "02000000"                        // two keys
            "08000000" + Z("NameKey") +       //
                "0a000000" + Z("StatusKey") + //
                "01"                          // deliverAlways
                ".."                          // pad
                "03000000"                    // FilterElementType fet_KeyOpVal
                "08000000" + Z("NameKey") +   // Key
                "00000000"                    // operatorEQUAL
                "03000000"                    // DictionaryElementType isString
                "09000000" + Z("JobStore") +  // strVal
                "......"                      // pad
                "ffffffff");                  // maxItems -1
}

TEST(IdlCdr, DataPacketWithOneDictionaryEntry) {
  Utility::EventDataType e;
  e.collectible = 7;
  e.name = "CLS";
  e.parent = 0;
  e.eventType = Utility::event_initial;
  Utility::Dictionary dict;
  // The length has to be set before the entry is filled, and the entry before PropertiesDict
  // copies the dictionary.
  dict.length(1);
  dict[0].Key = "StatusKey";
  dict[0].Value.i32Val(2);
  e.given.PropertiesDict(dict);
  Utility::EventPacket p;
  p.data(e);
  // "CLS" with its NUL fills exactly 4 bytes, so parent follows without padding, while "StatusKey"
  // ends at offset 46 and needs two bytes to reach 48. The empty additional sequence still takes 4
  // bytes for its count.
  EXPECT_PRED2(CdrMatches, Cdr(p), "01000000"                       // EventPacketType event_data
                    "07000000"                       // collectible
                    "04000000" + Z("CLS") +          // name
                        "00000000"                   // parent
                        "00000000"                   // event_initial
                        "01000000"                   // WhatGiven givenDict
                        "01000000"                   // one element
                        "0a000000" + Z("StatusKey") +  // Key
                        "...."                       // pad
                        "01000000"                   // isInteger
                        "02000000"                   // i32Val
                        "00000000");                 // additional: empty
}

TEST(IdlCdr, DictionaryValueCasesByLabelNotPosition) {
  Utility::DictionaryValue t;
  // The value is 0x81c94b00, which little-endian gives 00 4b c9 81. It lies above 2^31, so the
  // field must be unsigned. With 1970 at this count, zero falls 25202 days earlier, on 1901-01-01.
  t.timeVal(Utility::TimeStamp{2177452800u});  // 1970-01-01 00:00:00
  EXPECT_EQ(Cdr(t), "05000000"   // isTimeStamp (declared after isBlob)
                    "004bc981");  // secs
  Utility::DictionaryValue b;
  Utility::Blob blob;
  blob.length(3);
  blob[0] = 'a';
  blob[1] = 0;
  // A zero and a byte above 127 show that a blob goes out as counted octets, neither cut at a NUL
  // nor converted as text.
  blob[2] = 0xff;
  b.blobVal(blob);
  EXPECT_EQ(Cdr(b), "06000000"  // isBlob
                    "03000000"  // length
                    "6100ff");
}

TEST(IdlCdr, UnionCasesWithoutMember) {
  Framework::TracerDetails screen;
  // The discriminator may be changed only among labels that select the same member. _default()
  // puts the union into its state without a member, and _d can then pick a label that has none
  // either.
  screen._default();
  screen._d(Framework::tracertype_Screen);
  EXPECT_EQ(Cdr(screen), "00000000");  // discriminator alone
  Framework::TracerDetails file;
  file.filename("t.log");
  // Here a member exists: discriminator 1, then the length 6 for five characters and the NUL.
  EXPECT_EQ(Cdr(file), "01000000" "06000000" + Z("t.log"));

  Framework::Group_cfg::specifier system;
  system._default();
  // Follows the same two steps as the screen tracer above, since this label has no member either.
  system._d(Framework::Group_cfg::system);
  EXPECT_EQ(Cdr(system), "00000000");
  Framework::Group_cfg::specifier user;
  user.constitution(Framework::Group_cfg::heterogeneous);
  EXPECT_EQ(Cdr(user), "01000000"    // user
                       "01000000");  // heterogeneous
}

// Bytes in hex to a stream to read from; the buffer lives as long as the stream.
struct Input {
  // Takes two hex digits per byte; an odd last digit is ignored.
  explicit Input(const std::string& hex) {
    zyn_test::Orb();
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // Six bytes grow to 8, and eight to 16, since a full multiple gains another 8. This must come
    // before the stream is made, because growing the string can move its buffer.
    bytes.resize(bytes.size() + 8 - bytes.size() % 8);  // whole words; read up to `size` only
    // The size is that of the hex text and not of the padded buffer, so a read past the given
    // bytes fails instead of finding the added zeros.
    stream = std::make_unique<cdrMemoryStream>(bytes.data(), hex.size() / 2);
  }
  // Declared before stream, so it is destroyed after it; the stream reads straight from this
  // buffer.
  std::string bytes;
  std::unique_ptr<cdrMemoryStream> stream;
};

// Replies of a peer that lies about sizes or sends values outside the declarations: the
// stubs refuse them with MARSHAL instead of reading past the data or allocating the claim.
TEST(IdlCdr, LyingRepliesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(cdrStream&)> read;
    std::string hex;
  };
  // Each reader unmarshals into a fresh local value, which is released again when the exception
  // passes through.
  const auto blob = [](cdrStream& s) { Utility::Blob v; v <<= s; };
  const auto strings = [](cdrStream& s) { Utility::seqStrings v; v <<= s; };
  const auto packets = [](cdrStream& s) { Utility::seqEventPackets v; v <<= s; };
  const auto value = [](cdrStream& s) { Utility::DictionaryValue v; v <<= s; };
  const auto sid = [](cdrStream& s) { Framework::SessionIdentification v; v <<= s; };
  // The first word of each row is a count, a length or a discriminator, little-endian: 00000040 is
  // 2^30, and 10000000 is a length of 16 with three bytes behind it. A string's length counts its
  // NUL, so 0 is invalid, and "abcd" with length 4 fails because its last byte is no NUL.
  const Case cases[] = {
      {"blob claims 2 GB", blob, "ffffff7f" "6162"},
      {"strings claim 2^30", strings, "00000040" "02000000" "6100"},
      {"packets claim 2^30", packets, "00000040" "00000000" "05000000"},
      {"string longer than the data", strings, "01000000" "10000000" "616263"},
      {"string without its NUL", strings, "01000000" "04000000" "61626364"},
      {"string of length 0", strings, "01000000" "00000000"},
      {"discriminator beyond the enumeration", value, "08000000" "00000000"},
      {"enumerator beyond the enumeration", packets, "01000000" "00000000" "07000000"},
      {"identification cut short", sid, "1f000000" "434f4d50"},
  };
  for (const Case& c : cases) {
    // A new stream for each row, because a failed read leaves the position somewhere inside the
    // data.
    Input in(c.hex);
    EXPECT_THROW(c.read(*in.stream), CORBA::MARSHAL) << c.what;
  }
}

TEST(IdlCdr, CasesWithoutMemberReadAsTheDiscriminatorAlone) {
  // givenNothing, and needAll, then the next field follows at once.
  Input data("01000000"           // event_data
             "01000000"           // collectible
             "02000000" "780000"  // name "x" (pad)
             "00"
             "00000000"           // parent
             "00000000"           // event_initial
             "00000000"           // givenNothing
             "00000000");         // additional: empty
  Utility::EventPacket p;
  p <<= *data.stream;
  // An assertion, because data() is valid only with this discriminator and the checks after it
  // depend on it.
  ASSERT_EQ(p._d(), Utility::event_data);
  EXPECT_STREQ(p.data().name.in(), "x");
  EXPECT_EQ(p.data().given._d(), Utility::givenNothing);
  EXPECT_EQ(p.data().additional.length(), 0u);
}

// Own operations per interface, counted from the interface tables.
TEST(IdlOperations, OwnOperationCountsAsDeclared) {
  // An interface without operations of its own still has a row, with 0. The maps are compared
  // whole, so an extra interface fails just like a missing one.
  const std::map<std::string, std::size_t> want = {
      {"IDL:Utility/IProperties:1.0", 6},
      {"IDL:Framework/Handler:1.0", 1},
      {"IDL:Framework/Component:1.0", 17},
      {"IDL:Framework/CLS:1.0", 36},
      {"IDL:Framework/CrashDetector:1.0", 2},
      {"IDL:Framework/SessionCallback:1.0", 2},
      {"IDL:Framework/SessionListenerCallBack:1.0", 1},
      {"IDL:Framework/SessionManager:1.0", 12},
      {"IDL:Framework/Operation_cfg:1.0", 13},
      {"IDL:Framework/TaskProcessor_cfg:1.0", 35},
      {"IDL:Framework/Group_cfg:1.0", 16},
      {"IDL:Framework/ProcessElementManager:1.0", 37},
      {"IDL:Framework/ZynaroCoreServer:1.0", 17},
      {"IDL:Services/Service:1.0", 0},
      {"IDL:Services/Launcher:1.0", 21},
      {"IDL:Services/LauncherService:1.0", 2},
  };
  std::map<std::string, std::size_t> got;
  // Taking the table by reference to auto keeps it an array with its length, which the range loop
  // needs; the arrays differ in size.
  const auto add = [&](const auto& tables) {
    for (const zyn_fake::OpTable& t : tables) got[t.repoId] = t.count;
  };
  add(zyn_fake::kOpTables_Utility);
  add(zyn_fake::kOpTables_Events);
  add(zyn_fake::kOpTables_Component);
  add(zyn_fake::kOpTables_CLS);
  add(zyn_fake::kOpTables_Session);
  add(zyn_fake::kOpTables_ProcessElementMgr);
  add(zyn_fake::kOpTables_ZynaroCoreServer);
  add(zyn_fake::kOpTables_Service);
  add(zyn_fake::kOpTables_Launcher);
  add(zyn_fake::kOpTables_LauncherService);
  EXPECT_EQ(got, want);
  std::size_t total = 0;
  for (const auto& [id, n] : got) total += n;
  // The sum of the sixteen counts above, as a second check on the list.
  EXPECT_EQ(total, 218u);
}

TEST(IdlOperations, CoreServerAnswersItsOwnAndInheritedOperations) {
  // The core server's bases and theirs; no name repeats, so 119 operations in all.
  std::set<std::string> names;
  std::size_t count = 0;
  // The counts are 17 + 36 + 17 + 37 + 12 = 119. Two of the tables are picked by index 3, which
  // holds only while the order in the generated arrays stays; the id checks after the loop catch a
  // shift.
  for (const auto* tables : {&zyn_fake::kOpTables_ZynaroCoreServer[0], &zyn_fake::kOpTables_CLS[0],
                             &zyn_fake::kOpTables_Component[0], &zyn_fake::kOpTables_ProcessElementMgr[3],
                             &zyn_fake::kOpTables_Session[3]}) {
    // The set drops a repeated name while count does not, so both being 119 proves that no name
    // occurs twice.
    for (std::size_t i = 0; i < tables->count; ++i) names.insert(tables->ops[i]);
    count += tables->count;
  }
  EXPECT_EQ(std::string(zyn_fake::kOpTables_ProcessElementMgr[3].repoId), "IDL:Framework/ProcessElementManager:1.0");
  EXPECT_EQ(std::string(zyn_fake::kOpTables_Session[3].repoId), "IDL:Framework/SessionManager:1.0");
  EXPECT_EQ(count, 119u);
  EXPECT_EQ(names.size(), 119u);
  // The servant base has exactly these.
  const std::set<std::string> servant(std::begin(zyn_fake::kAllOps_ZynaroCoreServer),
                                      std::end(zyn_fake::kAllOps_ZynaroCoreServer));
  // The array's own size is checked as well, since a duplicate in it would vanish in the set.
  EXPECT_EQ(std::size(zyn_fake::kAllOps_ZynaroCoreServer), 119u);
  EXPECT_EQ(servant, names);
  EXPECT_TRUE(names.count("getReport") && names.count("snapshot") && names.count("pe_snapshot") &&
              names.count("getSessions") && names.count("executeDebugCommand"));
}

}  // namespace
