#include "server_interface/ZynBlob.h"

#include <gtest/gtest.h>

#include <string>

#include "bench/common/BenchHeap.h"
#include "support/data/ZynDataKinds.h"
#include "support/data/ZynDataNode.h"

namespace {

using ZynBlob::Blopped;
using zyn::Value;

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// A derived writer in the shape of the interface's: texts as UTF strings, whole numbers.
class TextIntBlopper : public ZynBlob::blopper {
 public:
  Blopped blop(const Value& v) const override {
    if (v.isText()) return blopUTFString(v.asText());
    if (v.isInt()) return blopInteger(v.asInt());
    return ZynBlob::blopper::blop(v);
  }
};

TEST(ZynBlobWriter, DictKeepsTheGivenOrderAndReadsBack) {
  // b before a: the support writer would sort them.
  Blopped r = TextIntBlopper().blopDict({{"b", Value(1)}, {"a", Value("x")}});
  const std::string want = B({2, 0, 0, 0, 'b', 0, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 4, 0, 0, 0, 'x', 0});
  EXPECT_EQ(r.type, 6u);
  EXPECT_EQ(r.bytes, want);
  Blopped ab = TextIntBlopper().blopDict({{"a", Value("x")}, {"b", Value(1)}});
  const std::string wantAB = B({2, 0, 0, 0, 'a', 0, 4, 0, 0, 0, 'x', 0, 'b', 0, 1, 0, 0, 0, 1, 0, 0, 0});
  ASSERT_EQ(ab.bytes.size(), 22u);
  EXPECT_EQ(ab.bytes, wantAB);
  auto d = ZynBlob::readPropertyBlob(ab.bytes);
  auto items = d->getItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].first, "a");
  EXPECT_EQ(items[0].second.val->value().asText(), "x");
  EXPECT_EQ(items[0].second.val->typeStr(), "UTFString");
  EXPECT_EQ(items[1].first, "b");
  EXPECT_EQ(items[1].second.val->value().asInt(), 1);
}

TEST(ZynBlobWriter, Scalars) {
  struct Case {
    Blopped got;
    std::uint32_t type;
    std::string bytes;
  };
  const Case cases[] = {
      {ZynBlob::blopper::blopBoolean(true), 0, B({1})},
      {ZynBlob::blopper::blopBoolean(false), 0, B({0})},
      {ZynBlob::blopper::blopInteger(-2), 1, B({0xFE, 0xFF, 0xFF, 0xFF})},
      {ZynBlob::blopper::blopFloat(1.0), 2, B({0, 0, 0x80, 0x3F})},
      {ZynBlob::blopper::blopString("ab"), 3, B({'a', 'b', 0})},
      {ZynBlob::blopper::blopUTFString("\xC3\xA9"), 4, B({0xC3, 0xA9, 0})},
      {ZynBlob::blopper::blopDateTime({1901, 1, 1, 1, 0, 0}), 5, B({0x10, 0x0E, 0, 0})},
      {ZynBlob::blopper::blopDateTime({1901, 1, 1}), 5, B({0, 0, 0, 0})},
      {ZynBlob::blopper::blopBinary(B({1, 2, 3})), 6,
       B({1, 0, 0, 0, 'B', 'I', 'N', 'A', 'R', 'Y', 'X', 'M', 'L', 0, 6, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3})},
      {ZynBlob::blopper::blopEntries({}), 6, B({0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.type, c.type);
    EXPECT_EQ(c.got.bytes, c.bytes);
  }
}

TEST(ZynBlobWriter, Refusals) {
  EXPECT_THROW(ZynBlob::blopper::blopInteger(2147483648LL), zyn::BlobUnsupportedKind);
  EXPECT_THROW(ZynBlob::blopper::blopDateTime({1900, 12, 31, 23, 59, 59}), zyn::BlobUnsupportedKind);
  EXPECT_THROW(ZynBlob::blopper::blopDateTime({2037, 2, 6, 6, 28, 16}), zyn::BlobUnsupportedKind);
  EXPECT_EQ(ZynBlob::blopper::blopDateTime({2037, 2, 6, 6, 28, 15}).bytes, B({0xFF, 0xFF, 0xFF, 0xFF}));
  // A NUL in a key or text would end it early and shift the rest.
  EXPECT_THROW(ZynBlob::blopper::blopUTFString(std::string("a\0b", 3)), zyn::BlobUnsupportedKind);
  EXPECT_THROW(TextIntBlopper().blopDict({{std::string("a\0b", 3), Value(1)}}), zyn::BlobUnsupportedKind);
  EXPECT_THROW(TextIntBlopper().blopDict({{"k]'};", Value(1.5)}}), zyn::BlobUnsupportedKind);
  std::vector<std::pair<std::string, Blopped>> many(65536, {"k", ZynBlob::blopper::blopBoolean(true)});
  EXPECT_THROW(ZynBlob::blopper::blopEntries(many), zyn::BlobUnsupportedKind);
  // The base writer has no dispatch by value kind.
  EXPECT_THROW(ZynBlob::blopper().makeBlob(Value(1)), zyn::BlobUnsupportedKind);
  EXPECT_THROW(ZynBlob::blopper().blopDict({{"a", Value("x")}}), zyn::BlobUnsupportedKind);
}

TEST(ZynBlobReader, DateReadsAnHourLater) {
  auto d = ZynBlob::readPropertyBlob(B({1, 0, 0, 0, 'd', 0, 5, 0, 0, 0, 0, 0, 0, 0}));
  auto items = d->getItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].second.val->value().asDateTime(), (zyn::DateTime{1901, 1, 1, 1, 0, 0}));
}

