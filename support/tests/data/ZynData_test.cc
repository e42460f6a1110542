/*
 * Exercises the path from raw bytes to tree nodes and back. BlobParser turns a blob into
 * dictionaries, lists, records and value objects; these show their plain values as node properties
 * and their nested nodes as tree children; makeBlob, makeBlobStruct and getBlobVal write them out
 * again. Expected bytes are spelled out by hand, so a change in layout shows up even when reader
 * and writer change together. The Tree tests put the same node interface over XML elements and
 * folders, where an edit marks the node and its owners dirty until a commit rewrites the file. The
 * tests share no state and can run in any order.
 */
#include "support/data/ZynData.h"

#include <gtest/gtest.h>

#include "support/xml/ZynXML.h"
#include "support/tests/data/blob_fixtures.h"

namespace zyn {
namespace {

using blobtest::Hex;
using blobtest::Str;
using blobtest::U32;

// The items go in as b, a and must come out as a, b. The layout is a little-endian uint32 count
// (2), then per entry a zero-terminated key, a uint32 type id and the value: "a" has id 0 and one
// byte 01, "b" has id 1 and four bytes.
TEST(PropertyBlob, WritesSortedKeysByteForByte) {
  TreeItems items;
  items.emplace_back("b", std::make_shared<BlobValInteger>(Value(1)));
  items.emplace_back("a", std::make_shared<BlobValBoolean>(Value(true)));
  auto dict = std::make_shared<DictWrapper>(nullptr, "", std::move(items));
  EXPECT_EQ(makeBlob(TreeEntry(dict)),
            Hex("02 00 00 00, 61 00, 00 00 00 00, 01, 62 00, 01 00 00 00, 01 00 00 00"));
}

// One entry for each type id from 0 to 7. The boolean is stored as 02 and still reads as True; the
// integer FFFFFFFE is signed and reads as -2; the float CD CC CC 3D is the 32-bit value nearest
// 0.1, so its text shows the digits it gains when widened to a double.
TEST(PropertyBlob, ReadsEveryTypeId) {
  std::string blob = U32(8) + Str("b") + U32(0) + "\x02" + Str("i") + U32(1) + U32(0xFFFFFFFE) +
                     Str("f") + U32(2) + Hex("CD CC CC 3D") + Str("s") + U32(3) + Str("x") +
                     Str("u") + U32(4) + Str("\xC3\xA9") + Str("d") + U32(5) + U32(3155756400u) +
                     Str("n") + U32(6) + U32(4) + U32(0) + Str("l") + U32(7) + U32(2) + Str("p") +
                     Str("q") + "trailing bytes are ignored";
  BlobParser p(blob);
  auto d = p.readDict(nullptr, "top");
  ASSERT_EQ(d->size(), 8u);
  struct Row {
    const char* key;
    const char* type;
    const char* text;
  } rows[] = {{"b", "Boolean", "True"},     {"i", "Integer", "-2"},
              {"f", "Float", "0.10000000149011612"}, {"s", "String", "x"},
              {"u", "UTFString", "\xC3\xA9"}, {"d", "DateTime", "2001-01-01 00:00:00"}};
  auto props = d->getNodeProperties();
  // Eight entries split into six properties and two children: the nested blob (id 6) and the list
  // (id 7) are nodes, not values. The properties keep the order of the blob, which is not
  // alphabetical here.
  ASSERT_EQ(props.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(props[i].first, rows[i].key);
    EXPECT_EQ(props[i].second->typeStr(), rows[i].type);
    EXPECT_EQ(props[i].second->valStr(), rows[i].text);
  }
  auto kids = d->getTreeChildren();
  ASSERT_EQ(kids.size(), 2u);
  // A nested blob shorter than 10 bytes under an unknown key stays unknown.
  EXPECT_EQ(kids[0]->getTreeLabel(), "n (Unknown / 4 bytes)");
  auto list = std::dynamic_pointer_cast<ListWrapper>(kids[1]);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->asPy(), Value(List{Value("p"), Value("q")}));
  // Entries report to the dictionary's parent, not to the dictionary.
  EXPECT_EQ(kids[1]->parent(), nullptr);
}

// Each blob must end in BlobFormatError and not in a partial dictionary. Most of them promise more
// bytes than follow. The last one claims 100 bytes for "a" but has two, with a second entry still
// to come; the same overrun in a final entry is accepted, as a later test shows.
TEST(PropertyBlob, FormatErrors) {
  struct Case {
    const char* name;
    std::string blob;
  } cases[] = {
      {"count above 65535", U32(65536)},
      {"count 65535 without its entries", U32(65535)},
      {"type id 8", U32(1) + Str("k") + U32(8)},
      {"string starting at the end", U32(1)},
      {"short integer", U32(1) + Str("k") + U32(1) + "\x01\x02"},
      {"short count", "\x01\x00"},
      {"nested blob longer than the data, then more", U32(2) + Str("a") + U32(6) + U32(100) + "xy"},
  };
  for (const auto& c : cases) {
    BlobParser p(c.blob);
    EXPECT_THROW(p.readDict(nullptr, ""), BlobFormatError) << c.name;
  }
}

// 65535 is the highest accepted count and 65536 is refused above. The keys k0 to k65534 differ, so
// the size can equal the count without any entry replacing another.
TEST(PropertyBlob, CountLimitIsInclusive) {
  std::string blob = U32(65535);
  for (int i = 0; i < 65535; ++i) blob += Str("k" + std::to_string(i)) + U32(0) + '\x01';
  BlobParser p(blob);
  EXPECT_EQ(p.readDict(nullptr, "")->size(), 65535u);
}

// The entry claims 100 bytes and three are left. As no further entry has to be found after it, the
// node takes the three bytes instead of failing.
TEST(PropertyBlob, ShortNestedBlobAsLastEntryKeepsTheRemainder) {
  std::string blob = U32(1) + Str("a") + U32(6) + U32(100) + "xyz";
  BlobParser p(blob);
  auto d = p.readDict(nullptr, "");
  auto kids = d->getTreeChildren();
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<BlobBase>(kids[0])->bytes(), "xyz");
}

