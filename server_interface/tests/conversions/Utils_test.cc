/*
 * Checks the conversions between zyn::Value data and the CORBA Utility types in both directions,
 * along with the masked log output, the 1901-based dates, snapshot packets and the XML and message
 * helpers. Small builders at the top make IDL dictionaries, packets and byte strings, which the
 * tests pass through the converters and compare value by value or byte by byte. Debug output and
 * the two library hooks are process-wide state, so Captured and the WithLibrary fixture install
 * them for one test and clear them afterwards. Tests that need the loaded library use that
 * fixture; the others run without it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "server_interface/ZynIDL/Utils.h"
#include "support/core/Logger.h"
#include "support/data/QuilletLoader.h"
#include "support/data/ZynDataNode.h"
#include "support/xml/ZynFLUID.h"
#include "support/xml/ZynXML.h"

namespace {

namespace U = ZynIDL::Utils;
using zyn::Value;

// Takes ints so that zero bytes and values above 127 can be listed directly. A plain string
// literal would end at its first zero byte when turned into a std::string.
std::string Octets(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Copies by length and not up to a NUL, because the blobs compared here contain zero bytes.
std::string BytesOf(const Utility::Blob& b) {
  return std::string(reinterpret_cast<const char*>(b.get_buffer()), b.length());
}

// Debug lines captured for the test's duration.
class Captured {
 public:
  // The stream is shared with the logger, so its text stays readable here. Create the object
  // before the call whose output is checked; the destructor detaches the stream even when an
  // ASSERT leaves the test early.
  Captured() : out_(std::make_shared<zyn::MemoryTextStream>()) { zyn::SetStdOut(out_); }
  ~Captured() { zyn::SetStdOut(nullptr); }
  std::string text() const { return out_->text(); }

 private:
  std::shared_ptr<zyn::MemoryTextStream> out_;
};

Utility::DictionaryElement El(const char* key, const Utility::DictionaryValue& v) {
  Utility::DictionaryElement e;
  e.Key = key;
  e.Value = v;
  return e;
}

// The length must be set before the elements are assigned, since indexing does not grow a CORBA
// sequence. Elements keep their order and equal keys are not merged, which the duplicate test
// relies on.
Utility::Dictionary IdlDict(std::initializer_list<Utility::DictionaryElement> els) {
  Utility::Dictionary d;
  d.length(static_cast<CORBA::ULong>(els.size()));
  CORBA::ULong i = 0;
  for (const auto& e : els) d[i++] = e;
  return d;
}

// Throws std::bad_variant_access if the value holds another alternative, such as a time stamp. The
// result refers into the argument, which has to outlive it.
const Value& V(const U::NativeValue& v) { return std::get<Value>(v); }

// A dictionary comes back as a Utility::Dictionary and a bare value as a single DictionaryValue.
// Each std::get names the expected alternative and throws if the converter chose the other one.
TEST(PyVal2IDLValue, Kinds) {
  auto empty = std::get<Utility::Dictionary>(U::PyVal2IDLValue(Value(zyn::Dict{})));
  EXPECT_EQ(empty.length(), 0u);

  auto i = std::get<Utility::Dictionary>(U::PyVal2IDLValue(Value(zyn::Dict{{"a", 1}})));
  ASSERT_EQ(i.length(), 1u);
  EXPECT_STREQ(i[0].Key, "a");
  ASSERT_EQ(i[0].Value._d(), Utility::isInteger);
  EXPECT_EQ(i[0].Value.i32Val(), 1);

  // A boolean has to keep its own kind; true must not arrive as the integer 1.
  auto b = std::get<Utility::Dictionary>(U::PyVal2IDLValue(Value(zyn::Dict{{"a", true}})));
  ASSERT_EQ(b[0].Value._d(), Utility::isBoolean);
  EXPECT_TRUE(b[0].Value.boolVal());

  auto n = std::get<Utility::Dictionary>(U::PyVal2IDLValue(Value(zyn::Dict{{"a", zyn::Dict{{"b", "x"}}}})));
  ASSERT_EQ(n[0].Value._d(), Utility::isBlob);
  // The nested dictionary is packed as its entry count 1 in four bytes, low byte first, then the
  // key "b" with its NUL, a four-byte 4 that precedes the string value, and "x" with its NUL.
  EXPECT_EQ(BytesOf(n[0].Value.blobVal()), Octets({1, 0, 0, 0, 'b', 0, 4, 0, 0, 0, 'x', 0}));

  auto t = std::get<Utility::DictionaryValue>(U::PyVal2IDLValue(Value("t")));
  EXPECT_EQ(U::fromUTFStrVal(t), "t");
  auto r = std::get<Utility::DictionaryValue>(U::PyVal2IDLValue(Value(2.5)));
  // 2.5 has an exact float form, so comparing with == is sound despite the narrowing from double.
  EXPECT_EQ(r.floatVal(), 2.5f);
}

TEST(PyVal2IDLValue, Refusals) {
  Captured out;
  // A bare list has no IDL form. The message and the value's printed form are written before the
  // exception leaves, so both lines can be checked afterwards.
  EXPECT_THROW(U::PyVal2IDLValue(Value(zyn::List{Value(1)})), zyn::TypeError);
  EXPECT_EQ(out.text(), "PyVal2IDLValue unknown type\n[1]\n");
  // Numbers and booleans inside a nested dictionary have no blob form here.
  EXPECT_THROW(U::PyVal2IDLValue(Value(zyn::Dict{{"a", zyn::Dict{{"b", 1}}}})), zyn::BlobUnsupportedKind);
  // 2147483648 is one more than a signed 32-bit integer holds. The shift is done on an int64_t
  // because it would overflow a plain int.
  EXPECT_THROW(U::PyVal2IDLValue(Value(std::int64_t{1} << 31)), zyn::ValueError);
  // CORBA strings end at a NUL.
  EXPECT_THROW(U::PyVal2IDLValue(Value(std::string("a\0b", 3))), zyn::ValueError);
  EXPECT_THROW(U::idlUtilityString(Value(1)), zyn::TypeError);
  // The readers check the kind stored in the union and do not convert: an integer value is
  // refused, not turned into text.
  EXPECT_THROW(U::fromStrVal(U::idlUtilityInteger(1)), zyn::TypeError);
}

TEST(IDLDictionary2PyDict, ValuesMapsAndDuplicates) {
  Utility::seqStrings seq;
  seq.length(2);
  seq[0] = "p";
  seq[1] = "q";
  Utility::DictionaryValue sv;
  sv.strSeqVal(seq);
  // Six elements with "t" given twice. The result has five entries: "t" keeps its first position,
  // while its value 5 comes from the last element.
  auto d = IdlDict({El("t", U::idlUtilityDateTime(86400)), El("s", U::idlUtilityString(Value("x"))),
                    El("b", U::idlUtilityBlob(Octets({0, 1}))), El("l", sv),
                    El("f", U::idlUtilityFloat(0.5f)), El("t", U::idlUtilityDateTime(5))});
  auto r = U::IDLDictionary2PyDict(d);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].first, "t");
  // Time stamps stay in their IDL type inside the native dictionary, so V() cannot be used on this
  // entry.
  ASSERT_TRUE(std::holds_alternative<Utility::TimeStamp>(r[0].second));
  EXPECT_EQ(std::get<Utility::TimeStamp>(r[0].second).secs, 5u);  // the later one wins
  EXPECT_EQ(V(r[1].second), Value("x"));
  EXPECT_EQ(V(r[2].second), Value(zyn::Bytes(Octets({0, 1}))));
  EXPECT_EQ(V(r[3].second), Value(zyn::List{Value("p"), Value("q")}));
  EXPECT_EQ(V(r[4].second), Value(0.5));

  // The value map sees the received key; the key map renames afterwards.
  U::KeyMap keys{{"a", "A"}};
  // The integer 2 under "a" becomes 20. If the lookup were done after the renaming, the "A"
  // function would run and yield "wrong". The key "z" is in neither map and passes through
  // unchanged.
  U::ValueMap values{{"a", [](const U::NativeValue& v) { return U::NativeValue(Value(V(v).asInt() * 10)); }},
                     {"A", [](const U::NativeValue&) { return U::NativeValue(Value("wrong")); }}};
  auto m = U::IDLDictionary2PyDict(IdlDict({El("a", U::idlUtilityInteger(2)), El("z", U::idlUtilityBoolean(false))}),
                                   &keys, &values);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].first, "A");
  EXPECT_EQ(V(m[0].second), Value(20));
  EXPECT_EQ(m[1].first, "z");
  EXPECT_EQ(V(*U::Find(m, "z")), Value(false));
}

// Whatever the server names its secrets, a logged dictionary shows none of them.
TEST(LoggedEntries, SecretsAreMaskedByName) {
  // The rows show that letter case does not matter and that the telling word may stand anywhere in
  // the name, as in PrivateKeyStore or SessionBoundKey. An empty key is not a secret.
  struct Case {
    const char* key;
    bool secret;
  } cases[] = {
      {"PrivateKeyStore", true}, {"LoginPassword", true}, {"passwordhash", true},
      {"PasswordHash", true},    {"SessionBoundKey", true}, {"API_TOKEN", true},
      {"ClientSecret", true},    {"Credentials", true},   {"userEmail", false},
      {"ORDER_NUMBER", false},   {"Name", false},         {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(U::IsSecretKey(c.key), c.secret) << c.key;

  Utility::TimeStamp when{};
  when.secs = 86400;
  const U::NativeDict d = {{"ID", Value("acc-7")},          {"PrivateKeyStore", Value(zyn::Bytes{"k3y"})},
                           {"LoginPassword", Value("s3cret")}, {"passwordhash", Value("h4sh")},
                           {"userEmail", Value("a@b.c")},     {"Count", Value(3)},
                           {"Changed", when}};
  // Each entry brings its own leading space, so the text starts with one and an empty dictionary
  // gives an empty string. Strings are quoted, numbers are not, and a time stamp prints as a fixed
  // word.
  EXPECT_EQ(U::LoggedEntries(d),
            " ID='acc-7' PrivateKeyStore=*** LoginPassword=*** passwordhash=*** userEmail='a@b.c' Count=3"
            " Changed=<time>");
  EXPECT_EQ(U::LoggedEntries({}), "");
}

// The launcher's component print and the configuration update's change lines hide the same
// secrets; the other values and the order stay as received.
TEST(LoggedEntries, PrintedDictionariesAndChangeLinesMaskSecrets) {
  Utility::TimeStamp when{};
  when.secs = 86400;
  const U::NativeDict d = {{"Name", Value("TPa_A")}, {"ServiceToken", Value("t0k")},
                           {"Started", when},        {"AdminPassword", Value(7)},
                           {"Pid", Value(42)}};
  zyn::Dict expected;
  expected.set(Value("Name"), Value("TPa_A"));
  expected.set(Value("ServiceToken"), Value("***"));
  // Time stamps become dates in the printable copy: 86400 seconds are one day after 1901-01-01.
  expected.set(Value("Started"), Value(zyn::DateTime{1901, 1, 2}));
  // The mask is a string whatever the type of the hidden value, here the integer 7.
  expected.set(Value("AdminPassword"), Value("***"));
  expected.set(Value("Pid"), Value(42));
  const zyn::Dict shown = U::LoggedDict(d);
  EXPECT_EQ(Value(shown), Value(expected));
  EXPECT_EQ(Value(shown).repr().find("t0k"), std::string::npos);

  // The key's name decides for both sides of the arrow, so neither the old nor the new value
  // shows. Other keys print both values in quoted or numeric form.
  EXPECT_EQ(U::LoggedChange("LoginPassword", Value("old"), Value("new")), "LoginPassword: ***->***");
  EXPECT_EQ(U::LoggedChange("SMTPKey", Value(1), Value(2)), "SMTPKey: ***->***");
  EXPECT_EQ(U::LoggedChange("Retries", Value(3), Value(4)), "Retries: 3->4");
  EXPECT_EQ(U::LoggedChange("Host", Value("a"), Value("b")), "Host: 'a'->'b'");
}

TEST(Dates, Conversions) {
  EXPECT_EQ(U::idlTimeStamp2PyDate(Utility::TimeStamp{86400}), (zyn::DateTime{1901, 1, 2}));
  // Seconds count from 1901-01-01. The 69 years to 1970 hold 17 leap days, which makes 25202 days,
  // and times 86400 that is 2177452800.
  EXPECT_EQ(U::idlTimeStamp2PyDate(Utility::TimeStamp{2177452800u}), (zyn::DateTime{1970, 1, 1}));
  EXPECT_EQ(U::idlDateTime2PyDate(1.5), (zyn::DateTime{1901, 1, 1, 0, 0, 1, 500000}));
  // A fraction of a second is dropped, not rounded: 0.9 s past midnight still gives 86400.
  EXPECT_EQ(U::PyDate2idlDateTime({1901, 1, 2, 0, 0, 0, 900000}), 86400u);
  // The last second that fits an unsigned 32-bit count. One second later, and any moment before
  // 1901 such as the one below, is refused instead of wrapping round.
  EXPECT_EQ(U::PyDate2idlDateTime({2037, 2, 6, 6, 28, 15}), 4294967295u);
  EXPECT_THROW(U::PyDate2idlDateTime({2037, 2, 6, 6, 28, 16}), zyn::ValueError);
  EXPECT_THROW(U::PyDate2idlDateTime({1900, 12, 31, 23, 59, 59}), zyn::ValueError);
  EXPECT_EQ(U::PyDate2idlUtilityDateTime({1901, 1, 1, 1, 0, 0}).timeVal().secs, 3600u);
  auto dn = U::idlFrameworkDisplayName(Value("Name"));
  // Display names travel as UTF strings, a different union kind from the plain string that
  // fromStrVal reads.
  EXPECT_EQ(dn._d(), Utility::isUTFString);
}

Utility::EventPacket Info(Utility::EventInfoType t) {
  Utility::EventPacket p;
  p.info(t);
  return p;
}

// A data packet as the parser gets it, with its properties given as a dictionary. Setting
// PropertiesDict also selects that branch of the union; a packet with the KeyList branch is built
// by hand in the test below.
Utility::EventPacket Data(const Utility::Dictionary& d) {
  Utility::EventDataType data;
  data.collectible = 1;
  data.name = "n";
  data.parent = 0;
  data.eventType = Utility::event_initial;
  data.given.PropertiesDict(d);
  Utility::EventPacket p;
  p.data(data);
  return p;
}

Utility::seqEventPackets Packets(std::initializer_list<Utility::EventPacket> ps) {
  Utility::seqEventPackets s;
  s.length(static_cast<CORBA::ULong>(ps.size()));
  CORBA::ULong i = 0;
  for (const auto& p : ps) s[i++] = p;
  return s;
}

TEST(ParseSnapShotPackets, InfoDataFilterFactory) {
  // Start and stop markers are consumed without producing an item.
  EXPECT_TRUE(U::ParseSnapShotPackets(Packets({Info(Utility::snapshot_start), Info(Utility::snapshot_stop)})).empty());

  auto ps = Packets({Info(Utility::snapshot_start), Data(IdlDict({El("k", U::idlUtilityInteger(1))})),
                     Data(IdlDict({El("k", U::idlUtilityInteger(2))})), Data(IdlDict({El("k", U::idlUtilityInteger(3))})),
                     Info(Utility::snapshot_stop)});
  U::KeyMap keys{{"k", "K"}};
  // Looks the value up under the new name "K", so it works only if the keys are renamed before the
  // filter runs. The factory below depends on the same order.
  U::ItemFilter odd = [](const U::NativeDict& d) { return V(*U::Find(d, "K")).asInt() % 2 == 1; };
  std::function<std::int64_t(U::NativeDict&&)> factory = [](U::NativeDict&& d) {
    return V(*U::Find(d, "K")).asInt();
  };
  // Of the values 1, 2 and 3 the filter drops 2, and the factory turns the remaining dictionaries
  // into plain integers in packet order.
  auto items = U::ParseSnapShotPackets<std::int64_t>(ps, factory, &keys, nullptr, odd);
  EXPECT_EQ(items, (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(U::ParseSnapShotPackets(ps).size(), 3u);

  Utility::EventDataType data;
  data.collectible = 1;
  data.parent = 0;
  data.eventType = Utility::event_initial;
  Utility::seqStrings keyList;
  keyList.length(1);
  keyList[0] = "k";
  // A packet may carry a list of keys instead of a dictionary. The parser cannot make an item from
  // that, so it logs its own name and throws.
  data.given.KeyList(keyList);
  Utility::EventPacket listPacket;
  listPacket.data(data);
  Captured out;
  EXPECT_THROW(U::ParseSnapShotPackets(Packets({listPacket})), zyn::TypeError);
  EXPECT_NE(out.text().find("ParseSnapShotPackets"), std::string::npos);
}

// Loaded on first use and then kept for the whole run, so tests that do not call it do not need
// the shared library.
zyn::QuilletLoader& Library() {
  static zyn::QuilletLoader loader(std::string(ZYN_BINARY_DIR) + "/quillet/module/libQuillet.so");
  return loader;
}

// Connects the XML and message converters to the loaded library for one test. Clearing the hooks
// in TearDown matters: NeedsARenderer further down expects that no substitute is installed.
class WithLibrary : public testing::Test {
 protected:
  void SetUp() override {
    zyn::SetBinaryXMLConverter([](std::string_view b) { return Library().FromBinary(b); });
    U::SetTrMsgSubstitute([](std::string_view b) { return Library().TrMsgSubstitute(b); });
  }
  void TearDown() override {
    zyn::SetBinaryXMLConverter(nullptr);
    U::SetTrMsgSubstitute(nullptr);
  }
};

const char kDoc[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root a=\"1\"><Child b=\"x\"/></Root>\n";

TEST_F(WithLibrary, ParseXMLData) {
  const std::string zip = Library().ToBinary(kDoc);
  // rfind with position 0 tests for a prefix. It proves that the input really is in the compressed
  // form before the two parse results are compared.
  ASSERT_EQ(zip.rfind("TARNXMLBINZIP", 0), 0u);
  zyn::Element fromZip = U::ParseXMLData(zip);
  zyn::Element fromText = U::ParseXMLData(kDoc);
  EXPECT_EQ(fromZip.asXML(), fromText.asXML());
  EXPECT_EQ(fromZip.type(), "Root");
  EXPECT_EQ(fromZip.getElement("Child")->getAttribute("b"), "x");
  // A try block and not EXPECT_THROW, because the message is checked as well. The input has the
  // binary prefix but no valid content behind it.
  try {
    U::ParseXMLData("TARNXMLBIN garbage");
    FAIL() << "no error";
  } catch (const zyn::QuilletError& e) {
    EXPECT_STREQ(e.what(), "Parsing error");
  }
  EXPECT_THROW(U::ParseXMLData("<Root/>"), zyn::UsageError);  // no declaration
}

// A missing file is recorded as a failure, yet the function still returns an empty string, since
// ASSERT macros cannot be used in a function that returns a value.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(WithLibrary, ParseXMLDataPlainAndCompressedFixtures) {
  // fluid.plain.bin: the uncompressed form of testdata/codec/fluid.in.bin (its zlib stream
  // inflated behind the plain magic and the version bytes).
  const std::string plain = ReadFile(std::string(ZYN_SOURCE_DIR) + "/server_interface/tests/conversions/fluid.plain.bin");
  // Makes sure that the fixture is the uncompressed form; otherwise the comparison below would run
  // the compressed path twice.
  ASSERT_EQ(plain.rfind("TARNXMLBIN\x02", 0), 0u);
  const std::string fromZip = U::ParseXMLData(ReadFile(std::string(ZYN_SOURCE_DIR) + "/testdata/codec/fluid.in.bin")).asXML();
  const std::string fromPlain = U::ParseXMLData(plain).asXML();
  // Compared as a boolean so that a mismatch does not print both documents in full.
  EXPECT_TRUE(fromPlain == fromZip);
  EXPECT_NE(fromPlain.find("<ParamValue_Binary value=\"3 AQID\"/>"), std::string::npos);
}

TEST_F(WithLibrary, ConvertTrMsgException) {
  // Four leading bytes, then a message record: tag 5, id 0, text "Error %^n^%", one
  // parameter n = 7 (signed, one byte), no sub-messages.
  std::string blob = Octets({9, 9, 9, 9, 5, 0x03, 0x33, 12, 11});
  blob += "Error %^n^%";
  blob += Octets({0x22, 1, 0x30, 1, 'n', 1, 0x23, 7, 0x02});
  U::TrMsgException e = U::ConvertTrMsgException(blob);
  EXPECT_EQ(e.Reason, "Error 7");
  EXPECT_STREQ(e.what(), "Error 7");
  // Three bytes are fewer than the four leading ones. The seven bytes used in the next test get
  // past this check and fail only for want of a renderer.
  EXPECT_THROW(U::ConvertTrMsgException("abc"), zyn::ValueError);
}

TEST(ConvertTrMsgException, NeedsARenderer) { EXPECT_THROW(U::ConvertTrMsgException("abcdefg"), zyn::UsageError); }

// Adds the XML declaration, without which ParseXMLData above refuses a document, so the cases can
// be written as bare elements.
zyn::Element Parse(const std::string& xml) {
  return zyn::ParseBytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml);
}

TEST(FluidValue2IDLValue, EveryKind) {
  EXPECT_EQ(U::fromUTFStrVal(U::FluidValue2IDLValue(Parse("<ParamValue_String value=\"s\"/>"))), "s");
  // A missing value attribute reads as an empty string and is no error.
  EXPECT_EQ(U::fromUTFStrVal(U::FluidValue2IDLValue(Parse("<ParamValue_String/>"))), "");
  EXPECT_EQ(U::fromStrVal(U::FluidValue2IDLValue(Parse("<ParamValue_Token value=\"tok\"/>"))), "tok");
  EXPECT_EQ(U::FluidValue2IDLValue(Parse("<ParamValue_Integer value=\"-12\"/>")).i32Val(), -12);
  EXPECT_EQ(U::FluidValue2IDLValue(Parse("<ParamValue_Real value=\"2.5\"/>")).floatVal(), 2.5f);
  EXPECT_TRUE(U::FluidValue2IDLValue(Parse("<ParamValue_Boolean value=\"true\"/>")).boolVal());
  // Only the lower-case spelling counts as true here; "True" quietly becomes false instead of
  // being refused.
  EXPECT_FALSE(U::FluidValue2IDLValue(Parse("<ParamValue_Boolean value=\"True\"/>")).boolVal());
  EXPECT_EQ(U::FluidValue2IDLValue(Parse("<ParamValue_DateTime value=\"1901-01-02T00:00:00\"/>")).timeVal().secs,
            86400u);
  auto bin = U::FluidValue2IDLValue(Parse("<ParamValue_Binary value=\"3 AQID\"/>"));
  ASSERT_EQ(bin._d(), Utility::isBlob);
  // The source "3 AQID" is a byte count and base64 text for 1, 2, 3. The blob is a dictionary with
  // the single key BINARYXML, followed by a four-byte 6, the length 3 and the bytes.
  EXPECT_EQ(BytesOf(bin.blobVal()), Octets({1, 0, 0, 0, 'B', 'I', 'N', 'A', 'R', 'Y', 'X', 'M', 'L',
                                            0, 6, 0, 0, 0,   3,   0,   0,   0,   1,   2,   3}));
  auto ptl = U::FluidValue2IDLValue(
      Parse("<Doc><ParamTupleList><ParamTuple ParamName=\"a\"><ParamValue_String value=\"v\"/></ParamTuple>"
            "</ParamTupleList></Doc>")
          .getElement("ParamTupleList")
          .value());
  ASSERT_EQ(ptl._d(), Utility::isBlob);
  // The list is stored in the blob as XML text, so it is parsed again and compared by content.
  zyn::Element copy = zyn::ParseBytes(BytesOf(ptl.blobVal()));
  EXPECT_EQ(copy.type(), "ParamTupleList");
  EXPECT_EQ(copy.elems().front().getAttribute("ParamName"), "a");

  // The integer cases are a fraction and 2147483648, one above the 32-bit limit. Both are refused,
  // not rounded or cut.
  const char* refused[] = {"<ParamValueList/>", "<ParamValue_Integer value=\"1.5\"/>",
                           "<ParamValue_Integer value=\"2147483648\"/>", "<ParamValue_Real value=\"x\"/>",
                           "<Other/>"};
  for (const char* r : refused) EXPECT_THROW(U::FluidValue2IDLValue(Parse(r)), zyn::ValueError) << r;
}

TEST(FluidPTL, DictionaryAndBlob) {
  zyn::Element ptl = Parse(
      "<ParamTupleList><ParamTuple ParamName=\"s\"><ParamValue_String value=\"x\"/></ParamTuple>"
      "<ParamTuple ParamName=\"n\"><ParamValue_Integer value=\"4\"/></ParamTuple></ParamTupleList>");
  auto d = U::FluidPTL2IDLDict(ptl);
  ASSERT_EQ(d.length(), 2u);
  EXPECT_STREQ(d[0].Key, "s");
  EXPECT_STREQ(d[1].Key, "n");
  EXPECT_EQ(d[1].Value.i32Val(), 4);
  // The blob writer has no form for integers.
  Captured out;
  EXPECT_THROW(U::FluidPT2Blop(ptl), zyn::BlobUnsupportedKind);
  EXPECT_NE(out.text().find("ParamValue_Integer"), std::string::npos);

  zyn::Element nested = Parse(
      "<ParamTupleList><ParamTuple ParamName=\"z\"><ParamValue_String value=\"x\"/></ParamTuple>"
      "<ParamTuple ParamName=\"a\"><ParamTupleList/></ParamTuple></ParamTupleList>");
  // "z" comes before "a", so entries keep document order and are not sorted. The empty list is a
  // nested blob of length 4 that holds only its entry count of zero.
  EXPECT_EQ(U::FluidPT2Blop(nested), Octets({2, 0, 0, 0, 'z', 0, 4, 0, 0, 0, 'x', 0, 'a',
                                             0, 6, 0, 0, 0,   4, 0, 0, 0, 0, 0,   0, 0}));
}

}  // namespace

namespace {

// Nested(0) is the string "x" and Nested(2) is {"k": {"k": "x"}}. Each round moves the value built
// so far into a new dictionary, so the cost stays linear in the depth.
zyn::Value Nested(int depth) {
  zyn::Value v("x");
  for (int i = 0; i < depth; ++i) {
    zyn::Dict d;  // set() moves: an initializer list would copy every level
    d.set(zyn::Value("k"), std::move(v));
    v = zyn::Value(std::move(d));
  }
  return v;
}

TEST(DeepInput, NestedDictionariesAreRefusedNotOverflowed) {
  // Each level is a blob inside a blob; far deeper than any property the server stores.
  zyn::Value deep = Nested(5000);
  EXPECT_THROW(ZynIDL::Utils::PyVal2IDLValue(deep), zyn::BlobUnsupportedKind);
  // Moderate nesting must still convert, so the depth limit lies somewhere above 100 and below
  // 5000.
  EXPECT_NO_THROW(ZynIDL::Utils::PyVal2IDLValue(Nested(100)));
  // Builds the same depth for the filter check, with a list between the dictionaries:
  // {"filterand": [{"filterand": [...]}]}, ending in the "hasname" filter.
  zyn::Value filter(zyn::Dict{{"hasname", "x"}});
  for (int i = 0; i < 5000; ++i) {
    zyn::List l;
    l.push_back(std::move(filter));
    zyn::Dict d;
    d.set(zyn::Value("filterand"), zyn::Value(std::move(l)));
    filter = zyn::Value(std::move(d));
  }
  EXPECT_THROW(ZynIDL::Utils::orbVerifyType(filter, Utility::_tc_Filter, false), zyn::TypeError);
}

}  // namespace