TEST(ZynBlobReader, Refusals) {
  const std::string cases[] = {
      B({0, 0, 1, 0}),                                        // count 65536
      B({1, 0, 0, 0, 'a', 'b'}),                              // key without NUL
      B({1, 0, 0, 0, 'a', 0, 8, 0, 0, 0}),                    // type id 8
      B({1, 0, 0, 0, 'a', 0, 6, 0, 0, 0, 5, 0, 0, 0, 1, 2}),  // blob length past the end
      B({1, 0, 0, 0, 'a', 0, 1, 0, 0}),                       // number cut short
      B({2, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 1}),                 // count larger than the entries
      B({1, 0, 0, 0, 'a', 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'x', 0}),  // list count lies
  };
  for (const auto& c : cases) EXPECT_THROW(ZynBlob::readPropertyBlob(c), zyn::BlobFormatError) << c.size();
}

// The interface reads strictly where the support library's other callers read the shorter
// remainder and keep empty string-list entries.
TEST(ZynBlobReader, LengthsPastTheEndAndEmptyListEntries) {
  // 'a' claims 12 bytes, 11 follow (a dictionary of one boolean).
  const std::string pastEnd =
      B({1, 0, 0, 0, 'a', 0, 6, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 'b', 0, 0, 0, 0, 0, 1});
  const std::string emptyEntry = B({1, 0, 0, 0, 'l', 0, 7, 0, 0, 0, 2, 0, 0, 0, 'x', 0, 0});
  for (const std::string& c : {pastEnd, emptyEntry}) {
    EXPECT_THROW(ZynBlob::readPropertyBlob(c), zyn::BlobFormatError) << c.size();
    zyn::BlobParser lenient(c);
    EXPECT_NO_THROW(lenient.readDict(nullptr, "")) << c.size();
  }
  // Inside a nested blob the classifier decides: bytes that only read as a dictionary with
  // an empty list entry are no dictionary. (A length past the end fails at every level.)
  const std::string innerEmpty = B({1, 0, 0, 0, 'l', 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 9, 9, 9});
  {
    std::string outer =
        B({1, 0, 0, 0, 'a', 0, 6, 0, 0, 0, static_cast<int>(innerEmpty.size()), 0, 0, 0}) + innerEmpty;
    auto d = ZynBlob::readPropertyBlob(outer);
    const zyn::TreeEntry* a = d->find("a");
    ASSERT_TRUE(a && a->node);
    EXPECT_NE(a->node->getTreeIcon(), "BlobDict");
  }
  // Kinds by key reach the nested dictionaries too: "OPER_DPD" is a dictionary whose entries
  // are different-processing blobs (a group id, then a length-prefixed blob).
  const std::string xml = "<?xml version=\"1.0\"?><a/>";
  const std::string dp =
      std::string("T1") + '\0' + B({static_cast<int>(xml.size()), 0, 0, 0}) + xml;
  const std::string dpd =
      B({1, 0, 0, 0, 'g', 0, 6, 0, 0, 0, static_cast<int>(dp.size()), 0, 0, 0}) + dp;
  auto withDpd =
      ZynBlob::readPropertyBlob(std::string("\x01\0\0\0OPER_DPD", 12) + '\0' +
                                B({6, 0, 0, 0, static_cast<int>(dpd.size()), 0, 0, 0}) + dpd);
  const zyn::TreeEntry* opd = withDpd->find("OPER_DPD");
  ASSERT_TRUE(opd && opd->node);
  auto* inner = dynamic_cast<const zyn::DictWrapper*>(opd->node.get());
  ASSERT_TRUE(inner);
  ASSERT_TRUE(inner->find("g") && inner->find("g")->node);
  auto* different =
      dynamic_cast<const zyn::Blob_DifferentProcessing*>(inner->find("g")->node.get());
  ASSERT_TRUE(different);
  EXPECT_EQ(different->tpGroupID(), "T1");
  // A list of filled entries and an exact length read as before.
  auto ok = ZynBlob::readPropertyBlob(B(
      {2, 0, 0, 0, 'l', 0, 7, 0, 0, 0, 1, 0, 0, 0, 'x', 0, 'b', 0, 6, 0, 0, 0, 2, 0, 0, 0, 1, 2}));
  ASSERT_TRUE(ok->find("l") && ok->find("b"));
}