// FF cannot occur in UTF-8, so 41 FF 42 00 reads as "AB" and the parser moves past the zero.
// "tail" has no zero and ends with the data. A read that starts at the end is an error, not an
// empty string.
TEST(PropertyBlob, StringsDropInvalidBytesAndMayLackTheTerminator) {
  std::string data = Hex("41 FF 42 00") + "tail";
  BlobParser p(data);
  EXPECT_EQ(p.unpackString(), "AB");
  EXPECT_EQ(p.unpackString(), "tail");
  EXPECT_TRUE(p.EOF_());
  EXPECT_THROW(p.unpackString(), BlobFormatError);
}

// The number counts seconds from 1901-01-01 01:00:00, not from midnight. So 3155756400, which is
// 36525 days less one hour, gives exactly 2001-01-01 00:00:00. The last row is the largest uint32
// and must not be taken as negative.
TEST(PropertyBlob, DateTimes) {
  struct Case {
    std::int64_t x;
    DateTime t;
  } cases[] = {{0, {1901, 1, 1, 1, 0, 0, 0}},
               {3155756400LL, {2001, 1, 1, 0, 0, 0, 0}},
               {4294967295LL, {2037, 2, 6, 7, 28, 15, 0}}};
  for (const auto& c : cases) {
    EXPECT_EQ(propDateTime2PyDate(c.x), c.t) << c.x;
    // The cast loses nothing because the table stays within uint32, the width of the stored field;
    // the function itself is tested with the wider type.
    std::string raw = U32(static_cast<std::uint32_t>(c.x));
    BlobParser p(raw);
    EXPECT_EQ(p.readDateTime()->value(), Value(c.t));
  }
  EXPECT_EQ(BlobValDateTime(Value(propDateTime2PyDate(0))).valStr(), "1901-01-01 01:00:00");
}

