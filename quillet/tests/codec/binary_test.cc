/*
 * Checks the binary XML codec in both directions against record streams spelled out byte by byte.
 * The reader tests put a plain or compressed header before such records and look at the parsed
 * tree, the converted text or the error message; the writer tests build a tree and compare its
 * saved bytes with the expected records. Atoms are numbered from 0 in order of definition through
 * the whole document, and the empty atom 0x12 takes no number. Inserting or moving an AtomDef
 * therefore shifts the number that later AtomRef calls must use. Some tests also send a result
 * back through the codec and compare trees or texts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "codec_support.h"
#include "xml/TN_XMLBinWriter.h"

using namespace codec_test;

namespace {

// Namespace record, start and end record of ver:Version, atoms defined on first use.
std::string VersionRecords() {
  // Called for its effect, as the result is dropped; the records below name the same namespace by
  // its URI.
  Ver();
  // Record 0x04 holds a prefix atom, a name atom and the URI, so the empty prefix 0x12 with
  // "xmlns" declares the default namespace. Record 0x01 holds the prefix and local name of an
  // element that starts, and 0x02 ends it.
  return std::string("\x04\x12", 2) + AtomDef("xmlns") + AsciiUnicode("file:///Revision.xsd") +
         "\x01\x12" + AtomDef("Version") + "\x02";
}

// An element without content is written in the self-closing form, and the text ends with CR LF.
const std::string kVersionText = kDecl + "<Version xmlns=\"file:///Revision.xsd\"/>\r\n";

}  // namespace

TEST(BinaryReader, SmallestDocumentPlainAndCompressed) {
  EXPECT_EQ(Convert(Plain(VersionRecords())), kVersionText);
  EXPECT_EQ(Convert(Compressed(VersionRecords())), kVersionText);
}

// The atoms here are xmlns = 0, Version = 1 and other = 2. Neither child carries a namespace
// record, so both names depend on the default namespace still being in force.
TEST(BinaryReader, AtomReferencesAndDefaultNamespaceAfterEnd) {
  // Version { Version {} other {} }: the second Version refers to atom 1; after the inner
  // end the default namespace is the parent's again, so "other" is in Revision.xsd too.
  std::string records = std::string("\x04\x12", 2) + AtomDef("xmlns") +
                        AsciiUnicode("file:///Revision.xsd") + "\x01\x12" + AtomDef("Version") +
                        "\x01\x12" + AtomRef(1) + "\x02" + "\x01\x12" + AtomDef("other") + "\x02" +
                        "\x02";
  Tree root = Parse(Plain(records));
  ASSERT_TRUE(root);
  ASSERT_EQ(root->xboGetChildCount(), 2u);
  EXPECT_EQ(root->xboGetChild(0)->Name(), Q(Ver(), "Version"));
  EXPECT_EQ(root->xboGetChild(1)->Name(), Q(Ver(), "other"));
  EXPECT_EQ(Text(*root), kDecl +
                             "<Version xmlns=\"file:///Revision.xsd\">\r\n"
                             "\t<Version/>\r\n"
                             "\t<other/>\r\n"
                             "</Version>\r\n");
}

// The atoms are xmlns = 0, tst = 1, r = 2 and c = 3, so AtomRef(1) in the child's start record is
// its prefix. Here xmlns stands in the prefix position and tst in the name position, the reverse
// of a default declaration, whose prefix is empty. The stream stops after a text record with both
// elements open and still gives a tree, while one that stops right after a start record is an
// error in FailuresGiveTheirMessage.
TEST(BinaryReader, PrefixRecordsAndMissingEndRecord) {
  // xmlns:tst declared, root without namespace, child tst:c with text; no end records.
  Tst();
  std::string records = AtomDef("xmlns") + AtomDef("tst") + AsciiUnicode("file:///CodecTest.xsd");
  records = "\x04" + records + "\x01\x12" + AtomDef("r") + "\x01" + AtomRef(1) + AtomDef("c") +
            "\x05" + AsciiUnicode("hi");
  Tree root = Parse(Plain(records));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Name(), Q(nullptr, "r"));
  ASSERT_EQ(root->xboGetChildCount(), 1u);
  EXPECT_EQ(root->xboGetChild(0)->Name(), Q(Tst(), "c"));
  EXPECT_EQ(root->xboGetChild(0)->Text().value, u"hi");
}

// As an independent encoder writes it: v.2 in the element's namespace (empty prefix) and
// v.2 in none (a prefix that no record declares).
TEST(BinaryReader, SameNamedAttributesInTheElementsNamespaceAndInNone) {
  // The atoms are xmlns = 0, e = 1, v.2 = 2 and q = 3. The second attribute has the undeclared
  // prefix q and names v.2 through AtomRef(2).
  std::string records = std::string("\x04\x12", 2) + AtomDef("xmlns") +
                        AsciiUnicode("file:///Revision.xsd") + "\x01\x12" + AtomDef("e") +
                        "\x03\x12" + AtomDef("v.2") + AsciiUnicode("own") + "\x03" +
                        AtomDef("q") + AtomRef(2) + AsciiUnicode("none") + "\x02";
  Tree root = Parse(Plain(records));
  ASSERT_TRUE(root);
  // An attribute that is not there gives a marker text, so the comparison fails with a readable
  // value instead of following a null pointer. The cast relies on a generic element keeping its
  // unknown attributes as XMLPD_WString.
  auto value = [&](const TN_XMLNameSpaceEntry* ns) {
    auto* v = static_cast<const XMLPD_WString*>(root->xboGetAttribute(Q(ns, "v.2")));
    return v ? v->value : u"<absent>";
  };
  EXPECT_EQ(value(Ver()), u"own");
  EXPECT_EQ(value(nullptr), u"none");

  std::string text, binary, again;
  // Both Plain calls make equal temporaries that live until the whole expression ends, so the
  // pointer from one and the size from the other fit together.
  ASSERT_TRUE(XMLConvertFromBinary(Plain(records).data(), Plain(records).size(), text));
  // XML text treats prefixes the other way round: an attribute without a prefix is in no
  // namespace. The attribute in the element's own namespace therefore needs the prefix rev, and a
  // second declaration of the same URI to go with it.
  EXPECT_EQ(StartTags(text), (std::vector<StartTag>{
                                 {"e",
                                  {"xmlns=\"file:///Revision.xsd\"", "xmlns:rev=\"file:///Revision.xsd\"",
                                   "rev:v.2=\"own\"", "v.2=\"none\""}}}))
      << text;
  EXPECT_TRUE(WellFormed({text}, "codec_clash")) << text;
  ASSERT_TRUE(XMLConvertToBinary(text.data(), text.size(), binary)) << binary;
  Tree back = Parse(binary);
  ASSERT_TRUE(back);
  EXPECT_TRUE(SameTree(*root, *back));
  // Text made from the re-encoded binary must equal the first text, so going through both forms
  // once more changes nothing.
  ASSERT_TRUE(XMLConvertFromBinary(binary.data(), binary.size(), again));
  EXPECT_EQ(again, text);
}

TEST(BinaryReader, FailuresGiveTheirMessage) {
  struct Case {
    const char* what;
    std::string input;
    const char* message;
  };
  // An element that is started but not ended; the cases below add what they need after it.
  const std::string start = "\x01\x12" + AtomDef("a");
  const std::string corrupt = [] {
    std::string z = Compressed(VersionRecords());
    // The container header takes 15 bytes and the zlib header the next two, so offsets 17 and 20
    // lie in the deflate data and both headers stay intact.
    z[17] ^= 0x55;
    z[20] ^= 0x55;
    return z;
  }();
  // Inputs with a zero byte are built with an explicit length, since a plain literal would end at
  // the zero. The undefined atom is 0x27 0x05, a reference to atom 5 where none is defined. The
  // truncated atom is 0x32 0x09, which announces nine bytes with two following; its literal is
  // split because a and b are hex digits and would extend the escape. The truncated stream keeps
  // 18 bytes: the container header and three bytes of zlib data.
  const Case cases[] = {
      {"empty input", "", kTN_ParsedEmptyObjectError},
      {"bare plain magic", "TARNXMLBIN", kTN_ParsedEmptyObjectError},
      {"header only", Plain(""), kTN_ParsedEmptyObjectError},
      {"major version 3", std::string("TARNXMLBIN\x03\x00", 12) + start + "\x02",
       kTN_ParsingError},
      {"compressed, major version 1", std::string("TARNXMLBINZIP\x01\x00", 15),
       kTN_ParsingError},
      {"record byte 6", Plain("\x06"), kTN_ParsedEmptyObjectError},
      {"record byte 0", Plain(std::string(1, '\0')), kTN_ParsedEmptyObjectError},
      {"attribute record at top level", Plain("\x03\x12" + AtomDef("a") + "\x21\x01"),
       kTN_ParsedEmptyObjectError},
      {"unknown record after an element", Plain(start + "\x02\x09"), kTN_ParsedEmptyObjectError},
      {"end record with nothing open", Plain("\x02"), kTN_ParsingError},
      {"end record after the root ended", Plain(start + "\x02\x02"), kTN_ParsingError},
      {"text record with nothing open", Plain("\x05" + AsciiUnicode("x")), kTN_ParsingError},
      {"document ends after a start record", Plain(start), kTN_ParsingError},
      {"undefined atom index", Plain("\x01\x12\x27\x05\x02"), kTN_ParsingError},
      {"truncated atom", Plain("\x01\x12\x32\x09" "ab"), kTN_ParsingError},
      {"corrupted zlib stream", corrupt, kTN_ParsingError},
      {"truncated zlib stream", Compressed(VersionRecords()).substr(0, 18), kTN_ParsingError},
      {"neither form nor XML", "hello", kTN_ParsedEmptyObjectError},
      {"malformed XML", "<a><b></a>", kTN_ParsedEmptyObjectError},
  };
  for (const Case& c : cases) {
    // The old content shows that a failing call replaces the output with its message and does not
    // append to it.
    std::string out = "stale";
    EXPECT_FALSE(XMLConvertFromBinary(c.input.data(), c.input.size(), out)) << c.what;
    EXPECT_EQ(out, c.message) << c.what;
  }
}

TEST(BinaryReader, UnknownAttributeTexts) {
  struct Case {
    std::string value;
    std::u16string text;
  };
  // The low five bits of a type byte are the kind and the upper three select the width: 0x23 is
  // kind 3 with one byte, 0x62 is kind 2 with four. Numbers are little-endian, so 00 00 C0 3F is
  // 0x3FC00000, or 1.5. Binary data becomes its byte count and its base64 form. In the last case
  // the length 4 covers the unit count byte and the three bytes of text after it.
  const Case cases[] = {
      {"\x23\xFB", u"-5"},                                     // signed, width 1
      {"\x62\xFF\xFF\xFF\xFF", u"4294967295"},                 // unsigned, width 4
      {std::string("\x64\x00\x00\xC0\x3F", 5), u"1.5"},        // binary32 1.5
      {"\x21\x01", u"true"},
      {std::string("\x21\x00", 2), u"false"},
      {"\x30\x03" "abc", u"abc"},                              // ASCII string
      {"\x31\x03" "abc", u"3 YWJj"},                           // binary string
      {"\x20\x02\x23\x01" + std::string("\x64\x00\x00\x20\x40", 5), u"1 2.5"},  // array
      {std::string("\x65\xC7\x69\x25\x00", 5), u"2001-01-01"},               // Julian day 2451911
      {"\x32\x04" "word", u"word"},                            // atom definition
      {"\x33\x04\x02t\xC3\xA9", u"t\u00E9"},                 // 2 units in 3 bytes
  };
  for (const Case& c : cases) {
    std::string records = "\x01\x12" + AtomDef("e") + "\x03\x12" + AtomDef("x") + c.value + "\x02";
    Tree root = Parse(Plain(records));
    ASSERT_TRUE(root) << testing::PrintToString(c.value);
    const XMLPD_Base* value = root->xboGetAttribute(Q(nullptr, "x"));
    ASSERT_NE(value, nullptr) << testing::PrintToString(c.value);
    EXPECT_EQ(static_cast<const XMLPD_WString*>(value)->value, c.text);
  }
}

TEST(BinaryReader, UndefinedValueKindIsDroppedAndTheNextAttributeRead) {
  // The first three are bare type bytes of kinds 9, 15 and 20 with width 0. The last is kind 31
  // with a one-byte length of 1 and the byte Z. Skipping has to cover that length and its data, or
  // the reader would take Z for the next record and never reach y.
  for (const char* undefined : {"\x09", "\x0F", "\x14", "\x3F\x01Z"}) {
    std::string records = "\x01\x12" + AtomDef("e") + "\x03\x12" + AtomDef("x") + undefined +
                          "\x03\x12" + AtomDef("y") + "\x23\x07" + "\x02";
    Tree root = Parse(Plain(records));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->xboGetAttribute(Q(nullptr, "x")), nullptr);
    const XMLPD_Base* y = root->xboGetAttribute(Q(nullptr, "y"));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(static_cast<const XMLPD_WString*>(y)->value, u"7");
  }
}

// The stream closes a before b starts, so both are at top level, and the tree that comes back is
// the later one.
TEST(BinaryReader, SecondTopLevelElementReplacesTheRoot) {
  std::string records = "\x01\x12" + AtomDef("a") + "\x02" + "\x01\x12" + AtomDef("b") + "\x02";
  Tree root = Parse(Plain(records));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Name(), Q(nullptr, "b"));
}

TEST(BinaryReader, DeepNestingIsRefused) {
  std::string records = "\x01\x12" + AtomDef("d");
  for (uint32_t i = 0; i < kXMLMaxDepth + 5; ++i) records += "\x01\x12" + AtomRef(0);
  std::string in = Plain(records), out;
  EXPECT_FALSE(XMLConvertFromBinary(in.data(), in.size(), out));
  EXPECT_EQ(out, kTN_ParsingError);
}

TEST(BinaryWriter, SmallestDocumentBytes) {
  TN_XMLBasedObject_DOM root(Q(Ver(), "Version"));
  EXPECT_EQ(Text(root, SAVE_BINARY), Plain(VersionRecords()));
  std::string zipped = Text(root, SAVE_BINARY | SAVE_COMPRESSED);
  // Guards the two byte reads at offsets 15 and 16 and the substr calls below.
  ASSERT_GT(zipped.size(), 17u);
  EXPECT_EQ(zipped.substr(0, 15), std::string("TARNXMLBINZIP\x02\x00", 15));
  // 0x78 0x5E is the header zlib writes for a 32 KB window at compression levels 2 to 5. The
  // deflate data itself is compared only after inflating, so its exact bytes are left open.
  EXPECT_EQ(static_cast<unsigned char>(zipped[15]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(zipped[16]), 0x5E);
  EXPECT_EQ(Inflate(zipped.substr(15)), VersionRecords());
}

TEST(BinaryWriter, RecordsBeforeEachNamespacedChildOfAPlainRoot) {
  Tree root(new TN_XMLBasedObject_DOM(Q(nullptr, "r")));
  Add(root.get(), Q(Ver(), "v"));
  Add(root.get(), Q(Ver(), "v"));
  // The atoms are r = 0, xmlns = 1 and v = 2. The declaration made for the first v ends with that
  // element, so the second v needs its own; there the names shrink to references, but the URI is a
  // string value and is written in full again.
  std::string expected = "\x01\x12" + AtomDef("r") +                                  //
                         "\x04\x12" + AtomDef("xmlns") + AsciiUnicode("file:///Revision.xsd") +
                         "\x01\x12" + AtomDef("v") + "\x02" +                             //
                         "\x04\x12" + AtomRef(1) + AsciiUnicode("file:///Revision.xsd") +
                         "\x01\x12" + AtomRef(2) + "\x02" + "\x02";
  EXPECT_EQ(Text(*root, SAVE_BINARY), Plain(expected));
}

TEST(BinaryWriter, RepeatedAttributeNamesAreReferences) {
  Tree root(new TN_XMLBasedObject_DOM(Q(nullptr, "r")));
  auto* a = Add(root.get(), Q(nullptr, "e"));
  auto* b = Add(root.get(), Q(nullptr, "e"));
  a->StoreUnknownAttribute(Q(nullptr, "k"), XMLPD_WString(u"1"));
  b->StoreUnknownAttribute(Q(nullptr, "k"), XMLPD_WString(u"2"));
  // The atoms are r = 0, e = 1 and k = 2. Element and attribute names share one numbering, and the
  // values stay strings although they look like numbers.
  std::string expected = "\x01\x12" + AtomDef("r") + "\x01\x12" + AtomDef("e") + "\x03\x12" +
                         AtomDef("k") + AsciiUnicode("1") + "\x02" + "\x01\x12" + AtomRef(1) +
                         "\x03\x12" + AtomRef(2) + AsciiUnicode("2") + "\x02\x02";
  EXPECT_EQ(Text(*root, SAVE_BINARY), Plain(expected));
}

// The empty prefix would put the attribute into its element's namespace: a prefix that no
// record has declared reads back as no namespace.
TEST(BinaryWriter, AttributeWithoutNamespaceOnANamespacedElement) {
  TN_XMLBasedObject_DOM e(Q(Ver(), "e"));
  e.StoreUnknownAttribute(Q(nullptr, "k"), XMLPD_WString(u"1"));
  // The attribute record has the atom "none" where an attribute of the element's own namespace
  // would have the empty prefix 0x12.
  std::string expected = std::string("\x04\x12", 2) + AtomDef("xmlns") +
                         AsciiUnicode("file:///Revision.xsd") + "\x01\x12" + AtomDef("e") + "\x03" +
                         AtomDef("none") + AtomDef("k") + AsciiUnicode("1") + "\x02";
  EXPECT_EQ(Text(e, SAVE_BINARY), Plain(expected));
  Tree back = Parse(Plain(expected));
  ASSERT_TRUE(back);
  EXPECT_TRUE(SameTree(e, *back));
}

// Once defined, the undeclared prefix and the local name are both references.
TEST(BinaryWriter, RepeatedAttributeWithoutNamespaceReferencesItsPrefixToo) {
  Tree root(new TN_XMLBasedObject_DOM(Q(Ver(), "e")));
  static_cast<TN_XMLBasedObject_DOM*>(root.get())
      ->StoreUnknownAttribute(Q(nullptr, "k"), XMLPD_WString(u"1"));
  Add(root.get(), Q(Ver(), "e"))->StoreUnknownAttribute(Q(nullptr, "k"), XMLPD_WString(u"2"));
  // The atoms are xmlns = 0, e = 1, none = 2 and k = 3. The child inherits the default namespace,
  // so its start record follows the parent's attribute without a new namespace record.
  std::string expected = std::string("\x04\x12", 2) + AtomDef("xmlns") +
                         AsciiUnicode("file:///Revision.xsd") + "\x01\x12" + AtomDef("e") + "\x03" +
                         AtomDef("none") + AtomDef("k") + AsciiUnicode("1") + "\x01\x12" +
                         AtomRef(1) + "\x03" + AtomRef(2) + AtomRef(3) + AsciiUnicode("2") +
                         "\x02\x02";
  EXPECT_EQ(Text(*root, SAVE_BINARY), Plain(expected));
  EXPECT_EQ(Inflate(Text(*root, SAVE_BINARY | SAVE_COMPRESSED).substr(15)), expected);
}

TEST(BinaryWriter, UndeclaredPrefixAvoidsTheDocumentsOwnPrefixes) {
  TN_XMLNameSpaceEntry* none = TN_XMLNameSpaceMgr::instance().registerNameSpace("none", u"NoneCodec.xsd");
  Tree root(new TN_XMLBasedObject_DOM(Q(Ver(), "r")));
  static_cast<TN_XMLBasedObject_DOM*>(root.get())
      ->StoreUnknownAttribute(Q(none, "a"), XMLPD_WString(u"2"));
  Add(root.get(), Q(Ver(), "e"))->StoreUnknownAttribute(Q(nullptr, "k"), XMLPD_WString(u"1"));
  // The atoms are xmlns = 0, none = 1, r = 2, a = 3, e = 4, none1 = 5 and k = 6. Since none is
  // declared here, writing k with that prefix would bring it back in the NoneCodec namespace; the
  // number added to the prefix keeps it undeclared.
  std::string expected = std::string("\x04\x12", 2) + AtomDef("xmlns") +
                         AsciiUnicode("file:///Revision.xsd") + "\x04" + AtomRef(0) +
                         AtomDef("none") + AsciiUnicode("file:///NoneCodec.xsd") + "\x01\x12" +
                         AtomDef("r") + "\x03" + AtomRef(1) + AtomDef("a") + AsciiUnicode("2") +
                         "\x01\x12" + AtomDef("e") + "\x03" + AtomDef("none1") + AtomDef("k") +
                         AsciiUnicode("1") + "\x02\x02";
  EXPECT_EQ(Text(*root, SAVE_BINARY), Plain(expected));
  Tree back = Parse(Plain(expected));
  ASSERT_TRUE(back);
  EXPECT_TRUE(SameTree(*root, *back));
}

// Binary XML carries any atom bytes as names; XML text cannot: such a document is a saving
// error, never text that does not parse or parses as another document.
TEST(BinaryReader, NamesThatTextCannotHoldAreASavingError) {
  struct Case {
    const char* what;
    std::string name;
    bool valid;
  };
  // The bytes C0 80 are an overlong two-byte form of NUL. Literals are split where the next letter
  // is a hex digit, which would otherwise become part of the escape before it.
  const Case cases[] = {
      {"plain", "item", true},
      {"underscore, digits, point and hyphen", "_a1.b-c", true},
      {"letters outside ASCII", "Gr\xC3\xB6\xC3\x9F" "e", true},
      {"blank", "a b", false},
      {"less-than", "a<b", false},
      {"quotation mark", "a\"b", false},
      {"colon", "a:b", false},
      {"leading digit", "1a", false},
      {"leading hyphen", "-a", false},
      {"NUL as the value stream writes it", "a\xC0\x80" "b", false},
      {"control character", "a\x01", false},
      {"no-break space", "a\xC2\xA0" "b", false},
  };
  for (const Case& c : cases) {
    // Each name is tried once as an element and once as an attribute with the value true (0x21
    // 0x01), so both places are held to the same rule.
    const std::string element = Plain("\x01\x12" + AtomDef(c.name) + "\x02");
    const std::string attribute = Plain("\x01\x12" + AtomDef("e") + "\x03\x12" + AtomDef(c.name) +
                                        "\x21\x01\x02");
    for (const std::string& input : {element, attribute}) {
      std::string out;
      EXPECT_EQ(XMLConvertFromBinary(input.data(), input.size(), out), c.valid) << c.what;
      if (!c.valid) {
        EXPECT_EQ(out, kTN_SavingError) << c.what;
      }
    }
  }
  // The empty name.
  std::string out;
  // After the start byte come two empty atoms, one for the prefix and one for the local name. The
  // expected message is the saving error, so the records themselves are read without complaint.
  const std::string empty = Plain("\x01\x12\x12\x02");
  EXPECT_FALSE(XMLConvertFromBinary(empty.data(), empty.size(), out));
  EXPECT_EQ(out, kTN_SavingError);
}

// Inputs found by the fuzz targets, as they were found: the message they fail with, or
// none when they convert to text that converts again.
TEST(BinaryReader, FuzzFindings) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      // an element name read through the ANSI fallback: control characters and a NUL
      {"name-with-control-bytes.bin", kTN_SavingError},
      // a ParamName (NMTOKEN) atom beginning with the byte 0x1F
      {"nmtoken-with-unit-separator.bin", nullptr},
      // an own-namespace attribute named "xmlns", once written as a second default declaration
      {"attribute-named-xmlns.bin", nullptr},
      // an XYPair of a number of 309 digits, once written longer than its reader took
      {"xypair-of-large-numbers.bin", nullptr},
  };
  for (const Case& c : cases) {
    // Opened in binary mode so that no line end conversion changes the kept bytes. A file that
    // cannot be opened ends the test here, before its absence could pass for an empty input.
    std::ifstream in(std::string(ZYN_SOURCE_DIR) + "/quillet/tests/codec/findings/" + c.file,
                     std::ios::binary);
    ASSERT_TRUE(in) << c.file;
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out, again;
    EXPECT_EQ(XMLConvertFromBinary(input.data(), input.size(), out), c.message == nullptr) << c.file;
    if (c.message) {
      EXPECT_EQ(out, c.message) << c.file;
    } else {
      // Feeds the XML text back into the same function, which takes text as well as binary. On
      // failure again holds the message, so it is printed.
      EXPECT_TRUE(XMLConvertFromBinary(out.data(), out.size(), again)) << c.file << ": " << again;
    }
  }
}