std::string U32(size_t n) {
  return B({static_cast<int>(n & 0xFF), static_cast<int>(n >> 8 & 0xFF), static_cast<int>(n >> 16 & 0xFF),
            static_cast<int>(n >> 24 & 0xFF)});
}
// A dictionary of one entry of kind 6.
std::string OneBlob(const std::string& key, const std::string& payload) {
  return U32(1) + key + '\0' + U32(6) + U32(payload.size()) + payload;
}

// A length past the end fails the reading one and two levels down as it does at the top:
// the shorter remainder would be taken for the whole value, and a dictionary that holds it
// for the whole dictionary.
TEST(ZynBlobReader, LengthsPastTheEndFailAtEveryLevel) {
  // {'x': 1,000 bytes claimed, 3 follow}
  const std::string cut = U32(1) + "x" + '\0' + U32(6) + U32(1000) + "abc";
  const std::string second = OneBlob("k", cut);                  // {'k': {'x': ...}}
  const std::string third = OneBlob("k", OneBlob("m", cut));     // {'k': {'m': {'x': ...}}}
  const std::string beside = U32(2) + "a" + '\0' + U32(1) + U32(7) + OneBlob("k", cut).substr(4);
  for (const std::string& blob : {cut, second, third, beside}) {
    SCOPED_TRACE(blob.size());
    EXPECT_THROW(ZynBlob::readPropertyBlob(blob), zyn::BlobFormatError);
  }
  // The classifier under the same reading raises too, rather than keep a part.
  {
    const zyn::StrictBlobReading strict;
    for (const std::string& bytes : {second, OneBlob("m", cut), third}) {
      SCOPED_TRACE(bytes.size());
      EXPECT_THROW(zyn::ClassifyBlob(nullptr, "k", bytes), zyn::BlobFormatError);
    }
  }
  // The same bytes with the length told right read as the dictionaries they are.
  const std::string whole = U32(1) + "x" + '\0' + U32(6) + U32(3) + "abc";
  auto d = ZynBlob::readPropertyBlob(OneBlob("k", OneBlob("m", whole)));
  const zyn::TreeEntry* k = d->find("k");
  ASSERT_TRUE(k && k->node);
  auto* kd = dynamic_cast<const zyn::DictWrapper*>(k->node.get());
  ASSERT_TRUE(kd && kd->find("m"));
  auto* md = dynamic_cast<const zyn::DictWrapper*>(kd->find("m")->node.get());
  ASSERT_TRUE(md && md->find("x") && md->find("x")->node);
  auto* x = dynamic_cast<const zyn::BlobBase*>(md->find("x")->node.get());
  ASSERT_TRUE(x);
  EXPECT_EQ(x->bytes(), "abc");
}