// The encodable "a" sorts before the refused "z", so the writer meets the bad entry after it has
// had something to write. The exception must leave no partial result: the assignment to out never
// takes place, and the old text stays.
TEST(PropertyBlob, WriterRefusesKindsItCannotEncode) {
  auto dictWith = [](TreeEntry e) {
    TreeItems items;
    items.emplace_back("a", std::make_shared<BlobValInteger>(Value(1)));
    items.emplace_back("z", std::move(e));
    return std::make_shared<DictWrapper>(nullptr, "", std::move(items));
  };
  std::vector<TreeEntry> bad = {
      std::make_shared<BlobValFloat>(Value(1.5)),
      std::make_shared<BlobValUTFString>(Value("u")),
      std::make_shared<BlobValDateTime>(Value(propDateTime2PyDate(0))),
      std::make_shared<ListWrapper>(nullptr, "z", std::vector<TreeEntry>{}),
  };
  for (auto& e : bad) {
    std::string out = "untouched";
    auto d = dictWith(e);
    EXPECT_THROW(out = makeBlob(TreeEntry(d)), BlobUnsupportedKind);
    EXPECT_EQ(out, "untouched");
  }
  // A nested dictionary read back as a blob node is not a DictWrapper.
  std::string nested = U32(1) + Str("n") + U32(6) + U32(16) + U32(1) + Str("k") + U32(1) + U32(7) + "xx";
  // The nested body is 16 bytes: a count (4), "k" with its zero (2), a type id (4), the integer 7
  // (4) and two spare bytes. That is past the 10-byte mark below which an unknown key stays
  // unknown, so it becomes a dictionary node, which the writer refuses.
  Blob_Dict outer(nullptr, "PE_P5", nested);
  EXPECT_THROW(outer.getBlobVal(), BlobUnsupportedKind);
}

// Three bytes are too few to be read as a dictionary. The node stays unknown and its bytes are
// written back unchanged under type id 6 with their length, so the outer blob round-trips exactly.
TEST(PropertyBlob, NestedUnknownBlobWritesItsBytes) {
  std::string blob = U32(1) + Str("n") + U32(6) + U32(3) + "abc";
  Blob_Dict d(nullptr, "PE_P5", blob);
  EXPECT_EQ(d.getBlobVal(), blob);
}

// A value object keeps the kind it was built with. True given to an integer is stored as 1 and not
// shown as "True", a string is refused, and a refused update leaves the old value. The constructor
// applies the same check, as BlobValString(Value(5)) shows.
TEST(ValueObjects, UpdateKeepsTheBaseKind) {
  BlobValInteger i(Value(3));
  i.update(Value(true));
  EXPECT_EQ(i.valStr(), "1");
  EXPECT_THROW(i.update(Value("x")), TypeError);
  EXPECT_EQ(i.valStr(), "1");
  BlobValString s(Value("a"));
  EXPECT_THROW(s.update(Value(2)), TypeError);
  EXPECT_EQ(s.valStr(), "a");
  EXPECT_THROW(BlobValString(Value(5)), TypeError);
  EXPECT_EQ(BlobValBoolean(Value(false)).valStr(), "False");
}

// A layout pairs a format string with field names, and unpack walks both over the data. In the
// version record the last two bytes, 04 01, are little-endian 0x0104, hence Build 260.
TEST(StructLanguage, NamedLayouts) {
  // Framework_Version: four uint16.
  std::string version = Hex("01 00 02 00 03 00 04 01");
  BlobParser v(version);
  auto rec = v.unpack("HHHH", BlobStructNamed("Framework_Version").fields, nullptr, "k");
  EXPECT_EQ(rec->asPy().repr(), "{'Major': 1, 'Minor': 2, 'Patch': 3, 'Build': 260}");
  auto props = rec->getNodeProperties();
  ASSERT_EQ(props.size(), 4u);
  EXPECT_EQ(props[3].second->typeStr(), "UInt16");

  // JOBScheduleDepencies: a repeated record.
  const auto& sd = BlobStructNamed("JOBScheduleDepencies");
  // The zero byte is built with std::string(1, '\0') because a "\0" literal would be appended as
  // an empty string and shift the fields after it. The leading 2 is the number of records, each a
  // string, a flag byte and a string.
  std::string sdBlob = U32(2) + Str("g1") + "\x01" + Str("t1") + Str("g2") + std::string(1, '\0') + Str("t2");
  BlobParser s(sdBlob);
  auto deps = s.unpack(sd.format, sd.fields, nullptr, "JB_SD");
  auto kids = deps->getTreeChildren();
  // The repeated part becomes a single child named after its field. Its records are keyed by
  // position, so the second one is "1".
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0]->key(), "Depencies");
  auto records = kids[0]->getTreeChildren();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]->key(), "1");
  EXPECT_EQ(records[1]->asPy(), Value(Dict{{"GroupID", "g2"}, {"FixTP", false}, {"TPID", "t2"}}));

  // RIOColorData: group, strings, uint32s, UTF string, repeated UTF strings.
  const auto& rio = BlobStructNamed("RIOColorData");
  // The first uint32 counts the colour group: one record of 7 and "Cyan". The strings and numbers
  // up to "M" fill the single fields, and the following 2 counts the strings "x" and "y".
  std::string rioBlob = U32(1) + U32(7) + Str("Cyan") + Str("0.5") + U32(1) + U32(2) + U32(3) +
                        Str("M") + U32(2) + Str("x") + Str("y");
  BlobParser r(rioBlob);
  auto color = r.unpack(rio.format, rio.fields, nullptr, "c");
  Value plain = color->asPy();
  EXPECT_EQ(plain.asDict().at(Value("Colors")), Value(List{Value(Dict{{"i", 7}, {"color", "Cyan"}})}));
  EXPECT_EQ(plain.asDict().at(Value("LinkWith")), Value(List{Value("x"), Value("y")}));
  EXPECT_EQ(plain.asDict().at(Value("Policy")), Value(3));
  std::vector<std::string> keys;
  for (const auto& [k, e] : color->getItems()) keys.push_back(k);
  // Items come in the order of the layout, not sorted by key.
  EXPECT_EQ(keys, (std::vector<std::string>{"Colors", "NeutralDensity", "InkType", "ColorType",
                                            "Policy", "MapTo", "LinkWith"}));
}

