/*
 * Covers how raw bytes are turned into typed tree nodes, from the choice of the type to the
 * write-back of edited content. ClassifyBlob picks the node type from the property type, the key,
 * the parent and the bytes; children are then read from the node, and changes to them travel up to
 * it through their parent. The fixture replaces the process-wide converters and clears them and
 * the current installation afterwards. The later tests read PostScript-like dictionaries and
 * graphs, and for graphs they probe each size bound at its exact limit and just beyond it.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include "support/data/ZynData.h"
#include "support/xml/ZynXML.h"
#include "support/tests/data/blob_fixtures.h"
#include "platform/Host.h"
#include "platform/fixture/FixtureZynITF.h"

namespace zyn {
namespace {

using blobtest::Hex;
using blobtest::Str;
using blobtest::U32;
using platform::FixtureRDEncode;

// Selects the example installation: its ZynITF decodes the fixture's stored form.
void SelectFixtureInstallation() {
  // Sets process-wide state; the fixture's TearDown puts it back to none, so call this from tests
  // of that fixture.
  platform::SetCurrent(platform::LoadInstallation(std::filesystem::path(ZYN_SOURCE_DIR) / "testdata" / "installation"));
}

std::string TypeOf(const NodePtr& n) {
  if (auto b = std::dynamic_pointer_cast<BlobBase>(n)) return b->getType();
  return "not a blob";
}

// A stand-in for the library's converter: "TARNXMLBIN" + XML text.
struct LibraryStandIns : ::testing::Test {
  void SetUp() override {
    // Cuts off the 10 signature bytes and returns the rest. It does not unpack anything: for data
    // that starts with TARNXMLBINZIP the result starts with "ZIP".
    SetBinaryXMLConverter([](std::string_view b) {
      if (b.substr(0, 10) != "TARNXMLBIN") throw ValueError("Parsing error");
      return std::string(b.substr(10));
    });
    SetTrStrSubstitute([](std::string_view b) { return "T:" + std::string(b); });
  }
  // The hooks are global, so leaving them set would let one test's converter serve the next test.
  void TearDown() override {
    SetBinaryXMLConverter(nullptr);
    SetTrStrSubstitute(nullptr);
    platform::SetCurrent(nullptr);
  }
};

TEST_F(LibraryStandIns, ClassificationRules) {
  std::string dict12 = U32(0) + std::string(8, 'x');
  struct Case {
    const char* name;
    std::string key;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"empty", "k", "", "Empty"},
      {"binary XML", "k", "TARNXMLBIN<?xml version=\"1.0\"?><a/>", "XMLBin"},
      {"compressed binary XML", "k", "TARNXMLBINZIP....", "XMLBin"},
      {"XML text", "k", "<?xml version=\"1.0\"?><a/>", "XML"},
      {"MIME", "k", "MIME-Version: 1.0\n", "MIME"},
      {"launch text", "k", "A_LAUNCH::x", "String"},
      {"launch text", "k", "LAUNCH::yy", "String"},
      {"ZIP", "k", "PK\x03\x04", "Zip"},
      {"PostScript", "k", "\t<< /A 1 >>", "PSDict"},
      {"PNG", "k", "\x89PNG\r\n", "PNG"},
      {"struct key", "PE_VCFG", Hex("01 00 02 00 03 00 04 00"), "Framework_Version"},
      {"dictionary key decides before size", "W_PS", U32(1) + Str("a") + U32(0) + "\x01", "BlobDict"},
      {"parent key", "child", Str("grp") + U32(3) + "abc", "DifferentProcessing"},
      {"8 bytes", "k", "12345678", "Framework_Version"},
      {"9 bytes", "k", "123456789", "Unknown"},
      {"12 bytes, leading zeros", "k", dict12, "BlobDict"},
      {"neither dictionary nor colour record", "k", "abcdefghijklmnop", "Unknown"},
  };
  // This parent is given to the "parent key" row alone. There the key of the parent decides, since
  // the row's own key, "child", says nothing about the type.
  DictWrapper operDPD(nullptr, "OPER_DPD", {});
  for (auto& c : cases) {
    // The row is picked by its name, so renaming it in the table silently takes its parent away.
    TreeNode* parent = std::string_view(c.name) == "parent key" ? &operDPD : nullptr;
    EXPECT_EQ(TypeOf(ClassifyBlob(parent, c.key, c.bytes)), c.type) << c.name;
  }
  // Type 7 decides first, even for no bytes.
  auto list = ClassifyBlob(nullptr, "k", "", propTypeStringList);
  EXPECT_EQ(TypeOf(list), "StringList");
  EXPECT_EQ(list->asPy(), Value(List{}));
  // A malformed blob chosen by its key fails.
  EXPECT_THROW(ClassifyBlob(nullptr, "PE_P5", "\xFF\xFF\xFF\xFF"), BlobFormatError);
  EXPECT_THROW(ClassifyBlob(nullptr, "JB_SD", U32(1) + Str("g")), BlobFormatError);
}

TEST_F(LibraryStandIns, DeepNestingEndsInAnUnknownBlob) {
  // Each level: a dictionary of one nested blob holding the next level.
  std::string blob = "innermost!";
  // Builds from the inside out, so the last round writes the outermost level. The size in front of
  // each nested blob has to be taken before the string is replaced.
  for (int i = 0; i < 1000; ++i)
    blob = U32(1) + Str("n") + U32(6) + U32(static_cast<std::uint32_t>(blob.size())) + blob;
  NodePtr node = ClassifyBlob(nullptr, "k", blob);
  int depth = 0;
  while (TypeOf(node) == "BlobDict") {
    node = node->getTreeChildren().at(0);
    ++depth;
  }
  EXPECT_EQ(TypeOf(node), "Unknown");
  // This is the check that shows the limit. The innermost text could well be Unknown on its own,
  // but reaching it would take 1000 steps.
  EXPECT_LT(depth, 1000);
}

TEST_F(LibraryStandIns, StringListsWriteBackInTheirForm) {
  auto sql = ClassifyBlob(nullptr, "k", Hex("78 00 79 00 7A 00"), propTypeStringList, false);
  EXPECT_EQ(sql->asPy(), Value(List{Value("x"), Value("y"), Value("z")}));
  // With the last argument false, the list is written back as zero-terminated texts with no count
  // in front.
  EXPECT_EQ(sql->getBlobVal(), Hex("78 00 79 00 7A 00"));
  auto unterminated = ClassifyBlob(nullptr, "k", "ab\0cd", propTypeStringList, false);
  EXPECT_EQ(unterminated->asPy(), Value(List{Value("ab")}));

  // The other form, chosen by passing true, starts with the number of texts, here 2. Entries are
  // addressed by position from 0, so "1" is "y" and "2" is out of range.
  std::string pgBytes = Hex("02 00 00 00 78 00 79 00");
  auto pg = ClassifyBlob(nullptr, "k", pgBytes, propTypeStringList, true);
  EXPECT_EQ(pg->getPropertyValue("1"), Value("y"));
  EXPECT_EQ(pg->updatePropertyValue("1", Value("z")), "z");
  EXPECT_TRUE(pg->isDirty());
  EXPECT_EQ(pg->getBlobVal(), Hex("02 00 00 00 78 00 7A 00"));
  EXPECT_THROW(pg->getPropertyValue("2"), IndexError);
  // The count promises five texts and the data holds one.
  EXPECT_THROW(ClassifyBlob(nullptr, "k", Hex("05 00 00 00 78 00"), propTypeStringList, true),
               BlobFormatError);
}

TEST_F(LibraryStandIns, DictionaryEditsReachTheBlob) {
  // Two entries: "b" holds the text "x", and "v" holds a nested blob of 8 bytes with its size in
  // front.
  std::string blob = U32(2) + Str("b") + U32(3) + Str("x") + Str("v") + U32(6) + U32(8) +
                     Hex("01 00 02 00 03 00 04 00");
  // The nested 8 bytes are a version record; its changes travel to the blob node.
  Blob_Dict d(nullptr, "PE_P5", blob);
  auto kids = d.getTreeChildren();
  // The plain text entry does not become a tree child; the nested blob does.
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0]->parent(), &d);
  EXPECT_FALSE(d.isDirty());
  // Changing the child is enough to make the dictionary dirty, because its parent is the
  // dictionary.
  kids[0]->updatePropertyValue("Major", Value(5));
  EXPECT_TRUE(d.isDirty());
  std::vector<TreeNode*> refresh;
  // clearDirty walks down, resets the marks and adds the nodes that had changed to the list, here
  // the one child.
  d.clearDirty(refresh);
  EXPECT_FALSE(d.isDirty());
  EXPECT_EQ(refresh, std::vector<TreeNode*>{kids[0].get()});
  EXPECT_EQ(d.asPy().repr(), "{'b': 'x', 'v': {'Major': 5, 'Minor': 2, 'Patch': 3, 'Build': 4}}");
}

TEST_F(LibraryStandIns, DifferentProcessingInsideADictionary) {
  // 25 is the exact length of the XML text that follows: 21 bytes of declaration and 4 of <a/>.
  std::string inner = Str("TPG1") + U32(25) + "<?xml version=\"1.0\"?><a/>";
  std::string blob = U32(1) + Str("item") + U32(6) + U32(static_cast<std::uint32_t>(inner.size())) + inner;
  // The outer bytes are an ordinary dictionary; it is the key OPER_DPD, seen by the nested entry
  // as its parent's key, that makes the child a Blob_DifferentProcessing.
  auto node = ClassifyBlob(nullptr, "OPER_DPD", blob);
  ASSERT_EQ(TypeOf(node), "BlobDict");
  auto kids = node->getTreeChildren();
  ASSERT_EQ(kids.size(), 1u);
  auto dp = std::dynamic_pointer_cast<Blob_DifferentProcessing>(kids[0]);
  ASSERT_TRUE(dp);
  EXPECT_EQ(dp->tpGroupID(), "TPG1");
  EXPECT_EQ(dp->getXMLData(), "<?xml version=\"1.0\"?><a/>");
  EXPECT_EQ(dp->getTreeIcon(), "xml");
}

TEST_F(LibraryStandIns, XMLBlobs) {
  std::string bin = "TARNXMLBIN<?xml version=\"1.0\"?><Root A=\"1\"/>";
  auto node = ClassifyBlob(nullptr, "k", bin);
  auto xml = std::dynamic_pointer_cast<Blob_XML>(node);
  ASSERT_TRUE(xml);
  EXPECT_EQ(xml->getXMLData(), "<?xml version=\"1.0\"?><Root A=\"1\"/>");
  // The size in the label is that of the stored bytes, 10 of signature, 21 of declaration and 13
  // of the element, not that of the converted text.
  EXPECT_EQ(node->getTreeLabel(), "k (XMLBin / 44 bytes)");
  // Unchanged, the stored bytes are written back; changed, the element's XML text.
  EXPECT_EQ(node->getBlobVal(), bin);
  auto root = node->getTreeChildren().at(0);
  root->updatePropertyValue("A", Value(2));
  EXPECT_TRUE(node->isDirty());
  // After a change the signature is gone: the node writes plain XML text with a fresh declaration
  // and CRLF line ends.
  EXPECT_EQ(node->getBlobVal(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Root A=\"2\"/>\r\n");
  EXPECT_EQ(makeBlob(TreeEntry(node)), node->getBlobVal());

  auto dir = blobtest::FreshDir("saveas");
  // A new node is needed, as the one above has been edited and no longer writes its original
  // bytes.
  auto bin2 = std::dynamic_pointer_cast<BlobBase>(ClassifyBlob(nullptr, "k", bin));
  // The extension chooses the form: .xml writes the converted text, .xmlbin the stored bytes.
  bin2->saveAs((dir / "a.xml").string(), ".xml");
  bin2->saveAs((dir / "a.xmlbin").string(), ".xmlbin");
  EXPECT_EQ(blobtest::ReadFile(dir / "a.xml"), "<?xml version=\"1.0\"?><Root A=\"1\"/>");
  EXPECT_EQ(blobtest::ReadFile(dir / "a.xmlbin"), bin);

  auto broken = ClassifyBlob(nullptr, "k", "TARNXMLBINZIP-not-converted");
  // The converter is swapped after classification, and getXMLData still meets the new one. So
  // conversion happens when the text is asked for, and a broken document can be classified without
  // an error.
  SetBinaryXMLConverter([](std::string_view) -> std::string { throw Error("Parsing error"); });
  EXPECT_THROW(std::dynamic_pointer_cast<Blob_XML>(broken)->getXMLData(), Error);
}

TEST_F(LibraryStandIns, StoredDescriptionsDecodedByTheInstallationsModule) {
  SelectFixtureInstallation();
  std::string xml = "<?xml version=\"1.0\"?><JDF/>";
  EXPECT_EQ(XMLDataFromData(xml), xml);
  EXPECT_EQ(XMLDataFromData("TARNXMLBIN" + xml), xml);
  // NUL bytes before and after the decoded text are stripped.
  EXPECT_EQ(XMLDataFromData(FixtureRDEncode(std::string("\0\0", 2) + xml + '\0')), xml);
  // Decoding may yield binary XML, which then goes through the converter as a second step.
  EXPECT_EQ(XMLDataFromData(FixtureRDEncode("TARNXMLBIN" + xml)), xml);
  EXPECT_EQ(XMLFromData(FixtureRDEncode(xml)).type(), "JDF");
  // Only NUL bytes: nothing is left.
  EXPECT_EQ(XMLDataFromData("ZYNITF-FIXTURE" + std::string(3, '\0')), "");
  try {
    // Undecodable data ends in an OSError that carries a Windows error number.
    XMLDataFromData("garbage");
    ADD_FAILURE() << "no error";
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find("[WinError 13]"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("garbage"), std::string::npos) << "the data stays out of the text";
  }
  // This machine has no such module, whatever the data.
  platform::SetCurrent(platform::NativeInstallation());
  // Properly encoded data fails just like garbage, which shows that the error is about the absent
  // module and not about the content.
  for (const std::string& data : {std::string("garbage"), FixtureRDEncode(xml)}) {
    try {
      XMLDataFromData(data);
      ADD_FAILURE() << "no error";
    } catch (const OSError& e) {
      EXPECT_NE(std::string(e.what()).find("[WinError 126]"), std::string::npos) << e.what();
    }
  }
}

TEST_F(LibraryStandIns, Buttons) {
  // The leading length counts the 4 bytes of "HDR:" as well, so "OK" is written with the length 6.
  auto button = [](const std::string& text) { return U32(static_cast<std::uint32_t>(text.size() + 4)) + "HDR:" + text; };
  std::string blob = U32(3) + button("OK") + button("Cancel") + button("OK");
  Blob_Buttons b(nullptr, "", blob);
  // Three records give two entries, since the second "OK" repeats the first. The order is that of
  // first appearance. An entry's first part is the substituted text without the header, its second
  // the raw bytes with it.
  ASSERT_EQ(b.buttonMap().size(), 2u);
  EXPECT_EQ(b.buttonMap()[0].first, "T:OK");
  EXPECT_EQ(b.buttonMap()[1].second, "HDR:Cancel");
  auto props = b.getNodeProperties();
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(b.getColumnStrings(props[1]), std::vector<std::string>{"T:Cancel"});
  // The count says 2 and the data ends after one record.
  EXPECT_THROW(Blob_Buttons(nullptr, "", U32(2) + button("OK")), BlobFormatError);
  EXPECT_EQ(TypeOf(ClassifyBlob(nullptr, "Not_Btns2", blob)), "Buttons");
}

TEST_F(LibraryStandIns, MIMEChildrenAndWriteBack) {
  Multipart mp;
  mp.attach(std::make_shared<SubPart>("<?xml version=\"1.0\"?><a/>", "doc.xml", "unknown/xml"));
  mp.attach(std::make_shared<SubPart>(U32(1) + Str("a") + U32(0) + "\x01", "props", "unknown/none"));
  std::string data = mp.asData();
  // A third part with neither Content-ID nor file name.
  std::string tail = "\n--" + std::string(defaultBoundary) + "--\n";
  // The cut on the next line is right just when the data really ends with this closing boundary,
  // so it is checked first.
  ASSERT_EQ(data.substr(data.size() - tail.size()), tail);
  // Takes off the closing boundary, adds the PDF part after a normal one, and closes the message
  // again.
  data = data.substr(0, data.size() - tail.size()) + "\r\n--" + std::string(defaultBoundary) +
         "\r\nContent-Type: application/pdf\n\n%PDF-1.4 data" + tail;
  auto node = ClassifyBlob(nullptr, "res", data);
  auto kids = node->getTreeChildren();
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0]->key(), "doc.xml");
  EXPECT_EQ(TypeOf(kids[0]), "XML");
  EXPECT_EQ(TypeOf(kids[1]), "BlobDict");
  // A part without a name gets one from its position, counted from 1, and its content type.
  EXPECT_EQ(kids[2]->key(), "part-003.pdf");
  EXPECT_EQ(std::dynamic_pointer_cast<BlobBase>(kids[2])->bytes(), "%PDF-1.4 data");
  // The PDF part is unknown and cannot be written back.
  EXPECT_THROW(node->getBlobVal(), UnsupportedOperation);

  // Without the PDF part the message is written back byte for byte.
  auto two = ClassifyBlob(nullptr, "res", mp.asData());
  EXPECT_EQ(two->getBlobVal(), mp.asData());

  auto notMultipart = ClassifyBlob(nullptr, "res", "MIME-Version: 1.0\nContent-Type: text/plain\n\nx");
  // The MIME header is enough for classification; that there are no parts to read is noticed when
  // the children are asked for.
  EXPECT_THROW(notMultipart->getTreeChildren(), MimeFormatError);
}

TEST_F(LibraryStandIns, ZipChildren) {
  auto dir = blobtest::FreshDir("zip");
  std::string path = (dir / "a.zip").string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_TRUE(z);
  // libzip doesn't copy these buffers, it reads them during zip_close. They must stay alive and
  // unchanged until then.
  const std::string first = "<?xml version=\"1.0\"?><a/>", second = "hello";
  zip_file_add(z, "first.xml", zip_source_buffer(z, first.data(), first.size(), 0), 0);
  zip_file_add(z, "second.txt", zip_source_buffer(z, second.data(), second.size(), 0), 0);
  // The archive is written to disk here, so the file can't be read back any earlier.
  ASSERT_EQ(zip_close(z), 0);
  auto node = ClassifyBlob(nullptr, "arch", blobtest::ReadFile(path));
  ASSERT_EQ(TypeOf(node), "Zip");
  auto kids = node->getTreeChildren();
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0]->key(), "first.xml");
  EXPECT_EQ(TypeOf(kids[0]), "XML");
  EXPECT_EQ(std::dynamic_pointer_cast<BlobBase>(kids[1])->bytes(), "hello");
  auto bad = ClassifyBlob(nullptr, "arch", "PK but not an archive");
  // The first two letters make it a Zip node; the archive itself is opened when the children are
  // read.
  EXPECT_THROW(bad->getTreeChildren(), BlobFormatError);
}

TEST_F(LibraryStandIns, FilesOfAFolder) {
  auto dir = blobtest::FreshDir("files");
  // Needed for b.JDF, whose content is stored encoded and has to be decoded by the installation's
  // module.
  SelectFixtureInstallation();
  blobtest::WriteFile(dir / "a.xml", "<?xml version=\"1.0\"?><a/>");
  blobtest::WriteFile(dir / "b.JDF", FixtureRDEncode("<?xml version=\"1.0\"?><JDF/>"));
  blobtest::WriteFile(dir / "c.launch", "LAUNCH::not a blob kind for files");
  DirWrapper d(nullptr, "root", dir.string());
  auto kids = d.getTreeChildren();
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(TypeOf(kids[0]), "XML");
  EXPECT_EQ(TypeOf(kids[1]), "JDF");
  EXPECT_EQ(std::dynamic_pointer_cast<Blob_XML>(kids[1])->getXMLData(), "<?xml version=\"1.0\"?><JDF/>");
  // XML that came out of an encoded file can be read but not changed.
  EXPECT_THROW(kids[1]->getTreeChildren().at(0)->updatePropertyValue("x", Value(1)), UnsupportedOperation);
  // The same prefix makes a String node in ClassifyBlob, but a file in a folder just gets a label
  // with its name and size.
  EXPECT_EQ(kids[2]->getTreeLabel(), "c.launch (33 bytes)");
}

// --- PostScript-like dictionaries ---

TEST(PSDict, ReadsTheValueKinds) {
  // Reading stops at the closing >>, and what follows is ignored. The array becomes a tree child,
  // so it is missing from the properties, where the other six entries stand in their written
  // order.
  Blob_PSDict b(nullptr, "k", "\t<< /Name (Text) /N 12 /R 1.5 /B true /X null /A [1 2] /T /Font >> junk");
  auto props = b.getNodeProperties();
  std::vector<std::tuple<std::string, std::string, std::string>> got;
  for (const auto& [k, v] : props) got.emplace_back(k, v->typeStr(), v->valStr());
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, std::string>>{
                     {"Name", "PSString", "Text"},
                     {"N", "PSInteger", "12"},
                     {"R", "PSReal", "1.5"},
                     {"B", "PSBoolean", "True"},
                     {"X", "PSNull", "null"},
                     {"T", "PSName", "Font"}}));
  auto kids = b.getTreeChildren();
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0]->key(), "A");
  EXPECT_EQ(kids[0]->parent(), &b);
  EXPECT_EQ(kids[0]->asPy(), Value(List{Value(1), Value(2)}));
  // The info text is the raw input, with the ignored tail included.
  EXPECT_EQ(b.getInfo(), std::optional<std::string>(b.bytes()));
}

TEST(PSDict, Strings) {
  struct Case {
    std::string text;
    std::string value;
    const char* type;
  } cases[] = {
      {"(a(b)c)", "a(b)c", "PSString"},   {"(a\\(b)", "a(b", "PSString"},
      {"(x\\))", "x)", "PSString"},        {"(\\101)", "A", "PSString"},
      {"(\\0.5)", std::string("\0.5", 3), "PSString"},
      {"(\\\\)", "\\", "PSString"},        {"(\xEF\xBB\xBFz)", "z", "PSUTF8String"},
  };
  for (const auto& c : cases) {
    std::string data = "\t<< /S " + c.text + " >>";
    BlobPSParser p(data);
    auto top = p.readVal(nullptr, "k").entry.node;
    auto props = top->getNodeProperties();
    ASSERT_EQ(props.size(), 1u) << c.text;
    EXPECT_EQ(props[0].second->valStr(), c.value) << c.text;
    EXPECT_EQ(props[0].second->typeStr(), c.type) << c.text;
  }
  // \777 is 511, kept modulo 256: not UTF-8 on its own.
  std::string high = "\t<< /S (\\777) >>";
  BlobPSParser p(high);
  EXPECT_THROW(p.readVal(nullptr, "k"), TextDecodeError);
}

TEST(PSDict, FormatErrors) {
  // Among the refused forms are an unknown escape, missing closers, an exponent in a number, a
  // bare word, a key that is not a name, a key without a value, and an array where the outer
  // dictionary should be.
  const char* bad[] = {
      "\t<< /S (\\n) >>", "\t<< /A 1",      "\t<< /A (open >>", "\t<< /A < >>",
      "\t<< /A 1e5 >>",   "\t<< /A + >>",   "\t<< /A 1.2.3 >>", "\t<< /A word >>",
      "\t<< 5 6 >>",      "\t<< /A ] >>",   "\t<< /A >> >>",    "\t[1 2]",
  };
  for (const char* text : bad) EXPECT_THROW(Blob_PSDict(nullptr, "", text), BlobFormatError) << text;
  // Deep nesting also has to end in a format error and not in an exhausted stack.
  EXPECT_THROW(Blob_PSDict(nullptr, "k", std::string(1000, '[') + "\t<<"), BlobFormatError);
}

// --- graphs ---

Graph MakeGraph(std::initializer_list<std::pair<const char*, const char*>> edges) {
  Graph g;
  for (const auto& [a, b] : edges) g.addEdge(a, b);
  return g;
}

// Reduces flows to their node names, so that they can be compared with plain lists.
std::vector<std::vector<std::string>> Names(const std::vector<std::vector<GraphNode>>& flows) {
  std::vector<std::vector<std::string>> out;
  for (const auto& f : flows) {
    out.emplace_back();
    for (const auto& n : f) out.back().push_back(n.name);
  }
  return out;
}

TEST(Graphs, FlowsAndRendering) {
  using Lines = std::vector<std::string>;
  Graph diamond = MakeGraph({{"A", "B"}, {"B", "D"}, {"A", "C"}, {"C", "D"}});
  // Flows come depth first, in the order in which the edges were added.
  EXPECT_EQ(Names(diamond.getFlows()), (std::vector<Lines>{{"A", "B", "D"}, {"A", "C", "D"}}));
  // Nodes that both flows share, A and D, are drawn once in the first row; the second row shows
  // just C with its links, padded to the same width. The sorted nodes follow this drawing row by
  // row, which puts D before C.
  EXPECT_EQ(diamond.treeView(), (Lines{"A--+--B--+--D", "   +--C--+   "}));
  EXPECT_EQ(diamond.getSortedNodes(), (Lines{"A", "B", "D", "C"}));

  EXPECT_EQ(MakeGraph({{"Load", "Render"}, {"Render", "Print"}}).treeView(),
            Lines{"Load-----Render-----Print"});

  Graph merge = MakeGraph({{"A", "B"}, {"B", "C"}, {"A", "C"}, {"X", "C"}});
  EXPECT_EQ(Names(merge.getFlows()), (std::vector<Lines>{{"A", "B", "C"}, {"A", "C"}, {"X", "C"}}));
  // Three flows fit in two rows, as the flow A, C has no node that the first flow lacks.
  EXPECT_EQ(merge.treeView().size(), 2u);

  EXPECT_TRUE(Graph().treeView().empty());
}

TEST(Graphs, Queries) {
  Graph g = MakeGraph({{"X", "Y"}});
  EXPECT_TRUE(g.getPreviousNodes({"X"}).empty());
  EXPECT_EQ(g.getEndNodes(), std::vector<GraphNode>{{"Y"}});
  EXPECT_EQ(g.getStartNodes(), std::vector<GraphNode>{{"X"}});
  EXPECT_EQ(g.getNextNodes({"X"}), std::vector<GraphNode>{{"Y"}});
  EXPECT_EQ(g.hash(), 2u * 16 + 1);
  EXPECT_EQ(g.getNode("Z"), nullptr);
  EXPECT_TRUE(g == MakeGraph({{"X", "Y"}}));
  // Direction counts: the same two nodes with the edge reversed make a different graph.
  EXPECT_FALSE(g == MakeGraph({{"Y", "X"}}));
}

TEST(Graphs, CyclesAreAnError) {
  Graph g = MakeGraph({{"A", "B"}, {"B", "C"}, {"C", "B"}, {"B", "E"}});
  EXPECT_THROW(g.getFlows(), CyclicGraphError);
  EXPECT_THROW(g.treeView(), CyclicGraphError);
  // Looking one edge ahead still works in a graph with a cycle; it is following whole flows that
  // fails.
  EXPECT_EQ(g.getNextNodes({"B"}).size(), 2u);
}

std::string GraphBlob(const std::vector<std::tuple<std::uint32_t, std::string, std::string>>& nodes,
                      const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
  // Layout: node count, then index, name and label of each node, then edge count and two words for
  // each edge. The counts come from the vectors, so a test that wants a wrong count has to alter
  // the finished bytes.
  std::string b = U32(static_cast<std::uint32_t>(nodes.size()));
  for (const auto& [i, n, l] : nodes) b += U32(i) + Str(n) + Str(l);
  b += U32(static_cast<std::uint32_t>(edges.size()));
  for (const auto& [a, t] : edges) b += U32(a) + U32(t);
  return b;
}

TEST(Graphs, ForkChainsAreBounded) {
  // 20 diamonds in a row: 2^20 flows.
  Graph g;
  for (int i = 0; i < 20; ++i) {
    std::string a = "n" + std::to_string(i), b = "n" + std::to_string(i + 1);
    g.addEdge(a, a + "x");
    g.addEdge(a, a + "y");
    g.addEdge(a + "x", b);
    g.addEdge(a + "y", b);
  }
  // The graph has just 61 nodes, but its 1,048,576 flows have 41 nodes each, so the work has to be
  // bounded by flows and not by graph size.
  EXPECT_THROW(g.getFlows(), ValueError);
}

// Flows S, Mi, C1 .. C<chain>: one per i in 1..fan, so fan * (chain + 2) nodes in all. With
// detour, M1 passes through D1 on its way to C1: one node more.
std::vector<std::pair<std::string, std::string>> FanEdges(int fan, int chain, bool detour) {
  // For example, fan 2 and chain 2 without detour give S, M1, C1, C2 and S, M2, C1, C2: 2 * (2 +
  // 2) = 8 nodes.
  std::vector<std::pair<std::string, std::string>> edges;
  for (int i = 1; i <= fan; ++i) {
    const std::string m = "M" + std::to_string(i);
    edges.emplace_back("S", m);
    if (detour && i == 1) {
      edges.emplace_back(m, "D1");
      edges.emplace_back("D1", "C1");
    } else {
      edges.emplace_back(m, "C1");
    }
  }
  for (int c = 1; c < chain; ++c) edges.emplace_back("C" + std::to_string(c), "C" + std::to_string(c + 1));
  return edges;
}

Graph GraphOf(const std::vector<std::pair<std::string, std::string>>& edges) {
  Graph g;
  for (const auto& [a, b] : edges) g.addEdge(a, b);
  return g;
}

// Counts a node once for each flow it occurs in, the same measure that kMaxFlowNodes limits.
size_t FlowNodes(const std::vector<std::vector<GraphNode>>& flows) {
  size_t n = 0;
  for (const auto& f : flows) n += f.size();
  return n;
}

// The graph blob of edges, node indexes in order of first appearance.
std::string BlobOf(const std::vector<std::pair<std::string, std::string>>& edges) {
  std::map<std::string, std::uint32_t> index;
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> nodes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> raw;
  auto id = [&](const std::string& name) {
    // The map's size is read before the insertion, so the first name gets 1. A known name keeps
    // its old number.
    auto [it, added] = index.emplace(name, static_cast<std::uint32_t>(index.size() + 1));
    if (added) nodes.emplace_back(it->second, name, "");
    return it->second;
  };
  for (const auto& [a, b] : edges) {
    // Numbered in a statement of its own: as arguments of one call, the two could be evaluated in
    // either order, and the indexes would no longer be fixed.
    std::uint32_t from = id(a);
    raw.emplace_back(from, id(b));
  }
  return GraphBlob(nodes, raw);
}

TEST(Graphs, FlowNodesAreBoundedInAll) {
  static_assert(kMaxFlowNodes == 1000 * 100, "the fan below fills the bound exactly");
  // 1000 * (98 + 2) = 100,000 nodes, exactly the bound; the detour makes it 100,001.
  const auto atLimit = FanEdges(1000, 98, false);
  const auto over = FanEdges(1000, 98, true);
  auto flows = GraphOf(atLimit).getFlows();
  EXPECT_EQ(flows.size(), 1000u);
  EXPECT_EQ(FlowNodes(flows), kMaxFlowNodes);
  EXPECT_THROW(GraphOf(over).getFlows(), ValueError);

  // A blob is measured when it is read, before any flow is built.
  Blob_Graph blob(nullptr, "", BlobOf(atLimit));
  EXPECT_EQ(FlowNodes(blob.graph().getFlows()), kMaxFlowNodes);
  EXPECT_EQ(blob.graph().treeView().size(), 1000u);
  // The same excess is a ValueError from getFlows but a BlobFormatError here, already in the
  // constructor.
  EXPECT_THROW(Blob_Graph(nullptr, "", BlobOf(over)), BlobFormatError);
}

TEST(Graphs, OneLongChainIsOneFlow) {
  // The walk goes one node deeper per step; a chain as long as the bound is one flow.
  std::vector<std::pair<std::string, std::string>> edges;
  // One edge fewer than there are nodes, which names them "1" up to the bound.
  for (size_t i = 1; i < kMaxFlowNodes; ++i) edges.emplace_back(std::to_string(i), std::to_string(i + 1));
  Graph chain = GraphOf(edges);
  auto flows = chain.getFlows();
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].front().name, "1");
  EXPECT_EQ(flows[0].back().name, std::to_string(kMaxFlowNodes));
  // The depths of its layout cells: the first is 0 rows from its start, the last as far.
  GraphMatrix m(chain);
  auto row = m.getRow(0);
  ASSERT_EQ(row.size(), kMaxFlowNodes);
  // The depth is the number of links between the cell and the far end, so a row of 100,000 cells
  // ends at 99,999.
  EXPECT_EQ(row.back()->prevY(), kMaxFlowNodes - 1);
  EXPECT_EQ(row.front()->nextY(), kMaxFlowNodes - 1);
  EXPECT_EQ(row.front()->prevY(), 0u);

  // One more node takes the single flow past the bound.
  edges.emplace_back(std::to_string(kMaxFlowNodes), "end");
  EXPECT_THROW(GraphOf(edges).getFlows(), ValueError);
}

TEST(Graphs, LayoutDepthsOfForkChains) {
  // 10 forks in a row: 1,024 flows, and each link repeated once per flow through it.
  Graph g;
  for (int i = 0; i < 10; ++i) {
    const std::string a = "n" + std::to_string(i), b = "n" + std::to_string(i + 1);
    for (const char* side : {"x", "y"}) {
      g.addEdge(a, a + side);
      g.addEdge(a + side, b);
    }
  }
  EXPECT_EQ(g.getFlows().size(), 1024u);
  GraphMatrix m(g);
  auto row = m.getRow(0);
  // A flow passes 11 joints and 10 sides. Its 21 nodes times 1,024 flows make 21,504, well below
  // the bound on flow nodes.
  ASSERT_EQ(row.size(), 21u);
  EXPECT_EQ(row.front()->name, "n0");
  EXPECT_EQ(row.back()->name, "n10");
  EXPECT_EQ(row.back()->prevY(), 20u);
  EXPECT_EQ(row.front()->nextY(), 20u);
  EXPECT_EQ(row[1]->prevY(), 1u);
}

TEST(Graphs, ForkChainBlobOf19KBIsRefused) {
  // 17 forks, then a chain of 1,000: 2^17 flows of about 1,000 nodes each. Its text view once
  // took 50 s and 3.1 GB.
  std::vector<std::pair<std::string, std::string>> edges;
  for (int i = 0; i < 17; ++i) {
    const std::string a = "f" + std::to_string(i), b = "f" + std::to_string(i + 1);
    edges.insert(edges.end(), {{a, a + "x"}, {a, a + "y"}, {a + "x", b}, {a + "y", b}});
  }
  edges.emplace_back("f17", "c0");
  for (int i = 0; i < 1000; ++i) edges.emplace_back("c" + std::to_string(i), "c" + std::to_string(i + 1));
  // Small input, huge result: 131,072 flows of 1,036 nodes each, from about a thousand nodes. A
  // limit on the blob's size would let it through.
  const std::string bytes = BlobOf(edges);
  EXPECT_LT(bytes.size(), 20000u);
  EXPECT_THROW(Blob_Graph(nullptr, "", bytes), BlobFormatError);
}

TEST(Graphs, LayoutPlacesAreBounded) {
  static_assert(kMaxLayoutCells == 1000 * 1000, "the shapes below are built for this bound");
  // One chain of `columns` nodes, then rows - 1 flows of two nodes: rows x columns places.
  auto shape = [](size_t rows, size_t columns) {
    std::vector<std::pair<std::string, std::string>> edges;
    for (size_t c = 1; c < columns; ++c) edges.emplace_back("c" + std::to_string(c), "c" + std::to_string(c + 1));
    // These flows share no node with the long chain, so each needs a row of its own.
    for (size_t r = 1; r < rows; ++r) edges.emplace_back("a" + std::to_string(r), "b" + std::to_string(r));
    return GraphOf(edges);
  };
  // Its flows hold 1000 + 999 * 2 = 2,998 nodes, far from kMaxFlowNodes, so that the number of
  // places is what gets tested.
  Graph square = shape(1000, 1000);
  GraphMatrix m(square);
  EXPECT_EQ(m.getRowKeys().size() * m.getColumnKeys().size(), kMaxLayoutCells);
  auto mtx = m.getMtx();
  ASSERT_TRUE(mtx);
  EXPECT_EQ(mtx->size(), 1000u);
  EXPECT_EQ(square.treeView().size(), 1000u);

  Graph tall = shape(101, 9901);  // 1,000,001 places
  GraphMatrix t(tall);
  // The matrix can still be built and its keys counted; it is getMtx, treeView and getSortedNodes
  // that refuse the full layout.
  EXPECT_EQ(t.getRowKeys().size() * t.getColumnKeys().size(), kMaxLayoutCells + 1);
  EXPECT_THROW(t.getMtx(), ValueError);
  EXPECT_THROW(tall.treeView(), ValueError);
  EXPECT_THROW(tall.getSortedNodes(), ValueError);
}

TEST(Graphs, TreeViewTextIsBounded) {
  // 16 rows "A..--+--B.." of one width: the long first name pads every row to it.
  auto rows = [](size_t lastNameLength) {
    Graph g;
    const size_t line = kMaxTreeViewBytes / 16;
    // The long name has line - 10 characters; with 5 for the link and 5 for the second name the
    // row is exactly one sixteenth of the bound.
    const std::string longName = "A" + std::string(line - 5 - 5 - 1, 'a');  // + "--+--" + "Bnnnn"
    for (int r = 0; r < 16; ++r) {
      std::string b = "B" + std::to_string(1000 + r);
      // Makes the last name longer when asked to. As rows are padded to the widest name, one extra
      // letter adds a byte to all 16 rows.
      if (r == 15) b += std::string(lastNameLength - b.size(), 'b');
      g.addEdge(r == 0 ? longName : "A" + std::to_string(r), b);
    }
    return g;
  };
  auto lines = rows(5).treeView();
  size_t total = 0;
  for (const auto& l : lines) total += l.size();
  EXPECT_EQ(lines.size(), 16u);
  // Exactly at the bound the text is still produced.
  EXPECT_EQ(total, kMaxTreeViewBytes);
  EXPECT_THROW(rows(6).treeView(), ValueError);

  // 1,000 rows under one name of a megabyte would be a gigabyte of text.
  Graph wide;
  // The graph itself holds little more than this one name; it is the padding of 1,000 rows to its
  // width that would fill the memory.
  wide.addEdge(std::string(1 << 20, 'n'), "end0");
  for (int r = 1; r < 1000; ++r) wide.addEdge("s" + std::to_string(r), "end" + std::to_string(r));
  EXPECT_THROW(wide.treeView(), ValueError);
}

TEST(Graphs, Blobs) {
  // High 16 bits of the first word: weight; low: from index.
  std::string blob = GraphBlob({{1, "Load", "L"}, {2, "Render", "R"}, {3, "Print", "P"}},
                               {{(3u << 16) | 2u, 3}, {1, 2}});
  Blob_Graph g(nullptr, "", blob);
  auto rows = g.getNodeProperties();
  ASSERT_EQ(rows.size(), 2u);
  // Rows are ordered by node index, not as stored: the blob lists the edge 2-3 first. The number
  // in brackets is the weight, 3 for the edge whose first word is 3 * 65536 + 2.
  EXPECT_EQ(g.getColumnStrings(rows[0]), (std::vector<std::string>{"1-2 (0)", "Load(L)", "Render(R)"}));
  EXPECT_EQ(g.getColumnStrings(rows[1]), (std::vector<std::string>{"2-3 (3)", "Render(R)", "Print(P)"}));
  EXPECT_EQ(g.getInfo(), std::optional<std::string>("Load-----Render-----Print"));
  EXPECT_EQ(Names(g.graph().getFlows()).size(), 1u);
  EXPECT_TRUE(g == Blob_Graph(nullptr, "", blob));

  // The blob has to be used up exactly, so a byte too many is refused like a byte too few. An edge
  // to an index that no node has, and a node count with no data behind it, are refused as well.
  EXPECT_THROW(Blob_Graph(nullptr, "", blob + "x"), BlobFormatError);
  EXPECT_THROW(Blob_Graph(nullptr, "", blob.substr(0, blob.size() - 1)), BlobFormatError);
  EXPECT_THROW(Blob_Graph(nullptr, "", GraphBlob({{1, "A", ""}}, {{1, 9}})), BlobFormatError);
  EXPECT_THROW(Blob_Graph(nullptr, "", U32(0xFFFFFFFF)), BlobFormatError);
  EXPECT_EQ(ClassifyBlob(nullptr, "OPER_GRAPH", blob)->getTreeIcon(), "graph");
}

}  // namespace
}  // namespace zyn