TEST(ZynBlobStructs, TableAndJobInfo) {
  std::vector<std::string> names;
  for (const auto& s : ZynBlob::BlobStructs()) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"RIOColorData", "JOBScheduleDepencies", "Framework_Version",
                                             "Framework_JobInfo"}));
  const auto& job = ZynBlob::BlobStructNamed("Framework_JobInfo");
  EXPECT_EQ(job.format, "sswwwwwBwLL");
  EXPECT_EQ(job.fields.size(), 11u);
  const std::string data = B({'j', 0, 'u', 0, 'o', 0, 'n', 0, 'd', 0, 'r', 0, 'e', 0, 'c', 0, 'm', 0, 1, 0,
                              0, 0, 2, 0, 0, 0});
  EXPECT_THROW(ZynBlob::unpackStruct(data, "Framework_JobInfo"), zyn::BlobFormatError);
  auto v = ZynBlob::unpackStruct(B({1, 0, 2, 0, 3, 0, 4, 0}), "Framework_Version");
  auto items = v->getItems();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[3].first, "Build");
  EXPECT_EQ(items[3].second.val->value().asInt(), 4);
  EXPECT_THROW(ZynBlob::BlobStructNamed("Nope"), zyn::KeyError);
}

// Nested dictionaries are read where they lie: a blob nested 99 deep around 4 MB of other
// bytes decodes within three times its size (each level used to copy its bytes twice, 200
// times the size in all), and within six when every level is spoilt.
TEST(ZynBlobReader, DeepNestingStaysWithinASmallMultipleOfTheInput) {
  const auto u32 = [](size_t n) {
    return B({static_cast<int>(n & 0xFF), static_cast<int>(n >> 8 & 0xFF),
              static_cast<int>(n >> 16 & 0xFF), static_cast<int>(n >> 24 & 0xFF)});
  };
  std::string blob = u32(1) + "d" + '\0' + u32(6) + u32(4 << 20) + std::string(4 << 20, 'x');
  const int levels = 99;
  for (int i = 0; i < levels - 1; ++i)
    blob = u32(1) + "n" + '\0' + u32(6) + u32(blob.size()) + blob;
  std::shared_ptr<zyn::DictWrapper> d;
  bench::Sample sample;
  bench::MeasureMemory(sample, [&] { d = ZynBlob::readPropertyBlob(blob); });
  if (BENCH_COUNTS_HEAP) {
    RecordProperty("peak_bytes", std::to_string(sample.peak));
    EXPECT_LT(sample.peak, 3 * blob.size()) << sample.peak;
  }
  // Every level spoilt at its end (an unknown type id): each is some other kind then, and
  // what a level read before it failed is let go before the next one is tried.
  std::string spoilt = u32(1) + "d" + '\0' + u32(6) + u32(4 << 20) + std::string(4 << 20, 'x');
  for (int i = 0; i < levels - 1; ++i)
    spoilt = u32(2) + "n" + '\0' + u32(6) + u32(spoilt.size()) + spoilt + "z" + '\0' + u32(9);
  spoilt = u32(1) + "top" + '\0' + u32(6) + u32(spoilt.size()) + spoilt;
  bench::Sample hostile;
  std::shared_ptr<zyn::DictWrapper> h;
  bench::MeasureMemory(hostile, [&] { h = ZynBlob::readPropertyBlob(spoilt); });
  ASSERT_TRUE(h->find("top") && h->find("top")->node);
  EXPECT_NE(h->find("top")->node->getTreeIcon(), "Dict");
  if (BENCH_COUNTS_HEAP) {
    RecordProperty("hostile_peak_bytes", std::to_string(hostile.peak));
    // The classifier's struct attempt on the spoilt bytes copies a long text twice more.
    EXPECT_LT(hostile.peak, 6 * spoilt.size()) << hostile.peak;
  }

  const zyn::DictWrapper* at = d.get();
  for (int i = 0; i < levels - 1; ++i) {
    const zyn::TreeEntry* n = at->find("n");
    ASSERT_TRUE(n && n->node) << i;
    at = dynamic_cast<const zyn::DictWrapper*>(n->node.get());
    ASSERT_TRUE(at) << i;
  }
  const zyn::TreeEntry* leaf = at->find("d");
  ASSERT_TRUE(leaf && leaf->node);
  auto* bytes = dynamic_cast<const zyn::BlobBase*>(leaf->node.get());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->bytes().size(), size_t{4 << 20});
}

}  // namespace