// The cases are an empty format, a format of letters xyz, two codes for one field name, and a
// format too long for the data: HHH needs six bytes and there are four. The parser is shared, but
// the last case fails wherever the earlier ones left it.
TEST(StructLanguage, FormatErrors) {
  std::string data = Hex("01 00 02 00");
  BlobParser p(data);
  EXPECT_THROW(p.unpack("", {}, nullptr, ""), BlobFormatError);
  EXPECT_THROW(p.unpack("xyz", {"a"}, nullptr, ""), BlobFormatError);
  EXPECT_THROW(p.unpack("HH", {"a"}, nullptr, ""), BlobFormatError);
  EXPECT_THROW(p.unpack("HHH", {"a", "b", "c"}, nullptr, ""), BlobFormatError);
}

// Editing Build from 4 to 9 changes just its two bytes, 04 00 to 09 00. The node is dirty from
// then on, and getBlobVal builds the record from its current fields.
TEST(StructLanguage, FlatRecordsWriteBack) {
  std::string bytes = Hex("01 00 02 00 03 00 04 00");
  Blob_Struct v(nullptr, "PR_R7", bytes, BlobStructNamed("Framework_Version"));
  EXPECT_EQ(v.updatePropertyValue("Build", Value(9)), "9");
  EXPECT_TRUE(v.isDirty());
  EXPECT_EQ(v.getBlobVal(), Hex("01 00 02 00 03 00 09 00"));
  // The kind is checked at once, the field's range only when written.
  v.updatePropertyValue("Major", Value(70000));
  // 70000 is an integer, so the update took it, but it exceeds 65535 and cannot be written as a
  // uint16.
  EXPECT_THROW(v.getBlobVal(), BlobUnsupportedKind);
  // A struct is written without count, keys or type ids: four bytes for -1, one for the boolean,
  // then the string with its zero.
  EXPECT_EQ(makeBlobStruct({std::make_shared<BlobValInteger>(Value(-1)),
                            std::make_shared<BlobValBoolean>(Value(true)),
                            std::make_shared<BlobValString>(Value("s"))}),
            Hex("FF FF FF FF 01 73 00"));
  // A layout with a repeated group can be read but not written back, even when the group has no
  // records.
  Blob_Struct sd(nullptr, "JB_SD", U32(0), BlobStructNamed("JOBScheduleDepencies"));
  EXPECT_THROW(sd.getBlobVal(), Error);
}

// List entries have no names of their own, so their positions serve as property names. Index 1 of
// the column strings is the Type column, matching the headers checked at the end. As the entries
// are plain values, the list has no tree children.
TEST(Tree, ListPropertiesAndTextInfo) {
  ListWrapper l(nullptr, "L",
                {std::make_shared<BlobValString>(Value("x")), std::make_shared<BlobValString>(Value("y")),
                 std::make_shared<BlobValString>(Value("z"))});
  auto props = l.getNodeProperties();
  ASSERT_EQ(props.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(props[i].first, std::to_string(i));
    EXPECT_EQ(l.getColumnStrings(props[i])[1], "String");
  }
  EXPECT_FALSE(l.hasTreeChildren());

  TreeItems items;
  items.emplace_back("b", std::make_shared<BlobValInteger>(Value(2)));
  items.emplace_back("a", std::make_shared<BlobValString>(Value("x")));
  DictWrapper d(nullptr, "D", std::move(items));
  // The text is sorted by key although b was inserted first, and an empty dictionary gives no text
  // at all instead of an empty string.
  EXPECT_EQ(d.getTextInfo(), std::optional<std::string>("a: 'x'\nb: '2'"));
  EXPECT_EQ(DictWrapper(nullptr, "E", {}).getTextInfo(), std::nullopt);
  // A key order must name the keys in full: leaving out "b" is refused, so reordering cannot drop
  // an entry.
  EXPECT_THROW(d.setKeyOrder({"a"}), UsageError);
  d.setKeyOrder({"a", "b"});
  EXPECT_EQ(d.getItems()[0].first, "a");
  EXPECT_EQ(d.getColumnHeaders(), (std::vector<ColumnHeader>{{"Name", 0.3}, {"Type", 0.1}, {"Value", 0.5}}));
}

// The constructor accepts an entry that holds neither node nor value; the error comes when the
// children are listed.
TEST(Tree, EmptyEntryIsRefusedWhenAskedFor) {
  TreeItems items;
  items.emplace_back("bad", TreeEntry());
  DictWrapper d(nullptr, "D", std::move(items));
  EXPECT_THROW(d.getTreeChildren(), TypeError);
}

// The label adds an identifying attribute in angle brackets where the element has one, as with
// FOperationID. "Other" has two plain attributes and shows just its tag. The path joins the tags
// from the root with dots.
TEST(Tree, PathsAndLabels) {
  auto root = ParseBytes("<?xml version=\"1.0\"?><Flow><FOperation FOperationID=\"12\"/>"
                         "<FTPGroup FTPGroupID=\"g\"/><Other a=\"1\" b=\"2\"/></Flow>");
  XMLElementWrapper w(nullptr, root);
  auto kids = w.getTreeChildren();
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0]->getTreeLabel(), "FOperation <12>");
  EXPECT_EQ(kids[1]->getTreeLabel(), "FTPGroup <g>");
  EXPECT_EQ(kids[2]->getTreeLabel(), "Other");
  EXPECT_EQ(kids[2]->path(), "Flow.Other");
  auto props = kids[2]->getNodeProperties();
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[1].first, "b");
  EXPECT_EQ(props[1].second->typeStr(), "Attribute");
  EXPECT_EQ(props[1].second->valStr(), "2");
}

// The empty Layout attribute yields neither a child nor a property, which leaves Name as the one
// property.
TEST(Tree, RIOElementsShowTheirBlobs) {
  auto bare = ParseBytes("<?xml version=\"1.0\"?><RIO Layout=\"\" Name=\"n\"/>");
  RIOWrapper empty(nullptr, bare);
  EXPECT_FALSE(empty.hasTreeChildren());
  ASSERT_EQ(empty.getNodeProperties().size(), 1u);

  // RDInfo holds the 8 bytes of a version record.
  std::string attr = "8 " + Base64Encode(Hex("01 00 02 00 03 00 04 00"));
  // The attribute holds the decimal byte count, a blank and the Base64 text. Its content is shown
  // as a child node, so it no longer appears among the properties.
  auto rio = ParseBytes("<?xml version=\"1.0\"?><RIO RDInfo=\"" + attr + "\"/>");
  RIOWrapper w(nullptr, rio);
  auto kids = w.getTreeChildren();
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0]->getTreeLabel(), "RDInfo (Framework_Version / 8 bytes)");
  EXPECT_TRUE(w.getNodeProperties().empty());
}

// A folder without entries is a valid node with no children, not an error.
TEST(Tree, EmptyFolderHasNoChildren) {
  auto dir = blobtest::FreshDir("emptyfolder");
  DirWrapper d(nullptr, "root", dir.string());
  EXPECT_FALSE(d.hasTreeChildren());
  EXPECT_EQ(d.getTreeIcon(), "Dir");
}

// The edit is made three levels below the folder and must mark the item, the file and the folder
// dirty. The commit clears those marks and returns the nodes to refresh, owners first; they are
// compared by address, so the local pointers here must stay alive.
TEST(Tree, EditingAnAttributeRewritesTheFileOnCommit) {
  auto dir = blobtest::FreshDir("commit");
  blobtest::WriteFile(dir / "doc.xml", "<?xml version=\"1.0\"?>\n<Doc><Item Name=\"old\"/></Doc>\n");
  blobtest::WriteFile(dir / "other.bin", "zz");
  DirWrapper folder(nullptr, "root", dir.string());
  auto files = folder.getTreeChildren();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1]->getTreeLabel(), "other.bin (2 bytes)");
  auto blob = files[0];
  auto docNode = blob->getTreeChildren().at(0);
  auto item = docNode->getTreeChildren().at(0);
  EXPECT_EQ(item->getPropertyValue("Name"), Value("old"));
  EXPECT_EQ(item->updatePropertyValue("Name", Value("new")), "new");
  EXPECT_TRUE(item->isDirty());
  EXPECT_TRUE(blob->isDirty());
  EXPECT_TRUE(folder.isDirty());
  auto refresh = folder.commitDirtyChildren();
  ASSERT_GE(refresh.size(), 3u);
  EXPECT_EQ(refresh[0], &folder);
  EXPECT_EQ(refresh[1], blob.get());
  EXPECT_FALSE(folder.isDirty());
  EXPECT_FALSE(item->isDirty());
  // The whole document is written anew, not patched: the declaration gains an encoding, line ends
  // become CRLF and children are indented with a tab.
  EXPECT_EQ(blobtest::ReadFile(dir / "doc.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Doc>\r\n\t<Item Name=\"new\"/>\r\n</Doc>\r\n");
}

// Tuples with a single value become properties, sorted by name, so "a" precedes "b" despite the
// document order. The tuple with a value list becomes a child node labelled "l". Reading must not
// mark anything dirty.
TEST(Tree, ParameterListsBecomeNodesAndValues) {
  auto root = ParseBytes(
      "<?xml version=\"1.0\"?><ParamTupleList>"
      "<ParamTuple ParamName=\"b\"><ParamValue_Integer value=\"5\"/></ParamTuple>"
      "<ParamTuple ParamName=\"a\"><ParamValue_String value=\"s\"/></ParamTuple>"
      "<ParamTuple ParamName=\"l\"><ParamValueList><ParamValue_Boolean value=\"true\"/>"
      "</ParamValueList></ParamTuple></ParamTupleList>");
  auto node = ClassifyXML(nullptr, root);
  EXPECT_EQ(node->getTreeLabel(), "ParamTupleList");
  auto props = node->getNodeProperties();
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].first, "a");
  EXPECT_EQ(props[0].second->typeStr(), "UTFString");
  EXPECT_EQ(props[1].second->typeStr(), "Integer");
  auto kids = node->getTreeChildren();
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0]->getTreeLabel(), "l");
  auto listProps = kids[0]->getNodeProperties();
  ASSERT_EQ(listProps.size(), 1u);
  EXPECT_EQ(listProps[0].second->typeStr(), "Boolean");
  EXPECT_FALSE(kids[0]->isDirty());
  EXPECT_EQ(node->getPropertyValue("b"), Value(5));

  // An edit goes into the XML and marks the list for its storage owner.
  DictWrapper owner(nullptr, "owner", {});
  // This second node wraps the same XML root as the first. The owner is declared before it, so it
  // outlives the node that reports to it.
  auto list = ClassifyXML(&owner, root);
  EXPECT_EQ(list->updatePropertyValue("b", Value(7)), "7");
  EXPECT_TRUE(list->isDirty());
  EXPECT_TRUE(owner.isDirty());
  EXPECT_EQ(list->getPropertyValue("b"), Value(7));
  EXPECT_NE(list->getBlobVal().find("<ParamValue_Integer value=\"7\"/>"), std::string::npos);
}

}  // namespace
}  // namespace zyn
